// Core reservation decisions on injected topologies, the affinity effects on
// real threads, the time-stamp frequency rounding and frame pacing.
#include <atomic>
#include <bit>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <chrono>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu/common/core_reservation.h"
#include "gpu/common/thread.h"
#include "platform/threads.h"

namespace {

using Common::CoreInfo;
using Common::CpuTopology;

// Builds cores with two neighbouring processors each, all of class 0: core c gets bits 2c and 2c +
// 1. Smt(8) ends with core 7 on processors 14 and 15, mask 0xC000. More than 32 cores would not
// fit the 64-bit mask.
CpuTopology Smt(u32 cores) {
    CpuTopology t{cores * 2, {}};
    for (u32 c = 0; c < cores; ++c) {
        t.cores.push_back({u64{3} << (2 * c), 0});
    }
    return t;
}

// Builds cores with one processor each, so core 7 has mask 0x80. At most 64 cores fit, since the
// shift must stay below 64.
CpuTopology NoSmt(u32 cores) {
    CpuTopology t{cores, {}};
    for (u32 c = 0; c < cores; ++c) {
        t.cores.push_back({u64{1} << c, 0});
    }
    return t;
}

// Each row gives a topology and the mask and dedicated flag it must lead to. In Smt(8) processor 7
// shares core 0xC0 with processor 6, so the choice moves on to the last core, 0xC000. In NoSmt(8)
// processor 7 has a core to itself and is taken directly.
TEST(CoreReservation, DecisionTable) {
    struct Case {
        const char* name;
        bool enabled;
        CpuTopology topology;
        u64 mask;
        bool dedicated;
    };
    // Hybrid: processors 0-7 on four fast SMT cores, 8-15 eight slow ones... but 7 on a slow core.
    CpuTopology hybrid{12, {}};
    // The second number is the core's class, higher meaning faster. Processors 0 to 5 lie on three
    // class 1 cores, and 6 to 9 have a class 0 core each. Processor 7 is alone on its core but of
    // the lower class, so the last class 1 core, 0x30, is expected.
    hybrid.cores = {{0x3, 1}, {0xC, 1}, {0x30, 1}, {0x80, 0}, {0x100, 0}, {0x200, 0}, {0x40, 0}};
    CpuTopology three_small{6, {{0x3, 0}, {0xC, 0}, {0x30, 0}}};
    // The cores hold processors 0-2, 3-5 and 6-7. With only three cores the one holding processor
    // 7 is still reported, but not as dedicated, so other threads are not kept off it.
    CpuTopology three_with7{8, {{0x7, 0}, {0x38, 0}, {0xC0, 0}}};
    // The core with the highest processors is listed first. Taking the last entry as listed would
    // give 0xC instead of 0xC0.
    CpuTopology unsorted{8, {{0xC0, 0}, {0x3, 0}, {0x30, 0}, {0xC, 0}}};
    const Case cases[] = {
        {"4 processors", true, NoSmt(4), 0, false},
        {"5 processors", true, NoSmt(5), 0, false},
        {"switched off", false, Smt(8), 0, false},
        {"8 SMT cores: 7 shares with 6, last core", true, Smt(8), 0xC000, true},
        {"8 single cores: processor 7 alone", true, NoSmt(8), 0x80, true},
        {"6 single cores: no processor 7, last core", true, NoSmt(6), 0x20, true},
        {"processor 7 on a slow core: last fast core", true, hybrid, 0x30, true},
        {"3 cores, 6 processors, no 7", true, three_small, 0, false},
        {"3 cores, last holds 6 and 7: not dedicated", true, three_with7, 0xC0, false},
        {"order by lowest processor", true, unsorted, 0xC0, true},
        {"no cores listed", true, CpuTopology{8, {}}, 0, false},
    };
    for (const auto& c : cases) {
        const auto decision = Common::DecideReservedCores(c.enabled, c.topology);
        EXPECT_EQ(decision.mask, c.mask) << c.name;
        EXPECT_EQ(decision.dedicated, c.dedicated) << c.name;
    }
}

TEST(CoreReservation, SortingByClassThenLowestProcessor) {
    // The class is compared before the processor number: 0x2 and 0xC of class 0 come ahead of 0x1,
    // although 0x1 holds processor 0. Within a class the lowest set bit decides.
    const auto sorted = Common::SortPhysicalCores({{0x30, 1}, {0x1, 1}, {0xC, 0}, {0x0, 2}, {0x2, 0}});
    ASSERT_EQ(sorted.size(), 4u); // the empty mask is dropped
    EXPECT_EQ(sorted[0].mask, 0x2u);
    EXPECT_EQ(sorted[1].mask, 0xCu);
    EXPECT_EQ(sorted[2].mask, 0x1u);
    EXPECT_EQ(sorted[3].mask, 0x30u);
}

// Counts the processors online in the machine. A narrower affinity of the process does not lower
// this number, which is why the tests also ask for the process's own set.
u32 HostProcessors() {
    return static_cast<u32>(sysconf(_SC_NPROCESSORS_ONLN));
}

// The processors the test was started on (a pinned run gives fewer).
u64 ProcessProcessors() {
    u64 mask = 0;
    EXPECT_TRUE(ks::platform::GetProcessAffinity(&mask));
    return mask;
}

// Topology source, reservation setting and thread affinity all outlive a single test. TearDown
// puts back all three, whatever the test changed; otherwise later tests in the same process would
// decide on an invented machine or run confined to one processor.
class InjectedTopology : public ::testing::Test {
protected:
    void Use(CpuTopology topology) {
        // The topology is captured by value, because the source is called long after the parameter
        // of this method is gone.
        Common::SetTopologySource([topology] { return topology; });
    }
    void TearDown() override {
        Common::SetTopologySource({});
        Common::SetCoreReservationEnabled(true);
        // Thread 0 stands for the calling thread. Tests that pin themselves leave it on a single
        // processor, so it is widened again to the whole set of the process.
        ks::platform::SetThreadAffinity(0, ProcessProcessors());
    }
};

// Setting and topology are changed between the queries without any other step, so each query must
// follow the current state and not an earlier answer. The strip mask equals the reserved mask only
// while the core is dedicated; otherwise it is 0 and the exclusion changes no thread.
TEST_F(InjectedTopology, QueriesFollowSettingAndTopology) {
    Use(Smt(8));
    EXPECT_EQ(Common::GetReservedCoreMask(), 0xC000u);
    EXPECT_EQ(Common::GetExclusionStripMask(), 0xC000u);
    Common::SetCoreReservationEnabled(false);
    EXPECT_EQ(Common::GetReservedCoreMask(), 0u);
    Common::SetCoreReservationEnabled(true);
    Use(CpuTopology{8, {{0x7, 0}, {0x38, 0}, {0xC0, 0}}});
    EXPECT_EQ(Common::GetReservedCoreMask(), 0xC0u);
    EXPECT_EQ(Common::GetExclusionStripMask(), 0u); // not dedicated
    EXPECT_EQ(Common::ExcludeReservedCoresFromAllOtherThreads(), 0u);
    Use(NoSmt(4));
    EXPECT_EQ(Common::GetReservedCoreMask(), 0u);
    EXPECT_EQ(Common::ExcludeReservedCoresFromAllOtherThreads(), 0u);
}

TEST_F(InjectedTopology, AffinityMaskOutsideProcessorsIsRefused) {
    Use(NoSmt(4));
    // Processor 10 does not exist among four. Cutting the mask to the known processors leaves
    // nothing, and an empty mask is refused just like the 0 on the next line.
    EXPECT_FALSE(Common::SetCurrentThreadAffinityMask(u64{1} << 10));
    EXPECT_FALSE(Common::SetCurrentThreadAffinityMask(0));
    // With a processor count of 0 even processor 0 is outside the range.
    Use(CpuTopology{0, {}});
    EXPECT_FALSE(Common::SetCurrentThreadAffinityMask(1));
}

TEST_F(InjectedTopology, PinsCallerToMaskCutToProcessors) {
    const u32 n = HostProcessors();
    Use(NoSmt(n));
    // Only the lowest processor of the process survives the cut of a mask
    // with bits beyond n.
    const u64 lowest = ProcessProcessors() & (~ProcessProcessors() + 1);
    // For n = 8 the second part sets bits 8 to 63, none of which exists. The guard is needed
    // because shifting a 64-bit value by 64 is undefined.
    ASSERT_TRUE(Common::SetCurrentThreadAffinityMask(lowest | (n < 64 ? (~u64{0} << n) : 0)));
    u64 mask = 0;
    // The mask is read back from the thread, since a true result alone would not show that the
    // surplus bits were dropped.
    ASSERT_TRUE(ks::platform::GetThreadAffinity(0, &mask));
    EXPECT_EQ(mask, lowest);
}

// A thread is never pinned outside the processors the process was started
// on (taskset, a job's limit): a reserved core outside them is refused and
// the thread stays where it may run; one that overlaps is cut to them. The
// test starts itself anew on one processor of its own, so that the set the
// child reads at start is the narrow one, and the child checks.
TEST(CoreReservationProcess, AThreadStaysOnTheProcessorsTheProcessWasStartedOn) {
    // The presence of this variable tells the process that it is the child. Its value is the
    // hexadecimal mask of the processors the child must not get.
    constexpr const char* kChild = "KS_TEST_AFFINITY_CHILD";
    if (const char* other = std::getenv(kChild)) {
        const u64 given = ProcessProcessors();
        const u64 outside = std::strtoull(other, nullptr, 16);
        ASSERT_EQ(std::popcount(given), 1) << "started on one processor";
        // The two masks have no bit in common, so nothing is left after the cut: the call must
        // fail and leave the affinity as it was.
        EXPECT_FALSE(Common::SetCurrentThreadAffinityMask(outside));
        u64 now = 0;
        ASSERT_TRUE(ks::platform::GetThreadAffinity(0, &now));
        EXPECT_EQ(now, given);
        // Now one bit overlaps. The call succeeds, but only the processor given at start remains
        // in the mask.
        EXPECT_TRUE(Common::SetCurrentThreadAffinityMask(outside | given));
        ASSERT_TRUE(ks::platform::GetThreadAffinity(0, &now));
        EXPECT_EQ(now, given);
        return;
    }
    const u64 given = ProcessProcessors();
    if (std::popcount(given) < 2) {
        GTEST_SKIP() << "needs two processors";
    }
    // x & (~x + 1) keeps only the lowest set bit: 1100 in binary becomes 0100.
    const u64 first = given & (~given + 1);
    // The filter names exactly this test, so the child runs nothing else.
    std::string filter = std::string("--gtest_filter=") + ::testing::UnitTest::GetInstance()->current_test_suite()->name() +
                         "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string outside = fmt::format("{}={:x}", kChild, given & ~first);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    // Arguments and environment are built before the fork. If another thread held the allocator's
    // lock at that moment, allocating in the child could hang. The lists hold raw pointers into
    // the strings above, which must therefore live until execve.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(outside.c_str()));
    env.push_back(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Affinity survives execve, so setting it first lets the new program start with the narrow
        // set already in place.
        ks::platform::SetThreadAffinity(0, first);
        ::execve("/proc/self/exe", argv, env.data());
        // Reached only if execve fails. It leaves without running the exit handlers and buffers
        // copied from the parent, and 127 makes the parent's check below fail.
        std::_Exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (its output is above)";
}

TEST_F(InjectedTopology, ExclusionMovesOtherThreadsOffReservedCore) {
    const u32 n = HostProcessors();
    if (n < 8 || (ProcessProcessors() & 0x80) == 0) {
        GTEST_SKIP() << "needs 8 processors, processor 7 among the test's, to reserve processor 7";
    }
    Use(NoSmt(n)); // processor 7 alone: reserved, dedicated
    ASSERT_EQ(Common::GetReservedCoreMask(), 0x80u);
    // 0 means that the thread has not reported yet; a real thread id is never 0. The loop below
    // waits for it, since the affinity calls need the id.
    std::atomic<int> tid{0};
    std::atomic<bool> stop{false};
    std::thread other{[&] {
        tid = ks::platform::CurrentThreadId();
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    }};
    while (tid == 0) {
        std::this_thread::yield();
    }
    // The other thread is first allowed on processors 0 to 7, so that there is something to take
    // away: 0xFF without 0x80 leaves 0x7F.
    ASSERT_TRUE(ks::platform::SetThreadAffinity(tid, 0xFF));
    // A lower bound only, because the process may have further threads that are moved as well.
    EXPECT_GE(Common::ExcludeReservedCoresFromAllOtherThreads(), 1u);
    u64 mask = 0;
    ASSERT_TRUE(ks::platform::GetThreadAffinity(tid, &mask));
    EXPECT_EQ(mask, 0x7Fu);
    // The caller is left alone.
    ASSERT_TRUE(Common::SetCurrentThreadAffinityMask(0x80));
    u64 own = 0;
    ASSERT_TRUE(ks::platform::GetThreadAffinity(0, &own));
    EXPECT_EQ(own, 0x80u);
    stop = true;
    other.join();
}

TEST(HostTopology, CoversProcessorsOnce) {
    const auto cores = ks::platform::EnumeratePhysicalCores();
    u64 seen = 0;
    for (const auto& core : cores) {
        EXPECT_NE(core.mask, 0u);
        // A bit already seen would mean that two cores claim the same processor.
        EXPECT_EQ(seen & core.mask, 0u);
        seen |= core.mask;
    }
    EXPECT_FALSE(cores.empty());
}

// The frequency is ticks * 10^9 / ns, rounded to the nearest 100,000 Hz with halves going up:
// 2,999,949,999 falls to 2,999,900,000 and 2,999,950,000 rises to 3,000,000,000. The largest tick
// count checks that the product does not overflow 64 bits, and an interval of 0 gives 0 instead of
// a division by zero.
TEST(TscFrequency, RoundsToHundredKilohertz) {
    struct Case {
        u64 ticks;
        u64 ns;
        u64 hz;
    };
    const Case cases[] = {
        {2'999'960'000, 1'000'000'000, 3'000'000'000}, {299'996'000, 100'000'000, 3'000'000'000},
        {2'999'949'999, 1'000'000'000, 2'999'900'000}, {2'999'950'000, 1'000'000'000, 3'000'000'000},
        {~u64{0}, 1'000'000'000'000, 18'446'744'073'700'000}, {5, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::RoundTscFrequency(c.ticks, c.ns), c.hz) << c.ticks << "/" << c.ns;
    }
    const u64 measured = Common::EstimateRDTSCFrequency();
    EXPECT_EQ(measured % 100'000, 0u);
    EXPECT_GT(measured, 100'000'000u);
    EXPECT_EQ(Common::EstimateRDTSCFrequency(), measured); // cached
}

TEST(ThreadName, FullNameKept) {
    std::string name;
    // Linux itself keeps only 15 characters of a thread name, fewer than this one has. A thread of
    // its own is used so that the test's thread is not renamed, and the join makes reading the
    // string safe from a race.
    std::thread{[&] {
        Common::SetCurrentThreadName("Mirrowen:GpuCommandProcessor");
        name = Common::GetCurrentThreadName();
    }}.join();
    EXPECT_EQ(name, "Mirrowen:GpuCommandProcessor");
}

TEST(AccurateTimer, PaysBackOversleepAndWork) {
    using namespace std::chrono;
    Common::AccurateTimer timer{milliseconds{10}};
    const auto begin = steady_clock::now();
    // Each round works for about 2 ms and leaves the rest of its 10 ms to the timer, so ten rounds
    // take about 100 ms. The check below allows 5 ms less and sets no upper bound, since a busy
    // machine may always take longer.
    for (int i = 0; i < 10; ++i) {
        timer.Start();
        std::this_thread::sleep_for(milliseconds{2}); // work
        timer.End();
    }
    timer.Start();
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - begin).count();
    // Ten rounds of 10 ms: never shorter than the interval allows.
    EXPECT_GE(elapsed, 95);
    // Paced by a clock that a step of the wall clock cannot move back.
    static_assert(Common::AccurateTimer::Clock::is_steady);
}

} // namespace

namespace {

// The host topology counts the machine's processors, not the caller's
// affinity: the command-processor thread decides again after pinning itself.
TEST(CoreReservationHost, DecisionIgnoresCallersOwnAffinity) {
    u64 saved = 0;
    ASSERT_TRUE(ks::platform::GetThreadAffinity(0, &saved));
    const auto before = Common::ReadTopology();
    const u64 reserved = Common::GetReservedCoreMask();
    // Had the topology been read through the caller's affinity, the count would now drop to one
    // processor and no core would be reserved.
    ASSERT_TRUE(ks::platform::SetThreadAffinity(0, saved & (~saved + 1))); // lowest processor only
    EXPECT_EQ(Common::ReadTopology().logical_processors, before.logical_processors);
    EXPECT_EQ(Common::GetReservedCoreMask(), reserved);
    // Without this the thread would stay on one processor for the tests that follow.
    ks::platform::SetThreadAffinity(0, saved);
}

} // namespace
