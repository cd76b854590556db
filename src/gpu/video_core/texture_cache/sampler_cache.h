// VideoCore::SamplerCache: one Vulkan sampler per distinct guest sampler
// descriptor (and depth-compare use), found through a two-way memo of 256
// sets in front of a map keyed by the XXH3-64 of the key. When the number of
// samplers nears the device's limit the least recently used ones are
// destroyed, after the GPU is done with the commands that may use them.
// With a skip-cache framework the memo follows its mode and its SAMPLER
// record: no memo when the framework is off; in adaptive and forced mode a
// hit is used at once; misses and the hits of validate-only mode go to the
// record while it learns (in bursts of 64 calls in 512), shadows or is
// enabled, and a hit the record asks to verify is checked against the map
// (a different handle is a divergence and drops the entry). Without a
// framework the memo is always used. Command-processor thread only.
#pragma once

#include <array>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Core {
class MemoryManager;
}
namespace Vulkan {
class Instance;
}

namespace VideoCore {

namespace Skipcache {
class Framework;
}

class TextureCacheHost;

/// Makes and destroys the device samplers (the device's VideoCore::Sampler
/// by default; tests count handles).
class SamplerMaker {
public:
    virtual ~SamplerMaker() = default;
    virtual vk::Sampler Create(const AmdGpu::Sampler& descriptor, u64 border_table_base,
                               bool depth_compare) = 0;
    virtual void Destroy(vk::Sampler sampler) = 0;
};

class Sampler;

/// Samplers of the device, border colours read through the memory front.
class DeviceSamplerMaker final : public SamplerMaker {
public:
    DeviceSamplerMaker(const Vulkan::Instance& instance, Core::MemoryManager& memory);
    ~DeviceSamplerMaker() override;
    vk::Sampler Create(const AmdGpu::Sampler& descriptor, u64 border_table_base,
                       bool depth_compare) override;
    void Destroy(vk::Sampler sampler) override;

private:
    const Vulkan::Instance& instance;
    Core::MemoryManager& memory;
    std::unordered_map<VkSampler, std::unique_ptr<Sampler>> samplers;
};

class SamplerCache {
public:
    /// The sampler key: the descriptor's two 64-bit words, with bits 44-61
    /// of the second (dword 3 bits 12-29, which do not change sampling)
    /// replaced by the depth-compare flag in bit 44.
    struct Key {
        u64 low = 0;
        u64 high = 0;
        bool operator==(const Key&) const = default;
    };
    static Key KeyOf(const AmdGpu::Sampler& descriptor, bool depth_compare);

    static constexpr u32 kMemoSets = 256;

    /// `max_samplers`: the device's sampler allocation limit.
    SamplerCache(SamplerMaker& maker, TextureCacheHost& host, u32 max_samplers,
                 Skipcache::Framework* framework = nullptr);
    ~SamplerCache();

    vk::Sampler GetSampler(const AmdGpu::Sampler& descriptor, u64 border_table_base,
                           bool depth_compare);
    /// Destroys old samplers when their number is at or above three quarters
    /// of the limit (at most 10, 20 or 40 per pass by pressure).
    void GarbageCollect(u64 collector_tick);

    u64 collector_tick = 0;
    size_t Size() const {
        return by_hash.size();
    }
    struct Stats {
        u64 calls = 0;
        u64 slow = 0;
        u64 memo_hits = 0;
        /// Hits that moved their sampler to the newest end in a new tick.
        u64 touches = 0;
        u64 destroyed = 0;
        /// The number of samplers at the latest collection.
        u64 map = 0;
    };
    Stats stats{};
    u32 low = 0;
    u32 high = 0;
    u32 critical = 0;

private:
    struct Record {
        u64 hash;
        vk::Sampler handle;
        u64 lru_tick;
    };
    using List = std::list<Record>;
    struct MemoEntry {
        Key key{};
        vk::Sampler handle{};
        List::iterator record{};
        u32 tick = 0;
    };

    void Touch(List::iterator record);
    vk::Sampler UseHit(MemoEntry& entry);
    /// Whether this call reports to the SAMPLER record (the learning bursts).
    bool Eligible();
    /// The map's sampler for the key, made when absent.
    List::iterator Lookup(const Key& key, const AmdGpu::Sampler& descriptor,
                          u64 border_table_base, bool depth_compare);
    void Fill(MemoEntry* ways, const Key& key, List::iterator record);
    void ClearMemo();
    u32 Collect(u64 age, u32 budget);

    SamplerMaker& maker;
    TextureCacheHost& host;
    Skipcache::Framework* framework;
    u32 learning_skips = 0;
    u32 learning_burst = 0;
    /// Oldest first.
    List lru;
    std::unordered_map<u64, List::iterator> by_hash;
    std::array<MemoEntry, kMemoSets * 2> memo{};
};

} // namespace VideoCore
