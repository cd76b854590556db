// POSIX semaphores: handles and variable addresses as keys, destroy wakes.
#include "runtime/sync/posix_sem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <linux/seccomp.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "blocking_call.h"
#include "guest_deadline.h"
#include "runtime/clock/guest_errno.h"

namespace dovo4::runtime {
namespace {

using ks::test::BlockingCall;

// Checks POSIX semaphores that can be reached under two keys, the address of the guest's variable
// and the handle that sem_create stores in it. Calls return positive errno values, and the wait
// errors checked here also set the guest errno. Blocked waits run in a BlockingCall so that posts,
// destroys and re-creation can be seen waking them. Two further tests measure behaviour from
// outside: heap use over many create and destroy cycles, and system calls made under a kernel
// filter.
constexpr int32_t kInval = 22, kTimedout = 60;

TEST(SyncPosixSem, InitialValueReachesWaitersByVariableOrHandle) {
    uint64_t sem = 0;
    ASSERT_EQ(sem_create(&sem, 0, 2), 0);
    ASSERT_NE(sem, 0u);
    // The variable's address and the handle it holds name one semaphore.
    BlockingCall by_variable([&] { return sem_wait_slot(&sem); });
    // Waits with a limit instead of calling Result directly, since a lost initial value would
    // block the thread for good.
    const bool prompt = by_variable.Finished(std::chrono::seconds(60));
    if (!prompt) sem_post_slot(&sem);  // let it go
    EXPECT_TRUE(prompt) << "the value given to sem_init reaches a wait on the variable";
    EXPECT_EQ(by_variable.Result(), 0);
    // The value was 2: the wait by variable took one unit, this one by handle takes the other, and
    // the timed wait below finds none. Two separate counts would let it succeed.
    EXPECT_EQ(sem_wait_slot(reinterpret_cast<SemKey>(sem)), 0);
    const GuestTimespec soon = in_ms(20);
    EXPECT_EQ(sem_timedwait_slot(&sem, &soon), kTimedout);
    EXPECT_EQ(sem_post_slot(reinterpret_cast<SemKey>(sem)), 0);
    const GuestTimespec later = in_ms(1000);
    EXPECT_EQ(sem_timedwait_slot(&sem, &later), 0);
    EXPECT_EQ(sem_destroy(&sem), 0);
    EXPECT_EQ(sem, 0u);
}

TEST(SyncPosixSem, PostOnAnUnknownKeyCreatesItsState) {
    // Stays 0 throughout, so the address alone identifies the state that the post creates.
    uint64_t variable = 0;
    EXPECT_EQ(sem_post_slot(&variable), 0);
    EXPECT_EQ(sem_wait_slot(&variable), 0);
    const GuestTimespec soon = in_ms(20);
    EXPECT_EQ(sem_timedwait_slot(&variable, &soon), kTimedout);
}

// Whatever a variable went through before, sem_init gives exactly the value
// it names to waits on the variable.
TEST(SyncPosixSem, InitialisingAVariableForgetsWhatItNamedBefore) {
    struct Case {
        const char* history;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*before)(uint64_t* sem);
        uint32_t initial;
        int32_t expected_wait;  // a 50 ms timed wait on the variable
    };
    const Case cases[] = {
        {"waited on before sem_init", [](uint64_t* sem) {
             const GuestTimespec soon = in_ms(5);
             sem_timedwait_slot(sem, &soon);
         }, 1, 0},
        {"posted to before sem_init", [](uint64_t* sem) { sem_post_slot(sem); }, 0, kTimedout},
        {"posted to after sem_destroy", [](uint64_t* sem) {
             sem_create(sem, 0, 0);
             sem_destroy(sem);
             // Destroy has set the variable to 0, so this post goes to the bare address and leaves
             // a unit there that the next creation must drop.
             sem_post_slot(sem);
         }, 0, kTimedout},
        {"posted, destroyed and posted again", [](uint64_t* sem) {
             sem_create(sem, 0, 0);
             sem_post_slot(sem);
             sem_destroy(sem);
             // Together with the post before destroy this makes three posts, of which none may add
             // to the initial value of 1.
             sem_post_slot(sem);
             sem_post_slot(sem);
         }, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.history);
        uint64_t sem = 0;
        c.before(&sem);
        ASSERT_EQ(sem_create(&sem, 0, c.initial), 0);
        // Deadlines are absolute, so each one is computed right before its own wait.
        const GuestTimespec first = in_ms(50);
        EXPECT_EQ(sem_timedwait_slot(&sem, &first), c.expected_wait);
        const GuestTimespec second = in_ms(20);
        // Times out in every case: an initial 1 was used up by the first wait, and an initial 0
        // had nothing to give.
        EXPECT_EQ(sem_timedwait_slot(&sem, &second), kTimedout) << "one unit at most";
        EXPECT_EQ(sem_destroy(&sem), 0);
    }
}

TEST(SyncPosixSem, ArgumentErrorsSetTheGuestErrno) {
    uint64_t sem = 0;
    EXPECT_EQ(sem_create(nullptr, 0, 1), kInval);
    EXPECT_EQ(sem_destroy(nullptr), kInval);
    // The variable is still 0 and names no semaphore, so there is nothing to destroy.
    EXPECT_EQ(sem_destroy(&sem), kInval);
    // Cleared first, so that the value read below must come from the failed wait.
    set_guest_errno(0);
    EXPECT_EQ(sem_wait_slot(nullptr), kInval);
    EXPECT_EQ(guest_errno_value(), kInval);
    EXPECT_EQ(sem_timedwait_slot(&sem, nullptr), kInval);
    EXPECT_EQ(sem_timedwait_slot(nullptr, nullptr), kInval);
    EXPECT_EQ(sem_post_slot(nullptr), kInval);
    set_guest_errno(0);
    GuestTimespec bad = in_ms(10);
    // Nanoseconds must stay below 1,000,000,000. This semaphore call answers such a deadline with
    // the time-out code, not with invalid argument.
    bad.nanoseconds = 1'000'000'000;
    ASSERT_EQ(sem_create(&sem, 0, 0), 0);
    EXPECT_EQ(sem_timedwait_slot(&sem, &bad), kTimedout) << "a failed timed wait reports a time-out";
    EXPECT_EQ(guest_errno_value(), kTimedout);
    EXPECT_EQ(sem_destroy(&sem), 0);
}

TEST(SyncPosixSem, DestroyReleasesBlockedWaiters) {
    uint64_t sem = 0;
    ASSERT_EQ(sem_create(&sem, 0, 0), 0);
    BlockingCall waiter([&] { return sem_wait_slot(&sem); });
    ASSERT_TRUE(waiter.WaitBlocked());
    // Copied because destroy sets the variable to 0 while this waiter still needs the old handle.
    const uint64_t handle = sem;
    BlockingCall by_handle([&] { return sem_wait_slot(reinterpret_cast<SemKey>(handle)); });
    ASSERT_TRUE(by_handle.WaitBlocked());
    ASSERT_EQ(sem_destroy(&sem), 0);
    EXPECT_EQ(waiter.Result(), kInval);
    EXPECT_EQ(by_handle.Result(), kInval);
}

TEST(SyncPosixSem, ReinitialisingReplacesAndWakesTheOldSemaphore) {
    uint64_t sem = 0;
    ASSERT_EQ(sem_create(&sem, 0, 0), 0);
    const uint64_t old = sem;
    BlockingCall waiter([&] { return sem_wait_slot(reinterpret_cast<SemKey>(old)); });
    ASSERT_TRUE(waiter.WaitBlocked());
    // Creating over a live semaphore ends the old one: its waiter returns with the invalid code
    // and does not receive the new unit.
    ASSERT_EQ(sem_create(&sem, 0, 1), 0);
    EXPECT_NE(sem, old);
    EXPECT_EQ(waiter.Result(), kInval);
    EXPECT_EQ(sem_wait_slot(&sem), 0);
    EXPECT_EQ(sem_destroy(&sem), 0);
}

TEST(SyncPosixSem, PostWakesOneWaiter) {
    uint64_t sem = 0;
    ASSERT_EQ(sem_create(&sem, 0, 0), 0);
    BlockingCall a([&] { return sem_wait_slot(&sem); });
    ASSERT_TRUE(a.WaitBlocked());
    BlockingCall b([&] { return sem_wait_slot(&sem); });
    ASSERT_TRUE(b.WaitBlocked());
    ASSERT_EQ(sem_post_slot(&sem), 0);
    // Either waiter may be the one released, so the loop ends on the first to finish, or after 60
    // s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!a.Finished(std::chrono::milliseconds(1)) && !b.Finished(std::chrono::milliseconds(1)) &&
           std::chrono::steady_clock::now() < until) {
    }
    // Gives a second waiter time to finish too, should one post wrongly release both.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto done = [](BlockingCall& call) { return call.Finished(std::chrono::milliseconds(0)) ? 1 : 0; };
    EXPECT_EQ(done(a) + done(b), 1) << "one post, one waiter";
    // Frees the remaining waiter; without it one of the two Result calls below would not return.
    ASSERT_EQ(sem_post_slot(&sem), 0);
    EXPECT_EQ(a.Result(), 0);
    EXPECT_EQ(b.Result(), 0);
    EXPECT_EQ(sem_destroy(&sem), 0);
}

// A destroyed semaphore's memory comes back: its state once the waiters it
// woke have left, its handle for the next sem_init.
TEST(SyncPosixSem, DestroyedSemaphoresGiveTheirMemoryBack) {
    // Destroys semaphores with a waiter on each key, so the path where woken threads still have to
    // leave is run before memory is measured.
    for (int round = 0; round < 2; ++round) {
        uint64_t sem = 0;
        ASSERT_EQ(sem_create(&sem, 0, 0), 0);
        const auto handle = reinterpret_cast<SemKey>(sem);
        BlockingCall by_handle([&] { return sem_wait_slot(handle); });
        BlockingCall by_variable([&] { return sem_wait_slot(&sem); });
        ASSERT_TRUE(by_handle.WaitBlocked());
        ASSERT_TRUE(by_variable.WaitBlocked());
        ASSERT_EQ(sem_destroy(&sem), 0);
        EXPECT_EQ(by_handle.Result(), kInval);
        EXPECT_EQ(by_variable.Result(), kInval);
    }
    constexpr int kCycles = 200000;
    const auto in_use = [] { return mallinfo2().uordblks; };
    // Taken after the rounds above, so what they left allocated is not counted as growth.
    const size_t before = in_use();
    for (int i = 0; i < kCycles; ++i) {
        uint64_t sem = 0;
        ASSERT_EQ(sem_create(&sem, 0, 1), 0);
        ASSERT_EQ(sem_wait_slot(&sem), 0);
        ASSERT_EQ(sem_post_slot(reinterpret_cast<SemKey>(sem)), 0);
        ASSERT_EQ(sem_destroy(&sem), 0);
    }
    const size_t after = in_use();
    // The limit is 65,536 bytes for 200,000 cycles, so even one byte lost per cycle would fail.
    // The comparison comes first because an unsigned difference would wrap if use had shrunk.
    EXPECT_LT(after > before ? after - before : 0, size_t{64} << 10)
        << kCycles << " cycles of sem_init and sem_destroy";
}

// Uncontended post and wait on a semaphore variable in guest memory make no
// system call: a child runs them under the kernel's strict system-call
// filter, which allows only read, write and exit and kills on anything else.
TEST(SyncPosixSem, UncontendedPostAndWaitMakeNoSystemCall) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers keep their own memory below 1 TiB and make system calls of their own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "sanitizers keep their own memory below 1 TiB and make system calls of their own";
#endif
#endif
    // A page of guest memory's range (below 1 TiB), as a game's variable.
    void* const wanted = reinterpret_cast<void*>(uintptr_t{0x7C'0000'0000});
    // MAP_FIXED_NOREPLACE fails if the range is occupied and does not replace what is there. A
    // kernel that ignores the flag may choose another address, which the comparison below catches.
    void* page = mmap(wanted, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                      -1, 0);
    if (page != wanted) GTEST_SKIP() << "the address range is taken";
    auto* sem = static_cast<uint64_t*>(page);
    ASSERT_EQ(sem_create(sem, 0, 0), 0);
    // The mapping is private, so the child works on its own copy of the page and the parent's
    // semaphore stays untouched.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first round finds the page usable; the rounds after it must not
        // enter the kernel.
        if (sem_post_slot(sem) != 0 || sem_wait_slot(sem) != 0) syscall(SYS_exit, 2);
        // From here on another system call kills the child. It leaves through the raw exit call
        // because the C library's exit uses exit_group, which the strict mode does not allow.
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 3);
        for (int i = 0; i < 1000; ++i)
            if (sem_post_slot(sem) != 0 || sem_wait_slot(sem) != 0) syscall(SYS_exit, 4);
        syscall(SYS_exit, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit codes 2, 3 and 4 tell apart a failed first round, a refused filter and a failed later
    // round; a kill shows up as a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "a system call was made (killed by the filter)" : "exit status ")
        << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    EXPECT_EQ(sem_destroy(sem), 0);
    munmap(page, 4096);
}

} // namespace
} // namespace dovo4::runtime
