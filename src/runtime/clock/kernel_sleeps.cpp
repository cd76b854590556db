// Sleeps, the scheduler yield and the time of day.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/time.h>

#include "platform/compat.h"
#include "runtime/clock/guest_errno.h"
#include "runtime/clock/kernel_calls.h"
#include "runtime/memory/guest_access.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {
namespace {

// Carries out guest sleeps and time-of-day calls with host calls, and reaches guest memory through
// checked loads and stores. Both nanosleep forms run take_request before sleep_for, so a bad
// request fails before any time is spent. On a bad pointer the POSIX forms set the guest errno and
// return -1, while the kernel forms return a 0x8002 code.
constexpr int32_t kErrFault = static_cast<int32_t>(0x8002000Eu);
constexpr int32_t kErrInval = static_cast<int32_t>(0x80020016u);

// Reads and checks a sleep request and the remaining-time record before
// sleeping: 0, 22 for a null or invalid request, 14 for a pointer naming no
// (writable) memory.
int take_request(const GuestTimespec* request, GuestTimespec* remaining, GuestTimespec& out) {
    if (!request) return kEinval;
    // Works on a copy, so the values checked are the values slept on even if the game changes its
    // record meanwhile.
    if (!guest_load(request, out)) return kEfault;
    if (out.seconds < 0 || out.nanoseconds < 0 || out.nanoseconds > 999'999'999) return kEinval;
    // Tested now so that a bad pointer fails at once and not after the whole sleep; sleep_for
    // still checks its own store.
    if (remaining && runtime_guest_prepare_destination(remaining, sizeof *remaining) != 0) return kEfault;
    return 0;
}

// Sleeps, then stores the time left (none); false when the record went
// meanwhile.
bool sleep_for(const GuestTimespec& request, GuestTimespec* remaining) {
    const auto seconds = static_cast<unsigned __int128>(request.seconds);
    // The seconds can reach 2^63 - 1, whose nanoseconds do not fit 64 bits, so the sum is made in
    // 128 bits and capped. A request of 1 s and 500,000,000 ns gives 1,500,000,000.
    const unsigned __int128 ns = seconds * 1'000'000'000u + static_cast<uint64_t>(request.nanoseconds);
    compat_sleep_ns(ns > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ns));
    return !remaining || guest_store(remaining, GuestTimespec{0, 0});
}

// The record counts minutes west of UTC, hence the sign change: an offset of 3600 seconds becomes
// -60.
GuestTimezone timezone_at(int64_t at) { return {-(compat_utc_offset(at) / 60), 0}; }

// Stores the time of day and the time zone through the non-null pointers;
// false when one names no writable memory.
bool store_time_of_day(GuestTimeval* tv, GuestTimezone* tz, const timeval& now) {
    // The zone goes first, so when its store fails `tv` is left untouched; when the `tv` store
    // fails, the zone has already been written.
    if (tz && !guest_store(tz, timezone_at(now.tv_sec))) return false;
    return !tv || guest_store(tv, GuestTimeval{now.tv_sec, now.tv_usec});
}

} // namespace

int32_t guest_gettimeofday(GuestTimeval* tv, GuestTimezone* tz) {
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) {
        runtime_stop_with(21, "STOP: host gettimeofday failed: %s\n", std::strerror(errno));
    }
    if (!store_time_of_day(tv, tz, now)) {
        set_guest_errno(kEfault);
        return -1;
    }
    return 0;
}

namespace kernel {

int32_t kernel_usleep(uint32_t us) {
    // The widest request, 4,294,967,295 us, lasts about 71.6 minutes.
    compat_sleep_ns(microseconds_to_ns(us));
    return 0;
}
int32_t posix_usleep(uint32_t us) { return kernel_usleep(us); }
int32_t posix_sleep(uint32_t seconds) {
    // Widened before the multiplication, since in 32 bits a sleep of 5 seconds would already wrap.
    compat_sleep_ns(uint64_t{seconds} * 1'000'000'000u);
    return 0;
}

int32_t posix_nanosleep(const GuestTimespec* request, GuestTimespec* remaining) {
    GuestTimespec taken{};
    if (const int e = take_request(request, remaining, taken); e != 0) {
        set_guest_errno(e);
        return -1;
    }
    if (!sleep_for(taken, remaining)) {
        set_guest_errno(kEfault);
        return -1;
    }
    return 0;
}

int32_t kernel_nanosleep(const GuestTimespec* request, GuestTimespec* remaining) {
    GuestTimespec taken{};
    if (const int e = take_request(request, remaining, taken); e != 0) {
        set_guest_errno(e);
        // take_request fails with 14 or 22 and nothing else, so two codes cover its failures.
        return e == kEfault ? kErrFault : kErrInval;
    }
    return sleep_for(taken, remaining) ? 0 : kErrFault;
}

int32_t kernel_gettimezone(GuestTimezone* tz) {
    if (!tz) return kErrInval;
    return guest_store(tz, timezone_at(std::time(nullptr))) ? 0 : kErrFault;
}

int32_t posix_gettimeofday(GuestTimeval* tv, GuestTimezone* tz) {
    timeval now{};
    gettimeofday(&now, nullptr);
    if (!store_time_of_day(tv, tz, now)) {
        set_guest_errno(kEfault);
        return -1;
    }
    return 0;
}

int32_t kernel_gettimeofday(GuestTimeval* tv) {
    // Null is an error here, while posix_gettimeofday skips a null pointer and succeeds.
    if (!tv) return kErrInval;
    timeval now{};
    gettimeofday(&now, nullptr);
    return guest_store(tv, GuestTimeval{now.tv_sec, now.tv_usec}) ? 0 : kErrFault;
}

int64_t posix_time(int64_t* out) {
    const int64_t now = std::time(nullptr);
    if (out && !guest_store(out, now)) {
        set_guest_errno(kEfault);
        return -1;
    }
    return now;
}

// guest_sysctl reports the same 16384 for mib 6, 7, so the two must change together.
int32_t get_pagesize() { return 16384; }
int32_t get_pid() { return 1000; }
int32_t yield() {
    sched_yield();
    return 0;
}

} // namespace kernel
} // namespace dovo4::runtime
