// Reader-writer locks: self-conflicts, ownership, destroy, timed waits.
#include "runtime/sync/rwlock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "blocking_call.h"
#include "guest_deadline.h"
#include "child_process/child_process.h"
#include "common/nid.h"

namespace dovo4::runtime {
namespace {

using ks::test::BlockingCall;
using ::testing::HasSubstr;

// Checks which thread may take, release or destroy a read-write lock, and which code a refused
// call returns. A variable of 0 becomes a lock on first use, and destroy leaves 1 in it, which
// later calls refuse. Conflicts within one thread are driven from a table, while OtherHolder and
// BlockingCall supply a second thread for conflicts between threads. Two child-process tests cover
// the stop on attribute objects and the printed totals.
constexpr int32_t kPerm = static_cast<int32_t>(0x80020001u);
constexpr int32_t kDeadlk = static_cast<int32_t>(0x8002000Bu);
constexpr int32_t kBusy = static_cast<int32_t>(0x80020010u);
constexpr int32_t kInval = static_cast<int32_t>(0x80020016u);
constexpr int32_t kTimedout = static_cast<int32_t>(0x8002003Cu);

using Op = std::function<int32_t(RwlockVariable*)>;
// One common type lets the conflict table mix plain, try and timed calls.
const Op kRd = rwlock_rdlock, kWr = rwlock_wrlock, kTryRd = rwlock_tryrdlock, kTryWr = rwlock_trywrlock;
// The deadline is computed inside the call, so the 50 ms start when the operation runs and not
// when the table is built.
const Op kTimedRd = [](RwlockVariable* v) { auto t = in_ms(50); return rwlock_timedrdlock(v, &t); };
const Op kTimedWr = [](RwlockVariable* v) { auto t = in_ms(50); return rwlock_timedwrlock(v, &t); };

// Another thread that takes the lock and holds it until released.
class OtherHolder {
public:
    // Returns only after the other thread has tried to take the lock, so result() is settled by
    // then. The operation must not block for good, or the constructor would not return.
    OtherHolder(RwlockVariable* lock, const Op& take) : lock_(lock) {
        auto held = held_.get_future();
        thread_ = std::thread([this, take] {
            result_ = take(lock_);
            held_.set_value();
            release_.get_future().wait();
            // The unlock has to happen on this thread, because another thread's unlock is refused.
            // It is skipped when the lock was not obtained.
            if (result_ == 0) unlock_result_ = rwlock_unlock(lock_);
        });
        held.wait();
    }
    ~OtherHolder() { Release(); }
    int32_t result() const { return result_; }
    int32_t Release() {
        // Makes a second call harmless, such as the destructor after an explicit Release: setting
        // the promise twice would throw. The stored unlock result is returned again.
        if (thread_.joinable()) {
            release_.set_value();
            thread_.join();
        }
        return unlock_result_;
    }

private:
    RwlockVariable* lock_;
    std::promise<void> held_, release_;
    // Both start at -1, so a step that did not run cannot pass for success.
    int32_t result_ = -1, unlock_result_ = -1;
    std::thread thread_;
};

struct SelfConflict {
    const char* name;
    // Operations the calling thread performs in order before the one under test.
    std::vector<Op> held;  // taken first, all succeed
    Op next;
    int32_t expected;
};

TEST(SyncRwlock, SameThreadConflictsReturnErrorsInsteadOfBlocking) {
    const SelfConflict cases[] = {
        {"read twice then write", {kRd, kRd}, kWr, kDeadlk},
        {"read twice then try write", {kRd, kRd}, kTryWr, kBusy},
        {"read then timed write", {kRd}, kTimedWr, kDeadlk},
        {"write then read", {kWr}, kRd, kDeadlk},
        {"write then try read", {kWr}, kTryRd, kBusy},
        {"write then write", {kWr}, kWr, kDeadlk},
        {"write then timed read", {kWr}, kTimedRd, kDeadlk},
        {"read then read", {kRd}, kRd, 0},
        {"try read then try read", {kTryRd}, kTryRd, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needs no rwlock_init: the first operation on a 0 variable creates the lock.
        RwlockVariable lock = 0;
        for (const Op& op : c.held) ASSERT_EQ(op(&lock), 0);
        EXPECT_EQ(c.next(&lock), c.expected);
        // A successful last operation adds a hold. Read then read gives 1 + 1 = 2 unlocks, while
        // read twice then write gives 2 because the write was refused.
        const size_t holds = c.held.size() + (c.expected == 0 ? 1 : 0);
        for (size_t i = 0; i < holds; ++i) EXPECT_EQ(rwlock_unlock(&lock), 0);
        // One unlock beyond the holds is refused, which shows that the refused operation left no
        // hold and that repeated reads are counted.
        EXPECT_EQ(rwlock_unlock(&lock), kPerm);
        EXPECT_EQ(rwlock_destroy(&lock), 0);
        EXPECT_EQ(lock, 1u);
    }
}

TEST(SyncRwlock, InvalidVariablesAreRefused) {
    RwlockVariable zero = 0, destroyed = 1, stray = 0x12345678;
    // Unlocking does not create the lock the way taking it does, so the variable stays 0.
    EXPECT_EQ(rwlock_unlock(&zero), kInval);
    EXPECT_EQ(zero, 0u);
    for (RwlockVariable* v : {&destroyed, &stray}) {
        EXPECT_EQ(rwlock_rdlock(v), kInval);
        EXPECT_EQ(rwlock_trywrlock(v), kInval);
        EXPECT_EQ(rwlock_unlock(v), kInval);
        EXPECT_EQ(rwlock_destroy(v), kInval);
    }
    EXPECT_EQ(rwlock_init(nullptr, nullptr), kInval);
    EXPECT_EQ(rwlock_rdlock(nullptr), kInval);
    EXPECT_EQ(rwlock_unlock(nullptr), kInval);
    EXPECT_EQ(rwlock_destroy(nullptr), kInval);
    EXPECT_EQ(rwlock_destroy(&zero), 0);  // never created: nothing to do
    // An attribute pointer to a null object is invalid, whereas a null attribute pointer, as used
    // in the other tests, selects the defaults.
    const uint64_t null_attr = 0;
    RwlockVariable lock = 0;
    EXPECT_EQ(rwlock_init(&lock, &null_attr), kInval);
}

TEST(SyncRwlock, UnlockByAThreadThatHoldsNothingIsRefused) {
    RwlockVariable lock = 0;
    ASSERT_EQ(rwlock_wrlock(&lock), 0);
    BlockingCall other([&] { return rwlock_unlock(&lock); });
    EXPECT_EQ(other.Result(), kPerm);
    EXPECT_EQ(rwlock_unlock(&lock), 0);
    EXPECT_EQ(rwlock_destroy(&lock), 0);
}

TEST(SyncRwlock, DestroyRefusesALockAnotherThreadHolds) {
    RwlockVariable lock = 0;
    ASSERT_EQ(rwlock_init(&lock, nullptr), 0);
    OtherHolder reader(&lock, kRd);
    ASSERT_EQ(reader.result(), 0);
    // Refused without harm: the reader can still release its hold, and destroy then succeeds.
    EXPECT_EQ(rwlock_destroy(&lock), kBusy);
    EXPECT_EQ(rwlock_unlock(&lock), kPerm);  // this thread holds nothing
    EXPECT_EQ(reader.Release(), 0);
    EXPECT_EQ(rwlock_destroy(&lock), 0);
    EXPECT_EQ(lock, 1u);
    EXPECT_EQ(rwlock_rdlock(&lock), kInval);
}

TEST(SyncRwlock, WriterWaitsForReadersAndDestroyRefusesPendingAcquisition) {
    RwlockVariable lock = 0;
    ASSERT_EQ(rwlock_rdlock(&lock), 0);
    BlockingCall writer([&] {
        // The waiting thread releases what it gets itself, so the lock is free for the destroy at
        // the end.
        const int32_t got = rwlock_wrlock(&lock);
        if (got == 0) rwlock_unlock(&lock);
        return got;
    });
    ASSERT_TRUE(writer.WaitBlocked());
    // A thread that already reads gets busy when it tries to write, even though it is the only
    // holder.
    EXPECT_EQ(rwlock_trywrlock(&lock), kBusy);  // the caller reads: no upgrade
    EXPECT_EQ(rwlock_destroy(&lock), kBusy) << "a writer is acquiring it";
    ASSERT_EQ(rwlock_unlock(&lock), 0);
    EXPECT_EQ(writer.Result(), 0);
    EXPECT_EQ(rwlock_destroy(&lock), 0);
}

TEST(SyncRwlock, ReadersShareAcrossThreads) {
    RwlockVariable lock = 0;
    ASSERT_EQ(rwlock_rdlock(&lock), 0);
    BlockingCall reader([&] {
        // Succeeds while the main thread reads, and its own hold is released on the same thread.
        const int32_t got = rwlock_tryrdlock(&lock);
        return got == 0 ? rwlock_unlock(&lock) : got;
    });
    EXPECT_EQ(reader.Result(), 0);
    ASSERT_EQ(rwlock_unlock(&lock), 0);
    EXPECT_EQ(rwlock_destroy(&lock), 0);
}

TEST(SyncRwlock, TimedAcquisitionChecksTheTimeOnlyWhenItMustWait) {
    RwlockVariable lock = 0;
    // Succeeds at once, so the null deadline does not matter; the same call fails below when a
    // writer holds the lock.
    EXPECT_EQ(rwlock_timedrdlock(&lock, nullptr), 0) << "a free lock does not read the time";
    ASSERT_EQ(rwlock_unlock(&lock), 0);

    OtherHolder writer(&lock, kWr);
    ASSERT_EQ(writer.result(), 0);
    EXPECT_EQ(rwlock_timedrdlock(&lock, nullptr), kInval);
    GuestTimespec bad = in_ms(50);
    // One past the last valid nanosecond. The lock reports this as invalid, not as a time-out.
    bad.nanoseconds = 1'000'000'000;
    EXPECT_EQ(rwlock_timedwrlock(&lock, &bad), kInval);
    GuestTimespec soon = in_ms(30);
    EXPECT_EQ(rwlock_timedrdlock(&lock, &soon), kTimedout);
    // Renewed because the first deadline has already passed; reusing it would not test a real wait
    // for the writer's side.
    soon = in_ms(30);
    EXPECT_EQ(rwlock_timedwrlock(&lock, &soon), kTimedout);
    // The failed waits left no holder behind for this thread.
    EXPECT_EQ(rwlock_unlock(&lock), kPerm);
    EXPECT_EQ(writer.Release(), 0);
    EXPECT_EQ(rwlock_destroy(&lock), 0);
}

TEST(SyncRwlock, ResolvesOnlyItsWholeKeys) {
    const std::string nid = ks::compute_nid("scePthreadRwlockRdlock");
    EXPECT_EQ(runtime_rwlock_resolve((nid + "#p#J").c_str()), reinterpret_cast<void*>(&rwlock_rdlock));
    EXPECT_EQ(runtime_rwlock_resolve((nid + "#I#J").c_str()), nullptr);
    EXPECT_EQ(runtime_rwlock_resolve((ks::compute_nid("scePthreadRwlockTimedwrlock") + "#p#J").c_str()),
              reinterpret_cast<void*>(&rwlock_timedwrlock));
    // A null key is accepted and simply matches nothing.
    EXPECT_EQ(runtime_rwlock_resolve(nullptr), nullptr);
}

TEST(SyncRwlockChild, AttributeObjectStops) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    RwlockVariable lock = 0;
    // A non-null attribute object is not supported and ends the process, so this runs in a child.
    const uint64_t attr = 0x1000;
    rwlock_init(&lock, &attr);
}

TEST(SyncRwlockChild, Report) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    RwlockVariable lock = 0;
    // Creates the first lock implicitly; rwlock_init below creates the second.
    rwlock_rdlock(&lock);
    rwlock_rdlock(&lock);
    rwlock_unlock(&lock);
    rwlock_unlock(&lock);
    rwlock_wrlock(&lock);
    rwlock_unlock(&lock);
    RwlockVariable other = 0;
    rwlock_init(&other, nullptr);
    runtime_rwlock_report();
}

TEST(SyncRwlock, ChildProcesses) {
    if (ks::test::IsChild()) GTEST_SKIP();
    auto stop = ks::test::RunSelf("SyncRwlockChild.AttributeObjectStops");
    EXPECT_EQ(stop.exit_code, 21);
    EXPECT_THAT(stop.err, HasSubstr("STOP: non-default PS4 rwlock attributes are not implemented\n"));
    auto report = ks::test::RunSelf("SyncRwlockChild.Report");
    EXPECT_EQ(report.exit_code, 0);
    // The child takes two reads and one write and releases all three, which gives 2, 1 and 3. The
    // second lock adds to the created total alone.
    EXPECT_THAT(report.out, HasSubstr("Runtime: rwlocks created=2, reads=2, writes=1, unlocks=3\n"));
}

} // namespace
} // namespace dovo4::runtime
