// Vulkan::Runtime: the transfer and barrier service between the GPU memory
// caches and the draw scheduler's command buffer. One exists, over the
// instance and the draw scheduler; everything runs on the command-processor
// thread without locks.
//
// The hazard tracking and the pending batch are BarrierTracker's (plain
// code over records); the Runtime records what it decides: FlushBarriers
// emits the batch as one vkCmdPipelineBarrier2 after ending dynamic
// rendering, and FlushOnSubmit, called from the scheduler's submit hook just
// before each queue submission, flushes, ends the submission with one memory
// barrier from everything it read or wrote to ALL_COMMANDS, and starts the
// next epoch.
#pragma once

#include "gpu/video_core/renderer_vulkan/barrier_tracker.h"
#include "gpu/video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace Vulkan {

class Instance;
class Scheduler;

class Runtime : public BarrierTracker {
public:
    Runtime(const Instance& instance, Scheduler& scheduler);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// Emits the pending batch as one dependency command and empties it.
    void FlushBarriers();
    /// Flushes, records the end-of-submission barrier and resets tracking.
    void FlushOnSubmit();
    /// Once per completed guest submission: lets the staging pool reclaim.
    void TickFrame() {
        staging.TickFrame();
    }
    /// The staging memory the caches and the transfers take.
    StagingBufferPool& GetStagingBufferPool() {
        return staging;
    }

    const Instance& GetInstance() const {
        return instance;
    }
    Scheduler& GetScheduler() {
        return scheduler;
    }

private:
    /// Ends rendering and records one dependency command in a barrier zone;
    /// true when a pass was active.
    bool RecordDependency(const vk::DependencyInfo& dependency);

    const Instance& instance;
    Scheduler& scheduler;
    StagingBufferPool staging;
};

} // namespace Vulkan
