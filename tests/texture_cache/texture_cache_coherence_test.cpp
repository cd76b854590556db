#include "texture_cache_fixture.h"

namespace ks::test {
namespace {

using VideoCore::RefreshSite;

class CoherenceTest : public TextureCacheTest {
protected:
    /// A clean, fully watched image (uploaded once).
    Common::SlotId Ready(const TsharpFields& f) {
        const Common::SlotId id = Find(f);
        cache.UpdateImage(id, RefreshSite::Texture);
        EXPECT_EQ(Get(id).flags & VideoCore::kCpuDirtyBits, 0u);
        host.uploads.clear();
        return id;
    }
};

TEST_F(CoherenceTest, FirstUseUploadsAndWatches) {
    const Common::SlotId id = Find({.width = 64, .height = 64});
    cache.UpdateImage(id, RefreshSite::Texture);
    EXPECT_EQ(host.uploads, std::vector<const VideoCore::Image*>{&Get(id)});
    EXPECT_EQ(Get(id).tracked_start, kGuestBase);
    EXPECT_EQ(Get(id).tracked_end, kGuestBase + 64 * 64 * 4);
    const auto calls = pages.TakeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().permission, Core::MemoryPermission::Read);
    host.uploads.clear();
    cache.UpdateImage(id, RefreshSite::Texture);
    EXPECT_TRUE(host.uploads.empty());
}

TEST_F(CoherenceTest, CpuWritesByPlace) {
    // An image starting mid-page: 0x800 into a page, 64x64 RGBA8 (16 KiB).
    const u64 start = kGuestBase + 0x10800;
    struct Case {
        const char* name;
        u64 write;
        u32 flags;
        u64 tracked_start;
    };
    const Case cases[] = {
        {"inside", start + 0x100, VideoCore::CpuDirty, 0},
        {"before, in the first page", start - 0x400, 0, start + 0x800},
        {"after, in the last page", start + 0x4000 + 0x10, 0, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::SlotId id = Ready({.address = start, .width = 64, .height = 64});
        cache.InvalidateMemory(c.write, 4);
        EXPECT_EQ(Get(id).flags & VideoCore::kCpuDirtyBits, c.flags);
        EXPECT_EQ(Get(id).tracked_start, c.tracked_start);
        cache.UpdateImage(id, RefreshSite::Texture);
        EXPECT_EQ(host.uploads.size(), c.flags != 0 ? 1u : 0u);
        cache.FreeImage(id);
        host.GpuDone();
    }
}

TEST_F(CoherenceTest, SharedPageWriteHashesAndUnchangedHashClears) {
    // 8x8 RGBA8 (256 bytes) in the middle of a page.
    const u64 start = kGuestBase + 0x20100;
    const Common::SlotId id = Ready({.address = start, .width = 8, .height = 8});
    cache.InvalidateMemory(kGuestBase + 0x20000, 4);
    EXPECT_EQ(Get(id).flags & VideoCore::kCpuDirtyBits, VideoCore::MaybeCpuDirty);
    EXPECT_NE(Get(id).content_hash, 0u);
    EXPECT_EQ(Get(id).tracked_start, 0u);

    cache.UpdateImage(id, RefreshSite::Texture);
    EXPECT_TRUE(host.uploads.empty()) << "unchanged bytes: no upload";
    EXPECT_EQ(cache.stats.hash_clears, 1u);
    EXPECT_EQ(Get(id).tracked_start, start) << "watched again";

    // The same kind of write, but the image's bytes did change meanwhile.
    cache.InvalidateMemory(kGuestBase + 0x20000, 4);
    host.Write(start + 8, 0xDEADBEEF);
    host.tick += 10000;
    cache.UpdateImage(id, RefreshSite::Texture);
    EXPECT_EQ(host.uploads.size(), 1u);
}

TEST_F(CoherenceTest, FastStateWithinAndPastItsAge) {
    const Common::SlotId id = Ready({});
    struct Case {
        u64 ticks_later;
        bool uploads;
    };
    for (const Case c : {Case{2048, false}, Case{8193, true}}) {
        SCOPED_TRACE(c.ticks_later);
        host.uploads.clear();
        const u64 base = host.tick;
        cache.UpdateImage(id, RefreshSite::Texture); // fresh fast state at `base`
        // A dirty bit set without an invalidation (the fast state still says
        // clean): honoured while young, checked under the lock once old.
        Get(id).flags |= VideoCore::CpuDirty;
        host.tick = base + c.ticks_later;
        cache.UpdateImage(id, RefreshSite::Texture);
        EXPECT_EQ(!host.uploads.empty(), c.uploads);
        Get(id).flags &= ~VideoCore::kCpuDirtyBits;
        cache.InvalidateMemory(kGuestBase, 4); // resets the fast state
        cache.UpdateImage(id, RefreshSite::Texture);
    }
}

TEST_F(CoherenceTest, WritesOnPagesWithoutImagesAreSkippedByTheBitmap) {
    Ready({});
    const u64 probes = cache.stats.invalidate_skips;
    cache.InvalidateMemory(kGuestBase + 0x200000, 0x1000);
    cache.InvalidateMemory((u64{1} << 40) - 0x1000, 0x2000); // reaching the limit
    EXPECT_EQ(cache.stats.invalidate_skips, probes + 1);
}

TEST_F(CoherenceTest, UploadProfileOfAFrame) {
    using Profile = VideoCore::UpimgFrameProfile;
    cache.BeginUpimgProfile();
    const Common::SlotId small = Find({.width = 64, .height = 64});
    cache.UpdateImage(small, RefreshSite::Texture); // new image, 16 KiB
    const Common::SlotId large = Find({.address = kGuestBase + 0x100000, .width = 256,
                                       .height = 256, .tile_mode = 13});
    host.upload_from_arena = true;
    cache.UpdateImage(large, RefreshSite::Storage); // new image, 256 KiB, tiled
    host.upload_from_arena = false;
    for (int i = 0; i < 2; ++i) {
        cache.InvalidateMemoryFromGPU(kGuestBase, 0x4000, 77, 3);
        cache.UpdateImage(small, RefreshSite::Texture); // GPU-dirty, twice
    }
    cache.InvalidateMemory(kGuestBase + 0x100, 4);
    cache.UpdateImage(small, RefreshSite::Texture); // CPU-dirty

    Profile profile;
    cache.EndUpimgProfile(profile);
    cache.InvalidateMemory(kGuestBase + 0x100, 4);
    cache.UpdateImage(small, RefreshSite::Texture); // not profiled

    EXPECT_EQ(profile.valid, 1u);
    EXPECT_EQ(profile.uploads, 5u);
    EXPECT_EQ(profile.upload_bytes, 4 * 0x4000u + Get(large).info.guest_size);
    EXPECT_EQ(profile.cause_counts, (std::array<u32, 4>{2, 1, 2, 0}));
    EXPECT_EQ(profile.site_counts, (std::array<u32, 5>{4, 1, 0, 0, 0}));
    EXPECT_EQ(profile.tiled, 1u);
    EXPECT_EQ(profile.arena_source, 1u);
    EXPECT_EQ(profile.registered, 2u);
    EXPECT_EQ(profile.gpu_invalidations, 2u);
    EXPECT_EQ(profile.cpu_invalidations, 1u);
    ASSERT_EQ(profile.top_count, 4u);
    EXPECT_EQ(profile.top[0].address, kGuestBase + 0x100000) << "largest first";
    const Profile::TopItem& repeated = profile.top[1];
    EXPECT_EQ(repeated.cause, Profile::GpuDirty);
    EXPECT_EQ(repeated.count, 2u);
    EXPECT_EQ(repeated.tag, 77u);
    EXPECT_EQ(repeated.tag_kind, 3u);
    EXPECT_EQ(repeated.tag_size, 0x4000u);
}

TEST_F(CoherenceTest, GpuWritesMarkOnlyImagesStartingThere) {
    const Common::SlotId id = Ready({});
    cache.InvalidateMemoryFromGPU(kGuestBase + 0x100, 0x100);
    EXPECT_FALSE(Get(id).flags & VideoCore::GpuDirty);
    cache.InvalidateMemoryFromGPU(kGuestBase, 0x100);
    EXPECT_TRUE(Get(id).flags & VideoCore::GpuDirty);
    cache.UpdateImage(id, RefreshSite::Texture);
    EXPECT_EQ(host.uploads.size(), 1u);

    cache.MarkAsMaybeGpuDirty(kGuestBase, 0x1000);
    EXPECT_TRUE(Get(id).flags & VideoCore::MaybeGpuDirty);
    Find({});
    EXPECT_FALSE(Get(id).flags & VideoCore::MaybeGpuDirty) << "a lookup clears the mark";
}

TEST_F(CoherenceTest, UnmapFreesAfterTheGpu) {
    const Common::SlotId a = Ready({});
    const Common::SlotId b = Ready({.address = kGuestBase + 0x100000});
    cache.UnmapMemory(kGuestBase, 0x80000);
    EXPECT_FALSE(Get(a).flags & VideoCore::Registered);
    EXPECT_TRUE(Get(b).flags & VideoCore::Registered);
    EXPECT_TRUE(cache.IsImageLive(a));
    host.GpuDone();
    EXPECT_FALSE(cache.IsImageLive(a));
    // Its pages are no longer watched.
    const auto calls = pages.TakeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().permission, Core::MemoryPermission::ReadWrite);
}

} // namespace
} // namespace ks::test
