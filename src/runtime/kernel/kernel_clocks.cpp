// Clocks, process time, the time-stamp counter, sleeps and time of day.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <x86intrin.h>

#include "platform/compat.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_calls.h"
#include "runtime/kernel/kernel_errors.h"

namespace dovo4::runtime {
namespace {

// Reads of this clock are cut to whole seconds by clock_read; a resolution query for it still
// gives the host's figure.
constexpr int32_t kCoarseClock = 13;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

struct ClockRow {
    int32_t guest;
    clockid_t host;
};
constexpr ClockRow kClocks[] = {
#define KS_CLOCK(guest, host) {guest, host},
#include "runtime/kernel/clock_ids.def"
#undef KS_CLOCK
};

bool host_clock(int32_t id, clockid_t* out) {
    for (const ClockRow& row : kClocks) {
        if (row.guest == id) {
            *out = row.host;
            return true;
        }
    }
    return false;
}

// Zero until remember_start fills it. since_start_ns subtracts it, so every process-time figure
// counts from that moment.
timespec process_start;

// Taken before main runs.
[[gnu::constructor]] void remember_start() { clock_gettime(CLOCK_MONOTONIC, &process_start); }

timespec monotonic_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// The nanosecond difference may be negative and needs no borrow: from 5.9 s to 7.1 s is 2 *
// 1000000000 - 800000000 = 1200000000.
int64_t since_start_ns() {
    const timespec now = monotonic_now();
    return (now.tv_sec - process_start.tv_sec) * kNanosecondsPerSecond +
           (now.tv_nsec - process_start.tv_nsec);
}

// Time-stamp counter ticks per second over a sleep of `sleep_ns`.
uint64_t measure_tsc(uint64_t sleep_ns) {
    // The clock is read outside the counter reads, and the measured time is used instead of
    // `sleep_ns` because a sleep can overrun.
    const timespec t0 = monotonic_now();
    const uint64_t c0 = __rdtsc();
    compat_sleep_ns(sleep_ns);
    const uint64_t c1 = __rdtsc();
    const timespec t1 = monotonic_now();
    uint64_t elapsed = static_cast<uint64_t>((t1.tv_sec - t0.tv_sec) * kNanosecondsPerSecond +
                                             (t1.tv_nsec - t0.tv_nsec));
    // Keeps the division below from dividing by zero.
    if (elapsed == 0) elapsed = 1;
    // The product is taken in 128 bits because ticks times 1000000000 can pass 64 bits on a long
    // sleep. 60000000 ticks over 20000000 ns give 3000000000 per second.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(c1 - c0) * kNanosecondsPerSecond /
                                 elapsed);
}

std::atomic<uint64_t> tsc_hz{0};

// 0, or an error number (22 for a bad argument, else the host's).
int clock_read(int32_t id, GuestTimespecRecord* out, bool resolution) {
    clockid_t host;
    // A null `out` is accepted for a resolution query only, which then just checks the id.
    if (!out && !resolution) return EINVAL;
    if (!host_clock(id, &host)) return EINVAL;
    timespec ts{};
    // On failure `out` has not been touched, and errno is returned at once so that no later call
    // can change it.
    if ((resolution ? clock_getres(host, &ts) : clock_gettime(host, &ts)) != 0) return errno;
    if (!out) return 0;
    out->seconds = ts.tv_sec;
    out->nanoseconds = (id == kCoarseClock && !resolution) ? 0 : ts.tv_nsec;
    return 0;
}

// Takes a host number, stores its console equivalent in the guest's errno and gives the -1 that
// POSIX callers test for.
int32_t posix_failure(int host_error) {
    *runtime_errno() = runtime_guest_errno(host_error);
    return -1;
}

bool valid_request(const GuestTimespecRecord* request) {
    return request && request->seconds >= 0 && request->nanoseconds >= 0 &&
           request->nanoseconds < kNanosecondsPerSecond;
}

// Needs a request that passed valid_request: a negative field would turn into a huge unsigned
// sleep. The remaining time is reported as zero.
void sleep_for(const GuestTimespecRecord* request, GuestTimespecRecord* remaining) {
    compat_sleep_ns(static_cast<uint64_t>(request->seconds) * kNanosecondsPerSecond +
                    static_cast<uint64_t>(request->nanoseconds));
    if (remaining) *remaining = {0, 0};
}

// The sign is flipped because a timezone record counts minutes west of UTC: an offset of 7200
// seconds becomes -120.
GuestTimezone zone_at(int64_t seconds) {
    const int32_t offset = compat_utc_offset(seconds);
    return {-(offset / 60), 0};
}

}  // namespace

// Returns the error in the kernel form and leaves the guest's errno alone: an unknown id gives
// 0x80020016, where posix_clock_gettime gives -1 and errno 22.
int32_t kernel_clock_gettime(int32_t id, GuestTimespecRecord* out) {
    const int e = clock_read(id, out, false);
    return e == 0 ? 0 : kernel_error(runtime_guest_errno(e));
}

int32_t posix_clock_gettime(int32_t id, GuestTimespecRecord* out) {
    const int e = clock_read(id, out, false);
    return e == 0 ? 0 : posix_failure(e);
}

int32_t posix_clock_getres(int32_t id, GuestTimespecRecord* out) {
    const int e = clock_read(id, out, true);
    return e == 0 ? 0 : posix_failure(e);
}

uint64_t process_time() { return static_cast<uint64_t>(since_start_ns() / 1000); }
// Counts nanoseconds, so process_time_frequency must stay at 1000000000 for callers that divide
// one by the other.
uint64_t process_time_counter() { return static_cast<uint64_t>(since_start_ns()); }
uint64_t process_time_frequency() { return kNanosecondsPerSecond; }
uint64_t read_tsc() { return __rdtsc(); }

// The first call sleeps about 20 ms to measure; later calls return the stored figure. Zero means
// not measured yet. Relaxed order is enough because no other data is published with the number.
uint64_t kernel_tsc_frequency() {
    uint64_t hz = tsc_hz.load(std::memory_order_relaxed);
    if (hz == 0) {
        hz = measure_tsc(20000000);
        tsc_hz.store(hz, std::memory_order_relaxed);
    }
    return hz;
}

// Keeps its own cache and measures over 50 ms, so its figure can differ slightly from
// kernel_tsc_frequency's.
uint64_t tsc_frequency() {
    static std::atomic<uint64_t> cache{0};
    uint64_t hz = cache.load(std::memory_order_relaxed);
    if (hz == 0) {
        hz = measure_tsc(50000000);
        cache.store(hz, std::memory_order_relaxed);
    }
    return hz;
}

int32_t kernel_usleep(uint32_t microseconds) {
    // Widened before multiplying: 5000000 microseconds are 5000000000 ns, which does not fit in 32
    // bits.
    compat_sleep_ns(static_cast<uint64_t>(microseconds) * 1000u);
    return 0;
}
int32_t posix_usleep(uint32_t microseconds) { return kernel_usleep(microseconds); }
int32_t posix_sleep(uint32_t seconds) {
    compat_sleep_ns(static_cast<uint64_t>(seconds) * kNanosecondsPerSecond);
    return 0;
}

int32_t posix_nanosleep(const GuestTimespecRecord* request, GuestTimespecRecord* remaining) {
    if (!valid_request(request)) {
        if (remaining) *remaining = {0, 0};
        *runtime_errno() = kEINVAL;
        return -1;
    }
    sleep_for(request, remaining);
    return 0;
}

// Differs from posix_nanosleep only in the refusal: it returns kErrInval instead of -1, yet still
// sets errno. Both clear `remaining` even when the request is refused.
int32_t kernel_nanosleep(const GuestTimespecRecord* request, GuestTimespecRecord* remaining) {
    if (!valid_request(request)) {
        if (remaining) *remaining = {0, 0};
        *runtime_errno() = kEINVAL;
        return kErrInval;
    }
    sleep_for(request, remaining);
    return 0;
}

int32_t kernel_gettimezone(GuestTimezone* zone) {
    if (!zone) return kErrInval;
    *zone = zone_at(std::time(nullptr));
    return 0;
}

int32_t posix_gettimeofday(GuestTimeval* time, GuestTimezone* zone) {
    timeval now{};
    gettimeofday(&now, nullptr);
    if (time) *time = {now.tv_sec, now.tv_usec};
    // Uses the second just read, so the zone offset belongs to the same instant as the time.
    if (zone) *zone = zone_at(now.tv_sec);
    return 0;
}

int32_t kernel_gettimeofday(GuestTimeval* time) {
    if (!time) return kErrInval;
    timeval now{};
    gettimeofday(&now, nullptr);
    *time = {now.tv_sec, now.tv_usec};
    return 0;
}

int64_t posix_time(int64_t* out) {
    const int64_t now = std::time(nullptr);
    if (out) *out = now;
    return now;
}

int32_t guest_gettimeofday(GuestTimeval* time, GuestTimezone* zone) {
    timeval now{};
    // A host failure ends the process with status 21 here, before either output is written.
    if (gettimeofday(&now, nullptr) != 0) {
        std::fprintf(stderr, "STOP: host gettimeofday failed: %s\n", std::strerror(errno));
        std::exit(21);
    }
    if (zone) *zone = zone_at(now.tv_sec);
    if (time) *time = {now.tv_sec, now.tv_usec};
    return 0;
}

}  // namespace dovo4::runtime

uint64_t runtime_process_time_us() { return dovo4::runtime::process_time(); }
uint64_t runtime_process_time_counter() { return dovo4::runtime::process_time_counter(); }
// Shares the cache of kernel_tsc_frequency, so host code and that kernel call work from the same
// figure.
uint64_t runtime_tsc_frequency() { return dovo4::runtime::kernel_tsc_frequency(); }
