// The command processor's queues and thread: submissions, posted commands,
// the visiting loop, frame ends and the idle hand-shake.
#include "gpu/video_core/amdgpu/liverpool.h"

#include <x86intrin.h>

#include "gpu/common/core_reservation.h"
#include "gpu/common/irq_controller.h"
#include "gpu/common/settings.h"
#include "gpu/common/thread.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/kernel/kernel_functions.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/command_memory.h"
#include "gpu/video_core/amdgpu/cp_log.h"
#include "gpu/video_core/amdgpu/fenced_tsc.h"
#include "gpu/video_core/renderdoc/renderdoc.h"

namespace AmdGpu {
namespace {

constexpr size_t kGfxCopyReserveDwords = 0x80000;     // 2 MiB
constexpr size_t kComputeCopyReserveDwords = 0x20000; // 512 KiB

/// The submitted words, or none (with a line) when reading them could not be recovered.
std::span<const u32> GuestWords(CommandSpan span, const char* what) {
    // An absent buffer is ordinary, as when a submission brings no constant buffer, so it gives an
    // empty span without a log line.
    if (span.address == 0 || span.dwords == 0) {
        return {};
    }
    if (!SubmittedBufferReadable(span.address, span.dwords)) {
        CP_LOG_ERROR(Render, "Submitted {} at {:#x} ({} dwords) lies outside guest memory; skipped",
                     what, span.address, span.dwords);
        return {};
    }
    return {reinterpret_cast<const u32*>(span.address), span.dwords};
}

} // namespace

Liverpool::Settings Liverpool::Settings::FromEnvironment() {
    const EmulatorSettingsImpl& env = EmulatorSettingsImpl::GetInstance();
    Settings settings;
    settings.copy_gpu_buffers = env.IsCopyGpuBuffers();
    settings.sync_submit = env.IsSyncSubmit();
    settings.occlude_all = env.IsOccludeAll();
    settings.core_reserve = env.IsGpuThreadCoreReserve();
    settings.host_markers = env.IsVkHostMarkersEnabled();
    settings.guest_markers = env.IsVkGuestMarkersEnabled();
    settings.neo_mode = Libraries::Kernel::sceKernelIsNeoMode() != 0;
    settings.skip_caches = env.GetAdaptiveSkipCachesMode();
    settings.cp_spin_us = env.GetCpIdleSpinUs();
    return settings;
}

Liverpool::Liverpool() : Liverpool(Settings::FromEnvironment()) {}

// The initialisers read the settings_ parameter because state_stamp is declared before the
// settings member and so is built first. The constant memory starts zeroed, as make_unique
// value-initialises the array.
Liverpool::Liverpool(const Settings& settings_)
    : state_stamp{settings_.skip_caches}, settings{settings_},
      num_render_backends{settings_.neo_mode ? 16u : 8u},
      constants_heap{std::make_unique<std::array<u8, kConstantRamBytes>>()} {
    // Comes before the thread starts, because Process picks its affinity and default spin time by
    // the reserved core mask.
    Common::SetCoreReservationEnabled(settings.core_reserve);
    process_thread = std::jthread{[this](std::stop_token stop) {
        Process(stop);
        ReleaseFenceWaiters();
    }};
}

// The stop flag is set before submit_mutex is taken, so a sleeper either sees it in its test or is
// already waiting and gets the notification. The thread may be parked on the video-out port
// instead, so that condition variable is notified too.
Liverpool::~Liverpool() {
    process_thread.request_stop();
    {
        std::scoped_lock lock{submit_mutex};
        is_busy = false;
        idle_cv.notify_all();
        submit_cv.notify_all();
    }
    const VideoOutLabelPort* port = vo_port.load();
    if (vo_waiting.load() && port != nullptr) {
        std::scoped_lock lock{*port->label_lock};
        port->label_cv->notify_one();
    }
    process_thread.join();
    // Waits for the join, since the processor thread uses current_task without a lock. A suspended
    // task can hold a QueueWait whose destructor writes to its queue, so the tasks go while the
    // members are still alive.
    for (GpuQueue& queue : queues) {
        queue.current_task = nullptr;
        queue.submits.clear();
    }
}

void Liverpool::SubmitGfx(CommandSpan dcb, CommandSpan ccb) {
    QueueGraphics(dcb, ccb, false);
}

void Liverpool::SubmitGfxWithFlip(CommandSpan dcb, CommandSpan ccb) {
    QueueGraphics(dcb, ccb, true);
}

// Queues one task on queue 0, then counts it twice: num_pending tells the processor which queue
// has work, num_submits that there is work at all. A rejected buffer becomes an empty span and the
// task is queued all the same.
void Liverpool::QueueGraphics(CommandSpan dcb, CommandSpan ccb, bool carries_flip) {
    std::span<const u32> draw = GuestWords(dcb, "draw command buffer");
    std::span<const u32> constant = GuestWords(ccb, "constant command buffer");
    GpuQueue& queue = queues[0];
    {
        std::scoped_lock lock{queue.mutex};
        if (settings.copy_gpu_buffers) {
            // A running task stays in submits until it has finished, so an empty deque means no
            // task still reads these words. Rewinding earlier would let this copy overwrite them.
            if (queue.submits.empty()) {
                queue.dcb_copy.Rewind();
                queue.ccb_copy.Rewind();
            }
            draw = CopyToArea(queue.dcb_copy, draw);
            constant = CopyToArea(queue.ccb_copy, constant);
        }
        queue.submits.push_back(ProcessGraphics(draw, constant, 0, carries_flip));
        queue.num_pending.fetch_add(1);
    }
    {
        std::scoped_lock lock{submit_mutex};
        num_submits.fetch_add(1);
    }
    // Counted under the lock, so the sleeping thread cannot miss it; woken
    // after the unlock, so it does not wake into a held mutex.
    submit_cv.notify_one();
    WakeVoWaiter();
}

// vqid counts from 1 because queue 0 is graphics: vqid 5 uses queues[5] but ring slot 4. The ring
// epoch is taken at submission, so work that outlives its ring's unmapping can be told from work
// for a ring mapped later in the same slot.
void Liverpool::SubmitAsc(u32 vqid, CommandSpan acb) {
    ASSERT_MSG(vqid >= 1 && vqid <= kMaxComputeQueues, "Invalid virtual ASC queue index");
    std::span<const u32> words = GuestWords(acb, "compute ring span");
    GpuQueue& queue = queues[vqid];
    {
        std::scoped_lock lock{queue.mutex};
        if (settings.copy_gpu_buffers) {
            if (queue.submits.empty()) {
                queue.dcb_copy.Rewind();
            }
            words = CopyToArea(queue.dcb_copy, words);
        }
        queue.submits.push_back(ProcessCompute<false>(words, vqid - 1, 0, queue.ring_epoch.load()));
        queue.num_pending.fetch_add(1);
    }
    {
        std::scoped_lock lock{submit_mutex};
        // Process visits queues 0 to num_mapped_queues - 1, so vqid 5 raises the count to 6. Test
        // and store share the lock, or a submitter with a smaller vqid could overwrite a larger
        // count.
        if (num_mapped_queues.load() < vqid + 1) {
            num_mapped_queues.store(vqid + 1);
        }
        num_submits.fetch_add(1);
    }
    submit_cv.notify_one();
    WakeVoWaiter();
}

// Call with the queue's mutex held, as it guards the area. After a failed read the allocated words
// stay taken until the next rewind.
std::span<const u32> Liverpool::CopyToArea(CopyArea& area, std::span<const u32> span) {
    if (span.empty()) {
        return span;
    }
    u32* copy = area.Allocate(span.size());
    if (!CopyCommandWords(copy, span.data(), span.size())) {
        CP_LOG_ERROR(Render, "Command buffer at {} is not readable; submitted empty",
                     fmt::ptr(span.data()));
        return {};
    }
    return {copy, span.size()};
}

void Liverpool::SubmitDone() {
    // The copy areas are not rewound here: queued tasks may still read them.
    // Each queue rewinds its areas when a copy finds it without pending work.
    {
        std::scoped_lock lock{submit_mutex};
        submit_done.store(true);
    }
    submit_cv.notify_one();
}

void Liverpool::WaitGpuIdle() {
    WaitUntilIdle(false);
}

void Liverpool::WaitGpuIdleOrBlockedOnMemory() {
    WaitUntilIdle(true);
}

void Liverpool::WaitUntilIdle(bool or_blocked_on_memory) {
    // Raised before the first test: a waiter raises this count and then reads the marks, while
    // MarkWaitOnGame stores its mark and then reads the count. With sequentially consistent
    // atomics at least one side sees the other, so no wake-up is lost.
    num_idle_waiters.fetch_add(1);
    {
        std::unique_lock lock{submit_mutex};
        // A frame end still to flush counts as work: the thread wakes for it.
        idle_cv.wait(lock, [this, or_blocked_on_memory] {
            return process_thread.get_stop_token().stop_requested() ||
                   (num_submits.load() == 0 && num_commands.load() == 0 && !submit_done.load() &&
                    !is_busy) ||
                   (or_blocked_on_memory && BlockedOnGame());
        });
    }
    num_idle_waiters.fetch_sub(1);
}

// Clearing a mark cannot make a waiter's condition true, so it notifies nobody. Taking
// submit_mutex keeps the notification from falling between a waiter's test and its sleep.
void Liverpool::MarkWaitOnGame(u32 index, bool waiting) {
    queues[index].waits_on_game.store(waiting);
    if (waiting && num_idle_waiters.load() != 0) {
        std::scoped_lock lock{submit_mutex};
        idle_cv.notify_all();
    }
}

// Gives false when no queue has work, a case WaitUntilIdle tests separately. A pending queue that
// has not started is unmarked and counts as runnable: with queue 0 marked and queue 3 pending but
// unmarked, the result is false.
bool Liverpool::BlockedOnGame() const {
    if (num_commands.load() != 0 || command_running.load()) {
        return false;
    }
    bool blocked = false;
    for (const GpuQueue& queue : queues) {
        if (queue.num_pending.load() == 0) {
            continue;
        }
        if (!queue.waits_on_game.load()) {
            return false;
        }
        blocked = true;
    }
    return blocked;
}

// Allocates first blocks up front, so copies that fit need no allocation under the queue's mutex.
// On fresh areas this takes twice 2 MiB for graphics and 56 times 512 KiB for compute, 32 MiB in
// all.
void Liverpool::ReserveCopyBufferSpace() {
    for (u32 index = 0; index < kNumQueues; ++index) {
        GpuQueue& queue = queues[index];
        std::scoped_lock lock{queue.mutex};
        if (index == 0) {
            queue.ccb_copy.Reserve(kGfxCopyReserveDwords);
            queue.dcb_copy.Reserve(kGfxCopyReserveDwords);
        } else {
            queue.dcb_copy.Reserve(kComputeCopyReserveDwords);
        }
    }
}

// The lock is for is_busy; num_submits can still fall meanwhile, as Process retires submissions
// without holding it.
QueuedWork Liverpool::GetQueuedWork() const {
    std::scoped_lock lock{submit_mutex};
    return {num_submits.load(), num_commands.load(), is_busy};
}

void Liverpool::PostCommand(Common::UniqueFunction<void> function, std::binary_semaphore* done) {
    {
        std::scoped_lock lock{submit_mutex};
        if (done != nullptr) {
            // The semaphore is released last and not touched again: in the waiting form of
            // SendCommand it lives on the blocked caller's stack, which may be gone right after.
            command_queue.emplace_back([inner = std::move(function), done] {
                inner();
                done->release();
            });
        } else {
            command_queue.push_back(std::move(function));
        }
        num_commands.fetch_add(1);
    }
    submit_cv.notify_one();
    WakeVoWaiter();
}

// Needed beside submit_cv because the processor may be parked on the port's condition variable,
// where a notification of submit_cv does not reach it.
void Liverpool::WakeVoWaiter() {
    const VideoOutLabelPort* port = vo_port.load();
    if (vo_waiting.load() && port != nullptr) {
        std::scoped_lock lock{*port->label_lock};
        port->label_cv->notify_one();
    }
}

void Liverpool::BindVideoOutPort(const VideoOutLabelPort* port) {
    vo_port.store(port);
}

// The rasterizer pointer has no lock and belongs to the processor thread, so the swap is posted
// there and this call blocks until it is done.
void Liverpool::BindRasterizer(RasterizerInterface* new_rasterizer) {
    SendCommand<true>([this, new_rasterizer] { rasterizer = new_rasterizer; });
}

void Liverpool::DrainCommands() {
    // Commands may read guest memory or record GPU work.
    LandDeferredFences();
    while (num_commands.load() != 0) {
        Common::UniqueFunction<void> function;
        {
            std::scoped_lock lock{submit_mutex};
            if (command_queue.empty()) {
                return;
            }
            function = std::move(command_queue.front());
            command_queue.pop_front();
            // Set before the count drops: BlockedOnGame reads num_commands first and
            // command_running second, so it finds the command either still counted or marked as
            // running.
            command_running.store(true);
            num_commands.fetch_sub(1);
        }
        // Runs without submit_mutex, so the callable may itself post commands; this loop picks
        // those up too.
        function();
        command_running.store(false);
        if (num_idle_waiters.load() != 0) {
            // A waiter that found the queues blocked but this command running
            // looks again.
            std::scoped_lock lock{submit_mutex};
            idle_cv.notify_all();
        }
    }
}

void Liverpool::SignalInterrupt(u32 id) {
    Common::Singleton<Platform::IrqController>::Instance()->Signal(
        static_cast<Platform::InterruptId>(id));
}

void Liverpool::BeginCaptureFrame() {
    VideoCore::StartCapture();
}

void Liverpool::EndCaptureFrame() {
    VideoCore::EndCapture();
}

// Body of the processor thread: spin briefly for work, sleep if none comes, visit the queues in
// turn until submissions and commands are gone, then handle a frame end and report idleness. Each
// queue runs its tasks one at a time in order, and a suspended task gives the other queues their
// turn.
void Liverpool::Process(std::stop_token stop) {
    stop_token = stop;
    Common::SetCurrentThreadName("Mirrowen:GpuCommandProcessor");
    Core::MemoryManager::gpu_thread_token_.store(Core::MemoryManager::CurrentThreadToken());
    const u64 reserved = Common::GetReservedCoreMask();
    if (reserved != 0) {
        Common::SetCurrentThreadAffinityMask(reserved);
        Common::ExcludeReservedCoresFromAllOtherThreads();
        Common::StartPeriodicAffinityRewalk();
    }
    tsc_frequency = Common::EstimateRDTSCFrequency();
    // At 3 GHz the default of 50 us gives a product of 150,000,000,000 and a budget of 150,000
    // ticks. A setting of 0, or a budget below one tick, turns the spin off.
    const s64 spin_us = settings.cp_spin_us < 0 ? (reserved != 0 ? 2000 : 50) : settings.cp_spin_us;
    const u64 spin_product = tsc_frequency * static_cast<u64>(spin_us);
    spin_enabled = spin_product >= 1000000;
    spin_budget_ticks = spin_product / 1000000;

    VideoCore::PerfStats& perf = VideoCore::g_perf_stats;
    const auto nothing_to_do = [this] {
        return submit_done.load() == false && num_commands.load() == 0 && num_submits.load() == 0;
    };
    while (!stop.stop_requested()) {
        const u64 t0 = ReadTsc();
        // Someone waiting for idle ends or skips the spin, because is_busy is cleared and idle_cv
        // notified only on the way to sleep below.
        if (spin_enabled && nothing_to_do() && num_idle_waiters.load() == 0) {
            while (!stop.stop_requested() && nothing_to_do() && num_idle_waiters.load() == 0 &&
                   ReadTsc() - t0 < spin_budget_ticks) {
                for (int i = 0; i < 8; ++i) {
                    _mm_pause();
                }
                // Another process the scheduler put on this core (the display
                // server taking a present) runs now, not when the spin ends:
                // the frame that would wake the spin waits for that present.
                std::this_thread::yield();
            }
        }
        if (stop.stop_requested()) {
            return;
        }
        if (nothing_to_do()) {
            std::unique_lock lock{submit_mutex};
            is_busy = false;
            idle_cv.notify_all();
            submit_cv.wait(lock, [this, &stop] {
                return num_commands.load() != 0 || num_submits.load() != 0 || submit_done.load() ||
                       stop.stop_requested();
            });
            if (stop.stop_requested()) {
                return;
            }
            is_busy = true;
        }
        perf.cp_idle_ticks.fetch_add(ReadTsc() - t0, std::memory_order_relaxed);

        BeginCaptureFrame();
        const u64 t1 = ReadTsc();
        // Each busy period starts with the graphics queue: -1 + 1 gives 0.
        curr_qid = -1;
        u32 no_progress = 0;
        while (num_submits.load() != 0 || num_commands.load() != 0) {
            const bool had_commands = num_commands.load() != 0;
            if (had_commands) {
                DrainCommands();
            }
            const u32 mapped = num_mapped_queues.load();
            curr_qid = (curr_qid + 1) % static_cast<s32>(mapped);
            GpuQueue& queue = queues[curr_qid];
            if (queue.current_task == nullptr) {
                if (queue.num_pending.load() == 0) {
                    perf.cp_idle_visits.fetch_add(1, std::memory_order_relaxed);
                    if (++no_progress >= mapped) {
                        _mm_pause();
                    }
                    continue;
                }
                std::scoped_lock lock{queue.mutex};
                if (queue.submits.empty()) {
                    continue;
                }
                // A std::deque keeps references valid while other threads push at the back, so
                // this pointer holds until the task is popped. The budget restarts here, so one
                // submission's indirect buffers do not count against the next.
                queue.current_task = &queue.submits.front();
                queue.budget = {};
            }
            queue.current_task->Resume();
            if (!queue.current_task->Done()) {
                if (had_commands) {
                    no_progress = 0;
                } else {
                    perf.cp_idle_visits.fetch_add(1, std::memory_order_relaxed);
                    // Backs off in steps while tasks stay suspended. With 3 queues mapped, the
                    // third fruitless visit in a row brings one pause, and from the 96th on there
                    // are four.
                    if (++no_progress >= mapped) {
                        _mm_pause();
                        if (no_progress >= 32 * mapped) {
                            _mm_pause();
                            _mm_pause();
                            _mm_pause();
                        }
                    }
                }
                continue;
            }
            {
                // Declared outside the locked scope, so the finished task is destroyed after the
                // mutex is released and submitters do not wait for it.
                Task finished;
                {
                    std::scoped_lock lock{queue.mutex};
                    finished = std::move(queue.submits.front());
                    queue.submits.pop_front();
                    queue.num_pending.fetch_sub(1);
                }
                queue.current_task = nullptr;
            }
            if (num_idle_waiters.load() != 0) {
                // With this queue's work gone, the others may all wait on the game.
                std::scoped_lock lock{submit_mutex};
                idle_cv.notify_all();
            }
            if (num_submits.fetch_sub(1) == 1) {
                std::scoped_lock lock{submit_mutex};
                submit_cv.notify_all();
            }
            no_progress = 0;
        }
        // A frame end is handled once the loop has run out of work, so the flush follows the
        // frame's submissions. The flag stays set until then because WaitUntilIdle counts it as
        // work.
        if (submit_done.load()) {
            EndCaptureFrame();
            if (rasterizer != nullptr) {
                rasterizer->OnSubmit();
                if (settings.sync_submit) {
                    // A failed wait is logged; the next frame goes on.
                    (void)rasterizer->Finish();
                } else {
                    rasterizer->Flush();
                }
            }
            submit_done.store(false);
        }
        perf.cp_busy_ticks.fetch_add(ReadTsc() - t1, std::memory_order_relaxed);
        // If new submissions came in meanwhile, the idle report is left to a later round. OnIdle
        // runs before the interrupt, and a round that ran only posted commands reports idleness
        // too.
        if (num_submits.load() == 0) {
            DrainStreamCopies();
            if (rasterizer != nullptr) {
                rasterizer->OnIdle();
            }
            SignalInterrupt(static_cast<u32>(Platform::InterruptId::GpuIdle));
        }
    }
}

} // namespace AmdGpu
