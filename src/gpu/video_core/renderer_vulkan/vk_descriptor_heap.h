// Vulkan::DescriptorHeap hands out descriptor sets per layout, recycled by
// master-timeline tick: a set handed out for the work being recorded comes
// back once the GPU has passed that work's tick. Sets are allocated 32 at a
// time from pools that are created as needed and never reset.
//
// Vulkan::PipelineLayoutCache shares descriptor-set layouts and pipeline
// layouts between pipelines that declare the same bindings, flags and push
// constant range; the name of the first request sticks.
//
// Neither is locked: both belong to the command-processor thread.
#pragma once

#include <array>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/robin_map.h>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Semaphore;

/// The pool sizes of the pipeline cache's heap.
inline constexpr std::array<vk::DescriptorPoolSize, 5> DescriptorHeapSizes{{
    {vk::DescriptorType::eUniformBuffer, 512},
    {vk::DescriptorType::eStorageBuffer, 8192},
    {vk::DescriptorType::eSampledImage, 8192},
    {vk::DescriptorType::eStorageImage, 1024},
    {vk::DescriptorType::eSampler, 1024},
}};

class DescriptorHeap {
public:
    static constexpr u32 kBatchSize = 32;
    static constexpr u64 kLiveSetWarning = 0x4000;

    struct RecycledSet {
        vk::DescriptorSet set;
        /// The tick of the work that last used the set; 0 when never used.
        u64 tick = 0;
    };

    struct Stats {
        u64 commits = 0;
        u64 reused = 0;
        u64 fresh = 0;
        u64 live = 0;
        u64 pools = 0;
    };

    /// pool_sizes must outlive the heap.
    DescriptorHeap(const Instance& instance, Semaphore* master_semaphore,
                   std::span<const vk::DescriptorPoolSize> pool_sizes, u32 sets_per_pool = 1024);
    /// Waits until the GPU passed the last use of any set, then frees the pools.
    ~DescriptorHeap();
    DescriptorHeap(const DescriptorHeap&) = delete;
    DescriptorHeap& operator=(const DescriptorHeap&) = delete;

    /// A set of the layout for the work being recorded now, with whatever
    /// descriptors it held before.
    vk::DescriptorSet Commit(vk::DescriptorSetLayout layout);
    /// One allocation of 32 sets of the layout from the current pool.
    vk::Result AllocateBatch(vk::DescriptorSetLayout layout,
                             std::span<vk::DescriptorSet, kBatchSize> sets);
    /// Drops the layout's ring; its sets stay in their pools.
    void Forget(vk::DescriptorSetLayout layout);

    /// {commits, reused, fresh, live, pools}; resets the first three.
    Stats DrainStats();
    /// The same for the per-submission housekeeping's own counters.
    Stats DrainPerfStats();

private:
    void CreateDescriptorPool();
    vk::DescriptorSet CommitRecycled(vk::DescriptorSetLayout layout);

    vk::Device device;
    Semaphore* master_semaphore;
    u32 sets_per_pool;
    std::span<const vk::DescriptorPoolSize> pool_sizes;
    vk::DescriptorPool curr_pool;
    std::vector<vk::DescriptorPool> retired_pools;
    tsl::robin_map<VkDescriptorSetLayout, std::deque<RecycledSet>> recycled_sets;
    u64 commits = 0;
    u64 reused = 0;
    u64 fresh = 0;
    u64 live = 0;
    u64 perf_commits = 0;
    u64 perf_reused = 0;
    u64 perf_allocated = 0;
    bool live_warning_given = false;
};

class PipelineLayoutCache {
public:
    struct Entry {
        vk::UniqueDescriptorSetLayout set_layout;
        vk::UniquePipelineLayout pipeline_layout;
    };
    struct Layouts {
        vk::DescriptorSetLayout set_layout;
        vk::PipelineLayout pipeline_layout;
    };

    explicit PipelineLayoutCache(const Instance& instance);
    ~PipelineLayoutCache();
    PipelineLayoutCache(const PipelineLayoutCache&) = delete;
    PipelineLayoutCache& operator=(const PipelineLayoutCache&) = delete;

    /// The shared layouts of this combination, created on first request
    /// (bindings with immutable samplers are not supported).
    Layouts Acquire(std::span<const vk::DescriptorSetLayoutBinding> bindings,
                    vk::DescriptorSetLayoutCreateFlags flags,
                    const vk::PushConstantRange& push_range, std::string_view name);

    std::size_t Size() const {
        return layout_cache.size();
    }

private:
    vk::Device device;
    tsl::robin_map<std::string, Entry> layout_cache;
};

} // namespace Vulkan
