/*
 * Turns the barriers that the base class has gathered into recorded dependency commands and counts
 * them. Both flushes go through RecordDependency, which leaves dynamic rendering before it records
 * and reports whether a pass was cut short. At a submission the pending batch goes out first, then
 * the epoch's closing barrier if there is one, and the tracking is reset last, because the closing
 * barrier is derived from it.
 */
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"

#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/blit_helper.h"

namespace Vulkan {

namespace {

// Relaxed order is enough, as no other data is published through the counters; a zero amount skips
// the atomic write.
void Count(std::atomic<u64>& counter, u64 amount = 1) {
    if (amount != 0) {
        counter.fetch_add(amount, std::memory_order_relaxed);
    }
}

} // namespace

Runtime::Runtime(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_}, staging{instance_, scheduler_} {
    read_cache_enabled = false;
    // Built in the body because blit_helper is declared before staging: the pool already exists
    // here, and reverse destruction order lets the helper outlive it.
    blit_helper = std::make_unique<VideoCore::BlitHelper>(instance, scheduler);
    read_cache_enabled = true;
}

Runtime::~Runtime() = default;

bool Runtime::RecordDependency(const vk::DependencyInfo& dependency) {
    // Read before EndRendering, which would clear the answer.
    const bool was_rendering = scheduler.IsRendering();
    scheduler.EndRendering();
    const u32 zone = scheduler.ZoneProfilingEnabled()
                         ? scheduler.ProfOpenZone(GpuProfKind::Bar, 0, 0)
                         : kProfNone;
    scheduler.CommandBuffer().pipelineBarrier2(&dependency, Dispatcher());
    if (zone != kProfNone) {
        scheduler.ProfCloseZone(zone);
    }
    return was_rendering;
}

void Runtime::FlushBarriers() {
    if (!HasPendingBarriers()) {
        return;
    }
    Batch batch;
    if (!TakeBatch(batch)) {
        return;
    }
    // The pointers refer into the local batch, which must therefore live until the command is
    // recorded.
    const vk::DependencyInfo dependency{
        .memoryBarrierCount = batch.memory_barrier ? 1u : 0u,
        .pMemoryBarriers = batch.memory_barrier ? &*batch.memory_barrier : nullptr,
        .bufferMemoryBarrierCount = static_cast<u32>(batch.buffer_barriers.size()),
        .pBufferMemoryBarriers = batch.buffer_barriers.data(),
        .imageMemoryBarrierCount = static_cast<u32>(batch.image_barriers.size()),
        .pImageMemoryBarriers = batch.image_barriers.data(),
    };
    const bool was_rendering = RecordDependency(dependency);

    auto& stats = VideoCore::g_perf_stats;
    Count(stats.barrier_commands);
    Count(stats.barrier_ended_rendering, was_rendering ? 1 : 0);
    Count(stats.barrier_images, batch.image_barriers.size());
    // Three image barriers alone add 1 here; with a buffer or memory barrier beside them they add
    // 0.
    Count(stats.barrier_image_only,
          !batch.image_barriers.empty() && batch.buffer_barriers.empty() && !batch.memory_barrier
              ? 1
              : 0);
    Count(stats.barrier_memory, batch.memory_barrier ? 1 : 0);
    Count(stats.barrier_raw, batch.raw);
    Count(stats.barrier_raw_copy, batch.copy_or_clear);
    Count(stats.barrier_raw_compute, batch.compute);
    Count(stats.barrier_raw_graphics, batch.graphics);
    Count(stats.barrier_war, batch.war);
}

void Runtime::FlushOnSubmit() {
    FlushBarriers();
    if (const auto barrier = EndOfEpochBarrier()) {
        const vk::DependencyInfo dependency{.memoryBarrierCount = 1, .pMemoryBarriers = &*barrier};
        const bool was_rendering = RecordDependency(dependency);
        auto& stats = VideoCore::g_perf_stats;
        Count(stats.barrier_commands);
        Count(stats.barrier_ended_rendering, was_rendering ? 1 : 0);
        Count(stats.barrier_end_all);
        Count(stats.barrier_submissions);
    }
    ResetEpoch();
}

} // namespace Vulkan
