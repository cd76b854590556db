// The stand-ins that later tests put behind the library front: they must keep
// the promises of the real command processor and presenter that those tests
// rely on (order, thread, idle, interrupts through the real controller).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gpu/common/singleton.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/gpu_library.h"
#include "gpu/shim/front/gpu_objects.h"
#include "gpu_front/fake_liverpool.h"
#include "gpu_front/fake_presenter.h"

namespace {

using namespace std::chrono_literals;
using ks::test::FakeLiverpool;
using ks::test::FakePresenter;

// Drives the fake GPU and the fake presenter through their public calls and checks what they
// recorded. Work is handed over on the test thread and runs on the fake's own thread, so results
// are read only after a drain, a join or an atomic flag. The busy flag keeps the GPU from being
// idle by itself, even when no command is left. The last test installs the fake as the global
// command processor, so that ksgpu_wait_idle has something to wait for.
TEST(FakeLiverpool, RunsCommandsInOrderOnItsOwnThreadAndRaisesInterruptsThere) {
    FakeLiverpool gpu;
    std::vector<int> order;
    std::vector<bool> on_gpu_thread;
    for (int i = 0; i < 5; ++i) {
        // The index is captured by value: the command may run after the loop has moved on, when a
        // reference would read a changed or dead variable.
        gpu.SendCommand([&, i] {
            order.push_back(i);
            on_gpu_thread.push_back(std::this_thread::get_id() == gpu.ThreadId() &&
                                    Core::MemoryManager::IsGpuThread());
        });
    }
    std::thread::id irq_thread;
    auto* irq = Common::Singleton<Platform::IrqController>::Instance();
    // The handler has to be in place before the interrupt is raised. It writes to a local by
    // reference, so it must also have run before the test returns.
    irq->RegisterOnce(Platform::InterruptId::GpuIdle,
                      [&](Platform::InterruptId) { irq_thread = std::this_thread::get_id(); });
    gpu.RaiseInterrupt(Platform::InterruptId::GpuIdle);
    // The vectors and irq_thread are plain locals written on the GPU thread without a lock; they
    // may be read only once Drain has returned.
    gpu.Drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(on_gpu_thread, std::vector<bool>(5, true));
    EXPECT_EQ(irq_thread, gpu.ThreadId());
    // The same query that was true inside the commands is false here, so the mark belongs to a
    // thread and not to the process.
    EXPECT_FALSE(Core::MemoryManager::IsGpuThread());
    // The inline identity is the one pthread_self gives, which the command
    // processor stores.
    EXPECT_TRUE(pthread_equal(Core::MemoryManager::CurrentThreadToken(), pthread_self()));
}

TEST(FakeLiverpool, WaitGpuIdleWaitsForQueuedWorkAndTheBusyFlag) {
    FakeLiverpool gpu;
    gpu.SetBusy(true);
    // No command has been sent yet: the busy flag alone counts as queued work.
    EXPECT_TRUE(gpu.GetQueuedWork().Any());
    std::atomic<bool> released{false};
    gpu.SendCommand([] { std::this_thread::sleep_for(20ms); });
    std::thread waiter{[&] {
        gpu.WaitGpuIdle();
        released = true;
    }};
    // The 20 ms command normally ends within these 50 ms, which leaves only the busy flag to hold
    // the waiter.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(released.load()) << "released while busy";
    gpu.SetBusy(false);
    waiter.join();
    EXPECT_TRUE(released.load());
    EXPECT_FALSE(gpu.GetQueuedWork().Any());
}

TEST(FakeLiverpool, RecordsSpansPortsAndWakeUps) {
    FakeLiverpool gpu;
    // Host memory below the console range is not guest memory: read as zeros.
    const u32 words[3] = {1, 2, 3};
    gpu.SubmitGfx({reinterpret_cast<u64>(words), 3}, {});
    gpu.SubmitAsc(7, {0, 0});
    gpu.SubmitDone();
    const auto submissions = gpu.Submissions();
    // Two and not three: SubmitDone has its own counter and adds no record. The assertion also
    // guards the indexing below.
    ASSERT_EQ(submissions.size(), 2u);
    EXPECT_EQ(submissions[0].dcb_dwords, (std::vector<u32>{0, 0, 0}));
    EXPECT_TRUE(submissions[0].ccb_dwords.empty());
    EXPECT_EQ(submissions[1].vqid, 7u);
    EXPECT_EQ(gpu.SubmitDoneCount(), 1u);

    gpu.WakeVoWaiter();
    const AmdGpu::VideoOutLabelPort port{};
    gpu.BindVideoOutPort(&port);
    gpu.WakeVoWaiter();
    // Each wake-up logs whether a port was bound at that moment: false before BindVideoOutPort,
    // true after it.
    EXPECT_EQ(gpu.WakeVoWaiterLog(), (std::vector<bool>{false, true}));
    EXPECT_EQ(gpu.BoundPort(), &port);
    ASSERT_EQ(gpu.Registers().size(), AmdGpu::kNumRegisters);
    // Registers gives access to the live storage, so a write through one call is seen by the next.
    gpu.Registers()[0xC240] = 5;
    EXPECT_EQ(gpu.Registers()[0xC240], 5u);
}

TEST(FakePresenter, HandsOutTokensAndLogsCallsInTimeOrder) {
    FakePresenter presenter;
    EXPECT_EQ(presenter.PrepareLastFrame(), nullptr);
    Vulkan::Frame* blank = presenter.PrepareBlankFrame(true);
    presenter.Present(blank, false, true);
    EXPECT_EQ(presenter.PrepareLastFrame(), blank);
    presenter.Present(blank, true, false);
    // Present was called twice on the same frame with opposite flags, yet the count is 1: calls
    // and counted presents are different things.
    EXPECT_EQ(presenter.PresentedCount(), 1u);

    presenter.SetHdrSupported(true);
    EXPECT_TRUE(presenter.IsHdrSupported());
    presenter.SetHdr(true);
    EXPECT_TRUE(presenter.HdrEnabled());
    presenter.SetMustKeepDrawing(true);
    EXPECT_TRUE(presenter.MustKeepDrawing());

    const auto calls = presenter.Calls();
    ASSERT_EQ(calls.size(), 6u);
    // Index 0 is the first PrepareLastFrame, logged although it returned null; that puts
    // PrepareBlankFrame at 1 and the first Present at 2.
    EXPECT_EQ(calls[1].name, "PrepareBlankFrame");
    EXPECT_EQ(calls[1].frame, 1u);
    EXPECT_TRUE(calls[1].flag_a);
    EXPECT_EQ(calls[2].name, "Present");
    EXPECT_TRUE(calls[2].flag_b);
    // Equal times are allowed, since two calls can fall on the same clock reading.
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].time, calls[i].time);
}

TEST(WaitIdleEntry, WaitsForTheCommandProcessorExceptOnItsOwnThread) {
    ksgpu_wait_idle(); // no command processor yet: returns at once
    auto gpu = std::make_unique<FakeLiverpool>();
    // Ownership moves to the global on the next line; this raw pointer stays valid until the reset
    // at the end.
    FakeLiverpool* fake = gpu.get();
    Libraries::GnmDriver::liverpool = std::move(gpu);
    fake->SetBusy(true);
    std::atomic<bool> returned_on_gpu_thread{false};
    fake->SendCommand([&] {
        ksgpu_wait_idle(); // would wait for itself
        returned_on_gpu_thread = true;
    });
    std::atomic<bool> released{false};
    std::thread waiter{[&] {
        ksgpu_wait_idle();
        released = true;
    }};
    // The command runs whenever the GPU thread gets to it: waited for, not
    // assumed done after a fixed sleep.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!returned_on_gpu_thread.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(returned_on_gpu_thread.load());
    // Time for the waiter to return wrongly. The command has finished by now, so only the busy
    // flag should be holding it.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(released.load());
    // The flag must be cleared before the join, or the waiter would never come back.
    fake->SetBusy(false);
    waiter.join();
    EXPECT_TRUE(released.load());
    // Destroyed only after the join, because the waiter works on this object.
    Libraries::GnmDriver::liverpool.reset();
}

} // namespace
