/*
 * Drives the sampler cache with a fake maker and a recording host, so no graphics device is
 * involved and each creation or destruction can be counted. A lookup goes through a memo first and
 * then the map, with stats.slow counting the map lookups, so a repeat that leaves it unchanged was
 * answered by the memo. Collection shrinks the cache at once, but the maker sees the destructions
 * only after the host reports the GPU done. The last tests attach a skipcache framework, whose
 * mode and sampler record decide whether the memo is used, filled, counted or checked.
 */
#include "texture_cache_fixture.h"

#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/sampler_cache.h"

namespace ks::test {
namespace {

using VideoCore::SamplerCache;

/// Hands out numbered handles and records destructions.
class CountingMaker : public VideoCore::SamplerMaker {
public:
    // Ignores its arguments, so a handle says only which creation made it: two equal handles mean
    // the second call created nothing.
    vk::Sampler Create(const AmdGpu::Sampler&, u64, bool) override {
        ++created;
        // Incremented before use, so the first handle is 1 and none equals the null handle.
        return vk::Sampler{reinterpret_cast<VkSampler>(++next)};
    }
    void Destroy(vk::Sampler) override {
        ++destroyed;
    }
    u64 next = 0;
    u32 created = 0;
    u32 destroyed = 0;
};

// Words 1 and 2 are fixed, so descriptors differ only by what a test passes: word0 for distinct
// samplers, word3 to probe which of its bits count.
AmdGpu::Sampler Descriptor(u32 word0, u32 word3 = 0) {
    AmdGpu::Sampler s{};
    s.words = {word0, 0x1234, 0x5678, word3};
    return s;
}

class SamplerCacheTest : public ::testing::Test {
protected:
    RecordingTextureHost host;
    CountingMaker maker;
};

TEST_F(SamplerCacheTest, KeyIgnoresDwordThreeBitsTwelveToTwentyNine) {
    SamplerCache cache{maker, host, 4000};
    const vk::Sampler a = cache.GetSampler(Descriptor(1, 0x0), 0, false);
    EXPECT_EQ(cache.GetSampler(Descriptor(1, 0x3FFFF000), 0, false), a);
    EXPECT_NE(cache.GetSampler(Descriptor(1, 0x40000000), 0, false), a) << "bit 30 counts";
    EXPECT_NE(cache.GetSampler(Descriptor(1, 0x800), 0, false), a) << "bit 11 counts";
    const vk::Sampler compare = cache.GetSampler(Descriptor(1), 0, true);
    EXPECT_NE(compare, a) << "depth compare separates";
    // Five calls, four creations: the 0x3FFFF000 one sets just bits 12 to 29 and shares the first
    // sampler.
    EXPECT_EQ(maker.created, 4u);
    EXPECT_EQ(cache.Size(), 4u);
    // Repeats come from the memo.
    const u64 slow = cache.stats.slow;
    EXPECT_EQ(cache.GetSampler(Descriptor(1), 0, true), compare);
    EXPECT_EQ(cache.stats.slow, slow);
}

TEST_F(SamplerCacheTest, CollectorBoundsAndDeferredDestruction) {
    // Limit 1000: low 750, high 875, critical 937.
    struct Case {
        u32 count;
        u32 destroyed;
    };
    // 700 is under low and frees nothing; 800 passes low (10), 900 passes high (20) and 950 passes
    // critical (60).
    const Case cases[] = {{700, 0}, {800, 10}, {900, 20}, {950, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Fresh for each case so its counts start at zero, and declared before the cache that
        // calls it. The host is shared, so GpuDone has to run while this maker is alive.
        CountingMaker counting;
        SamplerCache cache{counting, host, 1000};
        for (u32 i = 0; i < c.count; ++i) {
            cache.GetSampler(Descriptor(i), 0, false);
        }
        cache.GarbageCollect(200);
        EXPECT_EQ(cache.Size(), c.count - c.destroyed);
        EXPECT_EQ(counting.destroyed, 0u) << "not before the GPU is done";
        host.GpuDone();
        EXPECT_EQ(counting.destroyed, c.destroyed);
        // The memo was emptied: a collected descriptor is made again.
        if (c.destroyed > 0) {
            const u32 created = counting.created;
            // Descriptor 0 was the first one in, so it is among those collected; a memo entry left
            // behind would return its destroyed handle.
            cache.GetSampler(Descriptor(0), 0, false);
            EXPECT_EQ(counting.created, created + 1);
        }
    }
}

TEST_F(SamplerCacheTest, RecentlyUsedSamplersSurvive) {
    SamplerCache cache{maker, host, 100}; // low 75
    for (u32 i = 0; i < 80; ++i) {
        cache.GetSampler(Descriptor(i), 0, false);
    }
    // Sets the tick the next lookup is stamped with, 5 before the collection at 200. Without that
    // lookup sampler 0 would be the oldest and go first.
    cache.collector_tick = 195;
    cache.GetSampler(Descriptor(0), 0, false); // used recently: moved to the newest end
    cache.GarbageCollect(200);
    host.GpuDone();
    EXPECT_EQ(maker.destroyed, 10u); // below high: budget 10
    const u32 created = maker.created;
    cache.GetSampler(Descriptor(0), 0, false);
    EXPECT_EQ(maker.created, created) << "sampler 0 survived";
}

namespace sc = VideoCore::Skipcache;

// The same descriptor twice: what the memo and the SAMPLER record make of
// it in each mode and record state.
TEST_F(SamplerCacheTest, FrameworkModeAndRecordDriveTheMemo) {
    struct Case {
        const char* name;
        sc::Mode mode;
        sc::CacheState state;
        u64 slow;      // map lookups of the two calls
        u64 eligible;  // calls the record counted
        u64 cold;
        u64 populated;
    };
    // With the memo in use, the second call adds neither a map lookup nor an eligible count, hence
    // 1 and 1. Validate only fills nothing, so both calls are cold and both reach the map.
    const Case cases[] = {
        {"off: no memo", sc::Mode::Off, sc::CacheState::Enabled, 2, 0, 0, 0},
        {"adaptive: a hit is used at once", sc::Mode::Adaptive, sc::CacheState::Enabled, 1, 1,
         1, 1},
        {"forced", sc::Mode::Forced, sc::CacheState::Enabled, 1, 1, 1, 1},
        {"quarantined: filled, not counted", sc::Mode::Adaptive, sc::CacheState::Quarantined, 1,
         0, 0, 0},
        {"validate only: never filled", sc::Mode::ValidateOnly, sc::CacheState::Enabled, 2, 2,
         2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sc::Framework framework{c.mode};
        sc::CacheRecord& record = framework.Cache(sc::CacheId::Sampler);
        record.state = c.state;
        SamplerCache cache{maker, host, 4000, &framework};
        const vk::Sampler first = cache.GetSampler(Descriptor(7), 0, false);
        EXPECT_EQ(cache.GetSampler(Descriptor(7), 0, false), first);
        EXPECT_EQ(cache.stats.slow, c.slow);
        EXPECT_EQ(record.counters.eligible, c.eligible);
        EXPECT_EQ(record.counters.cold, c.cold);
        EXPECT_EQ(record.counters.populated, c.populated);
        EXPECT_TRUE(record.counters.AddsUp());
    }
}

TEST_F(SamplerCacheTest, ValidateOnlyVerifiesAHitAgainstTheMap) {
    sc::Framework framework{sc::Mode::Adaptive};
    sc::CacheRecord& record = framework.Cache(sc::CacheId::Sampler);
    record.state = sc::CacheState::Enabled;
    SamplerCache cache{maker, host, 4000, &framework};
    const vk::Sampler handle = cache.GetSampler(Descriptor(3), 0, false);
    // The memo has to be filled under Adaptive first, since ValidateOnly never fills it and could
    // not hit. The map is then looked up twice: once for the fill, once for the check.
    framework.SetMode(sc::Mode::ValidateOnly);
    EXPECT_EQ(cache.GetSampler(Descriptor(3), 0, false), handle);
    EXPECT_EQ(record.counters.hits, 1u);
    EXPECT_EQ(record.counters.verify_clean, 1u);
    EXPECT_EQ(cache.stats.slow, 2u) << "the hit was checked against the map";
}

TEST_F(SamplerCacheTest, LearningCountsBurstsOf64In512Calls) {
    sc::Framework framework{sc::Mode::Adaptive};
    sc::CacheRecord& record = framework.Cache(sc::CacheId::Sampler);
    record.state = sc::CacheState::Learning;
    SamplerCache cache{maker, host, 4000, &framework};
    // 600 calls run 88 past one window of 512, yet the total stays at one burst of 64.
    for (u32 i = 0; i < 600; ++i) {
        cache.GetSampler(Descriptor(i), 0, false);
    }
    EXPECT_EQ(record.counters.eligible, 64u);
    // No descriptor repeats, so no counted call can hit; only the sum of the two miss reasons is
    // fixed, not how they split.
    EXPECT_EQ(record.counters.cold + record.counters.key, 64u);
}

} // namespace
} // namespace ks::test
