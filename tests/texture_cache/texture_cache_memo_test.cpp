#include "texture_cache_fixture.h"

#include <thread>

#include "gpu/video_core/skipcache/framework.h"

namespace ks::test {
namespace {

using VideoCore::TextureCache;

class MemoTest : public TextureCacheTest {
protected:
    /// A texture binding's request as the rasterizer makes it: only the
    /// descriptor and the flags.
    Common::SlotId Lookup(const AmdGpu::Image& tsharp, u16* hint = nullptr,
                          bool view_ready = false) {
        TextureCache::ImageDesc desc{};
        desc.tsharp = tsharp;
        desc.view_ready = view_ready;
        if (view_ready) {
            desc.view_info = *VideoCore::ViewInfoFromTexture(tsharp, false, false, false);
        }
        last_view = desc.view_info;
        const Common::SlotId id = cache.FindImageMemoized(desc, tsharp, hint);
        last_view = desc.view_info;
        return id;
    }
    VideoCore::ImageViewInfo last_view{};
};

TEST_F(MemoTest, FrameworkDrivesTheMemoAndHearsOfIt) {
    namespace sc = VideoCore::Skipcache;
    constexpr u32 kFindImage = static_cast<u32>(sc::CacheId::FindImage);
    sc::Framework framework{sc::Mode::Adaptive};
    cache.framework = &framework;
    sc::CacheRecord& record = framework.Cache(kFindImage);
    const AmdGpu::Image t = Tsharp({.width = 32, .height = 32});

    // Enabled in adaptive mode: hits are verified first, then sampled.
    record.state = sc::CacheState::Enabled;
    const Common::SlotId id = Lookup(t);
    EXPECT_EQ(record.counters.cold, 1u);
    EXPECT_EQ(record.counters.populated, 1u);
    for (u32 i = 0; i < 34; ++i) {
        EXPECT_EQ(Lookup(t), id);
    }
    // The first hit of the new entry is verified, the rest sampled (one in 256).
    EXPECT_EQ(record.counters.verify_clean, 1u);
    EXPECT_EQ(record.counters.hits, 33u) << "trusted hits after it";

    // Registrations move the framework's texture generation.
    const u64 generation = framework.global_texture_generation.load();
    Find({.address = kGuestBase + 0x200000});
    EXPECT_GT(framework.global_texture_generation.load(), generation);

    // Quarantined or off: plain lookups, nothing counted.
    for (const sc::CacheState state : {sc::CacheState::Quarantined, sc::CacheState::Off}) {
        record.state = state;
        const u64 probes = record.counters.eligible;
        EXPECT_EQ(Lookup(t), id);
        EXPECT_EQ(record.counters.eligible, probes);
    }
    framework.SetMode(sc::Mode::Off);
    record.state = sc::CacheState::Enabled;
    const u64 probes = record.counters.eligible;
    EXPECT_EQ(Lookup(t), id);
    EXPECT_EQ(record.counters.eligible, probes) << "the framework is off";
}

TEST_F(MemoTest, HitsAndMisses) {
    const AmdGpu::Image t = Tsharp({.width = 32, .height = 32});
    u16 hint = 0xFFFF;
    const Common::SlotId id = Lookup(t, &hint);
    ASSERT_TRUE(id);
    EXPECT_EQ(cache.memo_stats.cold, 1u);
    EXPECT_EQ(cache.memo_stats.hint_none, 1u);
    EXPECT_EQ(cache.memo_stats.fills, 1u);
    ASSERT_NE(hint, 0xFFFF);

    // Hit through the hint, and through the set probe without one.
    const u64 exact = cache.stats.exact_scans;
    EXPECT_EQ(Lookup(t, &hint), id);
    EXPECT_EQ(Lookup(t), id);
    EXPECT_EQ(cache.memo_stats.hits, 2u);
    EXPECT_EQ(cache.memo_stats.hint_hits, 1u);
    EXPECT_EQ(cache.stats.exact_scans, exact) << "a hit does not scan";
    EXPECT_EQ(last_view.format, vk::Format::eR8G8B8A8Unorm);

    // A request that already has its view is a "view" miss and no refill.
    EXPECT_EQ(Lookup(t, &hint, true), id);
    EXPECT_EQ(cache.memo_stats.view, 1u);

    // A stale hint naming another key falls back to the set probe.
    u16 stale = static_cast<u16>((hint + 1) % TextureCache::kMemoEntries);
    EXPECT_EQ(Lookup(t, &stale), id);
    EXPECT_EQ(stale, hint);

    // Refused descriptors give nothing.
    EXPECT_FALSE(Lookup(Tsharp({.number_format = 14})));
}

TEST_F(MemoTest, RegistrationInvalidatesOverlappingEntriesOnly) {
    const AmdGpu::Image a = Tsharp({.address = kGuestBase, .width = 32, .height = 32});
    const AmdGpu::Image b = Tsharp({.address = kGuestBase + 0x100000, .width = 32, .height = 32});
    u16 hint_a = 0xFFFF;
    u16 hint_b = 0xFFFF;
    Lookup(a, &hint_a);
    Lookup(b, &hint_b);
    // A new image over a's pages (another format) invalidates a's entry.
    Find({.address = kGuestBase, .data_format = 4, .width = 32, .height = 32});
    EXPECT_FALSE(cache.MemoEntry(hint_a).valid);
    EXPECT_TRUE(cache.MemoEntry(hint_b).valid);
    const u64 hits = cache.memo_stats.hits;
    Lookup(b, &hint_b);
    EXPECT_EQ(cache.memo_stats.hits, hits + 1);
}

TEST_F(MemoTest, RegistrationOffTheCommandThreadStalesEverything) {
    const AmdGpu::Image a = Tsharp({.width = 32, .height = 32});
    Lookup(a);
    std::thread presenter([&] { Find({.address = kGuestBase + 0x200000}); });
    presenter.join();
    Lookup(a);
    EXPECT_EQ(cache.memo_stats.gen, 1u);
    EXPECT_EQ(cache.memo_stats.whole_bumps, 1u);
}

TEST_F(MemoTest, VetoWhenTheImageChangedWithoutTrustedGeneration) {
    TextureCache::Settings settings;
    settings.findimg_trust_gen = false;
    TextureCache untrusting{host, nullptr, nullptr, 64, settings};
    const AmdGpu::Image t = Tsharp({.width = 32, .height = 32});
    TextureCache::ImageDesc desc{};
    desc.tsharp = t;
    const Common::SlotId id = untrusting.FindImageMemoized(desc, t, nullptr);
    // The creation moved the generation: the entry filled then stays
    // invalid, the next lookup fills it.
    EXPECT_EQ(untrusting.memo_stats.fills, 0u);
    desc = {};
    desc.tsharp = t;
    EXPECT_EQ(untrusting.FindImageMemoized(desc, t, nullptr), id);
    EXPECT_EQ(untrusting.memo_stats.fills, 1u);
    // The image is replaced behind the memo's back, with the generation
    // the entry was filled under restored (the framework's did not move).
    const u64 generation = untrusting.global_generation;
    untrusting.FreeImage(id);
    host.GpuDone();
    untrusting.global_generation = generation;
    desc = {};
    desc.tsharp = t;
    untrusting.FindImageMemoized(desc, t, nullptr);
    EXPECT_EQ(untrusting.memo_stats.veto, 1u);
}

TEST_F(MemoTest, StatesAndVerification) {
    const AmdGpu::Image t = Tsharp({.width = 32, .height = 32});
    cache.memo_state = TextureCache::MemoState::Off;
    const Common::SlotId id = Lookup(t);
    EXPECT_EQ(cache.memo_stats.eligible, 0u);

    cache.memo_state = TextureCache::MemoState::Enabled;
    Lookup(t);
    cache.memo_verify_next = true;
    EXPECT_EQ(Lookup(t), id);
    EXPECT_EQ(cache.memo_stats.hits, 0u) << "a verified hit goes the full way";
    EXPECT_EQ(Lookup(t), id);
    EXPECT_EQ(cache.memo_stats.hits, 1u) << "and the entry stays valid when it agreed";

    // Learning: 64 lookups of every 512 + 64 go through the memo.
    cache.memo_state = TextureCache::MemoState::Learning;
    const u64 eligible = cache.memo_stats.eligible;
    for (int i = 0; i < 512 + 64; ++i) {
        Lookup(t);
    }
    EXPECT_EQ(cache.memo_stats.eligible - eligible, 64u);
}

TEST(MemoRange, Pages) {
    struct Case {
        u64 address;
        u64 size;
        u32 first;
        u32 end;
    };
    const Case cases[] = {{0x1000, 0x1000, 1, 2},
                          {0x1800, 0, 1, 2},
                          {0x1800, 0x1000, 1, 3},
                          {u64{1} << 46, 0x1000, 0xFFFFFFFE, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        const auto range = TextureCache::MemoRangeOf(c.address, c.size);
        EXPECT_EQ(range.first, c.first);
        EXPECT_EQ(range.end, c.end);
    }
}

} // namespace
} // namespace ks::test
