// Event flags: wait modes (all/any), clear modes, single-wake, time-outs and
// deletion while threads wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/sync/event_flag.h"

namespace dovo4::runtime {
namespace {

// Drives event flags through real threads: a helper creates a flag, Waiter parks a thread in
// evf_wait, and the test then sets or deletes the flag and looks at what each thread got back.
// Waits that can be decided at once run on the test's own thread. Queue order rests on short
// sleeps, so waiters must be created in the order they should be served, and each must be released
// before it goes out of scope.
constexpr uint32_t kAll = 0x01, kClearAll = 0x10, kClearBits = 0x20;

// A failed creation is recorded but does not stop the test, as ASSERT cannot be used in a function
// that returns a value; the caller then gets handle 0.
EventFlagHandle Create(uint32_t attr, uint64_t pattern) {
    EventFlagHandle flag = 0;
    EXPECT_EQ(evf_create(&flag, "f", attr, pattern, nullptr), 0);
    return flag;
}

// One thread blocked in evf_wait without a time-out. The thread is the last member because it
// writes the other two, which must be initialised before it starts.
struct Waiter {
    // Stays -1 until the wait returns, which lets a test check that the thread is still blocked.
    std::atomic<int32_t> result{-1};
    uint64_t seen = 0;
    std::thread thread;
    Waiter(EventFlagHandle flag, uint64_t bits, uint32_t mode)
        : thread([this, flag, bits, mode] { result.store(evf_wait(flag, bits, mode, &seen, nullptr)); }) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it queue
    }
    ~Waiter() {
        if (thread.joinable()) thread.join();
    }
    // Call it once, and before reading seen: that field is a plain integer written by the thread,
    // and the join makes the read well ordered.
    int32_t Join() {
        thread.join();
        return result.load();
    }
};

TEST(EventFlag, ImmediateWaitsByModeAndClear) {
    struct Case {
        const char* name;
        uint64_t pattern, bits;
        uint32_t mode;
        int32_t result;
        uint64_t seen, after;
    };
    // The reported pattern is the one before clearing. Clearing the waited bits turns 0x7 into 0x7
    // & ~0x3 = 0x4.
    const Case cases[] = {
        {"any, one bit set", 0x1, 0x3, 0, 0, 0x1, 0x1},
        {"all, all set", 0x7, 0x3, kAll, 0, 0x7, 0x7},
        {"clear waited bits", 0x7, 0x3, kAll | kClearBits, 0, 0x7, 0x4},
        {"clear all", 0x7, 0x1, kClearAll, 0, 0x7, 0x0},
        {"clear all wins", 0x7, 0x1, kClearAll | kClearBits, 0, 0x7, 0x0},
    };
    for (const Case& c : cases) {
        EventFlagHandle flag = Create(0, c.pattern);
        uint64_t seen = 0, after = 0;
        EXPECT_EQ(evf_wait(flag, c.bits, c.mode, &seen, nullptr), c.result) << c.name;
        EXPECT_EQ(seen, c.seen) << c.name;
        uint32_t zero = 0;
        evf_wait(flag, ~0ull, 0, &after, &zero);  // reads the pattern (0 means time-out)
        EXPECT_EQ(after, c.after) << c.name;
        EXPECT_EQ(evf_delete(flag), 0);
    }
}

TEST(EventFlag, RefusedArgumentsAndTimeouts) {
    EventFlagHandle flag = Create(0, 0x1);
    uint64_t seen = 0;
    uint32_t zero = 0;
    EXPECT_EQ(evf_wait(flag, 0, 0, &seen, nullptr), 22);
    EXPECT_EQ(evf_wait(0, 1, 0, &seen, nullptr), 22);
    EXPECT_EQ(evf_set(0, 1), 22);
    EXPECT_EQ(evf_create(nullptr, "f", 0, 0, nullptr), 22);
    EXPECT_EQ(evf_wait(flag, 0x6, kAll, &seen, &zero), 60);
    EXPECT_EQ(seen, 0x1u) << "the current pattern";
    uint32_t short_wait = 20000;
    EXPECT_EQ(evf_wait(flag, 0x2, 0, &seen, &short_wait), 60);
    EXPECT_EQ(short_wait, 20000u) << "not written back";
    EXPECT_EQ(evf_delete(0), 0);
    EXPECT_EQ(evf_delete(flag), 0);
    EXPECT_EQ(evf_set(flag, 1), 3) << "a deleted flag is refused, not touched";
}

TEST(EventFlag, AllBitsWaiterReleasedBySecondBit) {
    EventFlagHandle flag = Create(0, 0x1);
    Waiter w(flag, 0x3, kAll);
    EXPECT_EQ(w.result.load(), -1) << "0x1 alone does not satisfy";
    EXPECT_EQ(evf_set(flag, 0x2), 0);
    EXPECT_EQ(w.Join(), 0);
    EXPECT_EQ(w.seen, 0x3u);
    EXPECT_EQ(evf_delete(flag), 0);
}

TEST(EventFlag, ClearBitsLetsOnlyTheFirstWaiterThrough) {
    EventFlagHandle flag = Create(0, 0);
    Waiter first(flag, 0x1, kClearBits);
    Waiter second(flag, 0x1, kClearBits);
    EXPECT_EQ(evf_set(flag, 0x1), 0);
    EXPECT_EQ(first.Join(), 0);
    // Gives a wrongly woken second thread time to store its result.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(second.result.load(), -1) << "the bit was cleared for it";
    EXPECT_EQ(evf_set(flag, 0x1), 0);
    EXPECT_EQ(second.Join(), 0);
    EXPECT_EQ(evf_delete(flag), 0);
}

// Neither waiter clears the bit, so 0x1 stays set after the first release. The second still sleeps
// until another evf_set call: each call releases one waiter.
TEST(EventFlag, SingleWakeWakesOnlyTheFirstSatisfiable) {
    EventFlagHandle flag = Create(0x10, 0);
    Waiter first(flag, 0x1, 0);
    Waiter second(flag, 0x1, 0);
    EXPECT_EQ(evf_set(flag, 0x1), 0);
    EXPECT_EQ(first.Join(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(second.result.load(), -1);
    EXPECT_EQ(evf_set(flag, 0x1), 0);
    EXPECT_EQ(second.Join(), 0);
    EXPECT_EQ(evf_delete(flag), 0);
}

TEST(EventFlag, DeleteReleasesWaitersWithTheDeletedError) {
    EventFlagHandle flag = Create(0, 0);
    Waiter a(flag, 0x1, 0), b(flag, 0x2, kAll);
    EXPECT_EQ(evf_delete(flag), 0);
    // Threads already waiting get 13, while a call made after the deletion gets 3.
    EXPECT_EQ(a.Join(), 13);
    EXPECT_EQ(b.Join(), 13);
    EXPECT_EQ(evf_wait(flag, 1, 0, nullptr, nullptr), 3);
}

}  // namespace
}  // namespace dovo4::runtime
