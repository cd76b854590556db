// Shared-first mutex, recursive shared locks and the spin lock, including a
// stress test meant to run under ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/common/recursive_lock.h"
#include "gpu/common/shared_first_mutex.h"
#include "gpu/common/spin_lock.h"

namespace {

using namespace std::chrono_literals;

// Polls once per millisecond until the condition holds, and returns false once the limit has
// passed. The condition is tried before the time is looked at, so it is checked at least once. The
// long limit costs time only when a test fails and leaves room for slow runs under a sanitizer.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SharedFirstMutex, ReaderEntersWhileWriterOnlyWaits) {
    Common::SharedFirstMutex mutex;
    mutex.lock_shared(); // this thread reads
    std::atomic<bool> writer_in{false};
    std::thread writer{[&] {
        mutex.lock();
        writer_in = true;
        mutex.unlock();
    }};
    // The writer must already be queued before the new reader starts. Otherwise the reader might
    // get in ahead of it, and the test would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return mutex.WritersWaiting() == 1; }));
    // A new reader is not held back by the waiting writer.
    std::atomic<bool> reader_done{false};
    std::thread reader{[&] {
        mutex.lock_shared();
        reader_done = true;
        mutex.unlock_shared();
    }};
    EXPECT_TRUE(WaitFor([&] { return reader_done.load(); }));
    // The writer is still out, because this thread has kept its own shared hold all along.
    EXPECT_FALSE(writer_in.load());
    mutex.unlock_shared(); // last reader gone: the writer gets in
    EXPECT_TRUE(WaitFor([&] { return writer_in.load(); }));
    writer.join();
    reader.join();
    // The state is the number of shared holds, below 0 while a writer holds the mutex and 0 when
    // nobody does.
    EXPECT_EQ(mutex.RawState(), 0);
}

TEST(SharedFirstMutex, HeldWriterBlocksReaders) {
    Common::SharedFirstMutex mutex;
    mutex.lock();
    EXPECT_LT(mutex.RawState(), 0);
    EXPECT_FALSE(mutex.try_lock_shared());
    std::atomic<bool> reader_in{false};
    std::thread reader{[&] {
        std::shared_lock lock{mutex};
        reader_in = true;
    }};
    // There is no event to wait for when something must not happen. The pause gives the reader
    // time to get in if the mutex wrongly let it.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(reader_in.load());
    mutex.unlock();
    EXPECT_TRUE(WaitFor([&] { return reader_in.load(); }));
    reader.join();
}

TEST(RecursiveLockBookkeeping, OutermostHoldOnly) {
    // Only the address is used: it names the lock whose holds are counted.
    int key = 0;
    using Common::RecursiveLockType;
    // Increment returns true only for the first hold and Decrement only for the last release.
    // These are the moments when the real lock has to be taken or given back; the holds in between
    // change just the count.
    EXPECT_TRUE(Common::Detail::IncrementRecursiveLock(&key, RecursiveLockType::Shared));
    EXPECT_FALSE(Common::Detail::IncrementRecursiveLock(&key, RecursiveLockType::Shared));
    EXPECT_FALSE(Common::Detail::DecrementRecursiveLock(&key, RecursiveLockType::Shared));
    EXPECT_TRUE(Common::Detail::DecrementRecursiveLock(&key, RecursiveLockType::Shared));
    // Per thread: another thread's first hold is its own outermost.
    EXPECT_TRUE(Common::Detail::IncrementRecursiveLock(&key, RecursiveLockType::Shared));
    bool other = false;
    std::thread{[&] {
        other = Common::Detail::IncrementRecursiveLock(&key, RecursiveLockType::Shared);
        // The other thread gives its hold back before it ends. This thread's count is untouched,
        // so a single release below is again the outermost.
        Common::Detail::DecrementRecursiveLock(&key, RecursiveLockType::Shared);
    }}.join();
    EXPECT_TRUE(other);
    EXPECT_TRUE(Common::Detail::DecrementRecursiveLock(&key, RecursiveLockType::Shared));
}

TEST(RecursiveLockBookkeepingDeathTest, ReleaseWithoutHoldStops) {
    int key = 0;
    // Runs in a child process, so the trap does not end the test program.
    EXPECT_EXIT(Common::Detail::DecrementRecursiveLock(&key, Common::RecursiveLockType::Shared),
                ::testing::KilledBySignal(SIGTRAP), "Assertion Failed!");
}

TEST(RecursiveSharedLock, NestedHoldDoesNotQueueBehindWaitingWriter) {
    Common::SharedFirstMutex mutex;
    std::atomic<bool> writer_in{false};
    // Declared outside the block, because it can be joined only after the outer hold is gone.
    // Joining inside would wait for a writer that is itself waiting for this thread.
    std::thread writer;
    {
        Common::RecursiveSharedLock outer{mutex};
        EXPECT_TRUE(outer.TookLock());
        writer = std::thread{[&] {
            std::unique_lock lock{mutex};
            writer_in = true;
        }};
        ASSERT_TRUE(WaitFor([&] { return mutex.WritersWaiting() == 1; }));
        {
            // The thread already holds the mutex, so this object only raises the thread's count.
            // TookLock is false, and its destructor must leave the outer hold in place.
            Common::RecursiveSharedLock inner{mutex};
            EXPECT_FALSE(inner.TookLock());
            EXPECT_EQ(mutex.RawState(), 1); // still one shared hold
        }
        EXPECT_FALSE(writer_in.load());
    }
    EXPECT_TRUE(WaitFor([&] { return writer_in.load(); }));
    writer.join();
}

// Writers keep two counters equal; readers must never see them differ.
TEST(LockStress, SharedFirstMutexKeepsReadersAndWritersApart) {
    Common::SharedFirstMutex mutex;
    // Plain integers on purpose: if the mutex let a reader in beside a writer, the values could
    // differ and ThreadSanitizer would report a race.
    u64 a = 0;
    u64 b = 0;
    std::atomic<bool> torn{false};
    std::atomic<u64> reads{0};
    constexpr int kWriters = 2;
    constexpr int kReaders = 4;
    constexpr int kWritesEach = 2000;
    std::vector<std::thread> threads;
    std::atomic<int> writers_left{kWriters};
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < kWritesEach; ++i) {
                // The lock is taken anew for each step, so readers get many chances to run between
                // two writes.
                std::unique_lock lock{mutex};
                ++a;
                ++b;
            }
            writers_left.fetch_sub(1);
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            // Readers stop after the writers so the run always ends.
            while (writers_left.load() > 0) {
                Common::RecursiveSharedLock outer{mutex};
                // The second hold tests the nested path while writers are waiting. If it queued
                // behind them, this thread would block on itself.
                Common::RecursiveSharedLock nested{mutex};
                if (a != b) {
                    torn = true;
                }
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(torn.load());
    // 2 writers * 2000 steps = 4000. A smaller number would mean that two writers overlapped and
    // lost an increment.
    EXPECT_EQ(a, u64{kWriters * kWritesEach});
    EXPECT_EQ(mutex.RawState(), 0);
}

TEST(LockStress, SpinLockGuardsCounter) {
    Common::SpinLock lock;
    // Not atomic, so only the lock keeps increments from being lost: 4 threads * 20000 = 80000.
    u64 counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::scoped_lock guard{lock};
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 80000u);
    EXPECT_TRUE(lock.try_lock());
    // The spin lock is not recursive: a second attempt fails even on the thread that holds it. The
    // blocking form would spin forever here.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

} // namespace
