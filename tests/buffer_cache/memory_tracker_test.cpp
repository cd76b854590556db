// CPU- and GPU-modified page states and the watchers they keep.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gpu/video_core/buffer_cache/memory_tracker.h"
#include "page_watch/recording_page_manager.h"

namespace {

using Core::MemoryPermission;
using ks::test::ProtectCall;
using ks::test::RecordingPageManager;
using VideoCore::MemoryTracker;

constexpr u64 kPage = VideoCore::kPageSize;
constexpr u64 kRegion = VideoCore::kRegionSize;
constexpr u64 kBase = 0x20'0000'0000ull;

using Runs = std::vector<std::pair<u64, u64>>;

// Runs are kept as offsets from kBase, so a test can state them as page multiples. With written
// set, the range is also marked GPU-modified once its runs are reported.
Runs Upload(MemoryTracker& tracker, u64 address, u64 size, bool written = false) {
    Runs runs;
    tracker.ForEachUploadRange(address, size, written,
                               [&](u64 a, u64 s) { runs.emplace_back(a - kBase, s); });
    return runs;
}

// Members are built in declaration order, so pm must stay above the tracker, which is constructed
// from its manager and is destroyed before it.
struct TrackerFixture : ::testing::Test {
    void SetUp() override { pm.manager->OnGpuMap(kBase, 2 * kRegion); }
    RecordingPageManager pm;
    MemoryTracker tracker{*pm.manager, 1, true};
};

// The cases share one tracker and depend on their order, as each sees the pages settled and the
// regions created by those before it. The second case asks for the last page of region 0 plus one
// byte and gets just the first page of region 1, because the first case already settled the other.
// In the third, bytes from 5 into page 3 to 5 into page 5 touch three pages, though the size is
// two.
TEST_F(TrackerFixture, UploadRunsFollowRegionBordersAndCpuModifiedPages) {
    struct Case {
        const char* name;
        u64 offset, size;
        std::size_t regions_after;
        Runs runs;
    } cases[] = {
        {"ends at the region border", kRegion - kPage, kPage, 1, {{kRegion - kPage, kPage}}},
        {"one byte more: two regions", kRegion - kPage, kPage + 1, 2, {{kRegion, kPage}}},
        {"unaligned bytes cover whole pages", 3 * kPage + 5, 2 * kPage, 2, {{3 * kPage, 3 * kPage}}},
        {"already uploaded: nothing", 3 * kPage, 3 * kPage, 2, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Upload(tracker, kBase + c.offset, c.size), c.runs) << c.name;
        EXPECT_EQ(tracker.RegionCount(), c.regions_after) << c.name;
        EXPECT_TRUE(tracker.IsUploadClean(kBase + c.offset, c.size)) << c.name;
    }
}

TEST_F(TrackerFixture, CpuWritesMakeRunsAcrossWordBordersAndLiftTheWatch) {
    // All 256 pages become clean and watched, and the calls this made are dropped, so the calls
    // compared below come from the marks alone.
    Upload(tracker, kBase, 256 * kPage);
    pm.TakeCalls();
    // Pages 63 and 64 sit in two bit words; page 70 stands alone.
    EXPECT_TRUE(tracker.MarkRegionAsCpuModified(kBase + 63 * kPage + 100, kPage));
    EXPECT_TRUE(tracker.MarkRegionAsCpuModified(kBase + 70 * kPage, 1));
    // One page of bytes starting 100 into page 63 ends 100 into page 64. The two pages share one
    // call although their bits lie in different words.
    EXPECT_EQ(pm.TakeCalls(), (std::vector<ProtectCall>{
                                  {kBase + 63 * kPage, 2 * kPage, MemoryPermission::ReadWrite},
                                  {kBase + 70 * kPage, kPage, MemoryPermission::ReadWrite}}));
    EXPECT_FALSE(tracker.IsUploadClean(kBase, 256 * kPage));
    EXPECT_EQ(Upload(tracker, kBase, 256 * kPage),
              (Runs{{63 * kPage, 2 * kPage}, {70 * kPage, kPage}}));
    // Copies and protection are grouped differently: the upload reports two runs, but a single
    // call covers pages 63 to 70. Pages 65 to 69 in between were still read-only, so protecting
    // them again changes nothing.
    EXPECT_EQ(pm.TakeCalls(), (std::vector<ProtectCall>{
                                  {kBase + 63 * kPage, 8 * kPage, MemoryPermission::Read}}));
    // Marking pages already CPU-modified takes no lock and makes no call.
    tracker.MarkRegionAsCpuModified(kBase + 70 * kPage, 1);
    tracker.MarkRegionAsCpuModified(kBase + 70 * kPage, 1);
    // The one call belongs to the first mark, because the upload had put page 70 under watch
    // again. The second mark finds it modified already.
    EXPECT_EQ(pm.TakeCalls().size(), 1u);
}

// Queries and CPU marks must work without creating a region. A page in no region has not been
// uploaded, so it needs a copy, and the GPU has not written it.
TEST_F(TrackerFixture, RegionsNeverCreatedAreNotCleanAndNotGpuModified) {
    EXPECT_FALSE(tracker.IsUploadClean(kBase, kPage));
    EXPECT_FALSE(tracker.IsRegionGpuModified(kBase, kPage));
    // An empty range has nothing left to copy, so it is clean even where no region exists.
    EXPECT_TRUE(tracker.IsUploadClean(kBase, 0));
    // False tells the caller that no region took the mark. Nothing is lost, as a region created
    // later starts with its pages CPU-modified.
    EXPECT_FALSE(tracker.MarkRegionAsCpuModified(kBase, kPage));
    EXPECT_EQ(tracker.RegionCount(), 0u);
}

TEST_F(TrackerFixture, RangesPastTheTrackedSpaceAreRefused) {
    constexpr u64 kLimit = VideoCore::kTrackedAddressLimit;
    // The first range starts at the limit, the second starts one page below it and ends one page
    // above, and the third wraps: its end overflows 64 bits to 89, which a plain comparison of the
    // end with the limit would accept.
    const std::pair<u64, u64> ranges[] = {
        {kLimit, kPage}, {kLimit - kPage, 2 * kPage}, {~u64{0} - 10, 100}};
    for (const auto& [address, size] : ranges) {
        EXPECT_TRUE(Upload(tracker, address, size).empty()) << std::hex << address;
        // A refused range reports not clean, since no state is held that could show its bytes were
        // uploaded.
        EXPECT_FALSE(tracker.IsUploadClean(address, size));
        tracker.MarkRegionAsGpuModified(address, size);
    }
    EXPECT_EQ(tracker.RegionCount(), 0u);
}

// A page may be settled just when its write protection took effect. Otherwise later stores would
// go unseen while the page counts as clean, and the GPU would keep stale bytes.
TEST_F(TrackerFixture, ProtectionRefusedLeavesPagesCpuModifiedAndUnwatched) {
    pm.impl->refuse = true;
    EXPECT_EQ(Upload(tracker, kBase, 2 * kPage), (Runs{{0, 2 * kPage}}));
    EXPECT_FALSE(tracker.IsUploadClean(kBase, 2 * kPage));
    // The watcher count must stay zero after a refusal, or a later lift would be unbalanced.
    EXPECT_EQ(pm.manager->FindPage(kBase)->write_watchers, 0);
    pm.impl->refuse = false;
    // The same run is reported again because the refused attempt left both pages CPU-modified.
    // This time the protection holds and they settle.
    EXPECT_EQ(Upload(tracker, kBase, 2 * kPage), (Runs{{0, 2 * kPage}}));
    EXPECT_TRUE(tracker.IsUploadClean(kBase, 2 * kPage));
}

// Shows how the readbacks mode and the offload switch change what marking a page GPU-modified
// does, by marking the same page twice. The count tells whether a second mark is recorded on a
// page that already has its bit set; the permission tells whether loads are trapped too.
TEST(MemoryTrackerModes, GpuMarkingByReadbacksModeAndOffload) {
    struct Case {
        const char* name;
        s32 mode;
        bool offload;
        u64 mark_count;
        MemoryPermission permission;
    } cases[] = {
        {"mode 1, offload on: counted twice, no protection", 1, true, 2, MemoryPermission::Read},
        {"mode 1, offload off: second call returns early", 1, false, 1, MemoryPermission::Read},
        {"mode 2: GPU-modified pages lose all access", 2, true, 2, MemoryPermission::None},
    };
    for (const Case& c : cases) {
        RecordingPageManager pm;
        pm.manager->OnGpuMap(kBase, kRegion);
        MemoryTracker tracker{*pm.manager, c.mode, c.offload};
        // The upload puts the write watch on the page, which explains Read in the mode 1 cases.
        // Mode 2 takes reading away as well and leaves None.
        Upload(tracker, kBase, kPage);
        tracker.MarkRegionAsGpuModified(kBase, kPage);
        tracker.MarkRegionAsGpuModified(kBase, kPage);
        EXPECT_TRUE(tracker.IsRegionGpuModified(kBase, kPage)) << c.name;
        // With offload on, the repeated mark still raises the count to 2, so a newer GPU write can
        // be told from the one before. With it off in mode 1, the count stays at 1.
        EXPECT_EQ(tracker.FindRegion(kBase)->GpuMarkCount(0), c.mark_count) << c.name;
        EXPECT_EQ(pm.manager->FindPage(kBase)->Permission(), c.permission) << c.name;
        // A CPU write in mode 2 must not leave the page write-only.
        tracker.MarkRegionAsCpuModified(kBase, kPage);
        EXPECT_NE(pm.manager->FindPage(kBase)->Permission(), MemoryPermission::Write) << c.name;
        tracker.UnmarkRegionAsGpuModified(kBase, kPage, true);
        EXPECT_FALSE(tracker.IsRegionGpuModified(kBase, kPage)) << c.name;
        // The CPU mark lifted the write watch and the unmark ends the GPU-modified state, so no
        // watch remains and access is full in each mode.
        EXPECT_EQ(pm.manager->FindPage(kBase)->Permission(), MemoryPermission::ReadWrite) << c.name;
    }
}

TEST_F(TrackerFixture, ExtendWriteFaultSparesGpuModifiedPages) {
    Upload(tracker, kBase, 8 * kPage);
    tracker.MarkRegionAsGpuModified(kBase + 2 * kPage, 2 * kPage);
    pm.TakeCalls();
    tracker.ExtendWriteFault(kBase, 8 * kPage);
    // The window of eight pages is split around pages 2 and 3. Those keep their protection, so a
    // store to them still faults and the GPU's bytes can be read back before it lands.
    EXPECT_EQ(pm.TakeCalls(),
              (std::vector<ProtectCall>{{kBase, 2 * kPage, MemoryPermission::ReadWrite},
                                        {kBase + 4 * kPage, 4 * kPage, MemoryPermission::ReadWrite}}));
    // Pages 2 and 3 are missing from the upload because the GPU holds their newest bytes. Copying
    // guest memory over them would lose the GPU's write.
    EXPECT_EQ(Upload(tracker, kBase, 8 * kPage), (Runs{{0, 2 * kPage}, {4 * kPage, 4 * kPage}}));
    Runs downloads;
    tracker.ForEachDownloadRange(kBase, 8 * kPage,
                                 [&](u64 a, u64 s) { downloads.emplace_back(a - kBase, s); });
    // The same two pages are still owed to the guest, so the fault window did not drop their
    // GPU-modified state.
    EXPECT_EQ(downloads, (Runs{{2 * kPage, 2 * kPage}}));
}

// The CPU's bytes are still reported for copying, as the GPU may write just part of the range.
// Marking then covers pages 0 to 2 and stops at the end of the range.
TEST_F(TrackerFixture, WrittenUploadsMarkTheWholeRangeGpuModified) {
    EXPECT_EQ(Upload(tracker, kBase, 3 * kPage, true), (Runs{{0, 3 * kPage}}));
    EXPECT_TRUE(tracker.IsRegionGpuModified(kBase + 2 * kPage, 1));
    EXPECT_FALSE(tracker.IsRegionGpuModified(kBase + 3 * kPage, 1));
}

// Pages a CPU write unwatched stay unwatched through read uploads (copied
// each time) until the batch, one protection call per region; the next
// upload settles them without a call, and the next write unwatches them.
TEST(TrackerKeepingWrittenPages, WatchesThemInOneBatchPerRegion) {
    RecordingPageManager pm;
    pm.manager->OnGpuMap(kBase, 2 * kRegion);
    // The last argument turns on keeping written pages unwatched. It trades repeated copies for
    // fewer protection changes and faults on pages that are written often.
    MemoryTracker tracker{*pm.manager, 1, true, true};
    Upload(tracker, kBase, 256 * kPage);
    Upload(tracker, kBase + kRegion, 16 * kPage);
    EXPECT_TRUE(tracker.MarkRegionAsCpuModified(kBase + 63 * kPage + 100, kPage));
    EXPECT_TRUE(tracker.MarkRegionAsCpuModified(kBase + 70 * kPage, 1));
    EXPECT_TRUE(tracker.MarkRegionAsCpuModified(kBase + kRegion + 5 * kPage, 1));
    // Drops the calls from the first uploads and from the marks lifting their watches, so that the
    // empty list checked below speaks for the read uploads.
    pm.TakeCalls();

    const Runs kept{{63 * kPage, 2 * kPage}, {70 * kPage, kPage}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Upload(tracker, kBase, 256 * kPage), kept) << i;
        // A page without a watch cannot be called clean, because a store to it would go
        // unreported. That is why both passes copy the same runs.
        EXPECT_FALSE(tracker.IsUploadClean(kBase, 256 * kPage)) << i;
    }
    EXPECT_EQ(Upload(tracker, kBase + kRegion, 16 * kPage), (Runs{{kRegion + 5 * kPage, kPage}}));
    EXPECT_TRUE(pm.TakeCalls().empty());
    EXPECT_TRUE(tracker.HasDeferred(kBase, 2 * kRegion));

    tracker.WatchDeferredPages();
    // Each region gets one call that spans its first to its last kept page: 63 to 70 in the first
    // region, and page 5 alone in the second. The pages between were already read-only.
    EXPECT_EQ(pm.TakeCalls(), (std::vector<ProtectCall>{
                                  {kBase + 63 * kPage, 8 * kPage, MemoryPermission::Read},
                                  {kBase + kRegion + 5 * kPage, kPage, MemoryPermission::Read}}));
    EXPECT_FALSE(tracker.HasDeferred(kBase, 2 * kRegion));
    // Watched but still CPU-modified: the next upload copies them once more
    // and settles them without touching their protection.
    EXPECT_FALSE(tracker.IsUploadClean(kBase, 256 * kPage));
    EXPECT_EQ(Upload(tracker, kBase, 256 * kPage), kept);
    EXPECT_TRUE(tracker.IsUploadClean(kBase, 256 * kPage));
    EXPECT_TRUE(pm.TakeCalls().empty());

    // Still CPU-modified and watched, page 5 of the second region loses its
    // watch to a write like a clean page; so does the fault window.
    EXPECT_TRUE(tracker.MarkRegionAsCpuModified(kBase + kRegion + 5 * kPage, 1));
    tracker.ExtendWriteFault(kBase, 64 * kPage);
    // The calls appear in the order they were made. The fault window covers pages 0 to 63, so
    // pages 64 and 70 keep their watches.
    EXPECT_EQ(pm.TakeCalls(),
              (std::vector<ProtectCall>{
                  {kBase + kRegion + 5 * kPage, kPage, MemoryPermission::ReadWrite},
                  {kBase, 64 * kPage, MemoryPermission::ReadWrite}}));

    // A written upload watches and settles at once.
    EXPECT_EQ(Upload(tracker, kBase + kRegion + 5 * kPage, kPage, true),
              (Runs{{kRegion + 5 * kPage, kPage}}));
    // The watch is set inside the upload and not left for the batch, since the page becomes
    // GPU-modified at this point and a store to it must fault.
    EXPECT_EQ(pm.TakeCalls(), (std::vector<ProtectCall>{
                                  {kBase + kRegion + 5 * kPage, kPage, MemoryPermission::Read}}));
    EXPECT_TRUE(tracker.IsUploadClean(kBase + kRegion + 5 * kPage, kPage));
    // Pages 0 to 63 are modified and unwatched again, yet not deferred: a page is put off by a
    // read upload that meets it, not by the write itself.
    EXPECT_FALSE(tracker.HasDeferred(kBase, 2 * kRegion));
}

// A change that is no store (a drop at unmap, an image written back) makes
// the batch forget pages kept unwatched: whatever is mapped there by then is
// not watched on their account.
TEST(TrackerKeepingWrittenPages, ForgetsKeptPagesDroppedBeforeTheBatch) {
    RecordingPageManager pm;
    pm.manager->OnGpuMap(kBase, kRegion);
    MemoryTracker tracker{*pm.manager, 1, true, true};
    Upload(tracker, kBase, 16 * kPage);
    EXPECT_TRUE(tracker.MarkRegionAsCpuModified(kBase + 3 * kPage, 2 * kPage));
    // This read upload is what defers pages 3 and 4: it copies them but leaves them unwatched for
    // the batch.
    EXPECT_EQ(Upload(tracker, kBase, 16 * kPage), (Runs{{3 * kPage, 2 * kPage}}));
    pm.TakeCalls();
    // Drops page 3 alone, so that page 4 shows the other deferred pages are left in place.
    tracker.UnmarkRegionAsGpuModified(kBase + 3 * kPage, kPage, true);
    EXPECT_FALSE(tracker.HasDeferred(kBase + 3 * kPage, kPage));
    EXPECT_TRUE(tracker.HasDeferred(kBase + 4 * kPage, kPage));
    tracker.WatchDeferredPages();
    EXPECT_EQ(pm.TakeCalls(), (std::vector<ProtectCall>{
                                  {kBase + 4 * kPage, kPage, MemoryPermission::Read}}));
    // The dropped page is a plain CPU-modified page: its next upload watches it.
    EXPECT_EQ(Upload(tracker, kBase, 16 * kPage), (Runs{{3 * kPage, 2 * kPage}}));
    // Both pages are copied, but just page 3 needs a call. Page 4 got its watch from the batch and
    // settles without one.
    EXPECT_EQ(pm.TakeCalls(), (std::vector<ProtectCall>{
                                  {kBase + 3 * kPage, kPage, MemoryPermission::Read}}));
    EXPECT_TRUE(tracker.IsUploadClean(kBase, 16 * kPage));
}

} // namespace
