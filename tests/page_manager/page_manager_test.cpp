// Watcher counts per page and the protection calls they cost.
#include <gtest/gtest.h>

#include "gpu/video_core/page_manager/veh_tracker.h"
#include "page_watch/recording_page_manager.h"

namespace {

using Core::MemoryPermission;
using ks::test::ProtectCall;
using ks::test::RecordingPageManager;
using VideoCore::Bounds;
using VideoCore::PageOp;
using VideoCore::RegionBits;

// Drives the page manager through a recording back end: tests add or remove watchers, read the
// resulting permission from the page entry, and take the protection calls made since the last
// TakeCalls. A page's permission follows from its watcher counts, and a call is due only when that
// permission changes. The later tests cover the helpers around faults: the access size assumed for
// a fault, the per-interval statistics, and how guest instruction addresses are printed.
constexpr u64 kPage = VideoCore::kPageSize;
constexpr u64 kBase = 0x20'0000'0000ull; // a 16 MiB region start

class PageWatchers : public ::testing::Test {
protected:
    // Maps one whole region first, so that FindPage returns an entry that PermissionOf can
    // dereference.
    void SetUp() override { pm.manager->OnGpuMap(kBase, VideoCore::kRegionSize); }
    MemoryPermission PermissionOf(u64 address) const {
        return pm.manager->FindPage(address)->Permission();
    }
    RecordingPageManager pm;
};

// The steps build on one another, so their order matters. The watcher count goes 0, 1, 2, 1, 0.
// The first Remove must not push it below zero, or the following Add would not reach one and make
// the page read-only.
TEST_F(PageWatchers, CountsDecideThePermissionAndOnlyChangesCostCalls) {
    struct Step {
        PageOp op;
        MemoryPermission after;
        bool calls;
    } steps[] = {
        {PageOp::Remove, MemoryPermission::ReadWrite, false}, // nothing to remove
        {PageOp::Add, MemoryPermission::Read, true},
        {PageOp::Add, MemoryPermission::Read, false},
        {PageOp::Remove, MemoryPermission::Read, false}, // one watcher left
        {PageOp::Remove, MemoryPermission::ReadWrite, true},
    };
    int index = 0;
    for (const Step& step : steps) {
        // Two bytes straddling a page border touch both pages.
        EXPECT_TRUE(pm.manager->UpdatePageWatchers(kBase + kPage - 1, 2, step.op));
        EXPECT_EQ(PermissionOf(kBase), step.after) << index;
        EXPECT_EQ(PermissionOf(kBase + kPage), step.after) << index;
        const auto calls = pm.TakeCalls();
        if (step.calls) {
            // Both pages change together, so they are covered by one call of two pages.
            EXPECT_EQ(calls, (std::vector<ProtectCall>{{kBase, 2 * kPage, step.after}})) << index;
        } else {
            EXPECT_TRUE(calls.empty()) << index;
        }
        ++index;
    }
}

// The update touches pages 0 and 3 only. If pages 1 and 2 are already read-only, a single call
// over all four pages changes nothing extra. If page 1 is still writable, that call would wrongly
// protect it, so the range is split and page 2 is left out as well.
TEST_F(PageWatchers, RegionUpdatesBatchChangedPagesOverPagesAlreadyHoldingThePermission) {
    struct Case {
        const char* name;
        bool page1_read_only; // page 2 is always read-only beforehand
        std::vector<ProtectCall> expected;
    } cases[] = {
        {"pages 1 and 2 read-only: one call", true,
         {{kBase, 4 * kPage, MemoryPermission::Read}}},
        {"page 1 read-write: two calls", false,
         {{kBase, kPage, MemoryPermission::Read}, {kBase + 3 * kPage, kPage, MemoryPermission::Read}}},
    };
    for (const Case& c : cases) {
        // A fresh manager per case keeps the watchers of the first case out of the second.
        RecordingPageManager local;
        local.manager->OnGpuMap(kBase, VideoCore::kRegionSize);
        if (c.page1_read_only) {
            local.manager->UpdatePageWatchers(kBase + kPage, kPage, PageOp::Add);
        }
        local.manager->UpdatePageWatchers(kBase + 2 * kPage, kPage, PageOp::Add);
        // Drops the calls made by the preparation, so that only the region update is compared.
        local.TakeCalls();
        RegionBits write_mask{};
        // Bits 0 and 3 select the first and fourth page of the region.
        write_mask.words[0] = 0b1001;
        Bounds bounds;
        // The bounds must take in the mask word that is set, here word 0.
        bounds.Include(0, write_mask.words[0]);
        EXPECT_TRUE(local.manager->UpdatePageWatchersForRegion(kBase, bounds, write_mask, RegionBits{},
                                                               PageOp::Add, PageOp::None));
        EXPECT_EQ(local.TakeCalls(), c.expected) << c.name;
    }
}

// A read watcher has to catch reads as well, so the page loses all access. The write side gets an
// empty mask and PageOp::None, which leaves its counts alone; removing the read watcher thus
// returns the page to read-write.
TEST_F(PageWatchers, AnyReadWatcherMeansNoAccessNeverWriteOnly) {
    RegionBits read_mask{};
    read_mask.words[0] = 1;
    Bounds bounds;
    bounds.Include(0, 1);
    pm.manager->UpdatePageWatchersForRegion(kBase, bounds, RegionBits{}, read_mask, PageOp::None,
                                            PageOp::Add);
    EXPECT_EQ(PermissionOf(kBase), MemoryPermission::None);
    EXPECT_EQ(pm.TakeCalls(), (std::vector<ProtectCall>{{kBase, kPage, MemoryPermission::None}}));
    pm.manager->UpdatePageWatchersForRegion(kBase, bounds, RegionBits{}, read_mask, PageOp::None,
                                            PageOp::Remove);
    EXPECT_EQ(PermissionOf(kBase), MemoryPermission::ReadWrite);
}

TEST_F(PageWatchers, RefusedProtectionIsReported) {
    pm.impl->refuse = true;
    // The failed protection call must come back to the caller as false.
    EXPECT_FALSE(pm.manager->UpdatePageWatchers(kBase, kPage, PageOp::Add));
}

TEST(PageManagerTables, MappingsAndWatchersReserveOnlyBelowOneTebibyte) {
    RecordingPageManager pm;
    constexpr u64 kLimit = VideoCore::kTrackedAddressLimit;
    // Of the four pages only the first lies below the limit; that one gets an entry and the rest
    // are cut off.
    pm.manager->OnGpuMap(kLimit - kPage, 4 * kPage); // reaches past the limit
    EXPECT_NE(pm.manager->FindPage(kLimit - kPage), nullptr);
    EXPECT_EQ(pm.manager->FindPage(kLimit), nullptr);
    // Watchers on an unmapped stretch reserve their own entries; past the limit nothing.
    pm.owner.all_mapped = false;
    EXPECT_TRUE(pm.manager->UpdatePageWatchers(kBase, kPage, PageOp::Add));
    EXPECT_NE(pm.manager->FindPage(kBase), nullptr);
    // Out of range is no failure: the call returns true and protects nothing.
    EXPECT_TRUE(pm.manager->UpdatePageWatchers(kLimit + kPage, kPage, PageOp::Add));
    // The end would wrap to 89, so a plain comparison of start and end could mistake this for low
    // addresses.
    EXPECT_TRUE(pm.manager->UpdatePageWatchers(~u64{0} - 10, 100, PageOp::Add)); // wraps
    // Holds the calls since construction, so it also shows that OnGpuMap made none.
    EXPECT_EQ(pm.TakeCalls(), (std::vector<ProtectCall>{{kBase, kPage, MemoryPermission::Read}}));
}

// The size is the smaller of eight and the bytes left in the page: five bytes before the end gives
// 5, and an access is not taken to reach into the next page.
TEST(PageManagerFaults, FaultSizeRunsToThePageEndAtMostEightBytes) {
    struct Case {
        u64 address;
        u64 size;
    } cases[] = {{kBase, 8}, {kBase + kPage - 1, 1}, {kBase + kPage - 8, 8}, {kBase + kPage - 5, 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(VideoCore::PageManager::FaultSize(c.address), c.size) << std::hex << c.address;
    }
}

TEST(FaultStatistics, DrainKeepsTheThreeBusiestPagesAndInstructions) {
    VideoCore::VehTracker tracker;
    // Pages 1..5 fault 1..5 times; instruction i faults as often as its page.
    for (u64 page = 1; page <= 5; ++page) {
        for (u64 n = 0; n < page; ++n) {
            // The addresses differ within a page, so the summary has to group them by page start.
            tracker.Record(kBase + page * kPage + n, 0x1000 + page, n % 2 == 0);
        }
    }
    tracker.Record(100, 0, true); // first page and no instruction: counted only as a fault
    const VideoCore::VehTracker::Summary summary = tracker.Drain();
    // 1 + 2 + 3 + 4 + 5 faults from the loop plus the single one above make 16.
    EXPECT_EQ(summary.write_faults + summary.read_faults, 16u);
    using Pairs = std::vector<std::pair<u64, u64>>;
    // Sorted by count, busiest first; pages 1 and 2 drop out.
    EXPECT_EQ(summary.pages,
              (Pairs{{kBase + 5 * kPage, 5}, {kBase + 4 * kPage, 4}, {kBase + 3 * kPage, 3}}));
    EXPECT_EQ(summary.instructions, (Pairs{{0x1005, 5}, {0x1004, 4}, {0x1003, 3}}));
    const VideoCore::VehTracker::Summary empty = tracker.Drain(); // a new interval
    EXPECT_EQ(empty.write_faults, 0u);
    EXPECT_TRUE(empty.pages.empty());
}

// Addresses from the base up to, but not including, base plus size print as an offset: 0x800001234
// gives g+0x1234. The first address past the end and the last one before the base print as plain
// hexadecimal.
TEST(FaultStatistics, GuestInstructionAddressesAreShownFromTheImageBase) {
    VideoCore::g_guest_image_base = 0x800000000;
    VideoCore::g_guest_image_size = 0x10000;
    EXPECT_EQ(VideoCore::FormatGuestRip(0x800001234), "g+0x1234");
    EXPECT_EQ(VideoCore::FormatGuestRip(0x800010000), "0x800010000");
    EXPECT_EQ(VideoCore::FormatGuestRip(0x7FFFFFFFF), "0x7ffffffff");
    // The globals outlive the test, so they are put back to zero for whatever runs next.
    VideoCore::g_guest_image_base = 0;
    VideoCore::g_guest_image_size = 0;
}

} // namespace
