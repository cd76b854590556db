// Event flags: wait modes, clear modes, single wake, timeouts, deletion.
#include "runtime/sync/event_flag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "blocking_call.h"
#include "runtime/clock/guest_errno.h"

namespace dovo4::runtime {
namespace {

using ks::test::BlockingCall;
using std::chrono::milliseconds;

// Results the flag calls return; failed waits are also checked to leave the same number in the
// guest errno.
constexpr int32_t kSrch = 3, kAcces = 13, kInval = 22, kTimedout = 60;

// Returns 0 if creation fails, with the failure recorded; waits and sets on handle 0 then answer
// kInval.
EventFlagHandle make(uint32_t attribute, uint64_t pattern) {
    EventFlagHandle handle = 0;
    EXPECT_EQ(evf_create(&handle, "flag", attribute, pattern, nullptr), 0);
    return handle;
}

// Reads the pattern without changing it: the wait asks for any bit, has no clear mode and a zero
// time-out. With pattern 0 the wait times out but still reports 0, so the result code can be
// ignored.
uint64_t pattern_of(EventFlagHandle flag) {
    uint64_t seen = 0;
    uint32_t zero = 0;
    evf_wait(flag, ~uint64_t{0}, 0, &seen, &zero);  // any bit; timed out when none
    return seen;
}

TEST(SyncEventFlag, ConditionsMetAtOnceApplyTheirClearMode) {
    struct Case {
        const char* name;
        uint64_t pattern, bits;
        uint32_t mode;
        int32_t expected;
        // Here reported is the pattern the wait saw, before its own clearing, and after is what
        // remains in the flag.
        uint64_t reported, after;
    };
    // Two traces: waiting for all of 0b0011 on 0b0101 finds just 0b0001 and times out; clearing
    // the waited bits 0b0110 from 0b1111 leaves 0b1001.
    const Case cases[] = {
        {"any bit", 0b0101, 0b0110, 0, 0, 0b0101, 0b0101},
        {"all bits present", 0b0111, 0b0011, kEvfWaitAll, 0, 0b0111, 0b0111},
        {"all bits, one missing", 0b0101, 0b0011, kEvfWaitAll, kTimedout, 0b0101, 0b0101},
        {"no bit", 0b1000, 0b0011, 0, kTimedout, 0b1000, 0b1000},
        {"clear waited bits", 0b0111, 0b0011, kEvfClearBits, 0, 0b0111, 0b0100},
        {"clear whole pattern", 0b0111, 0b0001, kEvfClearAll, 0, 0b0111, 0},
        {"whole pattern wins", 0b0111, 0b0001, kEvfClearAll | kEvfClearBits, 0, 0b0111, 0},
        {"all bits and clear bits", 0b1111, 0b0110, kEvfWaitAll | kEvfClearBits, 0, 0b1111, 0b1001},
        {"unmet wait clears nothing", 0b0001, 0b0010, kEvfClearAll, kTimedout, 0b0001, 0b0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EventFlagHandle flag = make(0, c.pattern);
        // Differs from each pattern expected below, so a value that was not written is noticed.
        uint64_t reported = 0xDEAD;
        // Lets the unmet cases return at once instead of blocking the test.
        uint32_t zero = 0;
        EXPECT_EQ(evf_wait(flag, c.bits, c.mode, &reported, &zero), c.expected);
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(pattern_of(flag), c.after);
        EXPECT_EQ(evf_delete(flag), 0);
    }
}

TEST(SyncEventFlag, ArgumentErrors) {
    const EventFlagHandle flag = make(0, 1);
    EXPECT_EQ(evf_create(nullptr, "x", 0, 0, nullptr), kInval);
    EXPECT_EQ(evf_wait(flag, 0, 0, nullptr, nullptr), kInval);
    EXPECT_EQ(evf_wait(0, 1, 0, nullptr, nullptr), kInval);
    EXPECT_EQ(evf_set(0, 1), kInval);
    EXPECT_EQ(evf_delete(0), 0);
    // Cleared first, so the value read after the wait must have been set by it.
    set_guest_errno(0);
    uint64_t reported = 0;
    uint32_t zero = 0;
    EXPECT_EQ(evf_wait(flag, 2, 0, &reported, &zero), kTimedout);
    EXPECT_EQ(reported, 1u) << "an unmet wait reports the current pattern";
    EXPECT_EQ(guest_errno_value(), kTimedout);
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(evf_delete(flag), 0);
    // A deleted handle is refused instead of touching freed memory.
    EXPECT_EQ(evf_delete(flag), kSrch);
    EXPECT_EQ(evf_set(flag, 1), kSrch);
    EXPECT_EQ(evf_wait(flag, 1, 0, nullptr, nullptr), kSrch);
}

TEST(SyncEventFlag, ClearBitsWakesOnlyTheFirstWaiter) {
    const EventFlagHandle flag = make(0, 0);
    // Declared before the waiters that write to them: locals are destroyed in reverse order, and a
    // BlockingCall joins its thread in its destructor.
    uint64_t first_seen = 0, second_seen = 0;
    BlockingCall first([&] { return evf_wait(flag, 1, kEvfClearBits, &first_seen, nullptr); });
    // Makes the queue order certain: the second thread is not started until the first is asleep in
    // its wait.
    ASSERT_TRUE(first.WaitBlocked());
    BlockingCall second([&] { return evf_wait(flag, 1, kEvfClearBits, &second_seen, nullptr); });
    ASSERT_TRUE(second.WaitBlocked());
    ASSERT_EQ(evf_set(flag, 1), 0);
    EXPECT_EQ(first.Result(), 0);
    EXPECT_EQ(first_seen, 1u);
    EXPECT_FALSE(second.Finished(milliseconds(50)));
    ASSERT_EQ(evf_set(flag, 1), 0);
    EXPECT_EQ(second.Result(), 0);
    // Both waiters cleared the bit they were released by, so two sets leave nothing behind.
    EXPECT_EQ(pattern_of(flag), 0u);
    EXPECT_EQ(evf_delete(flag), 0);
}

// Setting 1 satisfies a (1 & 1) and b (1 & 3) but not c (1 & 4). No waiter clears bits, so
// releasing a takes nothing away from b. The later set of 4 releases c.
TEST(SyncEventFlag, MultiWakeReleasesEveryWaiterThatFits) {
    const EventFlagHandle flag = make(0, 0);
    BlockingCall a([&] { return evf_wait(flag, 1, 0, nullptr, nullptr); });
    ASSERT_TRUE(a.WaitBlocked());
    BlockingCall b([&] { return evf_wait(flag, 3, 0, nullptr, nullptr); });
    ASSERT_TRUE(b.WaitBlocked());
    BlockingCall c([&] { return evf_wait(flag, 4, 0, nullptr, nullptr); });
    ASSERT_TRUE(c.WaitBlocked());
    ASSERT_EQ(evf_set(flag, 1), 0);
    EXPECT_EQ(a.Result(), 0);
    EXPECT_EQ(b.Result(), 0);
    EXPECT_FALSE(c.Finished(milliseconds(50)));
    ASSERT_EQ(evf_set(flag, 4), 0);
    EXPECT_EQ(c.Result(), 0);
    EXPECT_EQ(evf_delete(flag), 0);
}

// After the first set the bit remains in the pattern, yet b keeps sleeping. With this attribute it
// takes a second evf_set call to release it, even though that call adds no new bit.
TEST(SyncEventFlag, SingleWakeReleasesOneWaiterPerSet) {
    const EventFlagHandle flag = make(kEvfAttrSingleWake, 0);
    BlockingCall a([&] { return evf_wait(flag, 1, 0, nullptr, nullptr); });
    ASSERT_TRUE(a.WaitBlocked());
    BlockingCall b([&] { return evf_wait(flag, 1, 0, nullptr, nullptr); });
    ASSERT_TRUE(b.WaitBlocked());
    ASSERT_EQ(evf_set(flag, 1), 0);
    EXPECT_EQ(a.Result(), 0);
    EXPECT_FALSE(b.Finished(milliseconds(50)));
    ASSERT_EQ(evf_set(flag, 1), 0);
    EXPECT_EQ(b.Result(), 0);
    EXPECT_EQ(evf_delete(flag), 0);
}

TEST(SyncEventFlag, AllBitsWaitCompletesWhenTheLastBitArrives) {
    const EventFlagHandle flag = make(0, 0x1);
    uint64_t seen = 0;
    BlockingCall waiter([&] { return evf_wait(flag, 0x3, kEvfWaitAll, &seen, nullptr); });
    ASSERT_TRUE(waiter.WaitBlocked());
    ASSERT_EQ(evf_set(flag, 0x2), 0);
    EXPECT_EQ(waiter.Result(), 0);
    // The report includes the bit present from the start: 0x1 | 0x2 = 0x3.
    EXPECT_EQ(seen, 0x3u);
    EXPECT_EQ(evf_delete(flag), 0);
}

TEST(SyncEventFlag, TimedWaitsEndOnTimeAndLongOnesStayLong) {
    const EventFlagHandle flag = make(0, 0);
    uint32_t brief = 20'000;
    uint64_t seen = 0xDEAD;
    EXPECT_EQ(evf_wait(flag, 1, 0, &seen, &brief), kTimedout);
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(brief, 20'000u) << "the timeout is not written back";

    // The largest value the 32-bit time-out can hold. Arithmetic that wrapped while forming the
    // deadline could end this wait early, which the 100 ms check would catch. The variable is
    // declared before the waiter because the thread gets its address.
    uint32_t longest = 0xFFFFFFFF;
    BlockingCall waiter([&] { return evf_wait(flag, 1, 0, nullptr, &longest); });
    ASSERT_TRUE(waiter.WaitBlocked());
    EXPECT_FALSE(waiter.Finished(milliseconds(100)));
    ASSERT_EQ(evf_set(flag, 1), 0);
    EXPECT_EQ(waiter.Result(), 0);
    EXPECT_EQ(evf_delete(flag), 0);
}

TEST(SyncEventFlag, DeleteWakesWaitersWithTheDeletionError) {
    const EventFlagHandle flag = make(0, 0);
    // Gives b a finite time-out, so a timed waiter is covered too: it must report the deletion and
    // not kTimedout.
    uint32_t timeout = 10'000'000;
    int32_t errno_a = 0;
    BlockingCall a([&] {
        const int32_t r = evf_wait(flag, 1, 0, nullptr, nullptr);
        // Read on the waiting thread right after its call. The test looks at errno_a after
        // Result(), which has joined that thread.
        errno_a = guest_errno_value();
        return r;
    });
    ASSERT_TRUE(a.WaitBlocked());
    BlockingCall b([&] { return evf_wait(flag, 2, kEvfWaitAll, nullptr, &timeout); });
    ASSERT_TRUE(b.WaitBlocked());
    ASSERT_EQ(evf_delete(flag), 0);
    EXPECT_EQ(a.Result(), kAcces);
    EXPECT_EQ(errno_a, kAcces);
    EXPECT_EQ(b.Result(), kAcces);
    EXPECT_EQ(evf_set(flag, 1), kSrch);
}

TEST(SyncEventFlag, ConcurrentSetsAndWaitsAgree) {
    // Each set bit is consumed exactly once by the clear-bits waiter.
    const EventFlagHandle flag = make(0, 0);
    constexpr int kRounds = 2000;
    std::atomic<int> consumed{0};
    std::thread waiter([&] {
        for (int i = 0; i < kRounds; ++i) {
            uint64_t seen = 0;
            // Counts a round when the wait succeeded and the bit was in the reported pattern, so a
            // wake without the bit is not counted.
            if (evf_wait(flag, 1, kEvfClearBits, &seen, nullptr) == 0 && (seen & 1)) ++consumed;
        }
    });
    std::thread setter([&] {
        // Runs until the waiter has its rounds instead of making 2000 sets. Setting a bit that is
        // already set adds nothing, so several sets may be taken by one wait, and a fixed number
        // could run out with the waiter still blocked.
        while (consumed.load() < kRounds) {
            evf_set(flag, 1);
            std::this_thread::yield();
        }
    });
    waiter.join();
    setter.join();
    EXPECT_EQ(consumed.load(), kRounds);
    EXPECT_EQ(evf_delete(flag), 0);
}

} // namespace
} // namespace dovo4::runtime
