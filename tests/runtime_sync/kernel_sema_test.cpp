// Kernel semaphores: creation checks, counts, waiter order, time-outs with the
// time left written back, cancel and delete while waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/sync/kernel_sema.h"

namespace dovo4::runtime {
namespace {

// Drives the kernel semaphore calls directly and checks their return codes, counts and wake-ups.
// Create makes the semaphore, BlockedWaiter parks a second thread in sema_wait, and the main
// thread then signals, cancels or deletes to see what that thread gets back. A fixed pause after
// starting a waiter gives it time to queue, so the order of these steps decides what each test
// proves. Polling serves as the probe for the count, since it takes units without blocking.
constexpr int32_t kSrch = static_cast<int32_t>(0x80020003u);
constexpr int32_t kAccess = static_cast<int32_t>(0x8002000Du);
constexpr int32_t kBusy = static_cast<int32_t>(0x80020010u);
constexpr int32_t kInval = static_cast<int32_t>(0x80020016u);
constexpr int32_t kTimedout = static_cast<int32_t>(0x8002003Cu);
constexpr int32_t kCanceled = static_cast<int32_t>(0x80020055u);

uint32_t Create(int32_t initial, int32_t maximum) {
    uint32_t id = 0;
    EXPECT_EQ(sema_create(&id, "s", 0, initial, maximum, nullptr), 0);
    return id;
}

// A thread blocked in a wait; its result once it returns.
struct BlockedWaiter {
    // Starts at 1, which is neither success nor one of the error codes above, so reading 1 means
    // the wait has not returned. It is declared before the thread so that it exists when the
    // thread stores into it.
    std::atomic<int32_t> result{1};
    std::thread thread;
    BlockedWaiter(uint32_t id, int32_t need, uint32_t* timeout = nullptr)
        : thread([this, id, need, timeout] { result.store(sema_wait(id, need, timeout)); }) {}
    // Destroying a joinable std::thread terminates the process, so a waiter whose Join was not
    // called is joined here. This blocks until its sema_wait returns.
    ~BlockedWaiter() {
        if (thread.joinable()) thread.join();
    }
    int32_t Join() {
        thread.join();
        return result.load();
    }
};

// Polls until `n` waiters are queued: a poll for more units than exist would
// only tell the count, so wait on the observable effect instead.
void SettleWaiters() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(KernelSema, CreateChecks) {
    uint32_t id = 0;
    struct Case {
        const char* name;
        uint32_t* id;
        const char* label;
        uint32_t attr;
        int32_t initial, maximum;
        int32_t expected;
    };
    const Case cases[] = {
        {"null id", nullptr, "s", 0, 0, 1, kInval},
        {"null name", &id, nullptr, 0, 0, 1, kInval},
        {"attr 3", &id, "s", 3, 0, 1, kInval},
        {"negative initial", &id, "s", 0, -1, 1, kInval},
        {"maximum 0", &id, "s", 0, 0, 0, kInval},
        {"initial above maximum", &id, "s", 0, 3, 2, kInval},
        {"attr 2, full", &id, "s", 2, 2, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sema_create(c.id, c.label, c.attr, c.initial, c.maximum, nullptr), c.expected) << c.name;
    // Deletes the semaphore of the last case, the one case that succeeds.
    EXPECT_EQ(sema_delete(id), 0);
    int option = 0;
    // The call ends the process, so EXPECT_EXIT runs it in a child and matches the child's exit
    // code and error output.
    EXPECT_EXIT(sema_create(&id, "s", 0, 0, 1, &option), testing::ExitedWithCode(21),
                "STOP: semaphore options are not implemented");
}

TEST(KernelSema, CountsPollAndSignal) {
    const uint32_t id = Create(2, 4);
    EXPECT_EQ(sema_poll(id, 0), kInval);
    EXPECT_EQ(sema_poll(id, 5), kInval) << "above the maximum";
    EXPECT_EQ(sema_poll(id, 2), 0);
    EXPECT_EQ(sema_poll(id, 1), kBusy);
    // The count is 0 after the poll for 2, and 0 + 5 is above the maximum of 4.
    EXPECT_EQ(sema_signal(id, 5), kInval) << "would exceed the maximum";
    EXPECT_EQ(sema_signal(id, 0), kInval);
    EXPECT_EQ(sema_poll(id, 1), kBusy) << "refused signal changed nothing";
    EXPECT_EQ(sema_signal(id, 4), 0);
    EXPECT_EQ(sema_signal(id, 1), kInval) << "already at the maximum";
    EXPECT_EQ(sema_poll(id, 4), 0);
    EXPECT_EQ(sema_delete(id), 0);
    for (int32_t r : {sema_poll(id, 1), sema_signal(id, 1), sema_delete(id), sema_wait(id, 1, nullptr),
                      sema_cancel(id, 0, nullptr)})
        EXPECT_EQ(r, kSrch);
}

TEST(KernelSema, SignalServesEveryWaiterThatFits) {
    const uint32_t id = Create(0, 10);
    // The larger need queues first, so the signal below must pass over it to reach the smaller
    // one.
    BlockedWaiter big(id, 5);
    SettleWaiters();
    BlockedWaiter small(id, 1);
    SettleWaiters();
    // Two units do not cover the need of 5, but they cover the need of 1, which leaves 1 unit for
    // the poll below.
    EXPECT_EQ(sema_signal(id, 2), 0);
    EXPECT_EQ(small.Join(), 0);
    EXPECT_EQ(big.result.load(), 1) << "still blocked";
    EXPECT_EQ(sema_poll(id, 1), 0) << "one unit left";
    EXPECT_EQ(sema_poll(id, 1), kBusy);
    EXPECT_EQ(sema_signal(id, 5), 0);
    EXPECT_EQ(big.Join(), 0);
    EXPECT_EQ(sema_delete(id), 0);
}

TEST(KernelSema, TimeoutsWriteBackTheTimeLeft) {
    const uint32_t id = Create(0, 1);
    uint32_t zero = 0;
    EXPECT_EQ(sema_wait(id, 1, &zero), kTimedout) << "at once";

    uint32_t short_wait = 20000;
    EXPECT_EQ(sema_wait(id, 1, &short_wait), kTimedout);
    EXPECT_EQ(short_wait, 0u);

    // Longer than 2^32 ns: must not wrap into a short wait.
    uint32_t long_wait = 10000000;  // 10 s
    // 10,000,000 microseconds are 10^10 ns, which cut to 32 bits would be 1,410,065,408 ns, or
    // about 1.4 s.
    BlockedWaiter waiter(id, 1, &long_wait);
    SettleWaiters();
    EXPECT_EQ(sema_signal(id, 1), 0);
    EXPECT_EQ(waiter.Join(), 0);
    // About 9.95 s should be left after the pause; a wrapped wait could leave 1.4 s at most and
    // fail here.
    EXPECT_GT(long_wait, 5000000u);
    EXPECT_LT(long_wait, 10000000u);
    EXPECT_EQ(sema_delete(id), 0);
}

TEST(KernelSema, CancelAndDeleteReleaseWaiters) {
    const uint32_t id = Create(1, 5);
    // Takes the initial unit, so that a count of 1 after the cancel must come from the reset.
    ASSERT_EQ(sema_poll(id, 1), 0);
    {
        BlockedWaiter a(id, 2), b(id, 3);
        SettleWaiters();
        int32_t released = -1;
        EXPECT_EQ(sema_cancel(id, 6, &released), kInval) << "above the maximum";
        // A negative count asks for the initial one. Both waiters are still queued, because the
        // refused cancel released none.
        EXPECT_EQ(sema_cancel(id, -1, &released), 0);
        EXPECT_EQ(released, 2);
        EXPECT_EQ(a.Join(), kCanceled);
        EXPECT_EQ(b.Join(), kCanceled);
    }
    EXPECT_EQ(sema_poll(id, 1), 0) << "count back at the initial 1";
    EXPECT_EQ(sema_poll(id, 1), kBusy);
    {
        BlockedWaiter a(id, 1), b(id, 1);
        SettleWaiters();
        EXPECT_EQ(sema_delete(id), 0);
        EXPECT_EQ(a.Join(), kAccess);
        EXPECT_EQ(b.Join(), kAccess);
    }
    EXPECT_EQ(sema_poll(id, 1), kSrch);
}

TEST(KernelSema, IdsCountUp) {
    const uint32_t a = Create(0, 1), b = Create(0, 1);
    // Holds as long as no other semaphore is created between the two calls.
    EXPECT_EQ(b, a + 1);
    sema_delete(a);
    sema_delete(b);
}

}  // namespace
}  // namespace dovo4::runtime
