// Clean-range epochs and the lookup memo: bucket spans, brackets seen as busy
// and then as a new epoch, aliasing, and the memo's ways.
#include <gtest/gtest.h>

#include <thread>

#include "gpu/video_core/buffer_cache/clean_buckets.h"
#include "gpu/video_core/buffer_cache/lookup_memo.h"

namespace {

using VideoCore::BucketSpan;
using VideoCore::CleanBuckets;
using VideoCore::LookupMemo;

constexpr u64 KiB = 1ull << 10;
constexpr u64 MiB = 1ull << 20;

TEST(CleanEpochs, BucketSpans) {
    struct Case {
        const char* name;
        u64 address, size;
        BucketSpan span;
    } cases[] = {
        {"one byte", 0x40000 + 5, 1, {1, 1, false}},
        {"16 fine buckets", 0, 4 * MiB, {0, 16, false}},
        {"17 fine buckets: coarse", 0x40000 - 1, 4 * MiB + 2, {0, 1, true}},
        {"129 coarse buckets", 32 * MiB, 129 * 32 * MiB, {1, 129, true}},
        {"130 coarse buckets: none", 32 * MiB - 1, 129 * 32 * MiB + 2, {}},
        {"zero size: none", 4096, 0, {}},
        {"wrapping: none", ~0ull - 3, 8, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BucketSpan::Of(c.address, c.size), c.span) << c.name;
    }
}

TEST(CleanEpochs, ABracketIsBusyWhileOpenAndANewEpochAfter) {
    CleanBuckets buckets;
    const BucketSpan one = BucketSpan::Of(0x100000, 4);
    const BucketSpan two = BucketSpan::Of(0x100000 - 8, 16);
    EXPECT_EQ(buckets.ReadEpoch(one), 2u);
    EXPECT_EQ(buckets.ReadEpoch(two), 4u);
    EXPECT_EQ(buckets.ReadEpoch({}), 0u);

    buckets.BeginChange(0x100000, 1);
    EXPECT_EQ(buckets.ReadEpoch(one), 0u);
    EXPECT_EQ(buckets.ReadEpoch(two), 0u);
    buckets.EndChange(0x100000, 1);
    EXPECT_EQ(buckets.ReadEpoch(one), 4u);
    EXPECT_EQ(buckets.ReadEpoch(two), 6u);

    // 256 MiB away shares the fine word; 8 GiB away shares the coarse word.
    buckets.BeginChange(0x100000 + 256 * MiB, 1);
    buckets.EndChange(0x100000 + 256 * MiB, 1);
    EXPECT_EQ(buckets.ReadEpoch(one), 6u);
    const BucketSpan coarse = BucketSpan::Of(0, 8 * MiB);
    ASSERT_TRUE(coarse.coarse);
    const u64 before = buckets.ReadEpoch(coarse);
    {
        VideoCore::CleanChange change{buckets, 8 * (1ull << 30) + 64, 4};
        EXPECT_EQ(buckets.ReadEpoch(coarse), 0u);
    }
    EXPECT_EQ(buckets.ReadEpoch(coarse), before + 2);

    // A merge raises every word once.
    const u64 all = buckets.ReadEpoch(two);
    buckets.RaiseAll();
    EXPECT_EQ(buckets.ReadEpoch(two), all + 2);

    // A change over more than 1023 fine buckets bumps each word once.
    const u64 word = buckets.FineWord(7);
    buckets.BeginChange(0, 2048 * 256 * KiB);
    buckets.EndChange(0, 2048 * 256 * KiB);
    EXPECT_EQ(buckets.FineWord(7), word + (2u << 16));
}

// The lookup's own read (one fine bucket without a span) gives what the
// span read gives, idle and with a bracket open, at every edge of the span.
TEST(CleanEpochs, TheOneBucketReadAgreesWithTheSpanRead) {
    CleanBuckets buckets;
    // Fine bucket i has seen i changes: a read of a neighbour's word shows.
    for (u64 i = 0; i < 24; ++i) {
        for (u64 n = 0; n < i; ++n) {
            VideoCore::CleanChange change{buckets, i * 256 * KiB, 1};
        }
    }
    const struct {
        u64 address, size;
    } ranges[] = {
        {0x40000 + 5, 1},          {0x40000, 0x40000},      {0x40000 + 1, 0x40000},
        {0x80000 - 1, 2},          {5 * 0x40000, 64 * KiB}, {0, 4 * MiB},
        {0x40000 - 1, 4 * MiB + 2}, {4096, 0},              {~0ull - 3, 8},
        {~0ull - 3, 4},            {(1ull << 40) - 16, 16}, {256 * MiB + 0x40000 + 8, 16},
    };
    for (const bool open : {false, true}) {
        if (open) {
            buckets.BeginChange(0x40000 + 64, 1);
        }
        for (const auto& r : ranges) {
            EXPECT_EQ(buckets.ReadEpochOf(r.address, r.size),
                      buckets.ReadEpoch(BucketSpan::Of(r.address, r.size)))
                << std::hex << r.address << " + " << r.size << (open ? " (open)" : "");
        }
    }
    buckets.EndChange(0x40000 + 64, 1);
}

TEST(CleanEpochs, ReadersNeverSeeAnOpenBracketAsClean) {
    CleanBuckets buckets;
    const BucketSpan span = BucketSpan::Of(0, 2 * MiB);
    std::atomic<bool> stop{false};
    std::thread writer{[&] {
        for (int i = 0; i < 20000; ++i) {
            VideoCore::CleanChange change{buckets, (i % 8) * 256 * KiB, 4};
        }
        stop = true;
    }};
    u64 last = 0;
    while (!stop) {
        const u64 epoch = buckets.ReadEpoch(span);
        // Every closed bracket adds 2 to one word: a clean sum is even and grows.
        if (epoch != 0) {
            EXPECT_EQ(epoch % 2, 0u);
            EXPECT_GE(epoch, last);
            last = epoch;
        }
    }
    writer.join();
    EXPECT_EQ(buckets.ReadEpoch(span), 8 * 2 + 20000 * 2);
}

TEST(LookupMemo, WaysMatchExactlyAndReplaceRoundRobin) {
    LookupMemo memo;
    const auto* arena = reinterpret_cast<const VideoCore::Buffer*>(0x1000);
    // Same address, sizes differing by 2048 sets: same set, different entries.
    const u64 address = 0x20'0000'0000ull;
    for (u32 i = 0; i < 5; ++i) {
        const u32 size = 4096 + i * 2048;
        ASSERT_EQ(LookupMemo::SetIndex(address, size), LookupMemo::SetIndex(address, 4096));
        memo.Insert({address, 10, arena, i, size, 0});
    }
    // The fifth insert replaced the first.
    EXPECT_EQ(memo.Find(address, 4096, 10, 0), nullptr);
    for (u32 i = 1; i < 5; ++i) {
        const LookupMemo::Entry* hit = memo.Find(address, 4096 + i * 2048, 10, 0);
        ASSERT_NE(hit, nullptr) << i;
        EXPECT_EQ(hit->offset, i);
    }
    // Another epoch, signature or epoch 0 misses.
    EXPECT_EQ(memo.Find(address, 4096 + 2048, 12, 0), nullptr);
    EXPECT_EQ(memo.Find(address, 4096 + 2048, 10, 1), nullptr);
    EXPECT_EQ(memo.Find(address, 4096 + 2048, 0, 0), nullptr);
}

} // namespace
