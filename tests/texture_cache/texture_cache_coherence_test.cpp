#include "texture_cache_fixture.h"

#include <algorithm>
#include <functional>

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
    // A write beside the image on its first or last page stops that page's
    // watch: a later store into the image's bytes there is never seen, and
    // the content hash finds it at the next use.
    struct Case {
        const char* name;
        u64 write;
        u32 flags;
        u64 tracked_start;
        /// A store into the image's bytes after the write, unwatched (0: none).
        u64 unseen_store;
        bool uploads;
    };
    const Case cases[] = {
        {"inside", start + 0x100, VideoCore::CpuDirty, 0, 0, true},
        {"before, in the first page", start - 0x400, VideoCore::MaybeCpuDirty, start + 0x800, 0,
         false},
        {"after, in the last page", start + 0x4000 + 0x10, VideoCore::MaybeCpuDirty, start, 0,
         false},
        {"before, then a store into the first page", start - 0x400, VideoCore::MaybeCpuDirty,
         start + 0x800, start + 0x100, true},
        {"after, then a store into the last page", start + 0x4000 + 0x10,
         VideoCore::MaybeCpuDirty, start, start + 0x4000 - 0x10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::SlotId id = Ready({.address = start, .width = 64, .height = 64});
        cache.InvalidateMemory(c.write, 4);
        EXPECT_EQ(Get(id).flags & VideoCore::kCpuDirtyBits, c.flags);
        EXPECT_EQ(Get(id).tracked_start, c.tracked_start);
        if (c.unseen_store != 0) {
            host.Write(c.unseen_store, 0xDEADBEEF);
        }
        cache.UpdateImage(id, RefreshSite::Texture);
        EXPECT_EQ(host.uploads.size(), c.uploads ? 1u : 0u);
        EXPECT_EQ(Get(id).flags & VideoCore::kCpuDirtyBits, 0u);
        cache.FreeImage(id);
        host.GpuDone();
        host.uploads.clear();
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

// A GPU write outside the image path (a DMA copy or fill, a buffer store)
// makes every image it overlaps stale, whatever its start: before it, at it,
// into it, past it; one beside it is not. A second write does it again.
TEST_F(CoherenceTest, GpuWritesMarkEveryImageTheyOverlap) {
    struct Case {
        const char* name;
        u64 offset;
        u64 size;
        bool marks;
    };
    // The image is 64x64 RGBA8: 16 KiB from kGuestBase.
    const Case cases[] = {
        {"at its start", 0, 0x100, true},
        {"into its middle", 0x100, 0x100, true},
        {"over its last byte", 0x3FFF, 0x100, true},
        {"from before it", u64(-0x80), 0x100, true},
        {"beside it", 0x4000, 0x100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::SlotId id = Ready({});
        for (u32 round = 0; round < 2; ++round) {
            cache.InvalidateMemoryFromGPU(kGuestBase + c.offset, c.size);
            EXPECT_EQ(Get(id).IsStale(), c.marks) << "write " << round + 1;
            cache.UpdateImage(id, RefreshSite::Texture);
            EXPECT_EQ(host.uploads.size(), c.marks ? 1u : 0u) << "write " << round + 1;
            EXPECT_FALSE(Get(id).IsStale());
            host.uploads.clear();
        }
    }

    const Common::SlotId id = Ready({});
    cache.AfterBufferWrite(kGuestBase + 0x2000, 0x1000);
    EXPECT_TRUE(Get(id).flags & VideoCore::MaybeGpuDirty);
    EXPECT_TRUE(Get(id).IsStale());
    Find({});
    EXPECT_FALSE(Get(id).flags & VideoCore::MaybeGpuDirty) << "a lookup clears the mark";
}

// The order of writes by value: each step's pieces (begin, end, stamp,
// holder uid, plane) afterwards, in address order.
TEST(WriteOrderTable, EachByteNamesItsNewestWriter) {
    using VideoCore::HeldPlane;
    using VideoCore::WriteOrder;
    using Piece = WriteOrder::Piece;
    const WriteOrder::Holder a{1, 101, HeldPlane::Texels};
    const WriteOrder::Holder b{2, 102, HeldPlane::Texels};
    const WriteOrder::Holder c{3, 103, HeldPlane::Texels};
    const WriteOrder::Holder stencil{1, 101, HeldPlane::Stencil};
    WriteOrder order;
    std::vector<std::pair<u64, u64>> landed;
    const auto land = [&](u64 uid, u64 up_to, bool accept) {
        landed.clear();
        return order.Land(uid, HeldPlane::Texels, up_to, 0, 1000, [&](u64 begin, u64 end) {
            landed.emplace_back(begin, end);
            return accept;
        });
    };
    struct Step {
        const char* name;
        std::function<void()> run;
        std::vector<Piece> pieces;
        /// The ranges a write-back was offered.
        std::vector<std::pair<u64, u64>> landed = {};
    };
    const Step steps[] = {
        {"A draws [0, 100)", [&] { order.RecordImageWrite(0, 100, order.Advance(), a); },
         {{0, 100, 1, a}}},
        {"B draws [50, 150) over it", [&] { order.RecordImageWrite(50, 150, order.Advance(), b); },
         {{0, 50, 1, a}, {50, 150, 2, b}}},
        {"A draws [0, 100) again: every draw, not only the first",
         [&] { order.RecordImageWrite(0, 100, order.Advance(), a); },
         {{0, 100, 3, a}, {100, 150, 2, b}}},
        {"A draws the same bytes again: one piece, the new stamp",
         [&] { order.RecordImageWrite(0, 100, order.Advance(), a); },
         {{0, 100, 4, a}, {100, 150, 2, b}}},
        {"a store into [20, 30): memory holds them",
         [&] { order.RecordMemoryWrite(20, 30); },
         {{0, 20, 4, a}, {30, 100, 4, a}, {100, 150, 2, b}}},
        {"A's write-back of stamp 3 lands nothing newer than it",
         [&] { EXPECT_EQ(land(101, 3, true), 0u); },
         {{0, 20, 4, a}, {30, 100, 4, a}, {100, 150, 2, b}}},
        {"A's write-back refused by memory keeps its pieces",
         [&] { EXPECT_EQ(land(101, 4, false), 0u); },
         {{0, 20, 4, a}, {30, 100, 4, a}, {100, 150, 2, b}},
         {{0, 20}, {30, 100}}},
        {"A's write-back of stamp 4 lands where A is still the newest",
         [&] { EXPECT_EQ(land(101, 4, true), 90u); },
         {{100, 150, 2, b}},
         {{0, 20}, {30, 100}}},
        {"A draws its stencil plane [200, 300)",
         [&] { order.RecordImageWrite(200, 300, order.Advance(), stencil); },
         {{100, 150, 2, b}, {200, 300, 5, stencil}}},
        {"a write-back of A never lands the stencil plane",
         [&] { EXPECT_EQ(land(101, 9, true), 0u); },
         {{100, 150, 2, b}, {200, 300, 5, stencil}}},
        {"C takes B's texels in over [120, 200)",
         [&] { order.Transfer(102, c, 120, 200); },
         {{100, 120, 2, b}, {120, 150, 2, c}, {200, 300, 5, stencil}}},
        {"B goes: what it held is lost", [&] { order.Forget(102); },
         {{120, 150, 2, c}, {200, 300, 5, stencil}}},
        {"[0, 250) unmapped", [&] { order.Erase(0, 250); }, {{250, 300, 5, stencil}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        landed.clear();
        step.run();
        const WriteOrder::Pieces pieces = order.PiecesIn(0, 1000);
        EXPECT_EQ(std::vector<Piece>(pieces.begin(), pieces.end()), step.pieces);
        EXPECT_EQ(landed, step.landed);
    }
    EXPECT_TRUE(order.Holds(101));
    EXPECT_FALSE(order.Holds(102));
    EXPECT_FALSE(order.Holds(103));
}

// Two images over the same bytes, described otherwise (another pitch): each
// draw into one makes the other stale, every draw; filling the stale one
// first has the one holding newer bytes write them back (not itself when
// it holds none), unless the CPU wrote its bytes since, which it then loses.
TEST_F(CoherenceTest, EveryDrawMakesTheOthersStaleAndAFillWritesTheNewerBytesBack) {
    const Common::SlotId a = Find({.width = 64, .height = 64}, Binding::RenderTarget);
    auto b_desc = Request({.width = 128, .height = 32, .pitch = 128}, Binding::RenderTarget);
    const Common::SlotId b = cache.FindImage(b_desc);
    ASSERT_NE(a, b);
    auto a_desc = Request({.width = 64, .height = 64}, Binding::RenderTarget);
    for (u32 round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        cache.FindRenderTarget(a, a_desc);
        EXPECT_TRUE(Get(b).IsStale()) << "A's draw";
        EXPECT_FALSE(Get(a).IsStale());
        host.write_backs.clear();
        cache.FindRenderTarget(b, b_desc);
        ASSERT_EQ(host.write_backs.size(), 1u) << "B filled after A drew";
        EXPECT_EQ(host.write_backs[0], std::make_pair<const VideoCore::Image*>(&Get(a), false));
        EXPECT_TRUE(Get(a).IsStale()) << "B's draw";
        EXPECT_FALSE(Get(b).IsStale());
    }
    // A draws last; then the CPU writes into its bytes without A's being
    // written back first: A's draw is older than the stores that follow.
    cache.FindRenderTarget(a, a_desc);
    ASSERT_TRUE(cache.Order().Holds(Get(a).uid));
    cache.InvalidateMemory(kGuestBase + 0x100, 4);
    EXPECT_TRUE(Get(a).flags & VideoCore::CpuDirty);
    const auto pieces = cache.Order().PiecesIn(kGuestBase, kGuestBase + 0x4000);
    EXPECT_TRUE(std::none_of(pieces.begin(), pieces.end(),
                             [&](const auto& piece) { return piece.holder.uid == Get(a).uid; }));
}

// The stencil plane a depth target with depth lays out apart is a range of
// its own in the order of writes: taken in where memory holds it newer (at
// the first draw, after a game store or a GPU write there, not otherwise),
// written back before a texture over it is filled, unless multisampled:
// then never, not even in part, and the plane keeps what it holds.
TEST_F(CoherenceTest, DepthTargetStencilPlaneFollowsTheOrderOfWrites) {
    using Ranges = std::vector<VideoCore::ByteRange>;
    for (const u32 samples : {1u, 4u}) {
        SCOPED_TRACE(::testing::Message() << samples << " samples");
        const u64 address = kGuestBase + (samples == 1 ? 0 : 0x400000);
        const u64 plane = address + 0x200000;
        auto depth = Request({.address = address, .data_format = 4, .number_format = 7},
                             Binding::DepthTarget, true);
        depth.info.has_stencil = true;
        depth.info.stencil_address = plane;
        depth.info.stencil_size = 64 * 64;
        depth.info.sample_count = samples;
        const Common::SlotId id = cache.FindImage(depth);
        Get(id).info.sample_count = samples;
        const auto draw = [&](const char* what, const Ranges& taken_in) {
            SCOPED_TRACE(what);
            host.plane_uploads.clear();
            cache.FindDepthTarget(id, depth);
            if (taken_in.empty()) {
                EXPECT_TRUE(host.plane_uploads.empty());
            } else {
                ASSERT_EQ(host.plane_uploads.size(), 1u);
                EXPECT_EQ(host.plane_uploads[0].first, &Get(id));
                EXPECT_EQ(host.plane_uploads[0].second, taken_in);
            }
            const auto pieces = cache.Order().PiecesIn(plane, plane + 64 * 64);
            ASSERT_EQ(pieces.size(), 1u) << "the draw holds the whole plane";
            EXPECT_EQ(pieces[0].holder.uid, Get(id).uid);
            EXPECT_EQ(pieces[0].holder.plane, VideoCore::HeldPlane::Stencil);
        };
        draw("the first draw", {{plane, plane + 64 * 64}});
        draw("drawn again, nothing written between", {});
        cache.InvalidateMemory(plane + 512, 256);
        draw("drawn after a game store into the plane", {{plane + 512, plane + 768}});
        cache.InvalidateMemoryFromGPU(plane + 1024, 256);
        draw("drawn after a GPU write into the plane", {{plane + 1024, plane + 1280}});
        draw("drawn again, nothing written between", {});

        host.plane_write_backs.clear();
        host.write_backs.clear();
        const Common::SlotId r8 = Find({.address = plane, .data_format = 1});
        cache.UpdateImage(r8, RefreshSite::Texture);
        if (samples == 1) {
            EXPECT_EQ(host.plane_write_backs,
                      std::vector<const VideoCore::Image*>{&Get(id)})
                << "a texture over the plane is filled once the plane is written back";
        } else {
            EXPECT_TRUE(host.plane_write_backs.empty()) << "never written back in part";
            EXPECT_TRUE(host.write_backs.empty());
            const auto pieces = cache.Order().PiecesIn(plane, plane + 64 * 64);
            ASSERT_EQ(pieces.size(), 1u) << "the plane keeps what it holds";
            EXPECT_EQ(pieces[0].holder.uid, Get(id).uid);
        }
    }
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
