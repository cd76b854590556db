// The copy lane's producer, workers and drains, run under the thread checker.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "gpu/video_core/buffer_cache/stream_copy_lane.h"

namespace {

using VideoCore::StreamCopyLane;
constexpr u64 kSlots = StreamCopyLane::kRingSlots;

// Source bytes count up from 7 and wrap at 256, while the destination starts at zero, so a copy
// that was skipped or misplaced shows up. The lane receives raw pointers into both vectors, so
// they must stay alive and unresized until the copies are drained.
struct Buffers {
    explicit Buffers(std::size_t copies, std::size_t size = 24)
        : width{size}, source(copies * size), destination(copies * size, 0) {
        std::iota(source.begin(), source.end(), u8{7});
    }
    const u8* From(std::size_t i) const { return source.data() + i * width; }
    u8* To(std::size_t i) { return destination.data() + i * width; }
    std::size_t width;
    std::vector<u8> source;
    std::vector<u8> destination;
};

TEST(StreamCopyLane, FullRingRefusesUntilCopiesComplete) {
    StreamCopyLane lane;
    lane.Prepare(false, 0, 4); // nobody copies yet
    Buffers buffers(kSlots + 1);
    for (u64 i = 0; i < kSlots; ++i) {
        ASSERT_TRUE(lane.Push(buffers.From(i), buffers.To(i), 24)) << i;
    }
    // With no worker running, exactly kSlots pushes fit. A refused push queues nothing, and the
    // caller still owns that copy.
    EXPECT_FALSE(lane.Push(buffers.From(kSlots), buffers.To(kSlots), 24));
    lane.StartWorkers(2);
    lane.DrainProducer();
    EXPECT_TRUE(lane.Push(buffers.From(kSlots), buffers.To(kSlots), 24));
    lane.DrainProducer();
    EXPECT_EQ(buffers.destination, buffers.source);
    const StreamCopyLane::Stats stats = lane.DrainStats();
    // The refused attempt counts as ring_full and not as a push, so pushes is the kSlots filled
    // plus the one accepted after the drain.
    EXPECT_EQ(stats.pushes, kSlots + 1);
    EXPECT_EQ(stats.ring_full, 1u);
    // Each accepted copy is done once, by a worker or by the producer helping while it drains. The
    // split depends on timing, but the sum does not.
    EXPECT_EQ(std::accumulate(stats.worker_copies.begin(), stats.worker_copies.end(), u64{0}) +
                  stats.producer_help,
              kSlots + 1);
    lane.Shutdown();
}

TEST(StreamCopyLane, ProducerDrainsSeeEveryByteWhileWorkersSleepAndWake) {
    const struct Case {
        u32 workers;
        u32 spin_rounds;
    } cases[] = {{1, 1}, {2, 4}, {4, 16}};
    for (const Case& c : cases) {
        StreamCopyLane lane;
        lane.Init(c.workers, true, 0, c.spin_rounds);
        constexpr std::size_t kCopies = 40000;
        Buffers buffers(kCopies, 40);
        for (std::size_t i = 0; i < kCopies; ++i) {
            if (!lane.Push(buffers.From(i), buffers.To(i), 40)) {
                // Copying here needs no drain first, since each index has its own destination
                // bytes and cannot overlap a queued copy.
                std::memcpy(buffers.To(i), buffers.From(i), 40); // refused: copy here
            }
            if (i % 997 == 0) {
                lane.DrainProducer();
                // Checks the newest copy right after the drain, as it is the one most likely to be
                // still in flight if the drain returned early.
                ASSERT_EQ(std::memcmp(buffers.To(i), buffers.From(i), 40), 0);
                // The pause falls on multiples of 2991 and gives the workers time to run dry and
                // sleep, so the next pushes have to wake them.
                if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        lane.DrainProducer();
        EXPECT_EQ(buffers.destination, buffers.source) << c.workers;
        lane.Shutdown();
    }
}

TEST(StreamCopyLane, BoundProducerRefusesOtherThreadsAndRemoteDrainsOnlyWait) {
    StreamCopyLane lane;
    lane.Init(2, true, 0, 4);
    Buffers buffers(64);
    ASSERT_TRUE(lane.Push(buffers.From(0), buffers.To(0), 24));
    lane.DrainProducer();
    bool pushed = true;
    std::thread other{[&] { pushed = lane.Push(buffers.From(1), buffers.To(1), 24); }};
    other.join();
    EXPECT_FALSE(pushed); // ring empty, but the lane belongs to this thread
    // Reading the stats also resets them. The earlier DrainProducer may have copied on this
    // thread, which would spoil the zero checked for producer_help below.
    lane.DrainStats();
    for (std::size_t i = 1; i < 64; ++i) {
        ASSERT_TRUE(lane.Push(buffers.From(i), buffers.To(i), 24));
    }
    std::vector<u8> seen;
    // The remote thread takes its snapshot straight after DrainRemote, so equality shows that the
    // drain waited for all 64 copies. It does not copy any itself: the workers do, and
    // producer_help stays zero.
    std::thread remote{[&] {
        lane.DrainRemote();
        seen = buffers.destination;
    }};
    remote.join();
    EXPECT_EQ(seen, buffers.source);
    EXPECT_EQ(lane.DrainStats().producer_help, 0u);
    lane.Shutdown();
}

// All 3000 copies are queued before a worker exists. Shutdown must let the workers empty the ring
// before they stop, or the tail of the destination would stay zero.
TEST(StreamCopyLane, ShutdownFinishesQueuedCopies) {
    StreamCopyLane lane;
    lane.Prepare(false, 0, 4);
    Buffers buffers(3000);
    for (std::size_t i = 0; i < 3000; ++i) {
        ASSERT_TRUE(lane.Push(buffers.From(i), buffers.To(i), 24));
    }
    lane.StartWorkers(3);
    lane.Shutdown();
    EXPECT_EQ(buffers.destination, buffers.source);
    EXPECT_EQ(lane.ActiveWorkers(), 0u);
    lane.DrainProducer(); // stopped: returns at once
    lane.DrainRemote();
}

// A request for 9 workers is cut to 4. With none started, MinBytes reports 0 instead of the 192
// asked for, and draining and shutting down must still return.
TEST(StreamCopyLane, WorkerCountsAreBounded) {
    const struct Case {
        u32 requested;
        u32 started;
    } cases[] = {{0, 0}, {1, 1}, {9, 4}};
    for (const Case& c : cases) {
        StreamCopyLane lane;
        lane.Init(c.requested, false, 192, 4);
        EXPECT_EQ(lane.ActiveWorkers(), c.started) << c.requested;
        EXPECT_EQ(lane.MinBytes(), c.started != 0 ? 192u : 0u);
        lane.DrainProducer();
        lane.Shutdown();
    }
}

} // namespace
