// Sparse residency as recorded binds: gaps, one memory object per request,
// binds and page-table runs, the bitmap's hits, backing coalescing and the
// rebinding of a merged arena.
#include <gtest/gtest.h>

#include "gpu/video_core/buffer_cache/sparse_residency.h"

namespace {

using VideoCore::SparseResidency;
using Backing = SparseResidency::Backing;
using Bind = SparseResidency::Bind;

constexpr u32 kShift = 16; // 64 KiB blocks
constexpr u64 kBlock = u64{1} << kShift;
// An arena spans 4 GiB, which is 65536 blocks of 64 KiB.
constexpr u64 kArenaBlocks = (u64{1} << 32) >> kShift;
constexpr u64 kDevice = 0x7000'0000'0000ull;

struct Recorded {
    std::vector<Bind> binds;
    std::vector<SparseResidency::TableRun> table;
};

// Finds the missing blocks from first to last, both included, and backs them with one memory
// object. Commit must get the plan before residency changes again, since the plan describes the
// gaps at that moment. arena_block is a block number and is shifted into a byte address.
Recorded MakeResident(SparseResidency& r, u64 first, u64 last, u64 memory, u64 arena_block = 0) {
    Recorded out;
    const auto plan = r.FindGaps(first, last);
    r.Commit(plan, memory, arena_block << kShift, kDevice, out.binds, out.table);
    return out;
}

TEST(SparseResidency, AResidentBlockBetweenTwoGapsTakesOneMemoryAndTwoBinds) {
    SparseResidency r{kShift, 256 * kArenaBlocks};
    MakeResident(r, 11, 11, 1);
    EXPECT_TRUE(r.IsResident(11, 11));
    EXPECT_FALSE(r.IsResident(10, 12));

    const auto plan = r.FindGaps(10, 12);
    EXPECT_EQ(plan.missing_blocks, 2u);
    const Recorded rec = MakeResident(r, 10, 12, 2);
    // Memory 2 holds just the two missing blocks, packed together: block 10 at offset 0 and block
    // 12 at offset kBlock. Block 11 keeps memory 1 and takes up no room in it.
    const std::vector<Bind> binds{{10 * kBlock, kBlock, 2, 0}, {12 * kBlock, kBlock, 2, kBlock}};
    EXPECT_EQ(rec.binds, binds);
    ASSERT_EQ(rec.table.size(), 2u);
    EXPECT_EQ(rec.table[0].first_block, 10u);
    EXPECT_EQ(rec.table[0].addresses, std::vector<u64>{kDevice + 10 * kBlock});
    EXPECT_EQ(rec.table[1].addresses, std::vector<u64>{kDevice + 12 * kBlock});
    // Backings count in blocks with an exclusive end, while binds count in bytes. The last entry's
    // offset 1 is therefore the bind's kBlock.
    const std::vector<Backing> backings{{10, 11, 2, 0}, {11, 12, 1, 0}, {12, 13, 2, 1}};
    EXPECT_EQ(r.Backings(), backings);
    EXPECT_TRUE(r.IsResident(10, 12));
    EXPECT_EQ(r.FindGaps(10, 12).missing_blocks, 0u);
}

// Neighbours may merge when one offset formula still fits both: blocks 0 to 3 at offset 0 are
// continued by block 4 at offset 4, but not at 9. In the split case the tail starting at block 5
// keeps offset 5, so its blocks still point at the memory they had.
TEST(SparseResidency, BackingsCoalesceOnlyWhenMemoryAndOffsetsContinue) {
    struct Case {
        const char* name;
        std::vector<Backing> adds;
        std::vector<Backing> result;
    } cases[] = {
        {"continues the same memory", {{0, 4, 1, 0}, {4, 6, 1, 4}}, {{0, 6, 1, 0}}},
        {"same memory, offsets jump", {{0, 4, 1, 0}, {4, 6, 1, 9}}, {{0, 4, 1, 0}, {4, 6, 1, 9}}},
        {"other memory", {{0, 4, 1, 0}, {4, 6, 2, 4}}, {{0, 4, 1, 0}, {4, 6, 2, 4}}},
        {"inside an entry splits it",
         {{0, 10, 1, 0}, {3, 5, 2, 0}},
         {{0, 3, 1, 0}, {3, 5, 2, 0}, {5, 10, 1, 5}}},
        {"before, touching nothing", {{8, 10, 1, 0}, {2, 4, 1, 0}}, {{2, 4, 1, 0}, {8, 10, 1, 0}}},
        {"empty changes nothing", {{2, 4, 1, 0}, {5, 5, 1, 0}}, {{2, 4, 1, 0}}},
    };
    for (const Case& c : cases) {
        SparseResidency r{kShift, 1024};
        for (const Backing& b : c.adds) {
            r.Add(b);
        }
        EXPECT_EQ(r.Backings(), c.result) << c.name;
    }
}

TEST(SparseResidency, AMergedArenaSeesTheMemoryOfTheOldOnes) {
    SparseResidency r{kShift, 256 * kArenaBlocks};
    // Blocks at the end of arena 1 and the start of arena 2.
    MakeResident(r, 2 * kArenaBlocks - 2, 2 * kArenaBlocks - 1, 5, kArenaBlocks);
    MakeResident(r, 2 * kArenaBlocks, 2 * kArenaBlocks, 6, 2 * kArenaBlocks);
    // The range covers arenas 1 and 2, and offsets are counted from its start: block 131070
    // becomes 65534. The two binds touch but stay apart because their memory differs.
    const std::vector<Bind> binds = r.BindsForRange(kArenaBlocks, 3 * kArenaBlocks);
    const std::vector<Bind> expect{{(kArenaBlocks - 2) * kBlock, 2 * kBlock, 5, 0},
                                   {kArenaBlocks * kBlock, kBlock, 6, 0}};
    EXPECT_EQ(binds, expect);
}

} // namespace
