// Many threads on one object at a time: exclusion of the reader-writer lock,
// conservation of semaphore units (kernel and POSIX) and event-flag hand-offs. Meant for the
// ThreadSanitizer build as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/sync/event_flag.h"
#include "runtime/sync/kernel_sema.h"
#include "runtime/sync/posix_sem.h"
#include "runtime/sync/rwlock.h"

namespace dovo4::runtime {
namespace {

// Balances every acquire, post or set with its counterpart, so that the totals are exact once the
// threads are joined. Each test starts its threads on one shared object, counts successes in
// atomics, and compares the count with a product of threads and rounds. A final poll, expired wait
// or destroy then looks for anything left in the object. A lost wake-up would show as a test that
// never ends, since the waits inside the loops have no time limit.
constexpr int kThreads = 8;
constexpr int kRounds = 2000;

TEST(SyncStress, WritersExcludeEveryoneReadersShare) {
    RwlockVariable lock = 0;
    std::atomic<int> readers{0}, writers{0}, violations{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Each thread writes in 500 of its 2000 rounds. The shift by t mixes the roles:
                // with equal i, two threads write while six read.
                if ((i + t) % 4 == 0) {
                    ASSERT_EQ(rwlock_wrlock(&lock), 0);
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another writer is inside.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) violations.fetch_add(1);
                    writers.fetch_sub(1);
                } else {
                    ASSERT_EQ(rwlock_rdlock(&lock), 0);
                    readers.fetch_add(1);
                    if (writers.load() != 0) violations.fetch_add(1);
                    // Must come before the unlock; afterwards a writer could enter, still see this
                    // reader counted, and report a false violation.
                    readers.fetch_sub(1);
                }
                ASSERT_EQ(rwlock_unlock(&lock), 0);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(rwlock_destroy(&lock), 0) << "no holder record left behind";
}

// Posts and waits on a POSIX semaphore from many threads, by the variable and
// by its handle: every post reaches exactly one wait, none is lost between a
// waiter going to sleep and a post that finds no waiter yet; then a destroy
// wakes the waiters still blocked.
TEST(SyncStress, PosixSemaphorePostsReachWaitsOnce) {
    uint64_t sem = 0;
    ASSERT_EQ(sem_create(&sem, 0, 0), 0);
    const auto handle = reinterpret_cast<SemKey>(sem);
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads / 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Waiters and posters use opposite forms: for t = 0 the wait goes by the variable
                // and the post by the handle, for t = 1 the reverse. Both forms must reach the
                // same count.
                ASSERT_EQ(sem_wait_slot(t % 2 ? handle : &sem), 0);
                woken.fetch_add(1);
            }
        });
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(sem_post_slot(t % 2 ? &sem : handle), 0);
                if (i % 64 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(woken.load(), kThreads / 2 * kRounds);
    const GuestTimespec past{0, 0};
    // The deadline has long passed, so the call cannot block for long: a leftover unit would give
    // 0, an empty semaphore gives 60.
    EXPECT_EQ(sem_timedwait_slot(&sem, &past), 60) << "no unit left over";
    EXPECT_EQ(sem_destroy(&sem), 0);
}

TEST(SyncStress, SemaphoreUnitsAreConserved) {
    uint32_t id = 0;
    ASSERT_EQ(sema_create(&id, "stress", 0, 0, kThreads * 3, nullptr), 0);
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Needs run 1, 2, 3, 1, 2, 3, 1, 2, which is 15 units a round and 7500 over 500 rounds.
        // Each taker has a giver of the same size. With a maximum of 24, a signal refused as full
        // implies at least 22 units present, enough for any waiter, so the retries come to an end.
        const int need = 1 + t % 3;
        threads.emplace_back([&, need] {
            for (int i = 0; i < kRounds / 4; ++i) {
                ASSERT_EQ(sema_wait(id, need, nullptr), 0);
                taken.fetch_add(need);
            }
        });
        threads.emplace_back([&, need] {
            for (int i = 0; i < kRounds / 4; ++i)
                while (sema_signal(id, need) != 0) std::this_thread::yield();  // full: retry
        });
    }
    for (auto& thread : threads) thread.join();
    int expected = 0;
    for (int t = 0; t < kThreads; ++t) expected += (1 + t % 3) * (kRounds / 4);
    EXPECT_EQ(taken.load(), expected);
    EXPECT_EQ(sema_poll(id, 1), static_cast<int32_t>(0x80020010u)) << "every unit given was taken";
    EXPECT_EQ(sema_delete(id), 0);
}

TEST(SyncStress, EventFlagHandOffsBetweenPairs) {
    EventFlagHandle flag = 0;
    ASSERT_EQ(evf_create(&flag, "stress", 0, 0, nullptr), 0);
    std::vector<std::thread> threads;
    std::atomic<int> received{0};
    for (int t = 0; t < kThreads / 2; ++t) {
        // Pair t owns bit t for the hand-off and bit 32 + t for the answer: for t = 1 these are
        // 0x2 and 0x200000000. No two pairs share a bit.
        const uint64_t bit = uint64_t{1} << t;
        threads.emplace_back([&, bit] {
            for (int i = 0; i < kRounds / 4; ++i) {
                // The wait has to clear the bit, or the next round would pass on the old one. It
                // must leave the other pairs' bits alone, or their waits would hang.
                ASSERT_EQ(evf_wait(flag, bit, kEvfClearBits, nullptr, nullptr), 0);
                received.fetch_add(1);
                ASSERT_EQ(evf_set(flag, bit << 32), 0);  // acknowledge
            }
        });
        threads.emplace_back([&, bit] {
            for (int i = 0; i < kRounds / 4; ++i) {
                ASSERT_EQ(evf_set(flag, bit), 0);
                // Waiting for the answer before the next set matters because a flag bit does not
                // count: two sets in a row would merge into one and leave the receiver a round
                // short.
                ASSERT_EQ(evf_wait(flag, bit << 32, kEvfClearBits, nullptr, nullptr), 0);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(received.load(), kThreads / 2 * (kRounds / 4));
    EXPECT_EQ(evf_delete(flag), 0);
}

} // namespace
} // namespace dovo4::runtime
