/*
 * Answers sampler requests from a small memo, then from a hash map, and creates a sampler when
 * both miss. The records live in a list ordered by last use, and both the map and the memo hold
 * iterators into it. GarbageCollect advances the tick that dates each use, and takes old records
 * from the front of the list when there are too many. Because memo entries point at records, the
 * memo is emptied whenever records are destroyed. The optional framework decides whether the memo
 * is trusted, checked or bypassed, and gathers counts and timings.
 */
#include "gpu/video_core/texture_cache/sampler_cache.h"

#include <xxhash.h>

#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/sampler.h"
#include "gpu/video_core/texture_cache/texture_cache_host.h"

namespace VideoCore {

namespace {

// The top two bits and bits 32 to 43 stay in the key, because they hold the border colour kind and
// table index that the sampler is built from.
constexpr u64 kIgnoredBits = ((u64{1} << 18) - 1) << 44; // bits 44-61 of the second word
constexpr u32 kSamplerCache = static_cast<u32>(Skipcache::CacheId::Sampler);
constexpr u32 kLearningBurst = 64;
constexpr u32 kLearningSkips = 512;

// Multiplication carries input bits upwards, so the top eight bits of the product are the best
// mixed. They give a set from 0 to 255, which must stay in step with kMemoSets.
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
    // Read before the sampler is moved into the map, where the handle serves as the key.
    const vk::Sampler handle = sampler->handle;
    samplers.emplace(static_cast<VkSampler>(handle), std::move(sampler));
    return handle;
}

// Erasing the entry runs the Sampler destructor, which frees the device object; an unknown handle
// does nothing.
void DeviceSamplerMaker::Destroy(vk::Sampler sampler) {
    samplers.erase(static_cast<VkSampler>(sampler));
}

// The depth-compare flag can use bit 44 because the mask has just cleared it. Descriptors that
// differ only in the masked bits share one sampler.
SamplerCache::Key SamplerCache::KeyOf(const AmdGpu::Sampler& descriptor, bool depth_compare) {
    const u64 low = u64{descriptor.words[0]} | (u64{descriptor.words[1]} << 32);
    u64 high = u64{descriptor.words[2]} | (u64{descriptor.words[3]} << 32);
    high = (high & ~kIgnoredBits) | (u64{depth_compare} << 44);
    return {low, high};
}

SamplerCache::SamplerCache(SamplerMaker& maker_, TextureCacheHost& host_, u32 max_samplers,
                           Skipcache::Framework* framework_)
    : low{max_samplers * 3 / 4}, high{max_samplers * 7 / 8}, critical{max_samplers * 15 / 16},
      maker{maker_}, host{host_}, framework{framework_} {
    ClearMemo();
}

// Destroys the remaining samplers at once, without waiting through the host, so the GPU must be
// done with them. Collected ones have already left the list and are not destroyed twice.
SamplerCache::~SamplerCache() {
    for (const Record& record : lru) {
        maker.Destroy(record.handle);
    }
}

// A null handle marks an entry as empty. The iterators are reset as well, since those of removed
// records no longer point at anything.
void SamplerCache::ClearMemo() {
    for (MemoEntry& entry : memo) {
        entry = MemoEntry{};
        entry.record = lru.end();
    }
}

// Moves a record to the newest end at most once per tick. Splicing keeps the iterators held by the
// map and memo valid, and the list stays sorted by tick as long as ticks do not go backwards.
void SamplerCache::Touch(List::iterator record) {
    if (record->lru_tick < collector_tick) {
        record->lru_tick = collector_tick;
        lru.splice(lru.end(), lru, record);
    }
}

vk::Sampler SamplerCache::UseHit(MemoEntry& entry) {
    ++stats.memo_hits;
    // The entry keeps the low half of the tick of its last use, so repeated hits in one tick skip
    // the list. Without this touch a sampler found only through the memo would look old and be
    // collected.
    if (entry.tick != static_cast<u32>(collector_tick)) {
        Touch(entry.record);
        entry.tick = static_cast<u32>(collector_tick);
        ++stats.touches;
    }
    return entry.handle;
}

// Needs a framework, so callers test for null first. While learning it advances the burst
// counters, so it may run only once per request.
bool SamplerCache::Eligible() {
    switch (framework->Cache(kSamplerCache).State()) {
    case Skipcache::CacheState::Shadow:
    case Skipcache::CacheState::Enabled:
        return true;
    case Skipcache::CacheState::Learning:
        if (learning_burst > 0) {
            --learning_burst;
            return true;
        }
        // Refuses 511 calls and accepts the 512th, which is the first of the burst; the 63 left
        // over make 64 accepted calls in a row.
        if (++learning_skips >= kLearningSkips) {
            learning_skips = 0;
            learning_burst = kLearningBurst - 1;
            return true;
        }
        return false;
    default:
        return false;
    }
}

SamplerCache::List::iterator SamplerCache::Lookup(const Key& key,
                                                  const AmdGpu::Sampler& descriptor,
                                                  u64 border_table_base, bool depth_compare) {
    ++stats.slow;
    const u64 hash = XXH3_64bits(&key, sizeof(key));
    if (const auto it = by_hash.find(hash); it != by_hash.end()) {
        Touch(it->second);
        return it->second;
    }
    const vk::Sampler handle = maker.Create(descriptor, border_table_base, depth_compare);
    // A new record carries the current tick and goes to the newest end, which keeps the list in
    // order for Collect.
    const List::iterator record = lru.insert(lru.end(), Record{hash, handle, collector_tick});
    by_hash.emplace(hash, record);
    return record;
}

void SamplerCache::Fill(MemoEntry* ways, const Key& key, List::iterator record) {
    u32 way = 0;
    // Takes the first empty way, otherwise the one with the older tick: ticks 7 and 5 replace the
    // second way, and equal ticks the first.
    if (ways[0].handle) {
        way = !ways[1].handle ? 1 : (ways[1].tick < ways[0].tick ? 1 : 0);
    }
    ways[way] = MemoEntry{key, record->handle, record, static_cast<u32>(collector_tick)};
}

vk::Sampler SamplerCache::GetSampler(const AmdGpu::Sampler& descriptor, u64 border_table_base,
                                     bool depth_compare) {
    using Skipcache::Mode;
    ++stats.calls;
    const Key key = KeyOf(descriptor, depth_compare);
    MemoEntry* ways = &memo[MemoSetOf(key) * 2];
    MemoEntry* hit = nullptr;
    for (u32 way = 0; way < 2 && hit == nullptr; ++way) {
        if (ways[way].handle && ways[way].key == key) {
            hit = &ways[way];
        }
    }
    // Without a framework the mode counts as adaptive, so a memo hit returns before the framework
    // is needed.
    const Mode mode = framework != nullptr ? framework->GetMode() : Mode::Adaptive;
    if (hit != nullptr && (mode == Mode::Adaptive || mode == Mode::Forced)) {
        return UseHit(*hit);
    }
    if (mode == Mode::Off) {
        return Lookup(key, descriptor, border_table_base, depth_compare)->handle;
    }
    // Validate-only mode leaves the memo unfilled, so its hits are on entries written under
    // another mode.
    const bool fill = mode != Mode::ValidateOnly;
    if (framework == nullptr || !Eligible()) {
        const List::iterator record = Lookup(key, descriptor, border_table_base, depth_compare);
        if (fill) {
            Fill(ways, key, record);
        }
        return record->handle;
    }

    // An eligible call: counted, one in 16 (learning) or 256 timed.
    Skipcache::CacheRecord& cache = framework->Cache(kSamplerCache);
    const Skipcache::CacheState state = cache.State();
    ++cache.counters.eligible;
    bool timed = false;
    if (framework->TimingOn()) {
        const u32 bits = state == Skipcache::CacheState::Learning ? 0xF : 0xFF;
        ++cache.timing_counter;
        timed = (cache.timing_counter & bits) == (cache.timing_phase & bits);
    }
    // Takes the cost of reading the clock off the measured time and stops at zero instead of
    // wrapping: 30 measured with an overhead of 40 gives 0.
    const auto since = [&](u64 start) {
        const u64 elapsed = framework->Now() - start;
        const u64 overhead = framework->TimingOverheadNs();
        return elapsed > overhead ? elapsed - overhead : 0;
    };
    const u64 start = timed ? framework->Now() : 0;
    bool verify = false;
    if (hit != nullptr) {
        ++cache.counters.hits;
        if (timed) {
            cache.counters.probe_ns += since(start);
            ++cache.counters.probe_samples;
        }
        // ShouldVerify is asked only when the hit could otherwise be used. Hits while learning or
        // shadowing go on to the map lookup.
        if (state == Skipcache::CacheState::Enabled && mode != Mode::ValidateOnly &&
            !framework->ShouldVerify(kSamplerCache)) {
            return UseHit(*hit);
        }
        verify = true;
    } else {
        // A miss with both ways empty counts as cold; one with another key present counts as a key
        // miss.
        ++(!ways[0].handle && !ways[1].handle ? cache.counters.cold : cache.counters.key);
        if (timed) {
            cache.counters.probe_ns += since(start);
            ++cache.counters.probe_samples;
        }
    }

    const u64 slow_start = timed && hit == nullptr ? framework->Now() : 0;
    const List::iterator record = Lookup(key, descriptor, border_table_base, depth_compare);
    if (timed && hit == nullptr) {
        cache.counters.miss_ns += since(slow_start);
        ++cache.counters.miss_samples;
    }
    // The caller gets the map's handle even when the memo disagrees. Clearing the entry's handle
    // is enough to drop it, since probing and filling both test that handle. While learning the
    // comparison is skipped.
    if (verify) {
        if (state != Skipcache::CacheState::Learning) {
            if (record->handle == hit->handle) {
                framework->RecordVerifyClean(kSamplerCache, "sampler handle");
            } else {
                framework->RecordDivergence(kSamplerCache, "sampler handle mismatch");
                hit->handle = vk::Sampler{};
            }
        }
        return record->handle;
    }
    if (fill) {
        Fill(ways, key, record);
        ++cache.counters.populated;
    }
    return record->handle;
}

u32 SamplerCache::Collect(u64 age, u32 budget) {
    // At tick 100 an age of 80 gives limit 20, so records last used at tick 20 or earlier may go.
    // The oldest is at the front, so the loop can stop at the first record that is too new.
    const u64 limit = collector_tick > age ? collector_tick - age : 0;
    u32 destroyed = 0;
    while (budget > 0 && !lru.empty() && lru.front().lru_tick <= limit) {
        // Copied because pop_front frees the node. The map entry goes at once, so a new request
        // for the key makes a fresh sampler while the old one waits for the GPU. The deferred call
        // uses this cache, which must still exist when the host runs it.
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
    // Set before the early return, because the touches and new records that follow are dated with
    // this tick even when nothing is collected.
    collector_tick = tick;
    const size_t n = by_hash.size();
    stats.map = n;
    if (n < low) {
        return;
    }
    // With a limit of 4000 the thresholds are 3000, 3500 and 3750. The count is taken before the
    // first pass, so at 3750 both passes run, for up to 20 and then up to 40 samplers.
    u32 destroyed = n >= high ? Collect(80, 20) : Collect(16, 10);
    if (n >= critical) {
        destroyed += Collect(160, 40);
    }
    if (destroyed > 0) {
        stats.destroyed += destroyed;
        // Memo entries are not linked from their records, so the whole memo is dropped rather than
        // searching for those that point at removed ones.
        ClearMemo();
    }
}

} // namespace VideoCore
