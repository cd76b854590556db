// The kernel functions the GPU side calls directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <pthread.h>
#include <thread>

#include "child_process/child_process.h"
#include "gpu/shim/kernel/kernel_functions.h"

namespace {

using namespace Libraries::Kernel;

// Checks the mode, SDK version, sleep and clock functions. The mode is read once per process, so
// its test starts this case in a new child for each value of KS_NEO_MODE and reads the answer from
// the child's output; in an ordinary run this case skips itself. The other tests call the
// functions in their own process.
TEST(GpuKernelChild, PrintNeoMode) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    const s32 first = sceKernelIsNeoMode();
    EXPECT_EQ(sceKernelHasNeoMode(), first);
    std::printf("answer=%d\n", first);
}

TEST(GpuKernel, NeoModeIsReadOncePerProcess) {
    const struct {
        // nullopt stands for a variable that is not set at all, which is a case of its own.
        std::optional<std::string> value;
        int expected;
    } cases[] = {{std::nullopt, 0}, {"0", 0}, {"0x1", 0}, {"", 1}, {"1", 1}, {"yes", 1}, {"off", 1}};
    // The text is not parsed as a number or a word: "0x1" gives 0 because it starts with '0',
    // while "off" gives 1.
    for (const auto& c : cases) {
        const auto child = ks::test::RunSelf("GpuKernelChild.PrintNeoMode", {{"KS_NEO_MODE", c.value}});
        const std::string what = c.value ? "\"" + *c.value + "\"" : "unset";
        EXPECT_EQ(child.exit_code, 0) << what;
        const std::string line = "[KS GPU] sceKernelIsNeoMode -> " + std::to_string(c.expected);
        // One line for two questions.
        const auto lines = ks::test::Lines(child.out);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1)
            << what << "\n" << child.out;
        EXPECT_THAT(child.out, ::testing::HasSubstr("answer=" + std::to_string(c.expected)))
            << what;
    }
}

TEST(GpuKernel, CompiledSdkVersion) {
    // The error code has its top bit set and is negative as a signed result, hence the cast before
    // comparing.
    EXPECT_EQ(static_cast<u32>(sceKernelGetCompiledSdkVersion(nullptr)), 0x80020016u);
    SetCompiledSdkVersion(0x05508101);
    u32 version = 0;
    EXPECT_EQ(sceKernelGetCompiledSdkVersion(&version), 0);
    EXPECT_EQ(version, 0x05508101u);
}

void IgnoreSignal(int) {}

TEST(GpuKernel, UsleepSleepsItsWholeTimeThroughSignals) {
    struct sigaction action {};
    action.sa_handler = IgnoreSignal; // no SA_RESTART: the sleep sees EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

    // Taken here and not in the lambda, where pthread_self would name the interrupting thread.
    const pthread_t sleeper = pthread_self();
    std::thread interrupter{[sleeper] {
        // Five signals about 20 ms apart are due by about 100 ms, well inside the 200 ms sleep. A
        // sleep that gave up at the first one would end after about 20 ms.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
            pthread_kill(sleeper, SIGUSR1);
        }
    }};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sceKernelUsleep(200'000), 0);
    const auto slept = std::chrono::steady_clock::now() - start;
    // Joined before the old action is restored: a late SIGUSR1 under the default action would end
    // the process.
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(slept, std::chrono::milliseconds{200});

    const auto zero_start = std::chrono::steady_clock::now();
    EXPECT_EQ(sceKernelUsleep(0), 0);
    const std::chrono::duration<double, std::milli> zero_took = std::chrono::steady_clock::now() - zero_start;
    // Returns at once rather than sleeping: a loaded machine can still take
    // the processor away between the clock reads. On two busy cores it took
    // under 0.001 ms in three runs (the whole row, less its 0.2 s sleep, at
    // most 0.12 s in five runs before).
    EXPECT_LT(zero_took.count(), 500.0);
    std::printf("  a sleep of 0 us took %.3f ms\n", zero_took.count());
}

TEST(GpuKernel, ClocksComeFromTheRuntime) {
    EXPECT_EQ(sceKernelGetProcessTimeCounterFrequency(), 1'000'000'000u);
    const u64 tsc = sceKernelReadTsc();
    EXPECT_GT(sceKernelReadTsc(), tsc);
    EXPECT_GT(sceKernelGetTscFrequency(), 0u);
    const u64 before = sceKernelGetProcessTimeCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
    // At 1,000,000,000 counts a second one count is a nanosecond, so 2 ms are at least 2,000,000
    // counts.
    EXPECT_GE(sceKernelGetProcessTimeCounter() - before, 2'000'000u);
    EXPECT_NE(__Error(), nullptr);
}

} // namespace
