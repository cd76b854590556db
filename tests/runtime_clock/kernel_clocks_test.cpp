// Guest clocks, process time, time-stamp counter, sleeps and time of day.
#include "runtime/clock/kernel_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>
#include <thread>

#include "child_process/child_process.h"
#include "runtime/clock/clock_install.h"
#include "runtime/clock/guest_errno.h"
#include "runtime/clock/rtc.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/registry/registry.h"
#include "common/nid.h"

// Every yield of the process is counted, then passed to the kernel.
std::atomic<int> yields_seen{0};
// Defining sched_yield in the test program takes the place of the C library's function, which lets
// the zero-sleep test count yields. The remaining tests compare guest clocks, sleeps, time of day
// and zones with the host's own readings, mostly by bounds because real time passes between calls.
// The last two look functions up by hashed name, first in the separate tables and then, after
// runtime_start and runtime_clock_install, through the whole registry.
extern "C" int sched_yield() noexcept {
    yields_seen.fetch_add(1);
    // Goes straight to the system call, since calling sched_yield by name would end up here again.
    return static_cast<int>(syscall(SYS_sched_yield));
}

namespace dovo4::runtime {
namespace {

using namespace kernel;
// The low part, 0x16, is 22, the same number the POSIX forms leave in the guest errno for these
// refusals.
constexpr int32_t kErrInval = static_cast<int32_t>(0x80020016u);

int64_t ns_of(const GuestTimespec& t) { return t.seconds * 1'000'000'000 + t.nanoseconds; }
int64_t host_ns(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

TEST(GuestClocks, EachGuestClockReadsItsHostClock) {
    struct Case {
        std::vector<int32_t> ids;
        clockid_t host;
    };
    const Case cases[] = {
        {{0, 9, 10}, CLOCK_REALTIME},
        {{4, 5, 7, 8, 11, 12, 16, 17, 18, 19}, CLOCK_MONOTONIC},
        {{2, 15}, CLOCK_PROCESS_CPUTIME_ID},
        {{14}, CLOCK_THREAD_CPUTIME_ID},
    };
    // Burn a little processor time so the CPU clocks differ clearly from the
    // others.
    volatile uint64_t sink = 0;
    // The variable is volatile, so the additions really take place; otherwise the loop could be
    // optimised away.
    for (int i = 0; i < 2'000'000; ++i) sink = sink + static_cast<uint64_t>(i);
    for (const Case& c : cases)
        for (int32_t id : c.ids) {
            SCOPED_TRACE(id);
            // Host readings taken before and after must enclose both guest readings. An id wired
            // to a different clock would normally fall outside these bounds.
            const int64_t before = host_ns(c.host);
            // A call that returned 0 without writing would leave -1,000,000,001 ns, which is below
            // any host reading.
            GuestTimespec a{-1, -1}, b{-1, -1};
            ASSERT_EQ(kernel_clock_gettime(id, &a), 0);
            ASSERT_EQ(posix_clock_gettime(id, &b), 0);
            const int64_t after = host_ns(c.host);
            EXPECT_LE(before, ns_of(a));
            EXPECT_LE(ns_of(a), ns_of(b));
            EXPECT_LE(ns_of(b), after);
            EXPECT_LT(a.nanoseconds, 1'000'000'000);
        }
}

TEST(GuestClocks, CoarseRealTimeGivesWholeSeconds) {
    GuestTimespec t{-1, -1};
    ASSERT_EQ(posix_clock_gettime(13, &t), 0);
    EXPECT_EQ(t.nanoseconds, 0);
    // The two sides are read at different moments and may straddle a change of second, hence the
    // tolerance.
    EXPECT_NEAR(static_cast<double>(t.seconds), static_cast<double>(time(nullptr)), 2.0);
    GuestTimespec res{-1, -1};
    ASSERT_EQ(posix_clock_getres(13, &res), 0);
    EXPECT_GT(res.nanoseconds, 1) << "the coarse clock's resolution";
}

TEST(GuestClocks, UnknownIdsAreRejected) {
    // 1, 3 and 6 lie in the gaps between known ids, and 20 is the first number after the highest
    // known one, 19.
    for (int32_t id : {1, 3, 6, 20, 99, -1}) {
        SCOPED_TRACE(id);
        GuestTimespec t{7, 7};
        // Cleared before each POSIX call, so the 22 checked next was set by that call and is not
        // left from an earlier one.
        set_guest_errno(0);
        EXPECT_EQ(posix_clock_gettime(id, &t), -1);
        EXPECT_EQ(guest_errno_value(), 22);
        EXPECT_EQ(kernel_clock_gettime(id, &t), kErrInval);
        set_guest_errno(0);
        EXPECT_EQ(posix_clock_getres(id, &t), -1);
        EXPECT_EQ(guest_errno_value(), 22);
        // The starting value survives, so a refused call leaves the output alone.
        EXPECT_EQ(t.seconds, 7);
    }
    EXPECT_EQ(kernel_clock_gettime(0, nullptr), kErrInval);
    EXPECT_EQ(posix_clock_gettime(0, nullptr), -1);
    EXPECT_EQ(posix_clock_getres(4, nullptr), 0) << "the resolution's out pointer is optional";
}

TEST(GuestClocks, ProcessTimeCountsFromStart) {
    EXPECT_EQ(process_time_frequency(), 1'000'000'000u);
    // The counter runs in nanoseconds and process_time in microseconds, so a sleep of 100 ms must
    // add at least 100,000,000 to one and 100,000 to the other.
    const uint64_t c0 = process_time_counter(), us0 = process_time();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t c1 = process_time_counter(), us1 = process_time();
    EXPECT_GE(c1 - c0, 100'000'000u);
    // The upper bound is loose on purpose, as a busy machine may wake the thread late.
    EXPECT_LT(c1 - c0, 5'000'000'000u);
    EXPECT_GE(us1 - us0, 100'000u);
    // Both values count from the same start, so the counter divided by 1000 must be within 50 ms
    // of the microsecond reading.
    EXPECT_NEAR(static_cast<double>(us1), static_cast<double>(c1) / 1000.0, 50'000.0);
    EXPECT_EQ(runtime_process_time_counter() >= c1, true);
    EXPECT_GE(runtime_process_time_us(), us1);
}

TEST(GuestClocks, TimeStampCounterFrequencyMatchesItsReads) {
    const uint64_t hz = tsc_frequency();
    EXPECT_GT(hz, 100'000'000u);
    EXPECT_EQ(tsc_frequency(), hz) << "measured once";
    EXPECT_EQ(runtime_tsc_frequency(), hz);
    // Counter and clock are read in the same order at both ends, so the small delay between the
    // two reads largely cancels out.
    const uint64_t r0 = read_tsc();
    const int64_t t0 = host_ns(CLOCK_MONOTONIC);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t r1 = read_tsc();
    const int64_t t1 = host_ns(CLOCK_MONOTONIC);
    const double seconds = static_cast<double>(t1 - t0) / 1e9;
    // At 3 GHz, for example, 100 ms should add about 300 million ticks. The tolerance is a tenth
    // of the measured frequency.
    EXPECT_NEAR(static_cast<double>(r1 - r0) / seconds, static_cast<double>(hz), static_cast<double>(hz) * 0.1);
}

TEST(GuestSleeps, MicrosecondsWidenBeforeTheyBecomeNanoseconds) {
    EXPECT_EQ(microseconds_to_ns(0), 0u);
    EXPECT_EQ(microseconds_to_ns(1), 1000u);
    // In 32 bits this product would wrap to 4,294,966,296 ns, turning a sleep of over 71 minutes
    // into one of about 4.3 seconds.
    EXPECT_EQ(microseconds_to_ns(0xFFFFFFFF), 4'294'967'295'000u);
}

TEST(GuestSleeps, ZeroSleepsYieldOnce) {
    struct Case {
        const char* name;
        std::function<int32_t()> call;
    };
    // Static storage lets the lambdas take its address without capturing it.
    static const GuestTimespec none{0, 0};
    const Case cases[] = {
        {"sceKernelUsleep(0)", [] { return kernel_usleep(0); }},
        {"usleep(0)", [] { return posix_usleep(0); }},
        {"sleep(0)", [] { return posix_sleep(0); }},
        {"nanosleep({0, 0})", [] { return posix_nanosleep(&none, nullptr); }},
        {"sceKernelNanosleep({0, 0})", [] { return kernel_nanosleep(&none, nullptr); }},
        {"sched_yield", [] { return yield(); }},
    };
    for (const Case& c : cases) {
        // The counter covers the whole process and keeps growing, so only the difference over the
        // call counts. Exactly one means the yield was neither skipped nor repeated.
        const int before = yields_seen.load();
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(yields_seen.load() - before, 1) << c.name;
    }
}

TEST(GuestSleeps, SleepsLast) {
    const int64_t t0 = host_ns(CLOCK_MONOTONIC);
    EXPECT_EQ(kernel_usleep(20'000), 0);
    const int64_t t1 = host_ns(CLOCK_MONOTONIC);
    EXPECT_GE(t1 - t0, 20'000'000);
    const GuestTimespec brief{0, 10'000'000};
    // The odd starting value shows that a completed sleep writes zero as the time left.
    GuestTimespec left{5, 5};
    EXPECT_EQ(posix_nanosleep(&brief, &left), 0);
    EXPECT_GE(host_ns(CLOCK_MONOTONIC) - t1, 10'000'000);
    EXPECT_EQ(left.seconds, 0);
    EXPECT_EQ(left.nanoseconds, 0);
}

TEST(GuestSleeps, BadRequestsAreRefused) {
    // Nanoseconds must lie between 0 and 999,999,999, so the first entry is just past the limit.
    // The others are negative in one field each.
    const GuestTimespec bad[] = {{0, 1'000'000'000}, {-1, 0}, {0, -1}};
    for (const GuestTimespec& request : bad) {
        SCOPED_TRACE(request.seconds * 1000 + request.nanoseconds);
        GuestTimespec left{5, 5};
        set_guest_errno(0);
        EXPECT_EQ(posix_nanosleep(&request, &left), -1);
        EXPECT_EQ(guest_errno_value(), 22);
        EXPECT_EQ(kernel_nanosleep(&request, &left), kErrInval);
    }
    set_guest_errno(0);
    EXPECT_EQ(posix_nanosleep(nullptr, nullptr), -1);
    EXPECT_EQ(guest_errno_value(), 22);
    // A null request counts as an invalid argument, whereas the bad-pointer tests expect the fault
    // code for a request at an unusable address.
    EXPECT_EQ(kernel_nanosleep(nullptr, nullptr), kErrInval);
}

TEST(GuestTimeOfDay, TimeOfDayAgreesWithTheHost) {
    GuestTimeval tv{};
    ASSERT_EQ(kernel_gettimeofday(&tv), 0);
    EXPECT_NEAR(static_cast<double>(tv.seconds), static_cast<double>(time(nullptr)), 2.0);
    EXPECT_LT(tv.microseconds, 1'000'000);
    EXPECT_EQ(kernel_gettimeofday(nullptr), kErrInval);
    EXPECT_EQ(kernel_gettimezone(nullptr), kErrInval);
    // The POSIX form accepts null for both outputs, unlike the kernel form above.
    EXPECT_EQ(posix_gettimeofday(nullptr, nullptr), 0);
    int64_t stored = 0;
    const int64_t now = posix_time(&stored);
    EXPECT_EQ(stored, now);
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(time(nullptr)), 2.0);
    // Page size and process id are fixed answers for the guest and do not follow the host, whose
    // process id changes from run to run.
    EXPECT_EQ(get_pagesize(), 16384);
    EXPECT_EQ(get_pid(), 1000);
    EXPECT_EQ(yield(), 0);
}

TEST(GuestTimeOfDayChild, ZoneOfThisProcess) {
    // Does its work only in the child process that TimeZonesReportMinutesWest starts; in a normal
    // run it is skipped.
    if (!ks::test::IsChild()) GTEST_SKIP();
    // Starting at 1 exposes fields that were not written: three untouched dst values would add up
    // to 3 in the printed line.
    GuestTimezone a{1, 1}, b{1, 1}, c{1, 1};
    GuestTimeval tv{};
    kernel_gettimezone(&a);
    posix_gettimeofday(&tv, &b);
    guest_gettimeofday(&tv, &c);
    std::printf("zone %d %d %d dst %d\n", a.minutes_west, b.minutes_west, c.minutes_west, a.dst + b.dst + c.dst);
}

TEST(GuestTimeOfDay, TimeZonesReportMinutesWest) {
    // Keeps a child process from starting children of its own.
    if (ks::test::IsChild()) GTEST_SKIP();
    struct Case {
        const char* tz;
        const char* line;
    };
    // A TZ string counts hours west of UTC as positive, so XXX-2 lies two hours east and gives
    // -120, while XXX+5:30 gives 5 × 60 + 30 = 330.
    const Case cases[] = {
        {"XXX-2", "zone -120 -120 -120 dst 0"},
        {"UTC", "zone 0 0 0 dst 0"},
        {"XXX+5:30", "zone 330 330 330 dst 0"},
        {"XXX-0:00:30", "zone 0 0 0 dst 0"},  // under a minute truncates to zero
    };
    for (const Case& c : cases) {
        // A fresh process starts with the zone already set, and the zone of this one stays as it
        // was.
        auto child = ks::test::RunSelf("GuestTimeOfDayChild.ZoneOfThisProcess", {{"TZ", c.tz}});
        EXPECT_EQ(child.exit_code, 0);
        EXPECT_THAT(child.out, ::testing::HasSubstr(c.line)) << c.tz;
    }
}

TEST(ClockLibraryResolve, KernelTableAndTimeLibrary) {
    const std::string clock = ks::compute_nid("sceKernelClockGettime");
    // A lookup key is the hashed function name followed by two suffix codes, and the answer must
    // be the address of the function itself.
    EXPECT_EQ(runtime_kernel_resolve((clock + "#p#J").c_str()), reinterpret_cast<void*>(&kernel_clock_gettime));
    EXPECT_EQ(runtime_kernel_resolve((ks::compute_nid("sysctl") + "#I#J").c_str()),
              reinterpret_cast<void*>(&guest_sysctl));
    EXPECT_EQ(runtime_kernel_resolve((ks::compute_nid("sceKernelDebugRaiseExceptionOnReleaseMode") + "#p#J").c_str()),
              reinterpret_cast<void*>(&raise_exception));
    EXPECT_EQ(runtime_kernel_resolve((ks::compute_nid("no_such_function") + "#p#J").c_str()), nullptr);

    const std::string gettimeofday_nid = ks::compute_nid("gettimeofday");
    EXPECT_EQ(runtime_time_resolve((gettimeofday_nid + "#I#J").c_str()),
              reinterpret_cast<void*>(&guest_gettimeofday));
    // The same hash with another suffix is not found, so the suffix is part of the match in the
    // time library.
    EXPECT_EQ(runtime_time_resolve((gettimeofday_nid + "#p#J").c_str()), nullptr);
    EXPECT_EQ(runtime_time_resolve(nullptr), nullptr);
}

TEST(ClockLibraryResolve, InstalledInTheRegistryChain) {
    // The runtime is started before the clock functions are installed, and the lookups below
    // depend on both.
    runtime_start(1);
    runtime_clock_install();
    const auto key = [](const char* symbol, const char* codes) { return ks::compute_nid(symbol) + codes; };
    EXPECT_EQ(runtime_resolve(key("gettimeofday", "#I#J").c_str(), false),
              reinterpret_cast<void*>(&guest_gettimeofday))
        << "the time library is asked before the kernel table";
    EXPECT_EQ(runtime_resolve(key("sceKernelClockGettime", "#p#J").c_str(), false),
              reinterpret_cast<void*>(&kernel_clock_gettime));
    EXPECT_EQ(runtime_resolve(key("scePthreadKeyCreate", "#p#J").c_str(), false),
              reinterpret_cast<void*>(&key_create))
        << "the key rows are the guest thread library's";
    EXPECT_EQ(runtime_resolve(key("sceRtcGetTick", "#H#I").c_str(), false), reinterpret_cast<void*>(&rtc_get_tick));
    // The last argument asks for a data symbol, so a name that resolves as a function above gives
    // null here.
    EXPECT_EQ(runtime_resolve(key("sceKernelClockGettime", "#p#J").c_str(), true), nullptr) << "not data";
}

} // namespace
} // namespace dovo4::runtime
