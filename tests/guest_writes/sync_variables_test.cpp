// The game's mutex, condition and once-control variables that the runtime
// changes in place, from the side of the other threads that use them:
// a variable in a page another thread takes away and gives back leaves no
// host object behind and loses none the game still names; a destroy that
// fails leaves the variable usable for every other thread all along; a once
// word whose call failed does not block the calls after it. The variables
// are the game's direct memory; each row is read back by value.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/clock/kernel_calls.h"
#include "runtime/kernel/guest_mutex.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/kernel/mutex_state.h"
#include "guest_writes_kit.h"
#include "host_objects.h"

namespace ks::test {
namespace {

namespace rt = dovo4::runtime;
using Clock = std::chrono::steady_clock;

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Waits, bounded, until thread `tid` (once known) sleeps.
bool UntilAsleep(const std::atomic<pid_t>& tid) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        if (tid.load() != 0 && SleepsInAFutex(tid.load())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class SyncVariables : public GuestWritesBase {
protected:
    uint64_t* Stable(size_t index) const { return reinterpret_cast<uint64_t*>(kStableAddress) + index; }
};

// One call that makes or ends a host object through a variable in the page
// another thread keeps taking away: its answer and what the variable names
// after it, read through the alias.
struct ObjectRow {
    const char* import;
    bool cond;   // the object is a condition's (else a mutex's)
    bool locks;  // a success leaves the mutex held
    // What the variable holds before the call.
    std::function<uint64_t()> before;
    std::function<int32_t(uint64_t* variable)> call;
};

// Every call either makes its object and the variable names it, or answers
// the bad address and leaves no object the variable does not name; a
// destroy that could not mark the variable leaves it naming a live object.
// Over a few hundred calls per row, the host objects alive before and after
// are the same.
TEST_F(SyncVariables, VariablesInAPageThatComesAndGoesLeaveNoObjectBehind) {
    const ObjectRow rows[] = {
        {"scePthreadMutexInit", false, false, [] { return uint64_t{0}; },
         [](uint64_t* v) { return rt::mutex_init(v, nullptr, "row"); }},
        {"scePthreadMutexLock (made in place)", false, true, [] { return uint64_t{0}; },
         [](uint64_t* v) { return rt::mutex_lock(v); }},
        {"scePthreadMutexTrylock (made in place)", false, true, [] { return uint64_t{1}; },
         [](uint64_t* v) { return rt::mutex_trylock(v); }},
        {"scePthreadCondInit", true, false, [] { return uint64_t{0}; }, [](uint64_t* v) { return rt::cond_init(v, nullptr); }},
        {"scePthreadCondBroadcast (made in place)", true, false, [] { return uint64_t{0}; },
         [](uint64_t* v) { return rt::cond_broadcast(v); }},
        {"scePthreadMutexDestroy", false, false,
         [] {
             uint64_t v = 0;
             rt::mutex_init(&v, nullptr, "row");
             return v;
         },
         [](uint64_t* v) { return rt::mutex_destroy(v); }},
        {"scePthreadCondDestroy", true, false,
         [] {
             uint64_t v = 0;
             rt::cond_init(&v, nullptr);
             return v;
         },
         [](uint64_t* v) { return rt::cond_destroy(v); }},
    };
    auto* const guest = reinterpret_cast<uint64_t*>(page_.Guest() + kSlot);
    auto* const landed = reinterpret_cast<uint64_t*>(page_.Alias() + kSlot);
    const LiveHostObjects at_start = CountLiveHostObjects();
    page_.StartToggling();
    for (const ObjectRow& row : rows) {
        SCOPED_TRACE(row.import);
        uint64_t made = 0, faulted = 0, other = 0;
        const auto until = Clock::now() + std::chrono::seconds(3);
        // A few hundred calls, and on until both answers were seen.
        for (int round = 0; (round < 400 || made == 0 || faulted == 0) && Clock::now() < until; ++round) {
            const uint64_t before = row.before();
            std::memcpy(landed, &before, sizeof before);
            const int32_t result = row.call(guest);
            uint64_t after = 0;
            std::memcpy(&after, landed, sizeof after);
            const bool names_object = after > 2;
            if (result == 0) ++made;
            else if (result == rt::kErrFault) ++faulted;
            else ++other;
            // What the variable names now is what is left alive of it.
            if (names_object && !row.cond) {
                EXPECT_TRUE(IsLiveMutexObject(after)) << "the variable names a freed mutex";
                uint64_t copy = after;
                if (result == 0 && row.locks) rt::mutex_unlock(&copy);
                EXPECT_EQ(rt::mutex_destroy(&copy), 0);
            } else if (names_object) {
                uint64_t copy = after;
                EXPECT_EQ(rt::cond_destroy(&copy), 0);
            }
            // A destroy that failed before the object went: nothing else to give back.
            if (before > 2 && !names_object && result != 0) ADD_FAILURE() << "a failed destroy lost its object";
            if (HasFailure()) break;
        }
        std::printf("  %-44s %4llu made or ended, %4llu bad address, %llu other\n", row.import,
                    static_cast<unsigned long long>(made), static_cast<unsigned long long>(faulted),
                    static_cast<unsigned long long>(other));
        EXPECT_EQ(other, 0u);
        EXPECT_GT(made, 0u);
        const LiveHostObjects now = CountLiveHostObjects();
        EXPECT_EQ(now.mutexes, at_start.mutexes) << "mutex objects left behind";
        EXPECT_EQ(now.conds, at_start.conds) << "condition objects left behind";
    }
    page_.StopToggling();
}

// A destroy of a mutex another thread holds answers EBUSY and the mutex
// stays as it was: a third thread's trylock meanwhile answers EBUSY every
// time, never EINVAL (the answer for a destroyed mutex), as on the console,
// whose destroy looks at the owner and changes nothing when it is held.
TEST_F(SyncVariables, AFailedDestroyOfAHeldMutexNeverShowsItDestroyed) {
    uint64_t* const mutex = Stable(0);
    *mutex = 0;
    ASSERT_EQ(rt::mutex_init(mutex, nullptr, "held"), 0);
    // The holder lets go only once the destroyer has stopped: a destroy
    // after that would rightly succeed.
    std::atomic<bool> stop{false}, held{false}, let_go{false};
    std::thread holder([&] {
        held.store(rt::mutex_lock(mutex) == 0);
        while (!let_go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rt::mutex_unlock(mutex);
    });
    while (!held.load()) std::this_thread::yield();
    std::atomic<uint64_t> destroys{0}, not_busy{0};
    std::thread destroyer([&] {
        while (!stop.load()) {
            const int32_t answer = rt::mutex_destroy(mutex);
            if (answer != rt::kErrBusy) not_busy.fetch_add(1);
            destroys.fetch_add(1);
        }
    });
    uint64_t tries = 0, busy = 0, invalid = 0, other = 0;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until && (tries < 200000 || destroys.load() < 1000)) {
        const int32_t answer = rt::mutex_trylock(mutex);
        ++tries;
        if (answer == rt::kErrBusy) ++busy;
        else if (answer == rt::kErrInval) ++invalid;
        else ++other;
    }
    stop.store(true);
    destroyer.join();
    const bool still_live = IsLiveMutexObject(*mutex);
    let_go.store(true);
    holder.join();
    std::printf("  %llu trylocks beside %llu destroys: %llu EBUSY, %llu EINVAL, %llu other\n",
                static_cast<unsigned long long>(tries), static_cast<unsigned long long>(destroys.load()),
                static_cast<unsigned long long>(busy), static_cast<unsigned long long>(invalid),
                static_cast<unsigned long long>(other));
    EXPECT_EQ(invalid, 0u) << "a trylock saw the held mutex destroyed";
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(not_busy.load(), 0u);
    // Still the same mutex, free now its holder let it go.
    EXPECT_TRUE(still_live);
    EXPECT_EQ(rt::mutex_destroy(mutex), 0);
    EXPECT_EQ(rt::mutex_trylock(mutex), rt::kErrInval);
}

// A condition destroyed while a thread waits on it, then signalled by a
// third: the waiter is woken by that signal (not by its time-out), and no
// second condition object is made behind the game's back: the console's
// destroy answers EBUSY and leaves the condition as it was, so the signal
// reaches the waiter.
TEST_F(SyncVariables, ASignalDuringADestroyReachesTheWaiter) {
    uint64_t* const mutex = Stable(0);
    uint64_t* const cond = Stable(1);
    *mutex = 0;
    *cond = 0;
    ASSERT_EQ(rt::mutex_init(mutex, nullptr, "waiter"), 0);
    ASSERT_EQ(rt::cond_init(cond, nullptr), 0);
    const uint64_t object = *cond;
    const LiveHostObjects at_start = CountLiveHostObjects();
    std::atomic<pid_t> waiter_tid{0}, destroyer_tid{0};
    std::atomic<int32_t> waited{1234}, destroyed{1234};
    std::thread waiter([&] {
        ASSERT_EQ(rt::mutex_lock(mutex), 0);
        waiter_tid.store(ThisThread());
        waited.store(rt::cond_timedwait(cond, mutex, 8'000'000));
        rt::mutex_unlock(mutex);
    });
    ASSERT_TRUE(UntilAsleep(waiter_tid)) << "the waiter never slept";
    std::thread destroyer([&] {
        destroyer_tid.store(ThisThread());
        destroyed.store(rt::cond_destroy(cond));
    });
    // The destroy either answers at once (EBUSY) or sleeps until the waiter leaves.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until && destroyed.load() == 1234 &&
           !(destroyer_tid.load() != 0 && SleepsInAFutex(destroyer_tid.load())))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rt::cond_signal(cond), 0);
    waiter.join();
    destroyer.join();
    EXPECT_EQ(waited.load(), 0) << "the signal did not reach the waiter (0x" << std::hex << waited.load() << ")";
    EXPECT_TRUE(destroyed.load() == 0 || destroyed.load() == rt::kErrBusy) << std::hex << destroyed.load();
    const LiveHostObjects now = CountLiveHostObjects();
    const int64_t expected_conds = at_start.conds - (destroyed.load() == 0 ? 1 : 0);
    EXPECT_EQ(now.conds, expected_conds) << "condition objects alive: variable holds 0x" << std::hex << *cond
                                         << ", first object 0x" << object;
    if (*cond > 2) rt::cond_destroy(cond);
    rt::mutex_destroy(mutex);
}

// The other side of a destroy's EBUSY: once the waiters left (woken by a
// signal, or timed out), the destroy succeeds and the variable is cleared.
TEST_F(SyncVariables, ADestroyAfterTheWaitersLeftSucceeds) {
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "waiter signalled" : "waiter timed out");
        uint64_t* const mutex = Stable(0);
        uint64_t* const cond = Stable(1);
        *mutex = 0;
        *cond = 0;
        ASSERT_EQ(rt::mutex_init(mutex, nullptr, "left"), 0);
        ASSERT_EQ(rt::cond_init(cond, nullptr), 0);
        const LiveHostObjects at_start = CountLiveHostObjects();
        std::atomic<pid_t> waiter_tid{0};
        std::atomic<int32_t> waited{1234};
        std::thread waiter([&] {
            ASSERT_EQ(rt::mutex_lock(mutex), 0);
            waiter_tid.store(ThisThread());
            waited.store(rt::cond_timedwait(cond, mutex, signalled ? 8'000'000 : 1'000));
            rt::mutex_unlock(mutex);
        });
        if (signalled) {
            ASSERT_TRUE(UntilAsleep(waiter_tid)) << "the waiter never slept";
            EXPECT_EQ(rt::cond_destroy(cond), rt::kErrBusy);
            EXPECT_EQ(rt::cond_signal(cond), 0);
        }
        waiter.join();
        EXPECT_EQ(waited.load(), signalled ? 0 : rt::kErrTimedout);
        EXPECT_EQ(rt::cond_destroy(cond), 0);
        EXPECT_EQ(*cond, 0u);
        EXPECT_EQ(CountLiveHostObjects().conds, at_start.conds - 1);
        rt::mutex_destroy(mutex);
    }
}

// Calls on a variable that holds its object (a mutex taken and given back,
// a condition signalled) in a page another thread keeps taking away, for a
// few seconds each in a child process: every read of the variable goes
// through the checks, so the child ends normally (no crash report) with
// every answer the object's or the bad address.
TEST_F(SyncVariables, CallsOnALiveVariableInAPageThatComesAndGoesNeverCrash) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char* what;
        bool cond;
        std::function<int32_t(uint64_t*)> call;
    };
    const Case cases[] = {
        {"scePthreadMutexTrylock and Unlock", false,
         [](uint64_t* v) {
             const int32_t r = rt::mutex_trylock(v);
             return r == 0 ? rt::mutex_unlock(v) : r;
         }},
        {"scePthreadCondSignal", true, [](uint64_t* v) { return rt::cond_signal(v); }},
        {"scePthreadCondTimedwait", true,
         [](uint64_t* v) {
             static uint64_t mutex = 0;
             if (mutex == 0) rt::mutex_init(&mutex, nullptr, "wait");
             rt::mutex_lock(&mutex);
             const int32_t r = rt::cond_timedwait(v, &mutex, 1);
             rt::mutex_unlock(&mutex);
             return r == rt::kErrTimedout ? 0 : r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto child = [&] {
                uint64_t made = 0;
                if ((c.cond ? rt::cond_init(&made, nullptr) : rt::mutex_init(&made, nullptr, "live")) != 0) _exit(10);
                std::memcpy(page_.Alias() + kSlot, &made, sizeof made);
                auto* const variable = reinterpret_cast<uint64_t*>(page_.Guest() + kSlot);
                page_.StartToggling();
                uint64_t calls = 0, other = 0;
                const auto until = Clock::now() + std::chrono::seconds(3);
                while (Clock::now() < until) {
                    const int32_t r = c.call(variable);
                    if (r != 0 && r != rt::kErrFault) ++other;
                    ++calls;
                }
                page_.StopToggling();
                std::fprintf(stderr, "%llu calls beside %llu toggles, %llu other answers\n",
                             static_cast<unsigned long long>(calls), static_cast<unsigned long long>(page_.Toggles()),
                             static_cast<unsigned long long>(other));
                _exit(other == 0 ? 0 : 11);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "calls beside");
    }
}

// The once function takes the page of its control word away (as another of
// the game's threads could while it runs): that call cannot mark the word
// done and answers the bad address. With the page back, the next call on the
// word answers within a bound, whatever it answers, and the one after agrees.
ToggledPage* g_once_toggled = nullptr;
std::atomic<int> g_once_runs{0};
void UnmapTheControlsPage() {
    g_once_runs.fetch_add(1);
    g_once_toggled->Unmap();
}
void CountARun() { g_once_runs.fetch_add(1); }

TEST_F(SyncVariables, AOnceWordWhoseCallFailedDoesNotBlockTheNextCall) {
    for (const bool posix_form : {false, true}) {
        SCOPED_TRACE(posix_form ? "pthread_once" : "scePthreadOnce");
        auto once = [&](int32_t* control, rt::kernel::OnceFunction function) {
            return posix_form ? rt::kernel::posix_once(control, function)
                              : rt::kernel::thread_once(control, function);
        };
        page_.MapReadWrite();
        g_once_toggled = &page_;
        auto* const control = reinterpret_cast<int32_t*>(page_.Guest() + kSlot);
        std::memset(page_.Alias() + kSlot, 0, 4);
        g_once_runs.store(0);
        EXPECT_EQ(once(control, UnmapTheControlsPage), posix_form ? 14 : rt::kErrFault);
        EXPECT_EQ(g_once_runs.load(), 1);
        page_.MapReadWrite();
        std::atomic<int32_t> next{1234};
        std::thread caller([&] { next.store(once(control, CountARun)); });
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (next.load() == 1234 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        int32_t word = 0;
        std::memcpy(&word, page_.Alias() + kSlot, 4);
        EXPECT_NE(next.load(), 1234) << "the next call still waits on the word (it holds " << word << ")";
        if (next.load() == 1234) {
            // Let it go: mark the word done behind its back.
            const int32_t done = 1;
            std::memcpy(page_.Alias() + kSlot, &done, 4);
        }
        caller.join();
        EXPECT_EQ(once(control, CountARun), 0);
        EXPECT_LE(g_once_runs.load(), 2);
        // The game sets the word back to "never run": the next call runs the
        // function again, the one after does not.
        std::memset(page_.Alias() + kSlot, 0, 4);
        const int runs = g_once_runs.load();
        EXPECT_EQ(once(control, CountARun), 0);
        EXPECT_EQ(once(control, CountARun), 0);
        EXPECT_EQ(g_once_runs.load(), runs + 1);
    }
}

} // namespace
} // namespace ks::test
