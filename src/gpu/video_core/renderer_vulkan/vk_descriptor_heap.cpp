/*
 * Hands out descriptor sets from one ring per layout, and shares set layouts and pipeline layouts
 * between equal requests. A commit takes the front set of the layout's ring if the GPU has passed
 * its tick, or else allocates a batch, then puts the set at the back stamped with the current
 * tick. A pool that runs out is retired but kept, because its sets go on circulating in the rings.
 * The layout cache is independent of the heap: it turns a request into a byte key and creates
 * Vulkan objects only for a key it has not seen.
 */
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"

#include <cstring>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_master_semaphore.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"

namespace Vulkan {

DescriptorHeap::DescriptorHeap(const Instance& instance, Semaphore* master_semaphore_,
                               std::span<const vk::DescriptorPoolSize> pool_sizes_,
                               u32 sets_per_pool_)
    : device{instance.GetDevice()}, master_semaphore{master_semaphore_},
      sets_per_pool{sets_per_pool_}, pool_sizes{pool_sizes_} {
    // The first pool is made at once, so curr_pool is valid before any allocation. The pool sizes
    // are kept as a span and read again for each later pool.
    CreateDescriptorPool();
}

DescriptorHeap::~DescriptorHeap() {
    // Commits append with the current tick, so the back of a ring holds its newest use and the
    // largest of these is the tick to wait for. If it stays 0 there is nothing to wait for.
    u64 last_use = 0;
    for (const auto& [layout, ring] : recycled_sets) {
        if (!ring.empty()) {
            last_use = std::max(last_use, ring.back().tick);
        }
    }
    if (last_use != 0 && !master_semaphore->Wait(last_use)) {
        // The GPU may still read the sets: the pools are left to the driver.
        LOG_ERROR(Render_Vulkan, "Descriptor sets may still be in use; their pools are kept");
        return;
    }
    // Destroying a pool frees its sets, so they need no release of their own.
    device.destroyDescriptorPool(curr_pool, nullptr, Dispatcher());
    for (vk::DescriptorPool pool : retired_pools) {
        device.destroyDescriptorPool(pool, nullptr, Dispatcher());
    }
}

void DescriptorHeap::CreateDescriptorPool() {
    // Update-after-bind is needed for layouts created with the matching flag. The flag for freeing
    // single sets is absent, so sets can only be reused through the rings.
    const vk::DescriptorPoolCreateInfo info{
        .flags = vk::DescriptorPoolCreateFlagBits::eUpdateAfterBind,
        .maxSets = sets_per_pool,
        .poolSizeCount = static_cast<u32>(pool_sizes.size()),
        .pPoolSizes = pool_sizes.data(),
    };
    // This overwrites curr_pool, so a caller replacing a pool must save the old handle first.
    const vk::Result result = device.createDescriptorPool(&info, nullptr, &curr_pool, Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create descriptor pool: {}",
               ResultName(result));
}

vk::Result DescriptorHeap::AllocateBatch(vk::DescriptorSetLayout layout,
                                         std::span<vk::DescriptorSet, kBatchSize> sets) {
    // Vulkan expects one layout per set, so the same handle is repeated for the whole batch. The
    // result goes back unchecked to let the caller react to a full pool.
    std::array<vk::DescriptorSetLayout, kBatchSize> layouts;
    layouts.fill(layout);
    const vk::DescriptorSetAllocateInfo info{
        .descriptorPool = curr_pool,
        .descriptorSetCount = kBatchSize,
        .pSetLayouts = layouts.data(),
    };
    return device.allocateDescriptorSets(&info, sets.data(), Dispatcher());
}

vk::DescriptorSet DescriptorHeap::Commit(vk::DescriptorSetLayout layout) {
    return CommitRecycled(layout);
}

vk::DescriptorSet DescriptorHeap::CommitRecycled(vk::DescriptorSetLayout layout) {
    // Creates an empty ring on the first request for a layout. The reference stays valid because
    // nothing below inserts into the map.
    auto& ring = recycled_sets[static_cast<VkDescriptorSetLayout>(layout)];
    ++commits;
    ++perf_commits;
    // Ticks rise from front to back, so if the front set is still in use, so are those behind it.
    // Example: with ticks 5, 6, 7 and a known GPU tick of 5, the first set is reused and the ring
    // becomes 6, 7, 8 when the current tick is 8.
    if (!ring.empty() && ring.front().tick <= master_semaphore->KnownGpuTick()) {
        ++reused;
        ++perf_reused;
    } else {
        std::array<vk::DescriptorSet, kBatchSize> sets;
        vk::Result result = AllocateBatch(layout, sets);
        // A full pool is expected here, not an error. With DescriptorHeapSizes, a layout holding
        // one uniform buffer uses 32 of the 512 per batch, so 16 batches exhaust that type before
        // the 1024 sets are gone. The retry runs once, since a batch that fails in a new pool
        // would not fit the next one either.
        if (result == vk::Result::eErrorOutOfPoolMemory ||
            result == vk::Result::eErrorFragmentedPool) {
            retired_pools.push_back(curr_pool);
            CreateDescriptorPool();
            result = AllocateBatch(layout, sets);
            ASSERT_MSG(result == vk::Result::eSuccess,
                       "Unexpected error during descriptor set allocation {}", ResultName(result));
        } else {
            ASSERT_MSG(result == vk::Result::eSuccess,
                       "Unexpected error during descriptor set allocation: {}", ResultName(result));
        }
        // The set allocated last ends up first.
        for (const vk::DescriptorSet set : sets) {
            // Tick 0 passes the reuse check at any time, and the front position makes the unused
            // sets go out before those in flight.
            ring.push_front(RecycledSet{set, 0});
        }
        // These count sets, whereas commits counts calls: the first commit leaves commits 1,
        // reused 0, fresh 32 and live 32.
        fresh += kBatchSize;
        live += kBatchSize;
        perf_allocated += kBatchSize;
        // live only grows, so the flag keeps the warning to one. It comes with batch 513, when
        // 16384 is first exceeded.
        if (live > kLiveSetWarning && !live_warning_given) {
            live_warning_given = true;
            LOG_WARNING(Render_Vulkan, "descriptor heap ring holds {} live sets", live);
        }
    }
    const vk::DescriptorSet set = ring.front().set;
    ring.pop_front();
    // The set is stamped while its work is still being recorded, so the caller must use it only in
    // work that completes with this tick. Appending at the back keeps the ring ordered by tick.
    ring.push_back(RecycledSet{set, master_semaphore->CurrentTick()});
    return set;
}

void DescriptorHeap::Forget(vk::DescriptorSetLayout layout) {
    // Rings are keyed by the raw handle. After this, a new layout that happens to get the same
    // handle value starts with an empty ring instead of sets made for the old one.
    recycled_sets.erase(static_cast<VkDescriptorSetLayout>(layout));
}

DescriptorHeap::Stats DescriptorHeap::DrainStats() {
    // The added 1 is the current pool, which is not in the retired list.
    const Stats stats{commits, reused, fresh, live, retired_pools.size() + 1};
    commits = reused = fresh = 0;
    return stats;
}

DescriptorHeap::Stats DescriptorHeap::DrainPerfStats() {
    // Separate counters let the two drains run at different intervals without taking each other's
    // numbers; live and the pool count are shared and not reset.
    const Stats stats{perf_commits, perf_reused, perf_allocated, live, retired_pools.size() + 1};
    perf_commits = perf_reused = perf_allocated = 0;
    return stats;
}

PipelineLayoutCache::PipelineLayoutCache(const Instance& instance) : device{instance.GetDevice()} {}

PipelineLayoutCache::~PipelineLayoutCache() = default;

PipelineLayoutCache::Layouts
PipelineLayoutCache::Acquire(std::span<const vk::DescriptorSetLayoutBinding> bindings,
                             vk::DescriptorSetLayoutCreateFlags flags,
                             const vk::PushConstantRange& push_range, std::string_view name) {
    // The key: every value as a little-endian u32.
    std::string key;
    // Four header values and four per binding, at 4 bytes each: three bindings make a key of 64
    // bytes.
    key.reserve(16 + 16 * bindings.size());
    const auto put = [&key](u32 value) {
        char bytes[4];
        std::memcpy(bytes, &value, sizeof(bytes));
        key.append(bytes, sizeof(bytes));
    };
    put(static_cast<u32>(flags));
    put(static_cast<u32>(push_range.stageFlags));
    put(push_range.offset);
    put(push_range.size);
    // Bindings enter the key in the order given, so the same bindings in another order get an
    // entry of their own.
    for (const vk::DescriptorSetLayoutBinding& binding : bindings) {
        // The key does not cover sampler pointers, so two layouts that differ only in them would
        // be taken for the same one.
        ASSERT(binding.pImmutableSamplers == nullptr);
        put(binding.binding);
        put(static_cast<u32>(binding.descriptorType));
        put(binding.descriptorCount);
        put(static_cast<u32>(binding.stageFlags));
    }
    // Inserts an empty entry or finds the existing one in a single lookup. On a hit the raw
    // handles are returned and `name` is ignored. value() is needed because robin_map iterators
    // otherwise give const access.
    auto [it, inserted] = layout_cache.try_emplace(std::move(key));
    Entry& entry = it.value();
    if (!inserted) {
        return {*entry.set_layout, *entry.pipeline_layout};
    }
    const vk::DescriptorSetLayoutCreateInfo set_info{
        .flags = flags,
        .bindingCount = static_cast<u32>(bindings.size()),
        .pBindings = bindings.data(),
    };
    vk::DescriptorSetLayout set_layout;
    vk::Result result =
        device.createDescriptorSetLayout(&set_info, nullptr, &set_layout, Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create shared descriptor set layout: {}",
               ResultName(result));
    // The entry owns the object and destroys it along with the cache; callers get plain handles
    // that must not outlive it.
    entry.set_layout = vk::UniqueDescriptorSetLayout{
        set_layout, vk::detail::ObjectDestroy<vk::Device, vk::detail::DispatchLoaderDynamic>{
                        device, nullptr, Dispatcher()}};
    const vk::PipelineLayoutCreateInfo layout_info{
        .setLayoutCount = 1,
        .pSetLayouts = &set_layout,
        .pushConstantRangeCount = 1,
        .pPushConstantRanges = &push_range,
    };
    vk::PipelineLayout pipeline_layout;
    result = device.createPipelineLayout(&layout_info, nullptr, &pipeline_layout, Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create shared pipeline layout: {}",
               ResultName(result));
    entry.pipeline_layout = vk::UniquePipelineLayout{
        pipeline_layout, vk::detail::ObjectDestroy<vk::Device, vk::detail::DispatchLoaderDynamic>{
                             device, nullptr, Dispatcher()}};
    SetObjectName(device, pipeline_layout, "Shared PipelineLayout {}", name);
    return {set_layout, pipeline_layout};
}

} // namespace Vulkan
