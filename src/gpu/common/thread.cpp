/*
 * Names threads through the platform layer, paces repeated work, and measures the time-stamp
 * counter's frequency. AccurateTimer expects Start and End in pairs around the work, carrying
 * timing error between rounds in total_wait.
 */
#include "gpu/common/thread.h"

#include <thread>
#include <time.h>
#include <x86intrin.h>

#include "platform/threads.h"

namespace Common {

void SetCurrentThreadName(const std::string& name) {
    ks::platform::SetCurrentThreadName(name);
}

std::string GetCurrentThreadName() {
    return ks::platform::CurrentThreadName();
}

void SetCurrentThreadRealtime(std::chrono::nanoseconds) {}

AccurateTimer::AccurateTimer(std::chrono::nanoseconds target_interval_)
    : target_interval{target_interval_} {}

void AccurateTimer::Start() {
    const auto begin_sleep = Clock::now();
    if (total_wait.count() > 0) {
        std::this_thread::sleep_for(total_wait);
    }
    start_time = Clock::now();
    // Subtracts the time really slept: asked for 6 ms but sleeping 7 leaves -1, which shortens the
    // next wait.
    total_wait -= std::chrono::duration_cast<std::chrono::nanoseconds>(start_time - begin_sleep);
}

void AccurateTimer::End() {
    const auto now = Clock::now();
    // Work longer than the interval lowers the balance, so later rounds catch up.
    total_wait +=
        target_interval - std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_time);
}

u64 RoundTscFrequency(u64 ticks, u64 nanoseconds) {
    if (nanoseconds == 0) {
        return 0;
    }
    // 128 bits are needed, as the product overflows 64 bits beyond about 18 billion ticks.
    const unsigned __int128 hz = static_cast<unsigned __int128>(ticks) * 1'000'000'000u / nanoseconds;
    const u64 value = static_cast<u64>(hz);
    const u64 remainder = value % 100'000;
    // Rounds to the nearest 100 kHz: 2,999,960,000 becomes 3,000,000,000.
    return remainder < 50'000 ? value - remainder : value - remainder + 100'000;
}

namespace {

u64 ReadTsc() {
    // The fences keep neighbouring instructions from drifting across the read.
    _mm_lfence();
    const u64 value = __rdtsc();
    _mm_lfence();
    return value;
}

u64 PreciseNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<u64>(ts.tv_sec) * 1'000'000'000u + static_cast<u64>(ts.tv_nsec);
}

} // namespace

u64 EstimateRDTSCFrequency() {
    // Measured once; the first caller blocks for about 101 ms.
    static const u64 frequency = [] {
        // Warm-up: the first reads may be slow while the thread settles.
        (void)ReadTsc();
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
        (void)ReadTsc();
        const u64 t0 = PreciseNanoseconds();
        const u64 c0 = ReadTsc();
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
        const u64 t1 = PreciseNanoseconds();
        const u64 c1 = ReadTsc();
        return RoundTscFrequency(c1 - c0, t1 - t0);
    }();
    return frequency;
}

} // namespace Common
