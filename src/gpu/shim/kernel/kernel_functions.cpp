/*
 * Kernel calls answered on the host. Clock readings and the errno location are forwarded to the
 * runtime, while the sleep, the Neo answer and the SDK version are worked out here. The SDK
 * version starts at 0 and stays so until SetCompiledSdkVersion stores one, so that call has to
 * come before the first query that matters.
 */
#include "gpu/shim/kernel/kernel_functions.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <x86intrin.h>

#include "runtime/clock/kernel_calls.h"
#include "runtime/kernel/guest_threads.h"

namespace Libraries::Kernel {
namespace {

constexpr s32 kErrorInvalidArgument = static_cast<s32>(0x80020016u);
std::atomic<u32> g_sdk_version{0};

} // namespace

u64 sceKernelGetTscFrequency() {
    return runtime_tsc_frequency();
}

u64 sceKernelReadTsc() {
    // The fences keep the counter read from being reordered with loads around it, so a measured
    // interval covers the code between two reads.
    _mm_lfence();
    const u64 ticks = __rdtsc();
    _mm_lfence();
    return ticks;
}

u64 sceKernelGetProcessTime() {
    return runtime_process_time_us();
}

u64 sceKernelGetProcessTimeCounter() {
    return runtime_process_time_counter();
}

u64 sceKernelGetProcessTimeCounterFrequency() {
    return 1'000'000'000;
}

// Only the first character counts: "0" and "01" are false, "1" is true.
bool NeoModeFromValue(const char* value) {
    return value != nullptr && value[0] != '0';
}

s32 sceKernelIsNeoMode() {
    // The static initializer runs once even when threads race here, so the answer cannot change
    // later and is printed a single time.
    static const s32 neo = [] {
        const s32 answer = NeoModeFromValue(std::getenv("KS_NEO_MODE")) ? 1 : 0;
        std::printf("[KS GPU] sceKernelIsNeoMode -> %d\n", answer);
        std::fflush(stdout);
        return answer;
    }();
    return neo;
}

s32 sceKernelHasNeoMode() {
    return sceKernelIsNeoMode();
}

void SetCompiledSdkVersion(u32 version) {
    g_sdk_version.store(version, std::memory_order_relaxed);
}

s32 sceKernelGetCompiledSdkVersion(u32* out) {
    if (out == nullptr) {
        return kErrorInvalidArgument;
    }
    *out = g_sdk_version.load(std::memory_order_relaxed);
    return 0;
}

s32 sceKernelUsleep(u32 microseconds) {
    // Splits the time so that tv_nsec stays below one second: 2,500,000 becomes 2 s and
    // 500,000,000 ns.
    timespec remaining{static_cast<time_t>(microseconds / 1'000'000),
                       static_cast<long>(microseconds % 1'000'000) * 1000};
    while (remaining.tv_sec != 0 || remaining.tv_nsec != 0) {
        const timespec request = remaining;
        // clock_nanosleep returns its error instead of setting errno. Only EINTR refreshes the
        // remaining time, so any other result must leave the loop.
        if (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) != EINTR) {
            break;
        }
    }
    return 0;
}

s32* __Error() {
    return dovo4::runtime::thread_errno_location();
}

} // namespace Libraries::Kernel
