// Scheduler sessions, submission and waits.
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

#include <x86intrin.h>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/backend_hooks.h"
#include "gpu/video_core/renderer_vulkan/vk_check.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_loss_stop.h"

namespace Vulkan {

// Records GPU work in sessions and hands them to the graphics queue, each batch signalling one
// tick of a timeline semaphore. Flushes that submit go through SubmitExecution, which holds
// submit_mutex throughout, closes the open session, opens the next and submits the closed buffers.
// Finish and Wait build on that: the first always flushes, the second only when the tick has not
// been submitted, and both then block on the timeline. The mutex is static and not recursive, so
// it orders the submissions of all schedulers, and code called while it is held must not flush or
// change the hooks.
std::mutex Scheduler::submit_mutex;

// The semaphore and its tick share an index in two parallel arrays, so only the last line moves
// the count. For a binary semaphore Vulkan ignores the tick.
void SubmitInfo::AddWait(vk::Semaphore semaphore, u64 tick) {
    ASSERT_MSG(num_wait_semas < kMaxWaits, "Too many wait semaphores in a submission (at most {})",
               kMaxWaits);
    wait_semas[num_wait_semas] = semaphore;
    wait_ticks[num_wait_semas++] = tick;
}

void SubmitInfo::AddSignal(vk::Semaphore semaphore, u64 tick) {
    ASSERT_MSG(num_signal_semas < kMaxCallerSignals,
               "Too many signal semaphores in a submission (at most {} besides the scheduler's)",
               kMaxCallerSignals);
    signal_semas[num_signal_semas] = semaphore;
    signal_ticks[num_signal_semas++] = tick;
}

Scheduler::Scheduler(const Instance& instance_)
    : instance{instance_}, master_semaphore{instance_},
      command_pool{instance_, &master_semaphore} {
    // CommandBuffer and UploadCommandBuffer take sessions.back(), which is undefined on an empty
    // vector, so a session is open from construction on. The worker starts last, when the members
    // it works with exist.
    BeginSession();
    priority_thread = std::jthread{[this](std::stop_token stop) { PriorityPendingOpsThread(stop); }};
}

Scheduler::~Scheduler() {
    // The worker is joined before anything is destroyed, as it runs on this object's members.
    // Nothing in this body submits the open session or waits for the GPU, so the GPU must already
    // be done with the query pools.
    priority_thread.request_stop();
    priority_cv.notify_all();
    if (priority_thread.joinable()) {
        priority_thread.join();
    }
    const vk::Device device = instance.GetDevice();
    if (session_query_pool) {
        device.destroyQueryPool(session_query_pool, nullptr, Dispatcher());
    }
    if (zone_query_pool) {
        device.destroyQueryPool(zone_query_pool, nullptr, Dispatcher());
    }
}

// Created on first use, so a session without uploads submits only its main buffer. SubmitExecution
// places this buffer ahead of the session's main one, so commands recorded here go before draws
// that were recorded earlier.
vk::CommandBuffer Scheduler::UploadCommandBuffer() {
    Session& session = sessions.back();
    session_touched.store(true, std::memory_order_relaxed);
    if (!session.upload_cmdbuf) {
        session.upload_cmdbuf = command_pool.Commit();
        const vk::CommandBufferBeginInfo begin{
            .flags = vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
        Check(session.upload_cmdbuf.begin(&begin, Dispatcher()));
    }
    return session.upload_cmdbuf;
}

// Ends a session that is still open but leaves it in the list, to go out in the same submission as
// the new one. During a flush the list is already empty, so nothing is ended twice.
void Scheduler::BeginSession() {
    EndSession();
    const vk::CommandBuffer cmdbuf = command_pool.Commit();
    sessions.push_back(Session{.upload_cmdbuf = {}, .main_cmdbuf = cmdbuf});
    const vk::CommandBufferBeginInfo begin{.flags = vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
    Check(cmdbuf.begin(&begin, Dispatcher()));
    // A fresh command buffer inherits no dynamic state, so what was set in the last one has to be
    // recorded again.
    dynamic_state.MarkAllDirty();
    ++dynamic_state.epoch;
    BeginSessionTimestamp();
    // What the session opens with is not work of its own.
    session_touched.store(false, std::memory_order_relaxed);
}

// The hook comes first, while the session's buffers still accept commands. The render pass must
// close before the main buffer does, and EndRendering finds that buffer through sessions.back(),
// so the session stays in the list until SubmitExecution has collected it.
void Scheduler::EndSession() {
    if (sessions.empty()) {
        return;
    }
    if (end_session_hook) {
        end_session_hook();
    }
    Session& session = sessions.back();
    if (session.upload_cmdbuf) {
        Check(static_cast<vk::Result>(
            Dispatcher().vkEndCommandBuffer(static_cast<VkCommandBuffer>(session.upload_cmdbuf))));
    }
    EndRendering();
    EndSessionTimestamp();
    Check(static_cast<vk::Result>(
        Dispatcher().vkEndCommandBuffer(static_cast<VkCommandBuffer>(session.main_cmdbuf))));
}

void Scheduler::EndRendering() {
    if (!is_rendering) {
        return;
    }
    is_rendering = false;
    CommandBuffer().endRendering(Dispatcher());
    // Closed after the pass has ended, and reset so that the zone is not closed a second time.
    if (rp_zone != kProfNone) {
        ProfCloseZone(rp_zone);
        rp_zone = kProfNone;
    }
}

void Scheduler::Flush(FlushReason reason) {
    SubmitInfo info{};
    SubmitExecution(info, reason);
}

// The caller's info is changed: the hook may add to it and the scheduler's own signal is appended,
// so each flush needs a fresh one.
void Scheduler::Flush(SubmitInfo& info, FlushReason reason) {
    SubmitExecution(info, reason);
}

bool Scheduler::FlushUnlessUntouched(FlushReason reason) {
    {
        // The lock ends with this block because Flush takes the same mutex again through
        // SubmitExecution.
        std::scoped_lock lock{submit_mutex};
        if (!session_touched.load(std::memory_order_relaxed) &&
            !master_semaphore.CurrentTickHeld()) {
            submit_hooks.run_invalidation_hooks();
            return false;
        }
    }
    Flush(reason);
    return true;
}

void Scheduler::SetSubmitHooks(const SubmitHooks& hooks) {
    std::scoped_lock lock{submit_mutex};
    submit_hooks = hooks;
}

void Scheduler::SubmitExecution(SubmitInfo& info, FlushReason reason) {
    std::scoped_lock lock{submit_mutex};
    if (pre_submit_callback) {
        pre_submit_callback(pre_submit_context);
    }
    submit_hooks.drain_stream_copies();
    // Fixes the tick this batch signals, the same value Finish reads through CurrentTick before it
    // flushes.
    const u64 tick = master_semaphore.NextTick();
    submit_hooks.run_invalidation_hooks();
    if (submit_info_hook) {
        submit_info_hook(info);
    }
    // Counts written around AddWait and AddSignal are caught here, before
    // anything is read past the arrays.
    ASSERT_MSG(info.num_wait_semas <= SubmitInfo::kMaxWaits &&
                   info.num_signal_semas <= SubmitInfo::kMaxCallerSignals,
               "Too many semaphores in a submission: {} waits, {} signals", info.num_wait_semas,
               info.num_signal_semas);
    EndSession();

    std::vector<vk::CommandBuffer> cmdbufs;
    cmdbufs.reserve(sessions.size() * 2);
    for (const Session& session : sessions) {
        if (session.upload_cmdbuf) {
            cmdbufs.push_back(session.upload_cmdbuf);
        }
        cmdbufs.push_back(session.main_cmdbuf);
    }
    sessions.clear();
    // Ties the closed session's timestamp slot to its tick, and gives the slot up before
    // BeginSession sets up the next session's timestamp.
    if (open_session_slot >= 0) {
        session_ticks[static_cast<u32>(open_session_slot)] = tick;
        open_session_slot = -1;
    }
    // The next session opens before anything else runs, so that there is a
    // command buffer to record into at every point of the submission.
    BeginSession();

    // Appended after the count check, which leaves at most three caller signals, so the index is 3
    // at most and stays inside the four slots.
    info.signal_semas[info.num_signal_semas] = master_semaphore.Handle();
    info.signal_ticks[info.num_signal_semas] = tick;
    ++info.num_signal_semas;

    // One stage mask per possible wait: the array has to grow with kMaxWaits, or the driver would
    // read past its end.
    const std::array<vk::PipelineStageFlags, 4> wait_stages{
        vk::PipelineStageFlagBits::eAllCommands, vk::PipelineStageFlagBits::eAllCommands,
        vk::PipelineStageFlagBits::eAllCommands, vk::PipelineStageFlagBits::eAllCommands};
    const vk::TimelineSemaphoreSubmitInfo timeline{
        .waitSemaphoreValueCount = info.num_wait_semas,
        .pWaitSemaphoreValues = info.wait_ticks.data(),
        .signalSemaphoreValueCount = info.num_signal_semas,
        .pSignalSemaphoreValues = info.signal_ticks.data(),
    };
    const vk::SubmitInfo submit{
        .pNext = &timeline,
        .waitSemaphoreCount = info.num_wait_semas,
        .pWaitSemaphores = info.wait_semas.data(),
        .pWaitDstStageMask = wait_stages.data(),
        .commandBufferCount = static_cast<u32>(cmdbufs.size()),
        .pCommandBuffers = cmdbufs.data(),
        .signalSemaphoreCount = info.num_signal_semas,
        .pSignalSemaphores = info.signal_semas.data(),
    };

    submit_hooks.overlay_texture_submit();

    const u64 start = __rdtsc();
    const vk::Result result =
        instance.GetGraphicsQueue().submit(1, &submit, info.fence, Dispatcher());
    perf.submit_tsc += __rdtsc() - start;
    ++perf.submissions;
    ++perf.by_reason[static_cast<std::size_t>(reason)];

    // A batch that did not reach the queue never signals its tick, nor the
    // caller's fence and semaphores; deferred work tied to the tick would
    // read what the GPU never wrote. Nothing here can redo it: stop.
    if (result == vk::Result::eErrorDeviceLost) {
        StopOnLostDevice("submitting a batch");
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Queue submission of tick {} failed: {}", tick,
               ResultName(result));

    master_semaphore.Refresh();

    // The counter moves only on submissions that find operations pending, because of the order of
    // the &&. With the initial interval of 64, the 64th such submission drains them. This still
    // runs under submit_mutex.
    if (pending_count.load(std::memory_order_acquire) != 0 && ++drain_counter >= drain_interval) {
        drain_counter = 0;
        DrainPendingOperations();
    }
}

bool Scheduler::Finish() {
    // Read before the flush, which moves on to the next tick; read afterwards, it would name work
    // that is not submitted yet.
    const u64 tick = CurrentTick();
    Flush(FlushReason::Finish);
    const u64 start = __rdtsc();
    const bool reached = master_semaphore.Wait(tick);
    wait_counts[0].fetch_add(1, std::memory_order_relaxed);
    wait_tsc[0].fetch_add(__rdtsc() - start, std::memory_order_relaxed);
    ReleaseHeldPriorityOperations();
    return reached;
}

bool Scheduler::Wait(u64 tick) {
    // The current tick belongs to the open session, so nothing would signal it without a flush. If
    // 8 is current, Wait(8) flushes and Wait(7) only waits. One flush signals one tick, so a value
    // beyond the current one must not be asked for.
    if (tick >= CurrentTick()) {
        Flush(FlushReason::WaitTick);
    }
    return master_semaphore.Wait(tick);
}

std::optional<u64> Scheduler::WaitTagged(u64 tick, WaitSite site) {
    // A tick known to be complete returns without a flush and is not counted as a wait.
    if (KnownGpuTick() >= tick) {
        return 0;
    }
    const u64 start = __rdtsc();
    const bool reached = Wait(tick);
    const u64 elapsed = __rdtsc() - start;
    const auto slot = static_cast<std::size_t>(site);
    // Counted before the result is looked at, so failed waits are included, as is the time of a
    // flush that Wait had to make.
    wait_counts[slot].fetch_add(1, std::memory_order_relaxed);
    wait_tsc[slot].fetch_add(elapsed, std::memory_order_relaxed);
    if (!reached) {
        return std::nullopt;
    }
    return elapsed;
}

Scheduler::WaitStat Scheduler::GetWaitStat(WaitSite site) const {
    const auto slot = static_cast<std::size_t>(site);
    // These are two separate loads: a wait recorded between them can show in the time but not in
    // the count.
    return {wait_counts[slot].load(std::memory_order_relaxed),
            wait_tsc[slot].load(std::memory_order_relaxed)};
}

std::array<Scheduler::WaitStat, Scheduler::kWaitSiteCount> Scheduler::DrainWaitStats() {
    std::array<WaitStat, kWaitSiteCount> stats{};
    for (std::size_t i = 0; i < kWaitSiteCount; ++i) {
        // Each exchange reads and clears in one step, so a wait recorded meanwhile lands in this
        // drain or the next and is not lost, though its count and its time may fall into different
        // ones.
        stats[i] = {wait_counts[i].exchange(0), wait_tsc[i].exchange(0)};
    }
    return stats;
}

} // namespace Vulkan
