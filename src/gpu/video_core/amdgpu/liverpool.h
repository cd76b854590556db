// The emulated GPU command processor. One thread, "Mirrowen:GpuCommandProcessor",
// interprets the graphics queue (draw and constant command buffers) and 56
// virtual compute queues (spans of compute rings) over the register file,
// runs callables other threads post, writes fences into guest memory at once
// and raises interrupts (64 end of pipe, 8 flip marker, 9 idle, 0..6 compute
// pipes) through Platform::IrqController.
//
//   AmdGpu::Liverpool gpu;                         // settings from the environment
//   gpu.BindRasterizer(&rasterizer);               // optional: draws, DMA, flushes
//   gpu.SubmitGfx({dcb_address, dcb_dwords}, {});  // from any thread
//   gpu.SubmitDone();                              // frame end: flush, then IRQ 9
//   gpu.SendCommand<true>([&] { ... });            // runs on the processor thread
//   gpu.WaitGpuIdle();
//
// Command buffers are read in place and must stay valid until their submission
// retires, unless copy_gpu_buffers is on (then they are copied at submission).
// Reads of command buffers are guarded: an unmapped buffer ends its submission
// with a message instead of a crash. Every other guest access of a packet goes
// through Core::MemoryManager's checked calls.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <span>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "gpu/common/slot_vector.h"
#include "gpu/common/unique_function.h"
#include "gpu/shim/front/liverpool_interface.h"
#include "gpu/video_core/amdgpu/copy_area.h"
#include "gpu/video_core/amdgpu/liverpool_task.h"
#include "gpu/video_core/amdgpu/pm4_header.h"
#include "gpu/video_core/amdgpu/command_memory.h"
#include "gpu/video_core/amdgpu/rasterizer_interface.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/amdgpu/state_stamp.h"

namespace AmdGpu {

/// Queue 0 is graphics, queues 1..56 the virtual compute queues.
inline constexpr u32 kNumQueues = kMaxComputeQueues + 1;
/// Indirect buffers nest at most this deep; deeper ones are skipped.
inline constexpr u32 kMaxIndirectDepth = 8;
/// Work one submission may cause through the indirect buffers it calls (the
/// submitted buffers themselves are at most 2^20 words each): buffers
/// visited, and the words they name. Past either the rest of the submission
/// is cut with one line, so a buffer that calls itself ends in milliseconds.
inline constexpr u32 kMaxIndirectVisits = 1u << 16;
inline constexpr u64 kMaxIndirectWords = u64{1} << 26;
/// Constant memory of the constant engine.
inline constexpr u32 kConstantRamBytes = 0xC000;

class Liverpool final : public LiverpoolInterface {
public:
    /// The switches the command processor reads once.
    struct Settings {
        bool copy_gpu_buffers = false;  ///< KS_COPY_GPU_BUFFERS
        bool sync_submit = false;       ///< KS_SYNC_SUBMIT: Finish instead of Flush
        bool occlude_all = false;       ///< KS_OCCLUDE_ALL
        bool core_reserve = true;       ///< KS_GPU_THREAD_CORE_RESERVE
        bool host_markers = false;      ///< KS_VK_MARKERS
        bool guest_markers = false;     ///< KS_VK_MARKERS
        bool neo_mode = false;          ///< 16 render backends instead of 8
        s32 skip_caches = 2;            ///< KS_SKIPCACHES: 0 turns change detection off
        s32 cp_spin_us = -1;            ///< KS_CP_SPIN_US: negative = 2000 with a reserved core, else 50

        static Settings FromEnvironment();
    };

    /// One mapped compute ring (slot vqid - 1 of asc_queues).
    struct AscQueueInfo {
        static constexpr u32 kCarryDwords = 1024;
        u64 ring_base = 0;
        u64 read_ptr_addr = 0;  ///< guest address of the 32-bit read pointer (dwords)
        u32 ring_size_dw = 0;
        u32 pipe = 0;           ///< compute pipe 0..6: the RELEASE_MEM interrupt
        std::array<u32, kCarryDwords> carry_packet{};
        u32 carry_dwords = 0;   ///< words of a cut packet held for the next span
        u32 drop_dwords = 0;    ///< words of an oversized cut packet still to skip
    };

    Liverpool();
    explicit Liverpool(const Settings& settings);
    ~Liverpool() override;

    Liverpool(const Liverpool&) = delete;
    Liverpool& operator=(const Liverpool&) = delete;

    // LiverpoolInterface
    bool IsGameCommandMemory(u64 address, u64 bytes) const override {
        return CommandBufferInGameMemory(address, bytes);
    }
    void SubmitGfx(CommandSpan dcb, CommandSpan ccb) override;
    void SubmitGfxWithFlip(CommandSpan dcb, CommandSpan ccb) override;
    void SubmitAsc(u32 vqid, CommandSpan acb) override;
    void SubmitDone() override;
    void WaitGpuIdle() override;
    void WaitGpuIdleOrBlockedOnMemory() override;
    void ReserveCopyBufferSpace() override;
    QueuedWork GetQueuedWork() const override;
    void SendCommand(Common::UniqueFunction<void> function) override {
        PostCommand(std::move(function), nullptr);
    }
    void WakeVoWaiter() override;
    void BindVideoOutPort(const VideoOutLabelPort* port) override;
    std::span<u32> Registers() override {
        return {regs.data(), kNumRegisters};
    }
    u32 MapComputeRing(const ComputeRing& ring) override;
    bool UnmapComputeRing(u32 vqid) override;
    std::optional<ComputeRing> FindComputeRing(u32 vqid) const override;
    u64 DeferredFenceMark() const override;
    void AwaitFencesLanded(u64 mark) override;

    /// Runs the callable on the processor thread. With wait, blocks until it
    /// ran (at once when called on the processor thread).
    template <bool wait, typename Func>
    void SendCommand(Func&& func) {
        if constexpr (wait) {
            if (IsProcessorThread()) {
                func();
                return;
            }
            std::binary_semaphore done{0};
            PostCommand(Common::UniqueFunction<void>{std::forward<Func>(func)}, &done);
            done.acquire();
        } else {
            PostCommand(Common::UniqueFunction<void>{std::forward<Func>(func)}, nullptr);
        }
    }

    /// Binds (or with null unbinds) the rasterizer, on the processor thread.
    void BindRasterizer(RasterizerInterface* rasterizer);
    bool IsProcessorThread() const {
        return std::this_thread::get_id() == process_thread.get_id();
    }

    /// The compute registers of a queue (0 graphics, N compute queue N).
    const ComputeProgram& ComputeRegs(u32 queue) const {
        return queues[queue].cs_program;
    }
    /// The queue being run (-1 before the first visit of a busy period).
    s32 CurrentQueue() const {
        return curr_qid;
    }

    // Register state, read on the processor thread.
    Regs regs{};
    GfxStateStamp state_stamp;
    std::array<CbDbExtent, Reg::NumColorTargets> cb_extents{};
    CbDbExtent db_extent{};
    u32 index_buffer_size = 0;
    u64 indirect_args_base = 0;

    /// Filled by the Gnm driver's compute-queue mapping; slot vqid - 1.
    /// Inserted and erased under asc_queue_lock (MapComputeRing, UnmapComputeRing).
    Common::SlotVector<AscQueueInfo> asc_queues{64};
    mutable std::mutex asc_queue_lock;

    /// Statistics, processor thread only.
    struct Stats {
        u64 draw_count = 0;
        u64 predicated_draw_count = 0;
        u64 dispatch_count = 0;
        u64 predication_count = 0;
        u64 packet_count = 0;
        u64 zpass_count = 0;
        u64 register_run_packets = 0;
        u64 register_runs = 0;
        std::array<u64, 256> run_breakers{};
    } stats;
    /// Command-buffer faults caught (any thread may read).
    static inline std::atomic<s32> recover_count{0};

private:
    /// What the queue's current submission spent on indirect buffers.
    struct SubmissionBudget {
        u32 visits = 0;
        u64 words = 0;
        bool cut = false;
    };
    struct GpuQueue {
        std::mutex mutex;                 // guards submits and the copy areas
        std::atomic<u32> num_pending{0};
        std::deque<Task> submits;
        Task* current_task = nullptr;     // processor thread only
        CopyArea dcb_copy;
        CopyArea ccb_copy;
        ComputeProgram cs_program;
        SubmissionBudget budget; // processor thread only
        /// Bumped when the queue's ring is unmapped: work submitted before
        /// then no longer touches the slot (a ring mapped later may reuse it).
        std::atomic<u32> ring_epoch{0};
        /// Its task is suspended in a wait on the game (a QueueWait).
        std::atomic<bool> waits_on_game{false};
    };

    /// A queue task's wait on the game: on guest memory (WAIT_REG_MEM, a
    /// memory semaphore, a REWIND valid bit, a video-out label) or on a
    /// register only the game or another queue writes. From its first failed
    /// test until it passes (or the task is destroyed) its queue is marked,
    /// so a mapping change does not wait for it: the thread that changes the
    /// mapping may be the one that releases the wait. Suspending through the
    /// wait marks the queue too, so a loop cannot suspend on the game unmarked:
    ///   for (QueueWait wait{*this, queue, test}; !wait.Passed();) co_await wait;
    /// The first test is followed by a short spin; a suspension returns to
    /// the queue visits, and each resumption tests again.
    template <typename Test>
    class QueueWait {
    public:
        QueueWait(Liverpool& gpu_, u32 queue_, Test test_)
            : gpu{gpu_}, queue{queue_}, test{std::move(test_)} {}
        ~QueueWait() {
            if (marked) {
                gpu.MarkWaitOnGame(queue, false);
            }
        }
        QueueWait(const QueueWait&) = delete;
        QueueWait& operator=(const QueueWait&) = delete;

        /// Tests the condition; a failed test marks the queue.
        bool Passed() {
            if (test() || (!tested && SpinUntil(test))) {
                return true;
            }
            tested = true;
            Mark();
            return false;
        }
        /// Whether a test failed (the wait did not pass at once or in its spin).
        bool Blocked() const {
            return marked;
        }

        bool await_ready() const noexcept {
            return false;
        }
        void await_suspend(std::coroutine_handle<>) {
            Mark();
        }
        void await_resume() const noexcept {}

    private:
        void Mark() {
            if (!marked) {
                marked = true;
                gpu.MarkWaitOnGame(queue, true);
            }
        }
        Liverpool& gpu;
        u32 queue;
        Test test;
        bool tested = false;
        bool marked = false;
    };

    /// Marks queue `index` as suspended (or no longer) in a wait on the game;
    /// waiters of WaitGpuIdleOrBlockedOnMemory look again. Through QueueWait only.
    void MarkWaitOnGame(u32 index, bool waiting);
    /// Every queue with work is suspended in a wait on the game and no posted
    /// command runs.
    bool BlockedOnGame() const;
    /// Waits until no work is queued or running (or, when asked, until every
    /// queue with work waits on guest memory), or the thread stops.
    void WaitUntilIdle(bool or_blocked_on_memory);
    std::atomic<bool> command_running{false};  // a posted command runs now

    // Queue machinery (liverpool.cpp).
    void PostCommand(Common::UniqueFunction<void> function, std::binary_semaphore* done);
    void QueueGraphics(CommandSpan dcb, CommandSpan ccb, bool carries_flip);
    void Process(std::stop_token stop);
    void DrainCommands();
    std::span<const u32> CopyToArea(CopyArea& area, std::span<const u32> span);
    void SignalInterrupt(u32 id);
    /// Seam for a later component; a no-op today.
    void DrainStreamCopies() {}
    /// A RenderDoc capture asked for with F12 starts when the thread wakes
    /// for work and ends when the game has marked its submissions done, so
    /// it holds one frame's submissions.
    void BeginCaptureFrame();
    void EndCaptureFrame();

    // Graphics queue (liverpool_graphics.cpp).
    /// An indirect buffer runs with its submission's constant engine
    /// (`submission_ce`), so the engines meet at their counters inside it too.
    Task ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb, u32 depth,
                         bool carries_flip = false, Task* submission_ce = nullptr);
    /// The flip marker: fences deferred past an earlier flip land, interrupt 8.
    void RaiseFlip();
    Task ProcessCeUpdate(std::span<const u32> ccb, u32 depth);
    std::span<const u32> RunGraphicsPackets(std::span<const u32> dcb, Task& ce_task, u64 base);
    /// One packet of RunGraphicsPackets that is neither a register write nor a stop.
    void ExecuteGraphicsPacket(const u32* packet, PM4Header header, std::span<const u32>& rest);
    void NopMarker(const u32* packet, PM4Header header);
    void DrawPreamble(PM4Header header);
    template <typename Fn>
    void WithMarker(const u32* packet, const char* name, Fn&& fn);
    /// Parks on the video-out port while this wait is the only work; true when it passed.
    bool WaitRegMemOnVideoOut(const u32* packet);

    // Register packets (liverpool_registers.cpp).
    /// Applies a SET_*_REG packet of the graphics queue.
    void ApplyRegisterPacket(const u32* packet, PM4Header header, const u32* buffer_end);
    std::span<const u32> RunRegisterRun(std::span<const u32> span);
    void SetShRegCompute(ComputeProgram& program, const u32* packet, PM4Header header);
    void SetContextRegExtentTail(u32 first, PM4Header header, const u32* values,
                                 const u32* buffer_end);
    void ApplyShRegCompute(const u32* packet, PM4Header header, u32 queue);

    // Compute queues (liverpool_compute.cpp).
    template <bool is_indirect>
    Task ProcessCompute(std::span<const u32> acb, u32 vqid_index, u32 depth, u32 ring_epoch);
    /// The ring of a compute task, or null once the ring it was submitted to was unmapped.
    AscQueueInfo* TaskRing(u32 vqid_index, u32 ring_epoch);
    void AdvanceReadPointer(AscQueueInfo* ring, u32 dwords);

    // Fence, event and memory-write packets (liverpool_fences.cpp).
    void EventWrite(const u32* packet, PM4Header header);
    void EventWriteEop(const u32* packet);
    void EventWriteEos(const u32* packet);
    void ReleaseMem(const u32* packet, u32 pipe);
    void DmaData(const u32* packet);
    void WriteData(const u32* packet, PM4Header header);
    /// WRITE_DATA's store of `words` at `address`, after the copies and
    /// downloads before it.
    void StoreWriteData(u64 address, std::span<const u32> words);
    void DumpConstRam(const u32* packet);
    /// The one port of the processor's own stores into guest memory: through
    /// the bound rasterizer, which lands them as a game thread's store would
    /// (its caches renew what they hold of the range), else through the
    /// memory front. False when the range is not mapped (nothing written).
    bool StoreChecked(u64 address, const void* data, u32 bytes);
    /// Writes through the rasterizer or the memory front; logs and skips when unmapped.
    void WriteGuest(u64 address, const void* data, u32 bytes, const char* what);
    /// Whether [address, address + bytes) lies inside the bound video-out
    /// port's buffer labels, which live in host memory.
    bool InVideoOutLabels(u64 address, u64 bytes) const;
    /// A word-aligned write of whole words into the labels (a flip packet
    /// marking its display buffer busy).
    bool IsLabelWrite(u64 address, u64 bytes) const {
        return (address & 3) == 0 && (bytes & 3) == 0 && InVideoOutLabels(address, bytes);
    }
    /// An end-of-pipe fence: where its value goes, what it is, its interrupt.
    struct EopFence {
        u64 address;
        u32 data_lo;
        u32 data_hi;
        u32 data_select;
        u32 interrupt_select;
    };
    /// Stores the fence's value and raises its interrupt.
    void LandEopFence(const EopFence& fence);
    /// A WRITE_DATA into guest memory behind deferred fences: it lands after
    /// them, in order, rather than making them land before the packets that
    /// follow it (a flip packet's own label write and its flip marker).
    struct HeldWrite {
        u64 address;
        std::vector<u32> words;
    };
    /// What lands once the GPU-written bytes did, in packet order.
    using DeferredLanding = std::variant<EopFence, HeldWrite>;

    // End-of-pipe fences deferred behind GPU-written bytes on their way back
    // to guest memory (liverpool_deferred_fences.cpp): their values and
    // interrupts follow the bytes.
    /// Writes the bytes in flight, then the deferred fences in order; without
    /// publish, flips behind them wait for PublishLandedFences.
    void LandDeferredFences(bool publish = true);
    /// Lets flips queued behind the landed fences complete.
    void PublishLandedFences();
    /// Whether a packet may run while fences are deferred: it neither
    /// records GPU work nor reads or writes guest memory the bytes in flight
    /// may cover (a NOP, a label write into video out's host memory).
    bool RunsAheadOfDeferredFences(const u32* packet, PM4Header header) const;
    /// A WRITE_DATA into guest memory while fences are deferred (one that
    /// does not run ahead of them) is held behind them (counted with them,
    /// so flips queued later wait for it); true when the packet was held
    /// and must not run now.
    bool HoldBehindDeferredFences(const u32* packet, PM4Header header);
    /// At a flip marker: fences deferred past an earlier flip land first, so
    /// that flip's completion never waits on a thread blocked in this one.
    void BeforeFlipMarker();
    /// Once the processor thread ended: no flip waits for its fences any more.
    void ReleaseFenceWaiters();

    // Waits shared by both queues (liverpool_waits.cpp).
    bool TestWaitRegMem(const u32* packet) const;
    /// Takes one count of the memory semaphore; false when it is 0 (or unmapped).
    bool TrySemaphore(const u32* packet);
    bool RewindValid(const u32* packet) const;
    /// The words an INDIRECT_BUFFER(_CONST) packet of the queue calls; empty
    /// when there is nothing to run or (logged) when it would nest past
    /// kMaxIndirectDepth or the submission's budget is spent, or when below
    /// the console's range it lies in memory the game did not map (for the
    /// draw engine, with its recovery line).
    std::span<const u32> IndirectTarget(const u32* packet, u32 depth, u32 queue, bool draw_engine);
    /// The line of a command buffer at `base` the draw engine could not read,
    /// for the first 20 of them: unreadable (the game's mappings cover it and
    /// its protection forbids the read) or unmapped.
    static void ReportCommandBufferFault(u64 base, bool unreadable);
    /// Marks the queue's submission cut, with its one line.
    std::span<const u32> CutSubmission(SubmissionBudget& budget, u64 address);
    /// Whether the queue's current submission was cut.
    bool SubmissionCut(u32 queue) const {
        return queues[queue].budget.cut;
    }

    const Settings settings;
    u32 num_render_backends = 8;
    u64 occlusion_counter = 0;
    u64 flip_markers = 0; ///< flip markers reached (processor thread)
    u32 ce_count = 0;
    u32 de_count = 0;
    std::unique_ptr<std::array<u8, kConstantRamBytes>> constants_heap;

    RasterizerInterface* rasterizer = nullptr;  // processor thread only
    std::vector<DeferredLanding> deferred_fences; // processor thread only
    bool deferred_past_flip = false;             // processor thread only
    u64 landed_unpublished = 0; ///< landed count not yet published (processor thread)
    /// Fences (and held writes) deferred and landed so far; the landed
    /// count under fence_mutex.
    std::atomic<u64> fences_deferred{0};
    u64 fences_landed = 0;
    mutable std::mutex fence_mutex;
    std::condition_variable fences_landed_cv;
    std::atomic<const VideoOutLabelPort*> vo_port{nullptr};

    std::array<GpuQueue, kNumQueues> queues;
    std::atomic<u32> num_mapped_queues{1};
    std::atomic<u32> num_submits{0};
    std::atomic<u32> num_commands{0};
    std::atomic<bool> submit_done{false};
    std::atomic<u32> num_idle_waiters{0};
    std::atomic<bool> vo_waiting{false};
    std::deque<Common::UniqueFunction<void>> command_queue;
    mutable std::mutex submit_mutex;
    std::condition_variable submit_cv; // a stop request notifies it too
    std::condition_variable idle_cv;
    bool is_busy = false;  // guarded by submit_mutex
    s32 curr_qid = -1;
    u64 tsc_frequency = 0;
    u64 spin_budget_ticks = 0;
    bool spin_enabled = false;
    std::stop_token stop_token;  // the processor thread's, set when it starts
    std::jthread process_thread;
};

} // namespace AmdGpu
