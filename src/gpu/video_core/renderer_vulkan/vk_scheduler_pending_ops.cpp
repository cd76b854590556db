// Deferred operations and the priority pending-operations worker.
#include <chrono>
#include <thread>

#include "gpu/common/thread.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {
// How long the worker's semaphore wait blocks before it looks for a stop
// request again.
constexpr u64 kWorkerWaitSliceNs = 5'000'000;
} // namespace

void Scheduler::DeferOperation(Common::UniqueFunction<void> callback) {
    std::scoped_lock lock{pending_mutex};
    // Runs once the work recorded so far completed, whenever its session is
    // submitted; nobody waits for it, so its tick is not held.
    pending_ops.push_back(PendingOp{std::move(callback), master_semaphore.OpenTick()});
    pending_count.fetch_add(1, std::memory_order_release);
}

void Scheduler::DeferPriorityOperationAt(u64 tick, Common::UniqueFunction<void> callback) {
    {
        std::scoped_lock lock{priority_mutex};
        priority_ops.push_back(PendingOp{std::move(callback), tick});
        priority_released = true;
    }
    priority_cv.notify_one();
}

void Scheduler::HoldPriorityOperationAt(u64 tick, Common::UniqueFunction<void> callback) {
    std::scoped_lock lock{priority_mutex};
    priority_ops.push_back(PendingOp{std::move(callback), tick});
}

void Scheduler::ReleaseHeldPriorityOperations() {
    {
        std::scoped_lock lock{priority_mutex};
        if (priority_ops.empty() || priority_released) {
            return;
        }
        priority_released = true;
    }
    priority_cv.notify_one();
}

void Scheduler::RunDuePriorityOperations() {
    std::scoped_lock run{priority_run_mutex};
    master_semaphore.Refresh();
    for (;;) {
        PendingOp op;
        {
            std::scoped_lock lock{priority_mutex};
            if (priority_ops.empty() || priority_ops.front().tick > KnownGpuTick()) {
                return;
            }
            op = std::move(priority_ops.front());
            priority_ops.pop_front();
        }
        op.callback();
    }
}

void Scheduler::PopPendingOperations() {
    if (pending_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    if (++drain_counter >= drain_interval) {
        drain_counter = 0;
        DrainPendingOperations();
    }
}

void Scheduler::DrainPendingOperations() {
    if (pending_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::scoped_lock lock{pending_mutex};
    master_semaphore.Refresh();
    while (!pending_ops.empty() && pending_ops.front().tick <= master_semaphore.KnownGpuTick()) {
        // Move the operation out first: it may defer further operations.
        PendingOp op = std::move(pending_ops.front());
        pending_ops.pop_front();
        pending_count.fetch_sub(1, std::memory_order_release);
        op.callback();
    }
}

void Scheduler::PriorityPendingOpsThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Mirrowen:GpuSchedPriorityPendingOpsRunner");
    while (!stop.stop_requested()) {
        u64 tick = 0;
        {
            std::unique_lock lock{priority_mutex};
            if (priority_ops.empty()) {
                priority_released = false;
            }
            if (!priority_cv.wait(lock, stop,
                                  [this] { return priority_released && !priority_ops.empty(); })) {
                return; // stopped
            }
            tick = priority_ops.front().tick;
        }
        priority_worker_wakes.fetch_add(1, std::memory_order_relaxed);
        // The operation stays queued while the worker waits: the recording
        // thread may land it first (RunDuePriorityOperations).
        if (!WaitForPriorityTick(tick, stop)) {
            return; // stopped: the operations are dropped with the scheduler
        }
        RunDuePriorityOperations();
    }
}

bool Scheduler::WaitForPriorityTick(u64 tick, const std::stop_token& stop) {
    // Wait in slices so that destroying the scheduler never hangs on a tick
    // that will not be submitted any more. A failed wait (a lost device has
    // stopped the process already) keeps the operation: running it would
    // read what the GPU may not have written, dropping it would lose it.
    bool reported = false;
    while (!stop.stop_requested()) {
        switch (master_semaphore.WaitFor(tick, kWorkerWaitSliceNs)) {
        case Semaphore::WaitStatus::Reached:
            return true;
        case Semaphore::WaitStatus::TimedOut:
            break;
        case Semaphore::WaitStatus::Failed:
            if (!reported) {
                LOG_ERROR(Render_Vulkan,
                          "Priority operation for tick {} kept after a failed wait; waiting again",
                          tick);
                reported = true;
            }
            std::this_thread::sleep_for(std::chrono::nanoseconds{kWorkerWaitSliceNs});
            break;
        }
    }
    return false;
}

} // namespace Vulkan
