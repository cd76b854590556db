// Process exit, debug exceptions, recorded signals, resource usage, sysctl
// and one-time initialisation.
#include "runtime/clock/kernel_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "child_process/child_process.h"
#include "runtime/clock/guest_errno.h"

namespace dovo4::runtime {
namespace {

using namespace kernel;
using ::testing::HasSubstr;

// Checks the guest's process-level calls: exit, debug exceptions, sysctl, signals, signal masks,
// resource usage, one-time initialisation and backtraces. Calls that end the process cannot run
// inside the test program itself, so the Child suite holds them and skips unless it runs in a
// child. EndingsInChildProcesses starts the program again for one such test at a time and checks
// the exit code and the captured output. The other tests call in-process; where they check the
// guest errno, they clear it first, so that a value left by an earlier call cannot pass for a new
// one.
TEST(GuestProcessCallsChild, Exit7) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    hard_exit(7);
}

TEST(GuestProcessCallsChild, DebugException) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    raise_exception(0x1234, 0xABCDEF0123ull);
}

// Passes ten components although the expected message lists only the first eight, so this also
// covers the limit on how many are printed.
TEST(GuestProcessCallsChild, UnsupportedSysctl) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    const int32_t name[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    size_t length = 4;
    uint32_t value = 0;
    guest_sysctl(name, 10, &value, &length, nullptr, 0);
}

// RunSelf takes the full test name, so a renamed child test must be renamed here too. Skipping
// inside a child keeps this test from starting further processes.
TEST(GuestProcessCalls, EndingsInChildProcesses) {
    if (ks::test::IsChild()) GTEST_SKIP();
    auto exit7 = ks::test::RunSelf("GuestProcessCallsChild.Exit7");
    EXPECT_EQ(exit7.exit_code, 7);
    EXPECT_THAT(exit7.out, HasSubstr("Runtime: guest requested _exit(7)\n"));
    EXPECT_THAT(exit7.out, HasSubstr("Runtime: _init_env=")) << "the run-time report follows";
    // GoogleTest prints this summary only after the test body returns, so its absence shows that
    // hard_exit never came back.
    EXPECT_THAT(exit7.out, ::testing::Not(HasSubstr("[  PASSED  ]")));

    auto exception = ks::test::RunSelf("GuestProcessCallsChild.DebugException");
    EXPECT_EQ(exception.exit_code, 23);
    EXPECT_THAT(exception.err, HasSubstr("STOP: guest raised debug exception code=0x1234 argument=0xabcdef0123\n"));

    auto sysctl = ks::test::RunSelf("GuestProcessCallsChild.UnsupportedSysctl");
    EXPECT_EQ(sysctl.exit_code, 21);
    EXPECT_THAT(sysctl.err, HasSubstr("STOP: unsupported sysctl mib 1 2 3 4 5 6 7 8\n"));
}

TEST(GuestProcessCalls, SysctlAnswersThreeNames) {
    struct Case {
        const char* name;
        std::vector<int32_t> mib;
        size_t buffer;  // 0: no buffer
        bool length_pointer;
        int32_t expected, guest_errno;
        uint32_t value;
        size_t length_after;
    };
    // For the processor count, a buffer larger than the 4-byte value is accepted and the length is
    // cut to 4. A 2-byte buffer fails with errno 12 and writes no value. Without a buffer the call
    // succeeds and only reports the needed length, which goes from 0 to 4. The random name has no
    // such length query: without a buffer it fails with 22.
    const Case cases[] = {
        {"processors", {6, 3}, 4, true, 0, 0, 7, 4},
        {"processors, 8-byte buffer", {6, 3}, 8, true, 0, 0, 7, 4},
        {"processors, 2-byte buffer", {6, 3}, 2, true, -1, 12, 0, 2},
        {"processors, length only", {6, 3}, 0, true, 0, 0, 0, 4},
        {"processors, no length", {6, 3}, 4, false, -1, 22, 0, 0},
        {"page size", {6, 7}, 4, true, 0, 0, 16384, 4},
        {"one component", {6}, 4, true, -1, 22, 0, 4},
        {"random, no buffer", {1, 37}, 0, true, -1, 22, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t buffer[2] = {0, 0};
        size_t length = c.buffer ? c.buffer : 0;
        set_guest_errno(0);
        EXPECT_EQ(guest_sysctl(c.mib.data(), static_cast<uint32_t>(c.mib.size()), c.buffer ? buffer : nullptr,
                               c.length_pointer ? &length : nullptr, nullptr, 0),
                  c.expected);
        EXPECT_EQ(guest_errno_value(), c.guest_errno);
        EXPECT_EQ(buffer[0], c.value);
        // The length is compared only after success, so length_after in the failing rows is never
        // checked.
        if (c.length_pointer && c.expected == 0) {
            EXPECT_EQ(length, c.length_after);
        }
    }
    const int32_t page[] = {6, 7};
    size_t length = 4;
    uint32_t value = 0;
    EXPECT_EQ(guest_sysctl(page, 2, &value, &length, &value, 4), -1) << "values cannot be set";
    EXPECT_EQ(guest_sysctl(nullptr, 2, &value, &length, nullptr, 0), -1);
}

TEST(GuestProcessCalls, SysctlRandomFillsTheBuffer) {
    const int32_t mib[] = {1, 37};
    unsigned char a[16] = {}, b[16] = {};
    // The same variable serves both calls, so the first must leave it at 16 for the second to fill
    // all of b.
    size_t length = sizeof a;
    ASSERT_EQ(guest_sysctl(mib, 2, a, &length, nullptr, 0), 0);
    ASSERT_EQ(guest_sysctl(mib, 2, b, &length, nullptr, 0), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // Comparing with zeros catches a call that reports success without writing to the first
    // buffer.
    const unsigned char zero[16] = {};
    EXPECT_NE(std::memcmp(a, zero, sizeof a), 0);
}

TEST(GuestProcessCalls, SignalHandlersAreRecordedOnly) {
    for (int32_t bad : {0, 128, -1}) {
        set_guest_errno(0);
        EXPECT_EQ(guest_signal(bad, 0x1000), ~uint64_t{0});
        EXPECT_EQ(guest_errno_value(), 22);
    }
    // The call returns the handler it replaces. Keeping the first answer lets the test put the
    // original back, and that restoring call returns 0x2000 in turn. Signal 127 is the highest
    // number accepted, as 128 is refused above.
    const uint64_t before = guest_signal(2, 0x1000);
    EXPECT_EQ(guest_signal(2, 0x2000), 0x1000u);
    EXPECT_EQ(guest_signal(2, before), 0x2000u);
    const uint64_t previous = guest_signal(127, 0x3000);
    EXPECT_EQ(guest_signal(127, previous), 0x3000u);
}

TEST(GuestProcessCalls, SignalMasksArePerThread) {
    // The mask is four 32-bit words. This one has bit 1 of the first word and bit 31 of the last,
    // so both ends of the set are covered.
    GuestSigset all{}, none{}, old{}, one{{0x2, 0, 0, 0x80000000}};
    ASSERT_EQ(guest_sigfillset(&all), 0);
    ASSERT_EQ(guest_sigemptyset(&none), 0);
    for (uint32_t word : all.bits) EXPECT_EQ(word, 0xFFFFFFFFu);
    for (uint32_t word : none.bits) EXPECT_EQ(word, 0u);
    set_guest_errno(0);
    EXPECT_EQ(guest_sigfillset(nullptr), -1);
    EXPECT_EQ(guest_sigemptyset(nullptr), -1);
    EXPECT_EQ(guest_errno_value(), 22);

    // Starts from an empty mask, so that the block operation below leaves exactly the bits of one.
    ASSERT_EQ(guest_sigprocmask(3, &none, nullptr), 0);
    ASSERT_EQ(guest_sigprocmask(1, &one, nullptr), 0);  // block
    ASSERT_EQ(guest_sigprocmask(1, nullptr, &old), 0);  // read only
    EXPECT_EQ(old.bits[0], 0x2u);
    EXPECT_EQ(old.bits[3], 0x80000000u);
    ASSERT_EQ(guest_sigprocmask(3, &all, nullptr), 0);  // set
    // The old set is the mask before the change, here all ones. Removing 0x2 from 0xFFFFFFFF then
    // leaves 0xFFFFFFFD, and removing the top bit of the last word leaves 0x7FFFFFFF.
    ASSERT_EQ(guest_sigprocmask(2, &one, &old), 0);     // unblock
    EXPECT_EQ(old.bits[1], 0xFFFFFFFFu);
    GuestSigset now{};
    // With no new set the operation number is not checked: 0 is accepted here, while 4 together
    // with a set fails below.
    ASSERT_EQ(guest_sigprocmask(0, nullptr, &now), 0);
    EXPECT_EQ(now.bits[0], 0xFFFFFFFDu);
    EXPECT_EQ(now.bits[3], 0x7FFFFFFFu);

    GuestSigset written{{9, 9, 9, 9}};
    set_guest_errno(0);
    EXPECT_EQ(guest_sigprocmask(4, &one, &written), -1);
    EXPECT_EQ(guest_errno_value(), 22);
    EXPECT_EQ(written.bits[0], 0xFFFFFFFDu) << "the old set is written before the error";

    // The calling thread's mask is still nearly full here, so reading zeros shows that a new
    // thread does not inherit it. Starting from ones shows that the call wrote the words.
    std::thread other([] {
        GuestSigset mask{{1, 1, 1, 1}};
        guest_sigprocmask(0, nullptr, &mask);
        for (uint32_t word : mask.bits) EXPECT_EQ(word, 0u);
    });
    other.join();
}

TEST(GuestProcessCalls, ResourceUsageFillsTheTimesAndZeroesTheRest) {
    // Spend 30 ms of this thread's processor time first.
    timespec start{}, now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    // Volatile keeps the compiler from removing the loop, which would otherwise burn no processor
    // time.
    volatile uint64_t sink = 0;
    do {
        for (int i = 0; i < 100'000; ++i) sink = sink + static_cast<uint64_t>(i);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec) < 30'000'000);
    for (int32_t who : {0, 1}) {
        SCOPED_TRACE(who);
        unsigned char record[160];
        // The record is 144 bytes in a 160-byte array. The 0xAA fill makes skipped bytes visible
        // in the part that must be zero, and a changed byte 144 would reveal a write past the end.
        std::memset(record, 0xAA, sizeof record);
        ASSERT_EQ(guest_getrusage(who, record), 0);
        GuestTimeval user{}, system{};
        std::memcpy(&user, record, sizeof user);
        std::memcpy(&system, record + 16, sizeof system);
        // User and system time are added because the split between them is not predictable. The
        // floor of 20,000 microseconds lies below the 30 ms already spent, which leaves room for
        // coarser accounting.
        EXPECT_GE(user.seconds * 1'000'000 + user.microseconds + system.seconds * 1'000'000 + system.microseconds,
                  20'000);
        EXPECT_LT(user.microseconds, 1'000'000);
        EXPECT_LT(system.microseconds, 1'000'000);
        for (size_t i = 32; i < 144; ++i) EXPECT_EQ(record[i], 0) << i;
        EXPECT_EQ(record[144], 0xAA) << "nothing past the 144-byte record";
    }
    unsigned char record[144];
    set_guest_errno(0);
    EXPECT_EQ(guest_getrusage(2, record), -1);
    EXPECT_EQ(guest_getrusage(0, nullptr), -1);
    EXPECT_EQ(guest_errno_value(), 22);
}

std::atomic<int> once_calls{0};
void count_once() {
    // The delay keeps the first call running while the other threads arrive, so they meet a
    // control that is in progress and not one already finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    once_calls.fetch_add(1);
}

TEST(GuestProcessCalls, OnceRunsTheFunctionOnceForAllThreads) {
    once_calls.store(0);
    int32_t control[2] = {0, 0};
    std::vector<std::thread> threads;
    std::atomic<int> zero_results{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (thread_once(control, count_once) == 0) {
                EXPECT_EQ(once_calls.load(), 1) << "returns only after the function finished";
                zero_results.fetch_add(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(once_calls.load(), 1);
    EXPECT_EQ(zero_results.load(), 8);
    // The finished state is stored in the guest's own control words, and both calls share it:
    // posix_once finds the 1 left by thread_once and does not run the function again.
    EXPECT_EQ(control[0], 1);
    EXPECT_EQ(posix_once(control, count_once), 0);
    EXPECT_EQ(once_calls.load(), 1);
    // Both calls refuse a null control or function but report it differently: thread_once returns
    // 0x80020016, whose low part 0x16 is 22, and posix_once returns plain 22.
    EXPECT_EQ(thread_once(nullptr, count_once), static_cast<int32_t>(0x80020016u));
    EXPECT_EQ(thread_once(control, nullptr), static_cast<int32_t>(0x80020016u));
    EXPECT_EQ(posix_once(nullptr, count_once), 22);
    EXPECT_EQ(posix_once(control, nullptr), 22);
}

TEST(GuestProcessCalls, BacktraceIsAMessage) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(print_backtrace(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Runtime: guest requested a backtrace (not available)\n");
}

} // namespace
} // namespace dovo4::runtime
