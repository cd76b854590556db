// Deferred operations and the priority pending-operations worker.
#include <chrono>

#include "gpu/common/thread.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {
// How long the worker's semaphore wait blocks before it looks for a stop
// request again.
constexpr u64 kWorkerWaitSliceNs = 5'000'000;
} // namespace

void Scheduler::DeferOperation(Common::UniqueFunction<void> callback) {
    std::scoped_lock lock{pending_mutex};
    pending_ops.push_back(PendingOp{std::move(callback), CurrentTick()});
    pending_count.fetch_add(1, std::memory_order_release);
}

void Scheduler::DeferPriorityOperationAt(u64 tick, Common::UniqueFunction<void> callback) {
    {
        std::scoped_lock lock{priority_mutex};
        priority_ops.push_back(PendingOp{std::move(callback), tick});
    }
    priority_cv.notify_one();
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
        PendingOp op;
        {
            std::unique_lock lock{priority_mutex};
            priority_cv.wait(lock, stop, [this] { return !priority_ops.empty(); });
            if (stop.stop_requested()) {
                return;
            }
            op = std::move(priority_ops.front());
            priority_ops.pop_front();
        }
        // Wait in slices so that destroying the scheduler never hangs on a
        // tick that will not be submitted any more.
        Semaphore::WaitStatus status = Semaphore::WaitStatus::TimedOut;
        while (status == Semaphore::WaitStatus::TimedOut && !stop.stop_requested()) {
            status = master_semaphore.WaitFor(op.tick, kWorkerWaitSliceNs);
        }
        if (stop.stop_requested() || status != Semaphore::WaitStatus::Reached) {
            if (stop.stop_requested()) {
                return;
            }
            continue; // the failed wait was logged; the operation is dropped
        }
        op.callback();
    }
}

} // namespace Vulkan
