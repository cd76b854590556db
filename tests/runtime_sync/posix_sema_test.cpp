// POSIX semaphores (by handle and by the variable's address), condition
// attribute objects and the recorded scheduling parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "runtime/kernel/event_flags_and_posix_sema.h"
#include "runtime/kernel/guest_threads.h"

namespace dovo4::runtime {
namespace {

// Checks semaphore calls that take their key as a plain integer, which is either the handle or,
// through this conversion, the address of the variable holding it. Both keys must lead to one
// count, and failed waits must return an errno value and store it as well. Later tests cover
// condition attribute objects and the scheduling values recorded for threads and thread
// attributes. Those recorded values are checked by writing them and reading them back, including
// where the answer is a default.
uint64_t Key(const uint64_t* variable) { return reinterpret_cast<uint64_t>(variable); }

TEST(PosixSema, InitialValueReachesWaitsByAddressAndByHandle) {
    uint64_t sem = 0;
    // Two units allow one wait by address and one by handle. The unit posted by address is then
    // taken by handle.
    ASSERT_EQ(sem_create(&sem, 0, 2), 0);
    ASSERT_NE(sem, 0u);
    EXPECT_EQ(sem_wait_slot(Key(&sem)), 0) << "by the variable's address: must not block";
    EXPECT_EQ(sem_wait_slot(sem), 0) << "by the handle";
    EXPECT_EQ(sem_post_slot(Key(&sem)), 0);
    EXPECT_EQ(sem_wait_slot(sem), 0) << "one state behind both keys";
    EXPECT_EQ(sem_destroy(&sem), 0);
    EXPECT_EQ(sem, 0u);
}

TEST(PosixSema, PostOnAnUnknownKeyCreatesAState) {
    uint64_t never_initialised = 0;
    EXPECT_EQ(sem_post_slot(Key(&never_initialised)), 0);
    EXPECT_EQ(sem_wait_slot(Key(&never_initialised)), 0);
}

TEST(PosixSema, RefusedArguments) {
    uint64_t empty = 0;
    *runtime_errno() = 0;
    EXPECT_EQ(sem_wait_slot(0), 22);
    EXPECT_EQ(*runtime_errno(), 22);
    EXPECT_EQ(sem_timedwait_slot(Key(&empty), nullptr), 22);
    EXPECT_EQ(sem_post_slot(0), 22);
    EXPECT_EQ(sem_create(nullptr, 0, 1), 22);
    EXPECT_EQ(sem_destroy(nullptr), 22);
    EXPECT_EQ(sem_destroy(&empty), 22);
}

TEST(PosixSema, TimedWaitTimesOut) {
    uint64_t sem = 0;
    ASSERT_EQ(sem_create(&sem, 0, 0), 0);
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Adds 1 ms but stops at the last valid nanosecond and does not carry into the seconds:
    // 999,500,000 becomes 999,999,999, not 1,000,500,000.
    const GuestTimespec soon{now.tv_sec, now.tv_nsec + 1000000 >= 1000000000 ? 999999999 : now.tv_nsec + 1000000};
    *runtime_errno() = 0;
    EXPECT_EQ(sem_timedwait_slot(sem, &soon), 60);
    EXPECT_EQ(*runtime_errno(), 60);
    EXPECT_EQ(sem_destroy(&sem), 0);
}

TEST(PosixSema, DestroyReleasesABlockedWaiter) {
    uint64_t sem = 0;
    ASSERT_EQ(sem_create(&sem, 0, 0), 0);
    std::atomic<int32_t> result{-1};
    // Kept apart because destroy sets the variable to 0 while the waiter may still be about to
    // read its key.
    const uint64_t handle = sem;
    std::thread waiter([&] { result.store(sem_wait_slot(handle)); });
    // Gives the thread time to block, so that destroy has a waiter to release.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sem_destroy(&sem), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 22);
}

TEST(PosixSema, ReinitialisingReplacesTheOldState) {
    uint64_t sem = 0;
    ASSERT_EQ(sem_create(&sem, 0, 0), 0);
    // The first semaphore is not destroyed, so creation has to replace a live one and store a
    // different handle.
    const uint64_t old = sem;
    ASSERT_EQ(sem_create(&sem, 0, 1), 0);
    EXPECT_NE(sem, old);
    EXPECT_EQ(sem_wait_slot(Key(&sem)), 0);
    EXPECT_EQ(sem_destroy(&sem), 0);
}

TEST(CondAttr, CreateAndDestroy) {
    uint64_t attr = 0;
    EXPECT_EQ(condattr_create(nullptr), 22);
    // The variable is still 0, so there is no object to destroy.
    EXPECT_EQ(condattr_destroy(&attr), 22);
    ASSERT_EQ(condattr_create(&attr), 0);
    EXPECT_NE(attr, 0u);
    EXPECT_EQ(condattr_destroy(&attr), 0);
    EXPECT_EQ(attr, 0u);
}

TEST(SchedRecords, PrioritiesRecordedUpToSixtyFourThreads) {
    // The calls are given only the addresses of these elements, as thread identities. Being
    // static, they keep those addresses to themselves after the test ends.
    static int threads[70];
    int32_t policy = 0, priority = 0;
    EXPECT_EQ(thread_setprio(nullptr, 5), 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(thread_setprio(&threads[i], 100 + i), 0);
    // Sets policy 2 and priority 999. The read below returns the priority but policy 1, so the
    // policy given here is not reported back.
    EXPECT_EQ(thread_setschedparam(&threads[3], 2, 999), 0) << "an existing entry is updated";
    EXPECT_EQ(thread_setprio(&threads[64], 555), 0) << "accepted, not recorded";
    EXPECT_EQ(thread_getschedparam(&threads[3], &policy, &priority), 0);
    EXPECT_EQ(policy, 1);
    EXPECT_EQ(priority, 999);
    EXPECT_EQ(thread_getschedparam(&threads[64], &policy, &priority), 0);
    // This is the 65th thread: its 555 was dropped, and the default of 700 is returned.
    EXPECT_EQ(priority, 700);
    EXPECT_EQ(thread_getschedparam(&threads[0], nullptr, &priority), 22);
    EXPECT_EQ(thread_getschedparam(&threads[0], &policy, nullptr), 22);
}

TEST(SchedRecords, AttributeSchedParamIsMirroredButReportedAsDefault) {
    AttrVariable attr = nullptr;
    ASSERT_EQ(attr_init(&attr), 0);
    EXPECT_EQ(attr_setschedparam_mirrored(&attr, 123), 0);
    int32_t stored = 0;
    // The plain getter returns the stored 123, while the mirrored getter below answers with policy
    // 1 and priority 700 for the same object.
    EXPECT_EQ(attr_get_schedparam(&attr, &stored), 0);
    EXPECT_EQ(stored, 123);
    int32_t policy = 0, priority = 0;
    EXPECT_EQ(attr_getschedparam_mirrored(&attr, &policy, &priority), 0);
    EXPECT_EQ(policy, 1);
    EXPECT_EQ(priority, 700);
    EXPECT_EQ(attr_getschedparam_mirrored(&attr, nullptr, &priority), 22);
    // Points at an integer and not at an attribute object; the setter still returns 0.
    AttrVariable bogus = &stored;
    EXPECT_EQ(attr_setschedparam_mirrored(&bogus, 5), 0) << "no object: nothing written";
    EXPECT_EQ(attr_setinheritsched(&attr, 99), 0);
    attr_destroy(&attr);
}

}  // namespace
}  // namespace dovo4::runtime
