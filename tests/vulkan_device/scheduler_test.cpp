// The scheduler on the test device: ticks and submissions, waits from
// several threads, deferred and priority operations, the command pool's
// recycling and timestamp profiling.
#include <atomic>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_resource_pool.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using Vulkan::Scheduler;
using Reason = Scheduler::FlushReason;
using namespace std::chrono_literals;

/// Polls `done` until it holds or a generous deadline passed; whether it held.
template <typename Done>
bool WaitUntil(Done done) {
    // With 5000 rounds of 2 ms the deadline is at least ten seconds, and a condition that holds
    // early ends the wait at once. `done` runs on the calling thread, so a condition on data
    // shared with another thread has to take its own lock, as the callers below do.
    for (int i = 0; i < 5000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// Each test gets a new scheduler, so its first session is always tick 1. The tests count on this,
// as in CurrentTick() == 1 or the "tick 1" in the expected log lines.
class SchedulerTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        scheduler = std::make_unique<Scheduler>(Vk());
    }
    void TearDown() override {
        if (scheduler) {
            // Finish waits for the GPU, so a test that held it with HoldGpu must have released the
            // gate by now, or this call would not return.
            EXPECT_TRUE(scheduler->Finish());
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }

    /// Blocks the GPU until the host signals the returned semaphore with 1.
    vk::Semaphore HoldGpu(Vulkan::SubmitInfo& info) {
        const vk::SemaphoreTypeCreateInfo type{.semaphoreType = vk::SemaphoreType::eTimeline};
        const vk::SemaphoreCreateInfo create{.pNext = &type};
        vk::Semaphore gate;
        EXPECT_EQ(Vk().GetDevice().createSemaphore(&create, nullptr, &gate, Vulkan::Dispatcher()),
                  vk::Result::eSuccess);
        // A timeline semaphore starts at 0, so a wait for 1 stays open until Release. Nothing is
        // held yet at this point: the wait takes effect when the caller flushes this very `info`,
        // and a flush without it passes the gate by.
        info.AddWait(gate, 1);
        gates.push_back(gate);
        return gate;
    }
    void Release(vk::Semaphore gate) {
        const vk::SemaphoreSignalInfo signal{.semaphore = gate, .value = 1};
        EXPECT_EQ(Vk().GetDevice().signalSemaphore(&signal, Vulkan::Dispatcher()),
                  vk::Result::eSuccess);
    }
    void DestroyGates() {
        // A semaphore may be destroyed only after the submissions using it have completed, so
        // callers wait for the held tick first. TearDown does not call this; each test that holds
        // the GPU does so itself. Clearing the list keeps a second call from destroying a handle
        // again.
        for (vk::Semaphore gate : gates) {
            Vk().GetDevice().destroySemaphore(gate, nullptr, Vulkan::Dispatcher());
        }
        gates.clear();
    }

    std::unique_ptr<Scheduler> scheduler;
    std::vector<vk::Semaphore> gates;
};

TEST_F(SchedulerTest, TenFlushesAdvanceTheTimelineByTen) {
    EXPECT_EQ(scheduler->CurrentTick(), 1u);
    EXPECT_EQ(scheduler->KnownGpuTick(), 0u);
    const u64 epoch = scheduler->GetDynamicState().epoch;
    for (int i = 0; i < 10; ++i) {
        scheduler->Flush(Reason::IntervalDrawCount);
    }
    // The current tick is that of the session still being recorded. Ten flushes close ticks 1 to
    // 10 and leave 11 open, so the wait for 10 below is for work already submitted and the count
    // of submissions stays at ten. Each flush also raises the epoch and marks all dynamic state as
    // pending for the new command buffer.
    EXPECT_EQ(scheduler->CurrentTick(), 11u);
    EXPECT_EQ(scheduler->GetDynamicState().epoch, epoch + 10);
    EXPECT_EQ(scheduler->GetDynamicState().dirty, Vulkan::DynamicState::kAllFlags);
    EXPECT_TRUE(scheduler->Wait(10));
    EXPECT_GE(scheduler->KnownGpuTick(), 10u);

    const auto stats = scheduler->DrainPerfStats();
    EXPECT_EQ(stats.submissions, 10u);
    EXPECT_EQ(stats.by_reason[static_cast<int>(Reason::IntervalDrawCount)], 10u);
    EXPECT_EQ(stats.by_reason[static_cast<int>(Reason::SubmitDone)], 0u);
    // Reading the statistics also resets them, so the second read starts from zero. A test that
    // needs several counters has to keep the first result, as done above.
    EXPECT_EQ(scheduler->DrainPerfStats().submissions, 0u);
}

TEST_F(SchedulerTest, FinishAndWaitsSubmitOnlyWhenNeeded) {
    EXPECT_TRUE(scheduler->Finish());
    EXPECT_EQ(scheduler->KnownGpuTick(), 1u);
    EXPECT_EQ(scheduler->GetWaitStat(Scheduler::WaitSite::Finish).count, 1u);

    // A tick already known complete: no submission, no accounting.
    EXPECT_EQ(scheduler->WaitTagged(1, Scheduler::WaitSite::StreamRing), 0u);
    EXPECT_EQ(scheduler->GetWaitStat(Scheduler::WaitSite::StreamRing).count, 0u);
    EXPECT_EQ(scheduler->CurrentTick(), 2u);

    // The tick being recorded: submitted once with WaitTick, then waited for.
    EXPECT_TRUE(scheduler->WaitTagged(2, Scheduler::WaitSite::FaultBuffer).has_value());
    EXPECT_EQ(scheduler->CurrentTick(), 3u);
    EXPECT_GE(scheduler->KnownGpuTick(), 2u);
    EXPECT_EQ(scheduler->GetWaitStat(Scheduler::WaitSite::FaultBuffer).count, 1u);
    const auto stats = scheduler->DrainPerfStats();
    EXPECT_EQ(stats.by_reason[static_cast<int>(Reason::Finish)], 1u);
    EXPECT_EQ(stats.by_reason[static_cast<int>(Reason::WaitTick)], 1u);
}

TEST_F(SchedulerTest, CallerSignalsAndFenceRideOnTheSubmission) {
    const vk::SemaphoreTypeCreateInfo type{.semaphoreType = vk::SemaphoreType::eTimeline};
    const vk::SemaphoreCreateInfo create{.pNext = &type};
    const vk::Device device = Vk().GetDevice();
    auto& dld = Vulkan::Dispatcher();
    std::array<vk::Semaphore, 3> extra{};
    for (auto& s : extra) {
        ASSERT_EQ(device.createSemaphore(&create, nullptr, &s, dld), vk::Result::eSuccess);
    }
    vk::Fence fence;
    const vk::FenceCreateInfo fence_info{};
    ASSERT_EQ(device.createFence(&fence_info, nullptr, &fence, dld), vk::Result::eSuccess);

    Vulkan::SubmitInfo info{};
    for (u32 i = 0; i < 3; ++i) {
        info.AddSignal(extra[i], 10 + i);
    }
    info.fence = fence;
    const u64 tick = scheduler->CurrentTick();
    scheduler->Flush(info, Reason::Readback);
    // Flush works on the caller's own structure. The scheduler adds its timeline behind the three
    // signals given, in slot 3 and with the tick of this session, so a caller should not use the
    // same structure again as though it were empty.
    ASSERT_EQ(info.num_signal_semas, 4u);
    EXPECT_EQ(info.signal_semas[3], scheduler->MasterSemaphore()->Handle());
    EXPECT_EQ(info.signal_ticks[3], tick);

    EXPECT_EQ(device.waitForFences(1, &fence, vk::True, UINT64_MAX, dld), vk::Result::eSuccess);
    for (u32 i = 0; i < 3; ++i) {
        // The driver may signal the fence a moment before the semaphores.
        const u64 wanted = 10 + i;
        // The three values are 10, 11 and 12, one per semaphore, so a mix-up of the slots would be
        // noticed. The limit is five seconds in nanoseconds. The fence and the semaphores are
        // destroyed only after these waits, when the submission no longer uses them.
        const vk::SemaphoreWaitInfo wait{
            .semaphoreCount = 1, .pSemaphores = &extra[i], .pValues = &wanted};
        EXPECT_EQ(device.waitSemaphores(&wait, 5'000'000'000, dld), vk::Result::eSuccess);
        u64 value = 0;
        ASSERT_EQ(device.getSemaphoreCounterValue(extra[i], &value, dld), vk::Result::eSuccess);
        EXPECT_EQ(value, wanted);
    }
    device.destroyFence(fence, nullptr, dld);
    for (auto s : extra) {
        device.destroySemaphore(s, nullptr, dld);
    }
}

TEST_F(SchedulerTest, DeferredOperationWaitsForItsTick) {
    Vulkan::SubmitInfo info{};
    const vk::Semaphore gate = HoldGpu(info);
    std::vector<int> ran;
    scheduler->DeferOperation([&] { ran.push_back(1); });
    const u64 tick = scheduler->CurrentTick();
    scheduler->Flush(info, Reason::SubmitDone);
    // The first operation was queued in the session just flushed and the second belongs to the
    // session after it. Completing `tick` therefore lets the first one run alone; the second needs
    // the Finish further down, which submits its session.
    scheduler->DeferOperation([&] { ran.push_back(2); });

    // The GPU is held before tick: no drain may run either operation.
    scheduler->DrainPendingOperations();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(scheduler->PendingOperationCount(), 2u);

    Release(gate);
    EXPECT_TRUE(scheduler->Wait(tick));
    scheduler->DrainPendingOperations();
    EXPECT_EQ(ran, std::vector<int>{1});

    EXPECT_TRUE(scheduler->Finish());
    scheduler->DrainPendingOperations();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(scheduler->PendingOperationCount(), 0u);
    DestroyGates();
}

TEST_F(SchedulerTest, PopRunsTheQueueOnEverySixtyFourthCall) {
    int runs = 0;
    // Nothing queued: the counter does not move.
    for (int i = 0; i < 100; ++i) {
        scheduler->PopPendingOperations();
    }
    scheduler->DeferOperation([&] {
        ++runs;
        // An operation may defer another; it waits for a later tick.
        scheduler->DeferOperation([&] { runs += 10; });
    });
    // The submission finds an operation queued and advances the same counter.
    EXPECT_TRUE(scheduler->Finish());
    // The count to 64 already stands at 1 from the submission inside Finish. These 62 calls bring
    // it to 63, where nothing may run yet, and the single call after the loop is the sixty-fourth.
    // Its tick is complete by then, so the counter is all that holds the operation back.
    for (int i = 0; i < 62; ++i) {
        scheduler->PopPendingOperations();
    }
    EXPECT_EQ(runs, 0);
    scheduler->PopPendingOperations();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(scheduler->PendingOperationCount(), 1u);
    EXPECT_TRUE(scheduler->Finish());
    scheduler->DrainPendingOperations();
    // The outer operation added 1 and the one it queued adds 10. Queuing from inside an operation
    // must not run it in the same pass, which is why the count was still 1, with one operation
    // pending, before the second Finish.
    EXPECT_EQ(runs, 11);
}

TEST_F(SchedulerTest, WaitsFromTwoThreads) {
    Vulkan::SubmitInfo info{};
    const vk::Semaphore gate = HoldGpu(info);
    const u64 tick = scheduler->CurrentTick();
    scheduler->Flush(info, Reason::SubmitDone);
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    // The tick was flushed before the threads start, so neither of them has to submit and
    // recording stays with the test's thread. Both are expected to be counted as waits, which
    // takes a GPU that is still held when they arrive.
    auto waiter = [&] {
        started.fetch_add(1);
        EXPECT_TRUE(scheduler->WaitTagged(tick, Scheduler::WaitSite::StreamRing).has_value());
        EXPECT_GE(scheduler->KnownGpuTick(), tick);
        done.fetch_add(1);
    };
    std::thread a{waiter};
    std::thread b{waiter};
    // Both threads must be inside the wait before the GPU moves on, or a late
    // one finds the tick reached and is not counted (seen on a loaded machine).
    while (started.load() < 2) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(done.load(), 0);
    Release(gate);
    a.join();
    b.join();
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(scheduler->GetWaitStat(Scheduler::WaitSite::StreamRing).count, 2u);
    DestroyGates();
}

TEST_F(SchedulerTest, PriorityWorkerRunsInOrderOnceTicksComplete) {
    Vulkan::SubmitInfo info{};
    const vk::Semaphore gate = HoldGpu(info);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<std::thread::id> worker_id{};
    const auto record = [&](int n) {
        return [&, n] {
            std::scoped_lock lock{mutex};
            order.push_back(n);
            worker_id = std::this_thread::get_id();
        };
    };
    const u64 held_tick = scheduler->CurrentTick();
    scheduler->DeferPriorityOperationAt(held_tick, record(1));
    scheduler->DeferPriorityOperationAt(held_tick, record(2));
    scheduler->Flush(info, Reason::SubmitDone);
    const u64 next_tick = scheduler->CurrentTick();
    // The second flush carries no gate of its own. Its operation must still come third, after the
    // two of the held tick, and the pause below gives the worker time to run something too early
    // if it were going to.
    scheduler->DeferPriorityOperationAt(next_tick, record(3));
    scheduler->Flush(Reason::SubmitDone);

    std::this_thread::sleep_for(20ms);
    {
        std::scoped_lock lock{mutex};
        EXPECT_TRUE(order.empty());
    }
    Release(gate);
    // The lock is taken anew for each look and released during the sleep in between. Holding it
    // across the wait would block the worker inside `record`, and the third entry would never
    // arrive.
    WaitUntil([&] {
        std::scoped_lock lock{mutex};
        return order.size() == 3;
    });
    std::scoped_lock lock{mutex};
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(worker_id.load(), std::this_thread::get_id());
    DestroyGates();
}

// Held operations wake nobody: the recording thread runs those the GPU
// passed itself, in order, where it waits anyway; what it leaves goes to the
// worker only when released (the command processor's idle point, or Finish),
// and then with one wake for the lot.
TEST_F(SchedulerTest, HeldPriorityOperationsRunWhereTheRecordingThreadWaits) {
    Vulkan::SubmitInfo info{};
    const vk::Semaphore gate = HoldGpu(info);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    const auto record = [&](int n) {
        return [&, n] {
            std::scoped_lock lock{mutex};
            order.push_back(n);
            threads.push_back(std::this_thread::get_id());
        };
    };
    const u64 first = scheduler->CurrentTick();
    scheduler->HoldPriorityOperationAt(first, record(1));
    scheduler->HoldPriorityOperationAt(first, record(2));
    scheduler->Flush(info, Reason::SubmitDone);
    const u64 second = scheduler->CurrentTick();
    scheduler->HoldPriorityOperationAt(second, record(3));

    scheduler->RunDuePriorityOperations(); // the GPU is held: nothing is due
    Release(gate);
    // The semaphore is waited on directly here, so the call that follows is the one under test: it
    // has to run the two operations that are now due on this thread.
    ASSERT_TRUE(scheduler->MasterSemaphore()->Wait(first));
    scheduler->RunDuePriorityOperations(); // 1 and 2, not 3 (never submitted)
    {
        std::scoped_lock lock{mutex};
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
        EXPECT_THAT(threads, ::testing::Each(std::this_thread::get_id()));
    }
    EXPECT_EQ(scheduler->PriorityWorkerWakes(), 0u) << "held operations woke the worker";

    // Released: the worker takes 3 once its tick is submitted and passed.
    scheduler->ReleaseHeldPriorityOperations();
    scheduler->Flush(Reason::SubmitDone);
    WaitUntil([&] {
        std::scoped_lock lock{mutex};
        return order.size() == 3;
    });
    {
        std::scoped_lock lock{mutex};
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
        ASSERT_EQ(threads.size(), 3u);
        EXPECT_NE(threads[2], std::this_thread::get_id());
    }
    EXPECT_EQ(scheduler->PriorityWorkerWakes(), 1u);

    // Finish releases what is held.
    std::atomic<bool> ran{false};
    scheduler->HoldPriorityOperationAt(scheduler->CurrentTick(), [&] { ran = true; });
    ASSERT_TRUE(scheduler->Finish());
    WaitUntil([&] { return ran.load(); });
    EXPECT_TRUE(ran);
    DestroyGates();
}

TEST_F(SchedulerTest, DestroyingWithWorkOutstandingDropsIt) {
    std::atomic<int> ran{0};
    // One operation waits for work, one for a tick nothing will submit.
    scheduler->DeferPriorityOperationAt(scheduler->CurrentTick() + 5, [&] { ran.fetch_add(1); });
    scheduler->DeferOperation([&] { ran.fetch_add(1); });
    // The pause gives the worker time to begin waiting for a tick that never comes. Destruction
    // must then end that wait and drop both operations; running them would claim that GPU work had
    // completed when it had not.
    std::this_thread::sleep_for(10ms);
    // TearDown finds no scheduler after this and leaves out its Finish, which would have submitted
    // the open session and made the deferred operation due.
    scheduler.reset();
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(SchedulerTest, CommandBuffersAreRecycledByTick) {
    // The pool gets a semaphore of its own that no submission signals, so the test decides by hand
    // when tick 1 is reached. It is declared before the pool, which holds a pointer to it, and so
    // outlives it.
    Vulkan::Semaphore semaphore{Vk()};
    Vulkan::CommandPool pool{Vk(), &semaphore};
    EXPECT_EQ(pool.Size(), 0u);
    const vk::CommandBuffer first = pool.Commit();
    EXPECT_EQ(pool.Size(), 4u);
    EXPECT_EQ(pool.HintIterator(), 1u);
    EXPECT_EQ(pool.SlotTick(0), 1u);
    // Slots 1..3 are free (tick 0); the next three commits take them in order.
    for (int i = 0; i < 3; ++i) {
        pool.Commit();
    }
    // The hint is the slot where the next search begins. The first commit grew the pool to four
    // slots, took slot 0 and left the hint at 1; three more commits take slots 1 to 3, and the
    // hint wraps from 4 back to 0.
    EXPECT_EQ(pool.HintIterator(), 0u);
    // All four carry tick 1, which the GPU has not reached: the pool grows.
    const vk::CommandBuffer fifth = pool.Commit();
    EXPECT_EQ(pool.Size(), 8u);
    EXPECT_EQ(pool.HintIterator(), 5u);
    EXPECT_NE(fifth, first);

    // Once the GPU passed tick 1, the scan from the hint finds slot 5.
    semaphore.SignalFromHost(1);
    EXPECT_EQ(semaphore.KnownGpuTick(), 1u);
    pool.Commit();
    EXPECT_EQ(pool.HintIterator(), 6u);
}

TEST_F(SchedulerTest, SessionTimestampsMeasureGpuTime) {
    scheduler->EnableTimestamps();
    ASSERT_TRUE(scheduler->TimestampsEnabled());
    for (int i = 0; i < 3; ++i) {
        scheduler->Flush(Reason::SubmitDone);
    }
    EXPECT_TRUE(scheduler->Finish());
    const auto stats = scheduler->DrainPerfStats();
    // Three flushes and the one inside Finish make four sessions. The session that was already
    // open when timestamps were enabled is among them, since all four give a sample.
    EXPECT_EQ(stats.samples, 4u);
    EXPECT_EQ(stats.timestamp_drops, 0u);
    // Each empty session took some time, far below a second.
    EXPECT_LT(stats.gpu_ns, 1'000'000'000u);
}

TEST_F(SchedulerTest, ProfiledFrameIsCollectedOnceComplete) {
    scheduler->EnableTimestamps();
    ASSERT_TRUE(scheduler->ZoneProfilingEnabled());
    Vulkan::GpuProfSummary summary{};
    EXPECT_FALSE(scheduler->TryCollectGpuProfile(summary));

    scheduler->ProfStartFrame();
    const u32 zone = scheduler->ProfOpenZone(Vulkan::GpuProfKind::Comp, 0x55, 64);
    ASSERT_NE(zone, Vulkan::kProfNone);
    scheduler->ProfCloseZone(zone);
    // This zone is left open on purpose. It has a begin and no end, so the summary must leave it
    // out and not work out a time from a missing value; the transfer count of 0 below checks that.
    const u32 open = scheduler->ProfOpenZone(Vulkan::GpuProfKind::Xfer, 256, 0);
    EXPECT_NE(open, Vulkan::kProfNone);
    // The frame is tied to the tick whose completion makes its queries readable. That tick is
    // still open here, so the first attempt to collect must fail without losing the frame, and the
    // one after Finish gets it.
    scheduler->ProfEndFrame(scheduler->CurrentTick());
    // Not submitted yet: nothing to collect, the frame stays pending.
    EXPECT_FALSE(scheduler->TryCollectGpuProfile(summary));
    EXPECT_TRUE(scheduler->Finish());
    ASSERT_TRUE(scheduler->TryCollectGpuProfile(summary));
    EXPECT_TRUE(summary.valid);
    EXPECT_EQ(summary.comp_count, 1u);
    EXPECT_EQ(summary.top_compute[0].key, 0x55u);
    EXPECT_EQ(summary.xfer_count, 0u); // never closed
    EXPECT_GE(summary.frame_ms, summary.comp_ms);
    // Collected once; a new frame may start.
    EXPECT_FALSE(scheduler->TryCollectGpuProfile(summary));
}

TEST_F(SchedulerTest, ZoneQueriesRunOutAfter2047Zones) {
    scheduler->EnableTimestamps();
    ASSERT_TRUE(scheduler->ZoneProfilingEnabled());
    scheduler->ProfStartFrame();
    // Queries 1 to 4094 hold the zones' begins and ends.
    for (int i = 0; i < 2047; ++i) {
        const u32 zone = scheduler->ProfOpenZone(Vulkan::GpuProfKind::Bar, 0, 0);
        ASSERT_NE(zone, Vulkan::kProfNone) << i;
        scheduler->ProfCloseZone(zone);
    }
    // Two queries per zone make 2 * 2047 = 4094, all of them used by now. The next zone is refused
    // with kProfNone instead of overwriting an earlier one, and the summary reports it as the one
    // drop next to 2047 counted zones.
    EXPECT_EQ(scheduler->ProfOpenZone(Vulkan::GpuProfKind::Bar, 0, 0), Vulkan::kProfNone);
    scheduler->ProfEndFrame(scheduler->CurrentTick());
    EXPECT_TRUE(scheduler->Finish());
    Vulkan::GpuProfSummary summary{};
    ASSERT_TRUE(scheduler->TryCollectGpuProfile(summary));
    EXPECT_EQ(summary.bar_count, 2047u);
    EXPECT_EQ(summary.drops, 1u);
}

TEST_F(SchedulerTest, KnownTickOnlyMovesForward) {
    Vulkan::Semaphore semaphore{Vk()};
    EXPECT_EQ(semaphore.KnownGpuTick(), 0u);
    EXPECT_EQ(semaphore.CurrentTick(), 1u);
    EXPECT_TRUE(semaphore.Wait(0));

    // Host signals race with refreshes from two threads.
    std::atomic<bool> stop{false};
    std::atomic<bool> went_back{false};
    auto refresher = [&] {
        u64 last = 0;
        while (!stop.load()) {
            // Both threads refresh the same cached tick while the main thread signals. One may
            // read an older counter value and store it after the other stored a newer one; the
            // cache must not let that through, so each thread compares every reading with its own
            // last one.
            semaphore.Refresh();
            const u64 now = semaphore.KnownGpuTick();
            if (now < last) {
                went_back = true;
            }
            last = now;
        }
    };
    std::thread a{refresher};
    std::thread b{refresher};
    for (u64 value = 1; value <= 200; ++value) {
        semaphore.SignalFromHost(value);
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_FALSE(went_back.load());
    // The last refresh in the threads may have come before the final signal, so one more is made
    // before the exact value is compared.
    semaphore.Refresh();
    EXPECT_EQ(semaphore.KnownGpuTick(), 200u);
    // Signalling a tick already passed changes nothing.
    semaphore.SignalFromHost(5);
    EXPECT_EQ(semaphore.KnownGpuTick(), 200u);
    // Nothing signals tick 201, so the wait has to give up by itself, and it must report that as a
    // timeout, which is a state of its own and not a plain failure.
    EXPECT_EQ(semaphore.WaitFor(201, 1'000'000), Vulkan::Semaphore::WaitStatus::TimedOut);
}

// --- hooks -------------------------------------------------------------------------------

/// A timeline semaphore owned by the test.
class Timeline {
public:
    explicit Timeline(const Vulkan::Instance& instance) : device{instance.GetDevice()} {
        const vk::SemaphoreTypeCreateInfo type{.semaphoreType = vk::SemaphoreType::eTimeline};
        const vk::SemaphoreCreateInfo create{.pNext = &type};
        EXPECT_EQ(device.createSemaphore(&create, nullptr, &handle, Vulkan::Dispatcher()),
                  vk::Result::eSuccess);
    }
    // The destructor does not wait for the GPU. A test has to wait for the submission that uses
    // the semaphore before this object leaves its scope.
    ~Timeline() {
        device.destroySemaphore(handle, nullptr, Vulkan::Dispatcher());
    }
    // A copy would hold the same handle and destroy it a second time.
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    u64 Value() const {
        u64 value = 0;
        EXPECT_EQ(device.getSemaphoreCounterValue(handle, &value, Vulkan::Dispatcher()),
                  vk::Result::eSuccess);
        return value;
    }

    vk::Device device;
    vk::Semaphore handle;
};

TEST_F(SchedulerTest, HookFillsTheSignalsLeftByTheCaller) {
    Timeline a{Vk()}, b{Vk()}, c{Vk()}, waited{Vk()};
    // The hook runs on the caller's structure before the scheduler adds its own signal. The caller
    // has filled two signals and three waits, so the hook's pair brings them to three and four,
    // and the scheduler's timeline takes the last signal slot, index 3.
    scheduler->SetSubmitInfoHook([&](Vulkan::SubmitInfo& info) {
        info.AddSignal(c.handle, 30);
        info.AddWait(waited.handle, 0); // already reached
    });
    Vulkan::SubmitInfo info{};
    info.AddSignal(a.handle, 10);
    info.AddSignal(b.handle, 20);
    info.AddWait(waited.handle, 0);
    info.AddWait(waited.handle, 0);
    info.AddWait(waited.handle, 0);
    const u64 tick = scheduler->CurrentTick();
    scheduler->Flush(info, Reason::Readback);
    ASSERT_EQ(info.num_signal_semas, 4u);
    EXPECT_EQ(info.num_wait_semas, 4u);
    EXPECT_EQ(info.signal_semas[3], scheduler->MasterSemaphore()->Handle());
    EXPECT_EQ(info.signal_ticks[3], tick);
    EXPECT_TRUE(scheduler->Wait(tick));
    EXPECT_EQ(a.Value(), 10u);
    EXPECT_EQ(b.Value(), 20u);
    EXPECT_EQ(c.Value(), 30u);
    // The hook refers to local semaphores. TearDown submits once more through Finish, and a hook
    // still set would then use handles that are already destroyed.
    scheduler->SetSubmitInfoHook({}); // the semaphores go with this test
}

using SchedulerDeathTest = SchedulerTest;

TEST_F(SchedulerDeathTest, HookPastTheLimitsStops) {
    Timeline semaphore{Vk()};
    struct Case {
        const char* what;
        u32 caller_waits, caller_signals;
        bool hook_adds_wait;
        // The text is matched as a regular expression, which is why the parentheses are escaped.
        const char* line;
    };
    const Case cases[] = {
        {"a fourth signal", 0, 3, false,
         "Too many signal semaphores in a submission \\(at most 3 besides the scheduler's\\)"},
        {"a fifth wait", 4, 0, true, "Too many wait semaphores in a submission \\(at most 4\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The caller fills the slots up to the limit and the hook adds the one too many: a fourth
        // signal after three, or a fifth wait after four. The check therefore has to cover what
        // the hook adds and not just what the caller passed in.
        scheduler->SetSubmitInfoHook([&](Vulkan::SubmitInfo& info) {
            if (c.hook_adds_wait) {
                info.AddWait(semaphore.handle, 0);
            } else {
                info.AddSignal(semaphore.handle, 1);
            }
        });
        Vulkan::SubmitInfo info{};
        for (u32 i = 0; i < c.caller_waits; ++i) {
            info.AddWait(semaphore.handle, 0);
        }
        for (u32 i = 0; i < c.caller_signals; ++i) {
            info.AddSignal(semaphore.handle, 1);
        }
        // The flush runs in a child process, so the trap ends the child and the scheduler here
        // submits nothing. Both cases can share it for that reason, and TearDown can still finish
        // it.
        EXPECT_EXIT(scheduler->Flush(info, Reason::SubmitDone),
                    ::testing::KilledBySignal(SIGTRAP), c.line);
    }
    scheduler->SetSubmitInfoHook({});
}

struct HookCounts {
    int drains = 0;
    int invalidations = 0;
    int overlay_uploads = 0;
};

Vulkan::SubmitHooks CountingHooks(HookCounts& counts) {
    // Each hook is a plain function with a context pointer, so the lambdas capture nothing and get
    // the counters through `c`. The scheduler keeps that pointer; `counts` has to stay alive until
    // the hooks are replaced.
    return {
        .drain_stream_copies = {[](void* c) { ++static_cast<HookCounts*>(c)->drains; }, &counts},
        .run_invalidation_hooks = {[](void* c) { ++static_cast<HookCounts*>(c)->invalidations; },
                                   &counts},
        .overlay_texture_submit = {[](void* c) { ++static_cast<HookCounts*>(c)->overlay_uploads; },
                                   &counts},
    };
}

TEST_F(SchedulerTest, EachSchedulerRunsOnlyItsOwnHooks) {
    Scheduler other{Vk()};
    HookCounts mine, theirs;
    scheduler->SetSubmitHooks(CountingHooks(mine));
    other.SetSubmitHooks(CountingHooks(theirs));
    // Two flushes here against one on the other scheduler give different totals, so a hook that
    // fired for the wrong scheduler would show in the numbers.
    scheduler->Flush(Reason::SubmitDone);
    scheduler->Flush(Reason::SubmitDone);
    EXPECT_TRUE(other.Finish());
    EXPECT_EQ(mine.drains, 2);
    EXPECT_EQ(mine.invalidations, 2);
    EXPECT_EQ(mine.overlay_uploads, 2);
    EXPECT_EQ(theirs.drains, 1);
    EXPECT_EQ(theirs.invalidations, 1);
    EXPECT_EQ(theirs.overlay_uploads, 1);
    scheduler->SetSubmitHooks({});
}

TEST_F(SchedulerTest, FrameEndFlushIsLeftOutOnlyForAnUntouchedSession) {
    // Each case opens a fresh session, does one thing to it (or nothing),
    // then asks for the frame end's flush. The tick is looked at through
    // OpenTick, which does not hold it.
    struct Case {
        const char* what;
        void (*touch)(Scheduler&);
        bool submits;
    };
    const Case cases[] = {
        {"nothing", [](Scheduler&) {}, false},
        {"main command buffer", [](Scheduler& s) { (void)s.CommandBuffer(); }, true},
        {"upload command buffer", [](Scheduler& s) { (void)s.UploadCommandBuffer(); }, true},
        {"tick read", [](Scheduler& s) { (void)s.CurrentTick(); }, true},
        {"tick read through the semaphore",
         [](Scheduler& s) { (void)s.MasterSemaphore()->CurrentTick(); }, true},
        // Runs once the session's work completed, whenever it is submitted.
        {"deferred operation", [](Scheduler& s) { s.DeferOperation([] {}); }, false},
        {"submission asked about",
         [](Scheduler& s) { EXPECT_FALSE(s.IsSubmitted(s.MasterSemaphore()->OpenTick())); }, false},
        {"rendering ended without a pass", [](Scheduler& s) { s.EndRendering(); }, false},
    };
    HookCounts counts;
    scheduler->SetSubmitHooks(CountingHooks(counts));
    Vulkan::Semaphore& timeline = *scheduler->MasterSemaphore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scheduler->Flush(Reason::PresentFrame);
        // OpenTick looks without leaving a mark, while CurrentTick counts as use of the session,
        // as the "tick read" case shows: whoever has taken a tick may wait for it, so it must be
        // signalled. Reading CurrentTick here would make every case submit.
        const u64 open = timeline.OpenTick();
        const int invalidations = counts.invalidations;
        c.touch(*scheduler);
        EXPECT_EQ(scheduler->FlushUnlessUntouched(Reason::SubmitDone), c.submits);
        EXPECT_EQ(timeline.OpenTick(), c.submits ? open + 1 : open);
        // The invalidation hook runs once per call, whether or not a submission follows. A frame
        // end that is left out must not leave the hook's work undone.
        EXPECT_EQ(counts.invalidations, invalidations + 1);
        EXPECT_EQ(scheduler->DrainPerfStats().by_reason[static_cast<int>(Reason::SubmitDone)],
                  c.submits ? 1u : 0u);
    }
    // A session left open goes with the next flush, which signals its tick;
    // what was deferred in it runs once that tick completed.
    const u64 open = timeline.OpenTick();
    bool ran = false;
    scheduler->DeferOperation([&ran] { ran = true; });
    // A deferred operation does not count as touching the session, so the flush is left out and
    // the tick stays unsubmitted. The operation is not lost: it stays with the open tick and
    // becomes due when the next real flush signals it.
    EXPECT_FALSE(scheduler->FlushUnlessUntouched(Reason::SubmitDone));
    EXPECT_FALSE(scheduler->IsSubmitted(open));
    scheduler->Flush(Reason::PresentFrame);
    EXPECT_TRUE(scheduler->IsSubmitted(open));
    EXPECT_TRUE(scheduler->Wait(open));
    EXPECT_EQ(timeline.OpenTick(), open + 1);
    scheduler->DrainPendingOperations();
    EXPECT_TRUE(ran);
    scheduler->SetSubmitHooks({});
}

TEST_F(SchedulerTest, HooksAlwaysFindACommandBufferToRecordInto) {
    struct Context {
        Scheduler* scheduler;
        std::vector<vk::CommandBuffer> seen;
    } context{scheduler.get(), {}};
    // A barrier recorded from every hook; validation reports a buffer that
    // is not recording.
    const auto record = [](void* p) {
        auto& ctx = *static_cast<Context*>(p);
        // The command buffer is asked for anew in each hook, since the flush changes sessions
        // while the hooks run. A hook that kept an earlier buffer could record into one that has
        // already been ended.
        const vk::CommandBuffer cmdbuf = ctx.scheduler->CommandBuffer();
        ctx.seen.push_back(cmdbuf);
        const vk::MemoryBarrier barrier{.srcAccessMask = vk::AccessFlagBits::eTransferWrite,
                                        .dstAccessMask = vk::AccessFlagBits::eTransferRead};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                               vk::PipelineStageFlagBits::eTransfer, {}, 1, &barrier, 0, nullptr,
                               0, nullptr, Vulkan::Dispatcher());
    };
    scheduler->SetSubmitHooks({.drain_stream_copies = {record, &context},
                               .run_invalidation_hooks = {record, &context},
                               .overlay_texture_submit = {record, &context}});
    const vk::CommandBuffer submitted = scheduler->CommandBuffer();
    scheduler->Flush(Reason::SubmitDone);
    // One entry per hook, in the order they ran. The first two still record into the buffer being
    // submitted, so their barriers go along with this batch; the third runs after the change of
    // session and gets the new buffer.
    ASSERT_EQ(context.seen.size(), 3u);
    EXPECT_EQ(context.seen[0], submitted);
    EXPECT_EQ(context.seen[1], submitted);
    // After the session closed, recording goes to the next one.
    EXPECT_EQ(context.seen[2], scheduler->CommandBuffer());
    EXPECT_NE(context.seen[2], submitted);
    scheduler->SetSubmitHooks({});
}

// --- failures injected through the dispatcher -------------------------------------------

std::atomic<VkResult> g_submit_result{VK_SUCCESS};
// The value is atomic because a waiting thread can read it while the test changes it, as happens
// with the priority worker in PriorityOperationOutlivesAFailedWait.
std::atomic<VkResult> g_wait_result{VK_SUCCESS};
PFN_vkWaitSemaphores g_real_wait = nullptr;

VKAPI_ATTR VkResult VKAPI_CALL FailingSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    // Nothing reaches the queue, so no tick is ever signalled after this. It is put in place just
    // inside the child processes of FailedSubmissionStops, and hence needs no object to undo it.
    return g_submit_result.load();
}

VKAPI_ATTR VkResult VKAPI_CALL FailingWait(VkDevice device, const VkSemaphoreWaitInfo* info,
                                           uint64_t timeout) {
    // The result is read once, so the test and the returned value agree even if another thread
    // changes it in between. VK_SUCCESS means passing the wait on to the real function, not
    // reporting success without waiting.
    const VkResult result = g_wait_result.load();
    return result == VK_SUCCESS ? g_real_wait(device, info, timeout) : result;
}

/// Routes semaphore waits through FailingWait while it lives.
class WaitStub {
public:
    WaitStub() {
        // The real function is saved before it is replaced. Just one of these may live at a time:
        // a second would save FailingWait as the real function, which would then call itself.
        g_real_wait = Vulkan::Dispatcher().vkWaitSemaphores;
        Vulkan::Dispatcher().vkWaitSemaphores = FailingWait;
    }
    ~WaitStub() {
        // The result goes back to VK_SUCCESS before the pointer is restored, so a thread that
        // still comes through the stub gets the real wait and not a leftover error.
        g_wait_result = VK_SUCCESS;
        Vulkan::Dispatcher().vkWaitSemaphores = g_real_wait;
    }
    WaitStub(const WaitStub&) = delete;
    WaitStub& operator=(const WaitStub&) = delete;
};

// A failed submission is an assertion; a lost device ends the runtime
// through its stop, with the library-stop code, as a lost window does.
TEST_F(SchedulerDeathTest, FailedSubmissionStops) {
    EXPECT_EXIT(
        {
            g_submit_result = VK_ERROR_OUT_OF_HOST_MEMORY;
            Vulkan::Dispatcher().vkQueueSubmit = FailingSubmit;
            scheduler->Flush(Reason::SubmitDone);
        },
        ::testing::KilledBySignal(SIGTRAP),
        "Queue submission of tick 1 failed: ErrorOutOfHostMemory");
    // A lost device is not treated as an assertion: the child leaves with exit code 21 and not by
    // a signal. The dispatcher was changed in the first child alone, so this one replaces the
    // function again.
    EXPECT_EXIT(
        {
            g_submit_result = VK_ERROR_DEVICE_LOST;
            Vulkan::Dispatcher().vkQueueSubmit = FailingSubmit;
            scheduler->Flush(Reason::SubmitDone);
        },
        ::testing::ExitedWithCode(21), "STOP: the Vulkan device was lost \\(submitting a batch\\)");
}

TEST_F(SchedulerDeathTest, LostDeviceWhileWaitingStops) {
    Vulkan::SubmitInfo info{};
    const vk::Semaphore gate = HoldGpu(info);
    const u64 tick = scheduler->CurrentTick();
    scheduler->Flush(info, Reason::SubmitDone);
    {
        // The stub is set up in this process but the error is set in the child, so waits here keep
        // reaching the real function. The gate holds tick 1 open, which forces the child to call
        // the driver's wait; a tick already reached would return before the error could be seen.
        WaitStub stub;
        EXPECT_EXIT(
            {
                g_wait_result = VK_ERROR_DEVICE_LOST;
                (void)scheduler->Wait(tick);
            },
            ::testing::ExitedWithCode(21),
            "STOP: the Vulkan device was lost \\(waiting for tick 1\\)");
    }
    Release(gate);
    EXPECT_TRUE(scheduler->Wait(tick));
    DestroyGates();
}

TEST_F(SchedulerTest, FailedWaitsAreReportedToTheCaller) {
    Vulkan::SubmitInfo info{};
    const vk::Semaphore gate = HoldGpu(info);
    const u64 tick = scheduler->CurrentTick();
    scheduler->Flush(info, Reason::SubmitDone);
    {
        WaitStub stub;
        g_wait_result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
        ::testing::internal::CaptureStderr();
        // The same error has to come back in the form each call uses: false from Wait and Finish,
        // nullopt from WaitTagged. A failed wait must not be taken for a reached tick, or the
        // caller would reuse resources the GPU still needs.
        EXPECT_FALSE(scheduler->Wait(tick));
        EXPECT_EQ(scheduler->WaitTagged(tick, Scheduler::WaitSite::StreamRing), std::nullopt);
        EXPECT_FALSE(scheduler->Finish());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, ::testing::HasSubstr("Waiting for tick 1 failed: ErrorOutOfDeviceMemory"));
    }
    Release(gate);
    // The failure leaves no lasting mark: with the stub gone and the gate open, the same tick can
    // be waited for and is reached. That wait also has to come before the gate is destroyed.
    EXPECT_TRUE(scheduler->Wait(tick));
    DestroyGates();
}

TEST_F(SchedulerTest, PriorityOperationOutlivesAFailedWait) {
    Vulkan::SubmitInfo info{};
    const vk::Semaphore gate = HoldGpu(info);
    const u64 tick = scheduler->CurrentTick();
    scheduler->Flush(info, Reason::SubmitDone);
    std::atomic<bool> ran{false};
    {
        WaitStub stub;
        g_wait_result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
        ::testing::internal::CaptureStderr();
        scheduler->DeferPriorityOperationAt(tick, [&] { ran = true; });
        // The pause lets the worker try its wait and meet the error while the GPU is still held.
        // If it took a failed wait for completion, the operation would have run by the end of it.
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(ran.load()); // neither run early...
        // The error is cleared before the gate opens, so the worker can get through to the real
        // wait. The operation running after that shows that it was kept and tried again, which the
        // log line checked below also says.
        g_wait_result = VK_SUCCESS;
        Release(gate);
        WaitUntil([&] { return ran.load(); });
        EXPECT_TRUE(ran.load()); // ...nor dropped
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, ::testing::HasSubstr(
                             "Priority operation for tick 1 kept after a failed wait"));
    }
    DestroyGates();
}

} // namespace
