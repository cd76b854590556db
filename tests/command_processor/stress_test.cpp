// Submissions, commands and idle waits from several threads at once (run
// under ThreadSanitizer). Command buffers live in host memory; their packets
// only write registers and raise interrupts, so no console range is needed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "liverpool_harness.h"

namespace ks::test {
namespace {

using AmdGpu::Liverpool;

// Drives one command processor from four threads that mix graphics and compute submissions,
// blocking and non-blocking commands and idle waits, then checks that nothing was lost or run
// twice: 4 * 150 rounds must give 600 commands, 600 interrupts of each kind and 600 draws. The
// second test repeats construction, one draw from another thread, and destruction. The packet
// builders are shared and only read once the threads start.
TEST(CommandProcessorStress, SubmissionsCommandsAndIdleWaitsFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    Liverpool gpu{QuietSettings()};
    SpyRasterizer spy;
    gpu.BindRasterizer(&spy);
    IrqRecorder irqs;
    Pm4Builder dcb;
    dcb.SetContextReg(0x10F, {1, 2, 3}).DrawIndexAuto(3).EventWriteEop(0, 0, 2);
    Pm4Builder acb;
    acb.SetShReg(0x204, {1}).ReleaseMem(0, 0, 2);
    std::atomic<u32> commands{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                gpu.SubmitGfx(dcb.Span(), {});
                // Each thread has its own compute queue, 1 to 4, while all of them share the
                // graphics queue.
                gpu.SubmitAsc(1 + t, acb.Span());
                if (round % 3 == 0) {
                    gpu.SendCommand<true>([&] { commands.fetch_add(1); });
                } else {
                    gpu.SendCommand([&] { commands.fetch_add(1); });
                }
                if (round % 10 == 0) {
                    gpu.SubmitDone();
                    gpu.WaitGpuIdle();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Drains what the non-blocking calls left behind; the exact counts below depend on it, and the
    // packet words must outlive their use.
    gpu.WaitGpuIdle();
    EXPECT_EQ(commands.load(), u32{kThreads * kRounds});
    EXPECT_EQ(irqs.Count(64), u32{kThreads * kRounds});
    EXPECT_EQ(irqs.Count(0), u32{kThreads * kRounds}) << "no ring mapped: pipe 0";
    size_t draws = 0;
    for (const std::string& call : spy.Calls()) {
        draws += call == "Draw(false, 0)";
    }
    EXPECT_EQ(draws, size_t{kThreads * kRounds});
    EXPECT_FALSE(gpu.GetQueuedWork().Any());
}

TEST(CommandProcessorStress, CreateSubmitAndDestroyRepeatedly) {
    for (int i = 0; i < 20; ++i) {
        auto gpu = std::make_unique<Liverpool>(QuietSettings());
        Pm4Builder dcb;
        dcb.DrawIndexAuto(3);
        std::thread waiter{[&] {
            gpu->SubmitGfx(dcb.Span(), {});
            gpu->WaitGpuIdle();
        }};
        waiter.join();
        // Destroys the processor while the packet words still exist; at scope end the builder,
        // declared later, would go first.
        gpu.reset();
    }
}

} // namespace
} // namespace ks::test
