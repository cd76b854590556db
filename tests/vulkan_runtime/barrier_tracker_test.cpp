// The barrier tracker over plain records (no device): write spans and their
// visibility, read ranges, the barriers queued for each hazard, the batch
// handed to the recorder, the epoch reset and image transitions.
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/barrier_tracker.h"
#include "gpu/video_core/texture_cache/image.h"

namespace {

using Vulkan::BarrierTracker;
using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Span = BarrierTracker::WriteSpan;
using VideoCore::Buffer;

// Goes through the C flag type first, because a vk::Flags value converts explicitly only to its
// own mask type. The result is a plain integer that can be compared with the u64 masks kept in
// spans and pending barriers.
u64 Bits(vk::PipelineStageFlags2 flags) {
    return static_cast<u64>(static_cast<VkPipelineStageFlags2>(flags));
}
u64 Bits(vk::AccessFlags2 flags) {
    return static_cast<u64>(static_cast<VkAccessFlags2>(flags));
}

// Held as u64 so that they can be OR-ed into expected masks and compared directly with span
// fields. The helpers below wrap them back into vk flags when calling the tracker.
const u64 kCompute = Bits(Stage::eComputeShader);
const u64 kFragment = Bits(Stage::eFragmentShader);
const u64 kCopy = Bits(Stage::eCopy);
const u64 kShaderWrite = Bits(Access::eShaderWrite);
const u64 kShaderRead = Bits(Access::eShaderRead);
const u64 kTransferWrite = Bits(Access::eTransferWrite);

// Returns a copy in list order, so a comparison with a braced list checks order and count as well
// as the ranges.
std::vector<Interval> Reads(const BarrierTracker::BufferBarriers& record) {
    return {record.reads.begin(), record.reads.end()};
}

std::vector<Span> Writes(const BarrierTracker::BufferBarriers& record) {
    return {record.writes.begin(), record.writes.end()};
}

// Intervals are half-open, so {0, 10} and {10, 20} touch and join. In the overlap row, {3, 22}
// reaches into the first and last entries and swallows {10, 15}, leaving {0, 25}. An interval
// whose end is not above its start adds nothing.
TEST(IntervalList, AddKeepsTheNormalisedUnion) {
    struct Case {
        const char* what;
        std::vector<Interval> added;
        std::vector<Interval> expected;
    };
    const Case cases[] = {
        {"disjoint, out of order", {{20, 30}, {0, 10}}, {{0, 10}, {20, 30}}},
        {"touching on the left and right joins", {{0, 10}, {20, 30}, {10, 20}}, {{0, 30}}},
        {"overlap over several", {{0, 5}, {10, 15}, {20, 25}, {3, 22}}, {{0, 25}}},
        {"inside an existing one", {{0, 100}, {10, 20}}, {{0, 100}}},
        {"empty interval", {{5, 5}, {7, 3}}, {}},
        {"ends where the next begins", {{10, 20}, {0, 10}}, {{0, 20}}},
        {"between two, touching neither",
         {{0, 10}, {30, 40}, {15, 20}},
         {{0, 10}, {15, 20}, {30, 40}}},
    };
    for (const Case& c : cases) {
        IntervalList<Interval> list;
        for (const Interval& x : c.added) {
            // Added in the order of the row, since several rows depend on what is already in the
            // list when the last interval arrives.
            list.Add(x);
        }
        EXPECT_EQ(std::vector<Interval>(list.begin(), list.end()), c.expected) << c.what;
    }
}

// GoogleTest builds a new fixture for each test, so records, counters and pending barriers never
// carry over from one test to the next. The buffer is 4096 bytes with no device memory behind it.
class BarrierTrackerTest : public ::testing::Test {
protected:
    // Zero for stages or access selects the default, a compute shader write, so this helper cannot
    // report a write with an empty mask.
    void Write(Buffer& b, u64 offset, u64 size, u64 stages = 0, u64 access = 0) {
        tracker.AccessBuffer(&b, offset, size, vk::PipelineStageFlags2{stages ? stages : kCompute},
                             vk::AccessFlags2{access ? access : kShaderWrite});
    }
    void Read(Buffer& b, u64 offset, u64 size, u64 stages = 0) {
        tracker.AccessBuffer(&b, offset, size, vk::PipelineStageFlags2{stages ? stages : kFragment},
                             vk::AccessFlags2{kShaderRead});
    }
    // Calls the slow check directly, without the MayNeedBarrier filter in front of it. A true
    // result means a barrier was needed, and it then stays queued until Take(). Tests that care
    // about the filter ask it separately.
    bool Check(Buffer& b, u64 offset, u64 size, bool is_write, u64 stages, u64 access) {
        return tracker.IsBufferAccessedSlow(
            &b, offset, size, is_write, vk::PipelineStageFlags2{stages}, vk::AccessFlags2{access});
    }
    // Drops the result of TakeBatch, which tells whether anything was emitted. The clamping test
    // below calls TakeBatch itself to check that value.
    BarrierTracker::Batch Take() {
        BarrierTracker::Batch batch;
        tracker.TakeBatch(batch);
        return batch;
    }

    BarrierTracker tracker;
    Buffer buffer{Buffer::Unbacked{}, 4096};
};

TEST_F(BarrierTrackerTest, AdjacentWritesOfOneSourceShareASpan) {
    Write(buffer, 0, 64);
    Write(buffer, 64, 64);
    // A span reads as begin, end, source stages, source access, then the stages and access the
    // write is already visible to. The last two are zero here because no barrier has followed the
    // writes.
    EXPECT_THAT(Writes(*tracker.FindResource(&buffer)),
                ::testing::ElementsAre(Span{0, 128, kCompute, kShaderWrite, 0, 0}));
    EXPECT_EQ(tracker.write_span_count, 1u);
}

TEST_F(BarrierTrackerTest, ReadInsideASpanWaitsForTheWholeSpanOnce) {
    Write(buffer, 0, 256);
    ASSERT_TRUE(tracker.MayNeedBarrier(&buffer, false));
    // Only bytes 16 to 32 are read, yet the barrier covers the full span from 0 to 256. Visibility
    // is kept per span, so a barrier over part of it could not be recorded without splitting the
    // span.
    EXPECT_TRUE(Check(buffer, 16, 16, false, kFragment, kShaderRead));
    const BarrierTracker::Batch batch = Take();
    ASSERT_EQ(batch.buffer_barriers.size(), 1u);
    EXPECT_EQ(batch.buffer_barriers[0].offset, 0u);
    EXPECT_EQ(batch.buffer_barriers[0].size, 256u);
    EXPECT_EQ(Bits(batch.buffer_barriers[0].srcStageMask), kCompute);
    EXPECT_EQ(Bits(batch.buffer_barriers[0].dstAccessMask), kShaderRead);
    EXPECT_EQ(batch.raw, 1u);
    EXPECT_EQ(batch.compute, 1u);
    // The span is now visible to the read's masks: the same read needs
    // nothing, a read by another stage does.
    EXPECT_THAT(
        Writes(*tracker.FindResource(&buffer)),
        ::testing::ElementsAre(Span{0, 256, kCompute, kShaderWrite, kFragment, kShaderRead}));
    // Reads far more than the first check did, and passes only because that barrier was widened to
    // the whole span.
    EXPECT_FALSE(Check(buffer, 0, 256, false, kFragment, kShaderRead));
    EXPECT_TRUE(Check(buffer, 0, 4, false, kCopy, Bits(Access::eTransferRead)));
}

TEST_F(BarrierTrackerTest, WriteAfterReadIsAnExecutionBarrierAndSplicesTheReads) {
    Read(buffer, 0, 64);
    Read(buffer, 0, 64); // answered by a recent-read slot
    EXPECT_EQ(tracker.read_cache_hits, 1u);
    ASSERT_TRUE(tracker.MayNeedBarrier(&buffer, true));
    EXPECT_TRUE(Check(buffer, 0, 16, true, kCopy, kTransferWrite));
    ASSERT_EQ(tracker.PendingBufferBarriers().size(), 1u);
    const auto pending = tracker.PendingBufferBarriers()[0];
    EXPECT_EQ(pending.offset, 0u);
    // After a read the barrier covers just the 16 bytes being written, unlike the write case
    // above, where it grows to the span.
    EXPECT_EQ(pending.size, 16u);
    EXPECT_EQ(pending.src_stages, kFragment);
    // A read leaves no data to make available, so ordering the stages is enough and both access
    // masks stay zero.
    EXPECT_EQ(pending.src_access, 0u);
    EXPECT_EQ(pending.dst_access, 0u);
    EXPECT_EQ(pending.after_read, 1u);

    const BarrierTracker::Batch batch = Take();
    EXPECT_EQ(batch.war, 1u);
    const auto& record = *tracker.FindResource(&buffer);
    // The write took 0 to 16 out of the recorded read of 0 to 64, so 16 to 64 still has to be
    // waited for by a later write.
    EXPECT_EQ(Reads(record), (std::vector<Interval>{{16, 64}}));
    // An end of zero marks an empty slot. If a slot still held 0 to 64, a repeated read would be
    // answered from it and bytes 0 to 16 would never return to the read list.
    for (const Interval& slot : record.recent_reads) {
        EXPECT_EQ(slot.end, 0u);
    }
    // A write over the rest empties the reads: the buffer stops counting.
    EXPECT_TRUE(Check(buffer, 0, 4096, true, kCopy, kTransferWrite));
    Take();
    EXPECT_TRUE(tracker.FindResource(&buffer)->reads.empty());
    EXPECT_EQ(tracker.read_buffer_count, 0u);
}

TEST_F(BarrierTrackerTest, ChecksOfOneRangeMergeIntoOneBarrier) {
    Write(buffer, 0, 128);
    Read(buffer, 0, 128);
    // Queues compute to fragment for the earlier write. Nothing is taken before the next check, so
    // that one finds this barrier still pending over the same range and widens it.
    EXPECT_TRUE(Check(buffer, 0, 128, false, kFragment, kShaderRead));
    EXPECT_TRUE(Check(buffer, 0, 128, true, kCopy, kTransferWrite));
    ASSERT_EQ(tracker.PendingBufferBarriers().size(), 1u);
    const auto merged = tracker.PendingBufferBarriers()[0];
    EXPECT_EQ(merged.dst_stages, kFragment | kCopy);
    // The transfer write appears here, unlike in the pure write-after-read case, because the same
    // bytes also have an earlier write that must be made visible.
    EXPECT_EQ(merged.dst_access, kShaderRead | kTransferWrite);
    EXPECT_EQ(merged.after_write, 1u);
    EXPECT_EQ(merged.after_read, 1u);
}

TEST_F(BarrierTrackerTest, NewWriteInheritsOverlappedInvisibleWrites) {
    Write(buffer, 0, 64, kCopy, kTransferWrite);
    Write(buffer, 32, 64, kCompute, kShaderWrite);
    // The older span is cut back to 0 to 32. The new one takes over the copy masks for its full
    // range, including 64 to 96 which the copy never wrote, so one barrier on it also covers the
    // overlapped write.
    EXPECT_THAT(Writes(*tracker.FindResource(&buffer)),
                ::testing::ElementsAre(
                    Span{0, 32, kCopy, kTransferWrite, 0, 0},
                    Span{32, 96, kCopy | kCompute, kTransferWrite | kShaderWrite, 0, 0}));
}

TEST_F(BarrierTrackerTest, SixtyFifthSpanCollapsesTheBuffer) {
    // Alternating sources keep neighbours apart.
    for (u64 i = 0; i < 64; ++i) {
        // Writes 16 bytes out of every 32, which leaves gaps between the spans as well as
        // differing sources.
        Write(buffer, i * 32, 16, i % 2 ? kCopy : kCompute, i % 2 ? kTransferWrite : kShaderWrite);
    }
    EXPECT_EQ(tracker.write_span_count, 64u);
    Write(buffer, 64 * 32, 16);
    // The 65th write covers 2048 to 2064, and the result is one span from 0 to 2064 with the masks
    // of both sources. The gaps now count as written too, which can cost extra barriers but cannot
    // miss one.
    EXPECT_THAT(Writes(*tracker.FindResource(&buffer)),
                ::testing::ElementsAre(
                    Span{0, 64 * 32 + 16, kCompute | kCopy, kShaderWrite | kTransferWrite, 0, 0}));
    EXPECT_EQ(tracker.write_span_count, 1u);
}

TEST_F(BarrierTrackerTest, BarriersAtOrPastTheEndAreClampedOrLeftOut) {
    struct Case {
        u64 offset;
        u64 size;
        u64 emitted_size; // 0: left out
    };
    // The buffer ends at 4096. A barrier from 4000 for 200 bytes would reach 4200 and is cut to
    // 96, while those starting at 4096 or 5000 have nothing left inside.
    const Case cases[] = {{4096, 64, 0}, {5000, 1, 0}, {4000, 200, 96}, {0, 4096, 4096}};
    for (const Case& c : cases) {
        BarrierTracker fresh;
        Buffer b{Buffer::Unbacked{}, 4096};
        // The barrier is queued by hand with no recorded access before it, so the buffer is made
        // current first.
        fresh.MakeCurrent(&b);
        fresh.AddPendingBarrier(
            {&b, c.offset, c.size, kCompute, kShaderWrite, kFragment, kShaderRead, 1, 0});
        BarrierTracker::Batch batch;
        EXPECT_EQ(fresh.TakeBatch(batch), c.emitted_size != 0) << c.offset;
        if (c.emitted_size != 0) {
            ASSERT_EQ(batch.buffer_barriers.size(), 1u);
            EXPECT_EQ(batch.buffer_barriers[0].size, c.emitted_size);
        }
        // Holds for the rows left out as well: a dropped barrier must not stay queued for the next
        // batch.
        EXPECT_FALSE(fresh.HasPendingBarriers()) << c.offset;
    }
}

TEST_F(BarrierTrackerTest, PendingWritesWidenOneMemoryBarrier) {
    Buffer other{Buffer::Unbacked{}, 256};
    Write(buffer, 0, 64);
    Write(other, 0, 64, kCopy, kTransferWrite);
    // The sources are gathered over both buffers, so compute and copy writes end up in a single
    // memory barrier instead of one buffer barrier for each.
    EXPECT_TRUE(tracker.BarrierPendingBufferWrites(vk::PipelineStageFlags2{kFragment},
                                                   vk::AccessFlags2{kShaderRead}));
    const BarrierTracker::Batch batch = Take();
    ASSERT_TRUE(batch.memory_barrier.has_value());
    EXPECT_EQ(Bits(batch.memory_barrier->srcStageMask), kCompute | kCopy);
    EXPECT_EQ(Bits(batch.memory_barrier->srcAccessMask), kShaderWrite | kTransferWrite);
    EXPECT_FALSE(tracker.BarrierPendingBufferWrites(vk::PipelineStageFlags2{kFragment},
                                                    vk::AccessFlags2{kShaderRead}));
    // The per-buffer check agrees, which shows that the memory barrier also updated the visibility
    // of the spans themselves.
    EXPECT_FALSE(Check(buffer, 0, 64, false, kFragment, kShaderRead));
}

TEST_F(BarrierTrackerTest, EpochResetForgetsEveryRecord) {
    // Nothing tracked: no end barrier, the epoch still advances.
    EXPECT_FALSE(tracker.EndOfEpochBarrier().has_value());
    tracker.ResetEpoch();
    // The epoch starts at 1, so one reset gives 2.
    EXPECT_EQ(tracker.tracker_epoch, 2u);

    Read(buffer, 0, 16, kCopy);
    Write(buffer, 64, 16);
    // Has to be asked for before ResetEpoch, which discards the records it is built from.
    const auto end = tracker.EndOfEpochBarrier();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(Bits(end->srcStageMask), kCopy | kCompute);
    // The copy read adds its stage to the source but no access, since only writes have something
    // to make available.
    EXPECT_EQ(Bits(end->srcAccessMask), kShaderWrite);
    EXPECT_EQ(end->dstStageMask, Stage::eAllCommands);
    EXPECT_EQ(end->dstAccessMask, Access::eMemoryRead | Access::eMemoryWrite);

    tracker.ResetEpoch();
    EXPECT_EQ(tracker.FindResource(&buffer), nullptr);
    EXPECT_FALSE(tracker.MayNeedBarrier(&buffer, true));
    // Covers both the earlier read and the earlier write, so it would need a barrier if either had
    // survived the reset.
    EXPECT_FALSE(Check(buffer, 0, 4096, true, kCopy, kTransferWrite));
    EXPECT_EQ(tracker.write_span_count, 0u);
    EXPECT_EQ(tracker.read_buffer_count, 0u);
}

TEST_F(BarrierTrackerTest, EmptyAccessesAndTheUntrackedBuffer) {
    Write(buffer, 100, 0);
    // A write of zero bytes does not even create a record.
    EXPECT_EQ(tracker.FindResource(&buffer), nullptr);
    Buffer stream{Buffer::Unbacked{}, 1 << 20, VideoCore::MemoryType::Stream};
    tracker.untracked_buffer = &stream;
    Read(stream, 0, 64);
    // Reads of the untracked buffer are only counted. It is recognised by its address, so the
    // pointer must be set before the access.
    EXPECT_EQ(tracker.untracked_accesses, 1u);
    EXPECT_EQ(tracker.FindResource(&stream), nullptr);
    EXPECT_FALSE(tracker.MayNeedBarrier(&stream, false));
}

TEST_F(BarrierTrackerTest, WriteToTheUntrackedBufferStops) {
    Buffer stream{Buffer::Unbacked{}, 1 << 20, VideoCore::MemoryType::Stream};
    tracker.untracked_buffer = &stream;
    // The write runs in a child process, so the abort leaves this one running. The text is matched
    // as a regular expression against the child's error output.
    EXPECT_DEATH(Write(stream, 0, 64), "Write reported for the untracked buffer");
}

TEST(ImageBarriers, PartialThenWholeTransitions) {
    // Three mips with two layers make six subresources, the number behind the counts below.
    VideoCore::Image image{VideoCore::ImageInfo{.mip_count = 3, .layer_count = 2}};
    image.AddBacking(VideoCore::UniqueImage{}, 1);
    VideoCore::Image::Barriers barriers;
    image.GetBarriersSlow(barriers, vk::ImageLayout::eTransferDstOptimal, Access::eTransferWrite,
                          Stage::eCopy, VideoCore::SubresourceRange{1, 0, 1, 2});
    // One barrier per subresource: mip 1 in both layers. The other four of the six keep their
    // earlier state.
    EXPECT_EQ(barriers.size(), 2u);
    EXPECT_EQ(image.backing->divergent_count, 4u);

    barriers.clear();
    image.GetBarriersSlow(barriers, vk::ImageLayout::eShaderReadOnlyOptimal, Access::eShaderRead,
                          Stage::eFragmentShader);
    // The subresources disagree after the partial transition, so the whole image cannot share one
    // barrier and gets six. Afterwards they agree again and the separate states are dropped.
    EXPECT_EQ(barriers.size(), 6u);
    for (const auto& b : barriers) {
        EXPECT_EQ(b.subresourceRange.levelCount, 1u);
        EXPECT_EQ(b.subresourceRange.layerCount, 1u);
    }
    EXPECT_TRUE(image.backing->subresource_states.empty());

    // Writes always need a barrier, even to the same state.
    barriers.clear();
    image.GetBarriersSlow(barriers, vk::ImageLayout::eGeneral, Access::eShaderWrite,
                          Stage::eComputeShader);
    image.GetBarriersSlow(barriers, vk::ImageLayout::eGeneral, Access::eShaderWrite,
                          Stage::eComputeShader);
    // Both calls append to the same list. With a uniform state each needs just one barrier for the
    // whole image, and the second is emitted although layout, access and stage are unchanged.
    EXPECT_EQ(barriers.size(), 2u);
}

TEST_F(BarrierTrackerTest, TransitSkipsPendingLayoutsAndRemembersNoops) {
    VideoCore::Image image{VideoCore::ImageInfo{.mip_count = 2, .layer_count = 1}};
    image.AddBacking(VideoCore::UniqueImage{}, 1);
    const auto transit = [&](vk::ImageLayout layout, vk::PipelineStageFlags2 stages,
                             vk::AccessFlags2 access,
                             std::optional<VideoCore::SubresourceRange> range = std::nullopt) {
        return tracker.Transit(&image, layout, stages, access, range);
    };
    EXPECT_TRUE(
        transit(vk::ImageLayout::eTransferDstOptimal, Stage::eCopy, Access::eTransferWrite));
    // A barrier to this layout is pending: other masks do not matter...
    EXPECT_FALSE(
        transit(vk::ImageLayout::eTransferDstOptimal, Stage::eFragmentShader, Access::eShaderRead));
    // ...unless a range is given.
    EXPECT_TRUE(transit(vk::ImageLayout::eTransferDstOptimal, Stage::eCopy, Access::eTransferWrite,
                        VideoCore::SubresourceRange{0, 0, 1, 1}));
    // Clears the pending transition, so the next calls are judged against the image's state and
    // not skipped for a queued layout.
    Take();

    EXPECT_TRUE(transit(vk::ImageLayout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                        Access::eShaderRead));
    Take();
    const u64 stamp = image.backing_stamp;
    EXPECT_FALSE(transit(vk::ImageLayout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                         Access::eShaderRead));
    // The no-op is remembered under the current stamp and range, so a repeat can be recognised
    // while the stamp stands.
    EXPECT_EQ(image.backing->noop_stamp, stamp);
    EXPECT_EQ(image.backing->noop_range, VideoCore::kWholeImageRangeKey);
    EXPECT_FALSE(transit(vk::ImageLayout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                         Access::eShaderRead, VideoCore::SubresourceRange{1, 0, 1, 1}));
    // Calls that need no barrier leave the stamp alone; if they advanced it, the remembered no-op
    // would never match.
    EXPECT_EQ(image.backing_stamp, stamp);
}

} // namespace
