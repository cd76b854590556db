#include "gpu/video_core/texture_cache/sampler_cache.h"

#include <xxhash.h>

#include "gpu/video_core/texture_cache/sampler.h"
#include "gpu/video_core/texture_cache/texture_cache_host.h"

namespace VideoCore {

namespace {

constexpr u64 kIgnoredBits = ((u64{1} << 18) - 1) << 44; // bits 44-61 of the second word

u32 MemoSetOf(const SamplerCache::Key& key) {
    const u64 h = ((key.high * 0x9E3779B97F4A7C15ull) ^ key.low) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<u32>(h >> 56);
}

} // namespace

DeviceSamplerMaker::DeviceSamplerMaker(const Vulkan::Instance& instance_,
                                       Core::MemoryManager& memory_)
    : instance{instance_}, memory{memory_} {}

DeviceSamplerMaker::~DeviceSamplerMaker() = default;

vk::Sampler DeviceSamplerMaker::Create(const AmdGpu::Sampler& descriptor, u64 border_table_base,
                                       bool depth_compare) {
    auto sampler =
        std::make_unique<Sampler>(instance, memory, descriptor, border_table_base, depth_compare);
    const vk::Sampler handle = sampler->handle;
    samplers.emplace(static_cast<VkSampler>(handle), std::move(sampler));
    return handle;
}

void DeviceSamplerMaker::Destroy(vk::Sampler sampler) {
    samplers.erase(static_cast<VkSampler>(sampler));
}

SamplerCache::Key SamplerCache::KeyOf(const AmdGpu::Sampler& descriptor, bool depth_compare) {
    const u64 low = u64{descriptor.words[0]} | (u64{descriptor.words[1]} << 32);
    u64 high = u64{descriptor.words[2]} | (u64{descriptor.words[3]} << 32);
    high = (high & ~kIgnoredBits) | (u64{depth_compare} << 44);
    return {low, high};
}

SamplerCache::SamplerCache(SamplerMaker& maker_, TextureCacheHost& host_, u32 max_samplers)
    : low{max_samplers * 3 / 4}, high{max_samplers * 7 / 8}, critical{max_samplers * 15 / 16},
      maker{maker_}, host{host_} {
    ClearMemo();
}

SamplerCache::~SamplerCache() {
    for (const Record& record : lru) {
        maker.Destroy(record.handle);
    }
}

void SamplerCache::ClearMemo() {
    for (MemoEntry& entry : memo) {
        entry = MemoEntry{};
        entry.record = lru.end();
    }
}

void SamplerCache::Touch(List::iterator record) {
    if (record->lru_tick < collector_tick) {
        record->lru_tick = collector_tick;
        lru.splice(lru.end(), lru, record);
    }
}

vk::Sampler SamplerCache::GetSampler(const AmdGpu::Sampler& descriptor, u64 border_table_base,
                                     bool depth_compare) {
    ++stats.calls;
    const Key key = KeyOf(descriptor, depth_compare);
    const u32 set = MemoSetOf(key);
    MemoEntry* ways = &memo[set * 2];
    for (u32 way = 0; way < 2; ++way) {
        MemoEntry& entry = ways[way];
        if (entry.handle && entry.key == key) {
            ++stats.memo_hits;
            if (entry.tick != static_cast<u32>(collector_tick)) {
                Touch(entry.record);
                entry.tick = static_cast<u32>(collector_tick);
            }
            return entry.handle;
        }
    }

    ++stats.slow;
    const u64 hash = XXH3_64bits(&key, sizeof(key));
    List::iterator record;
    if (const auto it = by_hash.find(hash); it != by_hash.end()) {
        record = it->second;
        Touch(record);
    } else {
        const vk::Sampler handle = maker.Create(descriptor, border_table_base, depth_compare);
        record = lru.insert(lru.end(), Record{hash, handle, collector_tick});
        by_hash.emplace(hash, record);
    }
    u32 way = 0;
    if (ways[0].handle) {
        way = !ways[1].handle ? 1 : (ways[1].tick < ways[0].tick ? 1 : 0);
    }
    ways[way] = MemoEntry{key, record->handle, record, static_cast<u32>(collector_tick)};
    return record->handle;
}

u32 SamplerCache::Collect(u64 age, u32 budget) {
    const u64 limit = collector_tick > age ? collector_tick - age : 0;
    u32 destroyed = 0;
    while (budget > 0 && !lru.empty() && lru.front().lru_tick <= limit) {
        const Record record = lru.front();
        lru.pop_front();
        by_hash.erase(record.hash);
        // Submitted commands may still sample with it.
        host.DeferUntilGpuDone([this, handle = record.handle] { maker.Destroy(handle); });
        --budget;
        ++destroyed;
    }
    return destroyed;
}

void SamplerCache::GarbageCollect(u64 tick) {
    collector_tick = tick;
    const size_t n = by_hash.size();
    if (n < low) {
        return;
    }
    u32 destroyed = n >= high ? Collect(80, 20) : Collect(16, 10);
    if (n >= critical) {
        destroyed += Collect(160, 40);
    }
    if (destroyed > 0) {
        stats.destroyed += destroyed;
        ClearMemo();
    }
}

} // namespace VideoCore
