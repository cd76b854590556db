// The kernel service thread runs every armed timer, whether it was armed
// while the context was running, just as a run ended, or while the thread
// slept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "gpu/shim/kernel/kernel_service.h"

namespace {

using namespace std::chrono_literals;
using Libraries::Kernel::GetIoContext;
using Libraries::Kernel::KernelSignalRequest;

void ArmTimer(std::chrono::microseconds delay, std::atomic<int>& fired) {
    auto timer = std::make_shared<boost::asio::steady_timer>(GetIoContext());
    timer->expires_after(delay);
    timer->async_wait([timer, &fired](const boost::system::error_code& error) {
        if (!error) fired.fetch_add(1, std::memory_order_relaxed);
    });
    KernelSignalRequest();
}

// On two busy cores the slowest of five runs of a whole test using it took
// 0.53 s.
bool WaitFor(const std::atomic<int>& fired, int count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fired.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class KernelService : public ::testing::Test {
protected:
    void SetUp() override {
        Libraries::Kernel::StartKernelService();
    }
    void TearDown() override {
        Libraries::Kernel::StopKernelService();
    }
};

TEST_F(KernelService, TimersArmedBeforeAndAfterARunAllFire) {
    std::atomic<int> fired{0};
    ArmTimer(0us, fired);
    ASSERT_TRUE(WaitFor(fired, 1, 60s));
    // The thread went back to sleep after the run; a new timer wakes it.
    std::this_thread::sleep_for(20ms);
    ArmTimer(1000us, fired);
    EXPECT_TRUE(WaitFor(fired, 2, 60s));
}

TEST_F(KernelService, TenThousandTimersFromFourThreadsAreNeverLost) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2500;
    std::atomic<int> fired{0};
    std::vector<std::thread> armers;
    for (int t = 0; t < kThreads; ++t) {
        armers.emplace_back([t, &fired] {
            for (int i = 0; i < kPerThread; ++i) {
                // Short delays end runs constantly, so arms keep landing
                // while a run is going on and right after one ended.
                ArmTimer(std::chrono::microseconds{(i * 7 + t) % 50}, fired);
                if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds{100 * t});
            }
        });
    }
    for (auto& armer : armers) armer.join();
    EXPECT_TRUE(WaitFor(fired, kThreads * kPerThread, 60s)) << fired.load();
    EXPECT_EQ(fired.load(), kThreads * kPerThread);
}

// Each timer is armed the moment the previous one fired, that is while the
// run that fired it is ending: the window in which a request could be lost.
TEST_F(KernelService, TimersArmedAsARunEndsAreNeverLost) {
    constexpr int kRounds = 5000;
    std::atomic<int> fired{0};
    for (int round = 0; round < kRounds; ++round) {
        ArmTimer(0us, fired);
        // The whole test took at most 4.2 s in five runs on two busy cores.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (fired.load(std::memory_order_relaxed) <= round) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timer " << round << " lost";
        }
    }
}

TEST_F(KernelService, RestartingKeepsServing) {
    std::atomic<int> fired{0};
    Libraries::Kernel::StartKernelService();
    ArmTimer(100us, fired);
    EXPECT_TRUE(WaitFor(fired, 1, 60s));
}

} // namespace
