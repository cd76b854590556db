// The staging pool on the test device: ring sizes and growth, dedicated
// buffers with their best-fit bounds, memory still in use by the GPU,
// trimming by frame count, held buffers and their release.
#include <memory>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_staging_buffer_pool.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using Vulkan::StagingBufferPool;
using Vulkan::StagingBufferRef;
using VideoCore::MemoryType;

constexpr u64 KiB = 1ull << 10;
constexpr u64 MiB = 1ull << 20;

class StagingPoolTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        pool = std::make_unique<StagingBufferPool>(Vk(), *scheduler);
    }
    void TearDown() override {
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            pool.reset();
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }
    /// Submits the open work and waits: every tick so far is complete.
    void DrainGpu() {
        ASSERT_TRUE(scheduler->Finish());
    }
    void Frames(u64 count) {
        for (u64 i = 0; i < count; ++i) {
            pool->TickFrame();
        }
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<StagingBufferPool> pool;
};

TEST(StagingPoolSizes, DedicatedRounding) {
    const std::pair<u64, u64> cases[] = {
        {1, 64 * KiB},          {64 * KiB, 64 * KiB},   {100 * KiB, 128 * KiB},
        {511 * KiB, 512 * KiB}, {700 * KiB, 768 * KiB}, {16 * MiB + 1, 20 * MiB},
        {17 * MiB, 20 * MiB},   {33 * MiB, 40 * MiB},   {64 * MiB, 64 * MiB},
    };
    for (const auto& [size, rounded] : cases) {
        EXPECT_EQ(StagingBufferPool::RoundLargeSize(size), rounded) << size;
    }
}

TEST_F(StagingPoolTest, SixteenMebibytesComeFromTheRingOneByteMoreIsDedicated) {
    const StagingBufferRef ring = pool->Request(16 * MiB, MemoryType::HostUncached);
    EXPECT_EQ(pool->RingBlockCount(MemoryType::HostUncached), 1u);
    EXPECT_EQ(ring.offset, 0u);
    EXPECT_EQ(ring.buffer->SizeBytes(), 16 * MiB);
    EXPECT_NE(ring.mapped_data, nullptr);

    const StagingBufferRef large = pool->Request(16 * MiB + 1, MemoryType::HostUncached);
    EXPECT_EQ(large.buffer->SizeBytes(), 20 * MiB);
    EXPECT_EQ(large.size, 16 * MiB + 1);
    EXPECT_EQ(pool->LargeBufferCount(MemoryType::HostUncached), 1u);

    const StagingBufferRef deferred = pool->Request(1, MemoryType::HostCached, 16, true);
    EXPECT_EQ(deferred.buffer->SizeBytes(), 64 * KiB);
    EXPECT_NE(deferred.mapped_data, nullptr);
    pool->FreeDeferred(deferred);

    const StagingBufferRef scratch = pool->Request(4 * KiB, MemoryType::DeviceLocal, 256);
    EXPECT_EQ(scratch.offset % 256, 0u);
}

TEST_F(StagingPoolTest, BestFitWithinTwiceTheRequest) {
    VideoCore::Buffer* const forty = pool->Request(40 * MiB, MemoryType::HostCached).buffer;
    VideoCore::Buffer* const forty_eight = pool->Request(41 * MiB, MemoryType::HostCached).buffer;
    ASSERT_EQ(forty_eight->SizeBytes(), 48 * MiB);
    // Busy: a 20 MiB request gets its own buffer while the GPU has not passed.
    VideoCore::Buffer* const twenty = pool->Request(20 * MiB, MemoryType::HostCached).buffer;
    EXPECT_NE(twenty, forty);
    EXPECT_EQ(twenty->SizeBytes(), 20 * MiB);
    DrainGpu();
    // Idle: the smallest fit wins; 48 MiB is above twice 20 MiB either way.
    EXPECT_EQ(pool->Request(20 * MiB, MemoryType::HostCached).buffer, twenty);
    EXPECT_EQ(pool->Request(20 * MiB, MemoryType::HostCached).buffer, forty);
    EXPECT_EQ(pool->LargeBufferCount(MemoryType::HostCached), 3u);
    VideoCore::Buffer* const another = pool->Request(20 * MiB, MemoryType::HostCached).buffer;
    EXPECT_NE(another, forty_eight);
    EXPECT_EQ(pool->LargeBufferCount(MemoryType::HostCached), 4u);

    // A 1-byte deferred request: the 64 KiB rounding is the upper bound.
    const StagingBufferRef small = pool->Request(1, MemoryType::HostCached, 0, true);
    pool->FreeDeferred(small);
    DrainGpu();
    EXPECT_EQ(pool->Request(1, MemoryType::HostCached, 0, true).buffer, small.buffer);
    // Held now: never handed out twice, even to an in-flight request.
    EXPECT_NE(pool->Request(1, MemoryType::HostCached, 0, true, true).buffer, small.buffer);
}

TEST_F(StagingPoolTest, BusyBlocksGrowTheRingUnlessInFlightIsAllowed) {
    const StagingBufferRef first = pool->Request(16 * MiB, MemoryType::DeviceLocal);
    const StagingBufferRef second = pool->Request(1 * MiB, MemoryType::DeviceLocal);
    EXPECT_EQ(pool->RingBlockCount(MemoryType::DeviceLocal), 2u);
    EXPECT_NE(second.buffer, first.buffer);
    EXPECT_EQ(second.offset, 0u);
    EXPECT_EQ(pool->RingHint(MemoryType::DeviceLocal), 1u);
    // Consecutive requests fill the block that served last.
    EXPECT_EQ(pool->Request(1 * MiB, MemoryType::DeviceLocal).offset, 1 * MiB);

    const StagingBufferRef in_flight =
        pool->Request(16 * MiB, MemoryType::DeviceLocal, 0, false, true);
    EXPECT_EQ(in_flight.buffer, first.buffer);
    EXPECT_EQ(in_flight.offset, 0u);
    EXPECT_EQ(pool->RingBlockCount(MemoryType::DeviceLocal), 2u);
    EXPECT_EQ(pool->RingHint(MemoryType::DeviceLocal), 1u);

    // Once the GPU passed, the wrapped block serves again without growing.
    DrainGpu();
    EXPECT_EQ(pool->Request(16 * MiB, MemoryType::DeviceLocal).offset, 0u);
    EXPECT_EQ(pool->RingBlockCount(MemoryType::DeviceLocal), 2u);
}

// Light traffic (a frame's few kibibytes) reuses the start of the ring once
// the GPU is done with it, rather than walking fresh memory across the block.
TEST_F(StagingPoolTest, AnIdleRingPastItsFirstMebibyteStartsOver) {
    struct Step {
        u64 size;
        bool drain_before;
        u64 offset;
    };
    const Step steps[] = {
        {600 * KiB, false, 0},
        {600 * KiB, true, 600 * KiB},    // idle, but not yet past the first mebibyte
        {4 * KiB, false, 1200 * KiB},    // past it, but the GPU still has the last request
        {4 * KiB, true, 0},              // past it and idle: the next lap
        {4 * KiB, true, 4 * KiB},
    };
    for (const Step& step : steps) {
        if (step.drain_before) {
            DrainGpu();
        }
        EXPECT_EQ(pool->Request(step.size, MemoryType::HostUncached).offset, step.offset)
            << step.size << (step.drain_before ? " after a drain" : "");
    }
    EXPECT_EQ(pool->RingBlockCount(MemoryType::HostUncached), 1u);
}

TEST_F(StagingPoolTest, TrimmingKeepsBlockZeroAndTheHintInside) {
    for (int i = 0; i < 3; ++i) {
        pool->Request(16 * MiB, MemoryType::HostUncached);
    }
    ASSERT_EQ(pool->RingBlockCount(MemoryType::HostUncached), 3u);
    ASSERT_EQ(pool->RingHint(MemoryType::HostUncached), 2u);
    const StagingBufferRef held = pool->Request(1 * MiB, MemoryType::HostCached, 0, true);
    pool->Request(2 * MiB, MemoryType::HostCached, 0, true);
    pool->FreeDeferred(pool->Request(3 * MiB, MemoryType::HostCached, 0, true));
    ASSERT_EQ(pool->LargeBufferCount(MemoryType::HostCached), 3u);

    // Idle long enough but the GPU has not passed: nothing goes.
    Frames(StagingBufferPool::kRingTrimFrames);
    EXPECT_EQ(pool->RingBlockCount(MemoryType::HostUncached), 3u);
    EXPECT_EQ(pool->LargeBufferCount(MemoryType::HostCached), 3u);

    DrainGpu();
    pool->TickFrame();
    EXPECT_EQ(pool->RingBlockCount(MemoryType::HostUncached), 1u);
    EXPECT_EQ(pool->RingHint(MemoryType::HostUncached), 0u);
    // The released one goes; the two held ones survive any number of frames.
    EXPECT_EQ(pool->LargeBufferCount(MemoryType::HostCached), 2u);
    Frames(5000);
    EXPECT_EQ(pool->LargeBufferCount(MemoryType::HostCached), 2u);
    pool->FreeDeferred(held);
    DrainGpu();
    Frames(StagingBufferPool::kLargeTrimFrames - 1);
    EXPECT_EQ(pool->LargeBufferCount(MemoryType::HostCached), 2u);
    pool->TickFrame();
    EXPECT_EQ(pool->LargeBufferCount(MemoryType::HostCached), 1u);
    EXPECT_EQ(pool->FrameCounter(), 1800u + 1 + 5000 + 1200);
}

TEST_F(StagingPoolTest, RecentlyUsedBlocksAreKept) {
    pool->Request(16 * MiB, MemoryType::HostUncached);
    pool->Request(16 * MiB, MemoryType::HostUncached);
    DrainGpu();
    Frames(StagingBufferPool::kRingTrimFrames - 1);
    // Block 1 served 1799 frames ago: one more frame would drop it, a use keeps it.
    pool->Request(1 * MiB, MemoryType::HostUncached);
    DrainGpu();
    Frames(StagingBufferPool::kRingTrimFrames - 1);
    EXPECT_EQ(pool->RingBlockCount(MemoryType::HostUncached), 2u);
    pool->TickFrame();
    EXPECT_EQ(pool->RingBlockCount(MemoryType::HostUncached), 1u);
}

using StagingPoolDeathTest = StagingPoolTest;

TEST_F(StagingPoolDeathTest, ReleasingWhatIsNotHeldStops) {
    const StagingBufferRef deferred = pool->Request(1 * MiB, MemoryType::HostCached, 0, true);
    pool->FreeDeferred(deferred);
    EXPECT_DEATH(pool->FreeDeferred(deferred), "FreeDeferred on an allocation that is not held");
    const StagingBufferRef ring = pool->Request(1 * MiB, MemoryType::HostCached);
    EXPECT_DEATH(pool->FreeDeferred(ring), "FreeDeferred on an allocation that is not held");
}

} // namespace
