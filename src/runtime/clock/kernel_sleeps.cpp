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
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {
namespace {

constexpr int kEinval = 22;
constexpr int32_t kErrInval = static_cast<int32_t>(0x80020016u);

bool valid_request(const GuestTimespec* request) {
    return request && request->seconds >= 0 && request->nanoseconds >= 0 &&
           request->nanoseconds <= 999'999'999;
}

void sleep_for(const GuestTimespec& request, GuestTimespec* remaining) {
    const auto seconds = static_cast<unsigned __int128>(request.seconds);
    const unsigned __int128 ns = seconds * 1'000'000'000u + static_cast<uint64_t>(request.nanoseconds);
    compat_sleep_ns(ns > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ns));
    if (remaining) *remaining = {0, 0};
}

void fill_timezone(GuestTimezone* tz, int64_t at) {
    tz->minutes_west = -(compat_utc_offset(at) / 60);
    tz->dst = 0;
}

} // namespace

int32_t guest_gettimeofday(GuestTimeval* tv, GuestTimezone* tz) {
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) {
        runtime_stop_with(21, "STOP: host gettimeofday failed: %s\n", std::strerror(errno));
    }
    if (tz) fill_timezone(tz, now.tv_sec);
    if (tv) *tv = {now.tv_sec, now.tv_usec};
    return 0;
}

namespace kernel {

int32_t kernel_usleep(uint32_t us) {
    compat_sleep_ns(microseconds_to_ns(us));
    return 0;
}
int32_t posix_usleep(uint32_t us) { return kernel_usleep(us); }
int32_t posix_sleep(uint32_t seconds) {
    compat_sleep_ns(uint64_t{seconds} * 1'000'000'000u);
    return 0;
}

int32_t posix_nanosleep(const GuestTimespec* request, GuestTimespec* remaining) {
    if (!valid_request(request)) {
        set_guest_errno(kEinval);
        return -1;
    }
    sleep_for(*request, remaining);
    return 0;
}

int32_t kernel_nanosleep(const GuestTimespec* request, GuestTimespec* remaining) {
    if (!valid_request(request)) {
        set_guest_errno(kEinval);
        return kErrInval;
    }
    sleep_for(*request, remaining);
    return 0;
}

int32_t kernel_gettimezone(GuestTimezone* tz) {
    if (!tz) return kErrInval;
    fill_timezone(tz, std::time(nullptr));
    return 0;
}

int32_t posix_gettimeofday(GuestTimeval* tv, GuestTimezone* tz) {
    timeval now{};
    gettimeofday(&now, nullptr);
    if (tv) *tv = {now.tv_sec, now.tv_usec};
    if (tz) fill_timezone(tz, now.tv_sec);
    return 0;
}

int32_t kernel_gettimeofday(GuestTimeval* tv) {
    if (!tv) return kErrInval;
    timeval now{};
    gettimeofday(&now, nullptr);
    *tv = {now.tv_sec, now.tv_usec};
    return 0;
}

int64_t posix_time(int64_t* out) {
    const int64_t now = std::time(nullptr);
    if (out) *out = now;
    return now;
}

int32_t get_pagesize() { return 16384; }
int32_t get_pid() { return 1000; }
int32_t yield() {
    sched_yield();
    return 0;
}

} // namespace kernel
} // namespace dovo4::runtime
