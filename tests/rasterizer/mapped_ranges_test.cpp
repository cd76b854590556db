// GPU-mapped ranges: joins and splits, wrapping and empty ranges, the
// containing interval, cached answers dropped after a change, per-piece walks.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/rasterizer/gpu_mapped_ranges.h"

namespace {

using VideoCore::GpuMappedRanges;

TEST(GpuMappedRanges, AnswersWhetherARangeLiesInOneInterval) {
    GpuMappedRanges ranges;
    ranges.Map(0x1000, 0x2000);
    ranges.Map(0x3000, 0x2000); // joins [0x1000, 0x5000)
    ranges.Map(0x9000, 0x1000);
    struct Case {
        u64 address, size;
        bool mapped;
    } cases[] = {
        {0x2000, 0x2000, true},          // across the joined seam
        {0x1000, 0x4000, true},          // the whole interval
        {0x4000, 0x1001, false},         // one byte past the end
        {0x0FFF, 0x10, false},           // starts before
        {0x2000, 0, false},              // empty
        {~u64{0} - 0xFFF, 0x2000, false}, // wraps past 2^64
        {0x4800, 0x5000, false},         // spans a gap into the next interval
        {0x9000, 0x1000, true},
    };
    for (const bool on_cp : {true, false}) {
        for (int pass = 0; pass < 2; ++pass) { // second pass from the caches
            for (const Case& c : cases) {
                EXPECT_EQ(ranges.IsMapped(c.address, c.size, on_cp), c.mapped)
                    << std::hex << c.address << "+" << c.size << " cp=" << on_cp;
            }
        }
    }
    u64 start = 0, end = 0;
    ASSERT_TRUE(ranges.Query(0x2345, start, end));
    EXPECT_EQ(start, 0x1000u);
    EXPECT_EQ(end, 0x5000u);
    EXPECT_FALSE(ranges.Query(0x6000, start, end));
}

TEST(GpuMappedRanges, ChangesAreSeenThroughTheCaches) {
    for (const bool use_cache : {true, false}) {
        GpuMappedRanges ranges;
        ranges.use_cache = use_cache;
        ranges.Map(0x1000, 0x4000);
        for (const bool on_cp : {true, false}) {
            EXPECT_TRUE(ranges.IsMapped(0x2000, 0x2000, on_cp)); // cached now
        }
        const u64 generation = ranges.Generation();
        ranges.Unmap(0x2000, 0x1000);
        EXPECT_GT(ranges.Generation(), generation);
        for (const bool on_cp : {true, false}) {
            EXPECT_FALSE(ranges.IsMapped(0x2000, 0x2000, on_cp));
            EXPECT_TRUE(ranges.IsMapped(0x1000, 0x1000, on_cp));
            EXPECT_TRUE(ranges.IsMapped(0x3000, 0x2000, on_cp));
        }
        ranges.Map(0x8000, 0x1000);
        EXPECT_TRUE(ranges.IsMapped(0x8000, 0x1000, true));
    }
}

TEST(GpuMappedRanges, WalksTheMappedPiecesOfARange) {
    GpuMappedRanges ranges;
    ranges.Map(0x1000, 0x1000);
    ranges.Map(0x3000, 0x2000);
    std::vector<std::pair<u64, u64>> pieces;
    ranges.ForEachInRange(0x1800, 0x3000, [&](u64 start, u64 size) {
        pieces.emplace_back(start, size);
    });
    EXPECT_EQ(pieces, (std::vector<std::pair<u64, u64>>{{0x1800, 0x800}, {0x3000, 0x1800}}));
    pieces.clear();
    ranges.ForEachInRange(0x2000, 0x1000, [&](u64 start, u64 size) {
        pieces.emplace_back(start, size);
    });
    EXPECT_TRUE(pieces.empty());
}

} // namespace
