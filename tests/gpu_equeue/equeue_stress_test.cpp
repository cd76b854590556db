// Queues under several threads: deleting a queue while threads wait on it
// and its timers are pending, and triggers racing waits, deliveries and
// deletion.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "equeue_test_kit.h"
#include "gpu/shim/kernel/kernel_functions.h"

namespace equeue_test {
namespace {

using namespace std::chrono_literals;

class EqueueStress : public ::testing::Test {
protected:
    void SetUp() override {
        StartKernelService();
    }
};

TEST_F(EqueueStress, DeletingAQueueWakesEveryWaiterWithBadHandle) {
    enum class Waiter { Forever, Timed, SmallTimer, Kevent };
    for (int round = 0; round < 60; ++round) {
        SceKernelEqueue eq = 0;
        ASSERT_EQ(sceKernelCreateEqueue(&eq, "doomed"), kOk);
        ASSERT_EQ(sceKernelAddUserEvent(eq, 1), kOk);
        ASSERT_EQ(sceKernelAddTimerEvent(eq, 2, 50'000'000, nullptr), kOk); // pending, 50 s
        const OrbisKernelTimespec long_hr{30, 0};
        ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 3, &long_hr, nullptr), kOk);
        ASSERT_EQ(sceKernelAddTimerEvent(eq, 4, 1000, nullptr), kOk); // firing every 1 ms

        const Waiter kinds[] = {Waiter::Forever, Waiter::Timed, Waiter::SmallTimer, Waiter::Kevent};
        std::vector<std::thread> waiters;
        std::atomic<int> bad_handle{0}, started{0};
        for (const Waiter kind : kinds) {
            waiters.emplace_back([&, kind] {
                OrbisKernelEvent out[1];
                int count = 0;
                started.fetch_add(1);
                // Level user event 1 is never triggered; timer 4 keeps firing,
                // so the waits loop until the queue is gone.
                for (;;) {
                    s32 result = 0;
                    if (kind == Waiter::Kevent) {
                        const int r = posix_kevent(static_cast<int>(eq), nullptr, 0, out, 1, nullptr);
                        result = r < 0 ? (*__Error() == 9 ? kBadHandle : -1) : kOk;
                    } else {
                        const u32 timeout = 10'000'000;
                        result = sceKernelWaitEqueue(eq, out, 1, &count, kind == Waiter::Timed ? &timeout : nullptr);
                    }
                    if (result == kBadHandle) {
                        bad_handle.fetch_add(1);
                        return;
                    }
                    if (kind == Waiter::SmallTimer) {
                        const OrbisKernelTimespec tiny{0, 1'000'000};
                        sceKernelAddHRTimerEvent(eq, 5, &tiny, nullptr);
                    }
                }
            });
        }
        while (started.load() < 4) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{round % 5});
        ASSERT_EQ(sceKernelDeleteEqueue(eq), kOk);
        for (std::thread& t : waiters) {
            t.join();
        }
        EXPECT_EQ(bad_handle.load(), 4) << round;
    }
}

TEST_F(EqueueStress, TriggersFromFourThreadsAreAllSeenAndRaceDeletion) {
    for (int round = 0; round < 20; ++round) {
        SceKernelEqueue eq = 0;
        ASSERT_EQ(sceKernelCreateEqueue(&eq, "busy"), kOk);
        constexpr int kThreads = 4, kTriggers = 2000;
        for (int id = 0; id < kThreads; ++id) {
            ASSERT_EQ(sceKernelAddUserEventEdge(eq, id), kOk);
        }
        ASSERT_EQ(sceKernelAddTimerEvent(eq, 100, 1000, nullptr), kOk);
        std::vector<std::thread> triggers;
        std::atomic<int> done{0};
        for (int id = 0; id < kThreads; ++id) {
            triggers.emplace_back([&, id] {
                for (int i = 0; i < kTriggers; ++i) {
                    sceKernelTriggerUserEvent(eq, id, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)));
                }
                done.fetch_add(1);
            });
        }
        // The last trigger of each thread carries kTriggers; a waiter that
        // keeps collecting sees it from every thread.
        std::vector<bool> last_seen(kThreads, false);
        int seen = 0;
        OrbisKernelEvent out[8];
        int count = 0;
        const u32 timeout = 200'000;
        while (seen < kThreads) {
            // Read before the wait: a trigger thread that ends while the
            // wait times out has its last event still queued for the next.
            const bool all_triggered = done.load() == kThreads;
            const s32 result = sceKernelWaitEqueue(eq, out, 8, &count, &timeout);
            ASSERT_TRUE(result == kOk || result == kTimedOut);
            for (int i = 0; i < count; ++i) {
                if (out[i].filter != OrbisKernelEvent::User) {
                    continue;
                }
                const auto id = static_cast<std::size_t>(out[i].ident);
                if (out[i].udata == kTriggers && !last_seen[id]) {
                    last_seen[id] = true;
                    ++seen;
                }
            }
            ASSERT_FALSE(result == kTimedOut && all_triggered && seen < kThreads);
        }
        // Second half: deletion while the triggers still run.
        std::vector<std::thread> racers;
        for (int id = 0; id < kThreads; ++id) {
            racers.emplace_back([&, id] {
                while (sceKernelTriggerUserEvent(eq, id, nullptr) == kOk) {
                }
            });
        }
        std::this_thread::sleep_for(1ms);
        ASSERT_EQ(sceKernelDeleteEqueue(eq), kOk);
        for (std::thread& t : triggers) {
            t.join();
        }
        for (std::thread& t : racers) {
            t.join();
        }
    }
}

} // namespace
} // namespace equeue_test
