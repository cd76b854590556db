// Vulkan::Scheduler: the one road by which GPU work reaches the queue.
// Everything records into the open session's command buffer; a flush
// submits it with the next tick of the master timeline and opens the next
// session at once. Continuations that must wait for the GPU are deferred
// operations (run by the recording thread) or priority operations (run by
// the scheduler's own worker as soon as their tick completes).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "gpu/common/unique_function.h"
#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/backend_hooks.h"
#include "gpu/video_core/renderer_vulkan/gpu_profile.h"
#include "gpu/video_core/renderer_vulkan/scheduler_tables.h"
#include "gpu/video_core/renderer_vulkan/vk_master_semaphore.h"
#include "gpu/video_core/renderer_vulkan/vk_render_state.h"
#include "gpu/video_core/renderer_vulkan/vk_resource_pool.h"

namespace Vulkan {

class Instance;

/// A caller's extra synchronisation for one submission; all zero is none.
/// Entries are added through AddWait and AddSignal, which stop the process
/// rather than write past the arrays.
struct SubmitInfo {
    static constexpr u32 kMaxWaits = 4;
    static constexpr u32 kMaxSignals = 4;
    /// The scheduler appends its own signal: callers and hooks may use the rest.
    static constexpr u32 kMaxCallerSignals = kMaxSignals - 1;

    std::array<vk::Semaphore, kMaxWaits> wait_semas{};
    std::array<u64, kMaxWaits> wait_ticks{};
    std::array<vk::Semaphore, kMaxSignals> signal_semas{};
    std::array<u64, kMaxSignals> signal_ticks{};
    vk::Fence fence{};
    u32 num_wait_semas = 0;
    u32 num_signal_semas = 0;

    void AddWait(vk::Semaphore semaphore, u64 tick = 0);
    void AddSignal(vk::Semaphore semaphore, u64 tick = 0);
};

class Scheduler {
public:
    enum class FlushReason : u8 {
#define KS_FLUSH_REASON_ENUM(name, value) name = value,
        KS_FLUSH_REASONS(KS_FLUSH_REASON_ENUM)
#undef KS_FLUSH_REASON_ENUM
    };
    static constexpr std::size_t kFlushReasonCount = 9;

    enum class WaitSite : u8 {
#define KS_WAIT_SITE_ENUM(name, value, label) name = value,
        KS_WAIT_SITES(KS_WAIT_SITE_ENUM)
#undef KS_WAIT_SITE_ENUM
    };
    static constexpr std::size_t kWaitSiteCount = 5;

    struct PendingOp {
        Common::UniqueFunction<void> callback;
        u64 tick = 0;
    };

    struct WaitStat {
        u64 count = 0;
        u64 tsc = 0;
    };

    struct PerfStats {
        u64 submissions = 0;
        std::array<u64, kFlushReasonCount> by_reason{};
        u64 submit_tsc = 0;
        u64 gpu_ns = 0;
        u64 samples = 0;
        u64 timestamp_drops = 0;
    };

    struct RenderPassStats {
        u64 calls = 0;
        u64 restarts = 0;
        u64 interrupted = 0;
    };

    /// Serialises every use of the shared queue, by all schedulers.
    static std::mutex submit_mutex;

    explicit Scheduler(const Instance& instance);
    ~Scheduler();

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Recording.
    vk::CommandBuffer CommandBuffer() const {
        session_touched.store(true, std::memory_order_relaxed);
        return sessions.back().main_cmdbuf;
    }
    vk::CommandBuffer UploadCommandBuffer();
    Semaphore* MasterSemaphore() {
        return &master_semaphore;
    }
    u64 CurrentTick() const {
        return master_semaphore.CurrentTick();
    }
    /// Whether the submission that signals tick was made. Asking holds
    /// nothing: a caller that finds it unsubmitted flushes or waits itself.
    bool IsSubmitted(u64 tick) const {
        return tick < master_semaphore.OpenTick();
    }
    u64 KnownGpuTick() const {
        return master_semaphore.KnownGpuTick();
    }
    const Instance& GetInstance() const {
        return instance;
    }

    // Hooks.
    void SetPreSubmitCallback(void (*callback)(void*), void* context) {
        pre_submit_callback = callback;
        pre_submit_context = context;
    }
    void SetEndSessionHook(Common::UniqueFunction<void> hook) {
        end_session_hook = std::move(hook);
    }
    /// May record into the open session and add waits and signals.
    void SetSubmitInfoHook(Common::UniqueFunction<void, SubmitInfo&> hook) {
        submit_info_hook = std::move(hook);
    }
    /// The calls this scheduler's submissions make into other components.
    void SetSubmitHooks(const SubmitHooks& hooks);
    SubmitHooks GetSubmitHooks() const {
        std::scoped_lock lock{submit_mutex};
        return submit_hooks;
    }

    // Submission and waits. A failed submission and a lost device stop the
    // process; any other failed wait is logged and reported as false (the
    // tick may not have been reached).
    void Flush(FlushReason reason);
    void Flush(SubmitInfo& info, FlushReason reason);
    /// Flushes unless the open session is untouched: no command buffer of
    /// it handed out for recording and its tick not read since it began.
    /// Such a submission would only signal a tick nobody holds; the session
    /// stays open and goes with the next flush. The invalidation hooks run
    /// either way. Whether it submitted.
    bool FlushUnlessUntouched(FlushReason reason);
    [[nodiscard]] bool Finish();
    [[nodiscard]] bool Wait(u64 tick);
    /// TSC ticks spent waiting (0 when the tick was known complete); none
    /// when the wait failed.
    [[nodiscard]] std::optional<u64> WaitTagged(u64 tick, WaitSite site);

    // Dynamic rendering.
    bool IsRendering() const {
        return is_rendering;
    }
    const RenderState& GetRenderState() const {
        return render_state;
    }
    DynamicState& GetDynamicState() {
        return dynamic_state;
    }
    /// Begins a pass unless one with equal attachments is active (Vulkan
    /// calls only when the attachments changed); counted in RenderPassStats.
    void BeginRendering(const RenderState& state);
    /// Ends the active pass; nothing when none is active.
    void EndRendering();

    // Deferred operations.
    void DeferOperation(Common::UniqueFunction<void> callback);
    /// Runs the callback on the worker once the GPU passed `tick`; the
    /// worker is woken for it at once.
    void DeferPriorityOperationAt(u64 tick, Common::UniqueFunction<void> callback);
    /// Queues the callback as DeferPriorityOperationAt does, without waking
    /// the worker: the recording thread runs it where it waits for the GPU
    /// anyway (RunDuePriorityOperations), and Finish or the recording
    /// thread's idle point (ReleaseHeldPriorityOperations) hand what is left
    /// to the worker. One wake-up of the worker saved per operation, two
    /// when the recording thread lands it.
    void HoldPriorityOperationAt(u64 tick, Common::UniqueFunction<void> callback);
    /// Runs on the calling thread, in order, the queued priority operations
    /// whose tick the GPU passed (never two threads at once).
    void RunDuePriorityOperations();
    /// Wakes the worker for the held priority operations, if any.
    void ReleaseHeldPriorityOperations();
    /// Times the worker woke to take priority operations.
    u64 PriorityWorkerWakes() const {
        return priority_worker_wakes.load(std::memory_order_relaxed);
    }
    void PopPendingOperations();
    void DrainPendingOperations();
    u64 PendingOperationCount() const {
        return pending_count.load(std::memory_order_acquire);
    }

    // Statistics.
    WaitStat GetWaitStat(WaitSite site) const;
    std::array<WaitStat, kWaitSiteCount> DrainWaitStats();
    RenderPassStats& GetRenderPassStats() {
        return rpass_stats;
    }
    PerfStats DrainPerfStats();

    // GPU timestamp profiling.
    void EnableTimestamps();
    bool TimestampsEnabled() const {
        return session_timestamps;
    }
    void ProfStartFrame();
    void ProfEndFrame(u64 tick);
    u32 ProfOpenZone(GpuProfKind kind, u64 key, u32 tag);
    void ProfCloseZone(u32 index);
    void ProfTagCurrentRenderPass(u64 key);
    bool TryCollectGpuProfile(GpuProfSummary& summary);
    bool ZoneProfilingEnabled() const {
        return static_cast<bool>(zone_query_pool);
    }

private:
    struct Session {
        vk::CommandBuffer upload_cmdbuf;
        vk::CommandBuffer main_cmdbuf;
    };

    void SubmitExecution(SubmitInfo& info, FlushReason reason);
    void BeginSession();
    void EndSession();

    void PriorityPendingOpsThread(std::stop_token stop);
    /// The worker's wait for a tick; false when a stop request ended it.
    bool WaitForPriorityTick(u64 tick, const std::stop_token& stop);

    void BeginSessionTimestamp();
    void EndSessionTimestamp();
    void DrainTimestamps();
    void WriteTimestamp(vk::PipelineStageFlagBits2 stage, vk::QueryPool pool, u32 query);

    const Instance& instance;
    void (*pre_submit_callback)(void*) = nullptr;
    void* pre_submit_context = nullptr;
    Semaphore master_semaphore;
    CommandPool command_pool;
    DynamicState dynamic_state;
    Common::UniqueFunction<void> end_session_hook;
    Common::UniqueFunction<void, SubmitInfo&> submit_info_hook;
    SubmitHooks submit_hooks;
    std::vector<Session> sessions;

    RenderState render_state{};
    bool is_rendering = false;
    /// A command buffer of the open session was handed out for recording.
    mutable std::atomic<bool> session_touched{false};
    u32 rp_zone = kProfNone;

    std::array<std::atomic<u64>, kWaitSiteCount> wait_counts{};
    std::array<std::atomic<u64>, kWaitSiteCount> wait_tsc{};
    RenderPassStats rpass_stats;
    PerfStats perf;

    // Deferred operations.
    std::deque<PendingOp> pending_ops;
    std::atomic<u64> pending_count{0};
    u32 drain_interval = 64;
    u32 drain_counter = 0;
    std::recursive_mutex pending_mutex;
    std::deque<PendingOp> priority_ops;
    std::mutex priority_mutex;
    std::condition_variable_any priority_cv;
    /// The worker may take the queued operations (guarded by priority_mutex;
    /// cleared when it finds none left).
    bool priority_released = false;
    /// Held by whoever runs priority operations: they run one at a time, in order.
    std::mutex priority_run_mutex;
    std::atomic<u64> priority_worker_wakes{0};

    // Timestamp profiling.
    bool session_timestamps = false;
    vk::QueryPool session_query_pool;
    std::array<u64, 1024> session_ticks{};
    u32 session_read = 0;
    u32 session_write = 0;
    s32 open_session_slot = -1;
    vk::QueryPool zone_query_pool;
    std::vector<GpuProfZone> zones;
    u32 next_query = 0;
    u32 frame_start_query = 0;
    u32 frame_end_query = 4095;
    u32 zone_drops = 0;
    u64 frame_end_tick = 0;
    bool frame_open = false;
    bool frame_pending = false;

    std::jthread priority_thread;
};

} // namespace Vulkan
