// Reader-writer locks: conflicting re-acquisition by the holder, unlock by a
// non-holder, destroy while held, timed acquisitions and handle states.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "runtime/sync/rwlock.h"

namespace dovo4::runtime {
namespace {

// Drives the lock calls through one variable per case and compares each return code with the
// constants below. A variable starts at zero, becomes a lock on the first acquire or by an
// explicit init, and reads 1 once destroyed, after which it is refused. Where a second holder is
// needed, a helper thread takes the lock and keeps it while the test thread makes its calls. The
// refused calls must change nothing, so later unlocks and destroys double as checks on them.
constexpr int32_t kPerm = static_cast<int32_t>(0x80020001u);
constexpr int32_t kDeadlk = static_cast<int32_t>(0x8002000Bu);
constexpr int32_t kBusy = static_cast<int32_t>(0x80020010u);
constexpr int32_t kInval = static_cast<int32_t>(0x80020016u);
constexpr int32_t kTimedout = static_cast<int32_t>(0x8002003Cu);

// Holds the lock from another thread until released.
class OtherHolder {
public:
    // Returns only after the helper's acquire call has returned. state_ goes 0, 1, 2: the helper
    // writes result_ before storing 1, so result() can be read without a race, and it unlocks
    // after seeing 2. The unlock has to run on the helper because ownership belongs to the
    // acquiring thread.
    OtherHolder(RwlockVariable* lock, bool write) : lock_(lock) {
        thread_ = std::thread([this, write] {
            result_ = write ? rwlock_wrlock(lock_) : rwlock_rdlock(lock_);
            state_.store(1);
            while (state_.load() != 2) std::this_thread::yield();
            rwlock_unlock(lock_);
        });
        while (state_.load() != 1) std::this_thread::yield();
    }
    ~OtherHolder() { Release(); }
    // A second call does nothing, since join() leaves the thread no longer joinable; the
    // destructor can therefore follow an explicit release.
    void Release() {
        if (thread_.joinable()) {
            state_.store(2);
            thread_.join();
        }
    }
    int32_t result() const { return result_; }

private:
    RwlockVariable* lock_;
    std::atomic<int> state_{0};
    int32_t result_ = -1;
    std::thread thread_;
};

TEST(Rwlock, ConflictingReacquisitionByTheHolder) {
    RwlockVariable lock = 0;  // created on first acquire
    ASSERT_EQ(rwlock_rdlock(&lock), 0);
    ASSERT_EQ(rwlock_rdlock(&lock), 0);
    struct Case {
        const char* name;
        int32_t (*call)(RwlockVariable*);
        int32_t expected;
    };
    const Case while_reading[] = {
        {"wrlock", rwlock_wrlock, kDeadlk},
        {"trywrlock", rwlock_trywrlock, kBusy},
    };
    for (const Case& c : while_reading) EXPECT_EQ(c.call(&lock), c.expected) << c.name;
    EXPECT_EQ(rwlock_tryrdlock(&lock), 0) << "a third read";
    // Two rdlocks and one tryrdlock make three holds. Had a refused write attempt changed the
    // count, one of these unlocks or the fourth below would give another code.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rwlock_unlock(&lock), 0);
    EXPECT_EQ(rwlock_unlock(&lock), kPerm) << "holds nothing any more";

    ASSERT_EQ(rwlock_wrlock(&lock), 0);
    const Case while_writing[] = {
        {"rdlock", rwlock_rdlock, kDeadlk},
        {"wrlock", rwlock_wrlock, kDeadlk},
        {"tryrdlock", rwlock_tryrdlock, kBusy},
        {"trywrlock", rwlock_trywrlock, kBusy},
    };
    for (const Case& c : while_writing) EXPECT_EQ(c.call(&lock), c.expected) << c.name;
    EXPECT_EQ(rwlock_unlock(&lock), 0);
    EXPECT_EQ(rwlock_destroy(&lock), 0);
}

TEST(Rwlock, HandleStates) {
    RwlockVariable zero = 0;
    // Unlock does not create a lock from a zero variable as an acquire does, yet destroy accepts
    // one.
    EXPECT_EQ(rwlock_unlock(&zero), kInval);
    EXPECT_EQ(rwlock_destroy(&zero), 0);
    EXPECT_EQ(rwlock_unlock(nullptr), kInval);
    EXPECT_EQ(rwlock_rdlock(nullptr), kInval);
    EXPECT_EQ(rwlock_init(nullptr, nullptr), kInval);
    const uint64_t null_attr = 0;
    RwlockVariable lock = 0;
    // A null attribute pointer is accepted below, but a pointer to a zero attribute is refused.
    EXPECT_EQ(rwlock_init(&lock, &null_attr), kInval);

    ASSERT_EQ(rwlock_init(&lock, nullptr), 0);
    ASSERT_EQ(rwlock_destroy(&lock), 0);
    EXPECT_EQ(lock, 1u);
    // The 1 left by destroy differs from zero, so an acquire does not create the lock anew.
    EXPECT_EQ(rwlock_rdlock(&lock), kInval);
    EXPECT_EQ(rwlock_unlock(&lock), kInval);
    EXPECT_EQ(rwlock_destroy(&lock), kInval);
    RwlockVariable forged = reinterpret_cast<uint64_t>(&lock);
    EXPECT_EQ(rwlock_wrlock(&forged), kInval) << "not on the registry";
}

TEST(Rwlock, DestroyWhileAnotherThreadReads) {
    RwlockVariable lock = 0;
    {
        OtherHolder reader(&lock, false);
        ASSERT_EQ(reader.result(), 0);
        EXPECT_EQ(rwlock_destroy(&lock), kBusy);
        EXPECT_EQ(rwlock_unlock(&lock), kPerm) << "this thread holds nothing";
        EXPECT_EQ(rwlock_rdlock(&lock), 0) << "readers share";
        EXPECT_EQ(rwlock_unlock(&lock), 0);
    }
    EXPECT_EQ(rwlock_destroy(&lock), 0);
    EXPECT_EQ(lock, 1u);
    EXPECT_EQ(rwlock_rdlock(&lock), kInval);
}

TEST(Rwlock, TimedAcquisitions) {
    RwlockVariable lock = 0;
    // A free lock is taken without reading the time.
    EXPECT_EQ(rwlock_timedrdlock(&lock, nullptr), 0);
    EXPECT_EQ(rwlock_unlock(&lock), 0);
    {
        OtherHolder writer(&lock, true);
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const GuestTimespec soon{now.tv_sec, now.tv_nsec};
        // One past the largest valid nanosecond count, 999999999. The seconds lie ahead, so the
        // refusal cannot be mistaken for a timeout.
        const GuestTimespec bad{now.tv_sec + 5, 1000000000};
        // The null time that passed on the free lock is refused here, because this call would have
        // to wait.
        EXPECT_EQ(rwlock_timedrdlock(&lock, nullptr), kInval);
        EXPECT_EQ(rwlock_timedwrlock(&lock, &bad), kInval);
        EXPECT_EQ(rwlock_timedrdlock(&lock, &soon), kTimedout);
        EXPECT_EQ(rwlock_timedwrlock(&lock, &soon), kTimedout);
        EXPECT_EQ(rwlock_tryrdlock(&lock), kBusy);
    }
    // The failed attempts left no holder behind.
    EXPECT_EQ(rwlock_destroy(&lock), 0);
}

}  // namespace
}  // namespace dovo4::runtime
