#pragma once
// The kernel library's clocks, sleeps, time of day, process control,
// signals, resource usage, sysctl and one-time initialisation, the time
// library's gettimeofday, and the host-side services other libraries use.
// The game calls the functions of namespace dovo4::runtime::kernel with the
// System V convention; sce forms return 0x80020000 + console error number,
// POSIX forms -1 with the guest errno.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include "runtime/kernel/guest_timespec.h"

// --- host-side services -------------------------------------------------------------

// Microseconds and nanoseconds since the runtime started (monotonic clock).
uint64_t runtime_process_time_us();
uint64_t runtime_process_time_counter();
// The time-stamp counter's measured frequency (measured once, 20 ms).
uint64_t runtime_tsc_frequency();
// Host function of the kernel table for an import key, or null.
void* runtime_kernel_resolve(const char* key);
// The time library: only gettimeofday's "#I#J" key.
void* runtime_time_resolve(const char* key);

namespace dovo4::runtime {

struct GuestTimeval {
    int64_t seconds;
    int64_t microseconds;
};
struct GuestTimezone {
    int32_t minutes_west;
    int32_t dst;
};
// 128 signals; signal n is bit n - 1.
struct GuestSigset {
    uint32_t bits[4];
};

// Host clock behind a guest clock id; false for an id the console lacks.
bool guest_clock(int32_t id, clockid_t* host, bool* whole_seconds);
// Reads guest clock `id`: 0, or a host error number (22 for a null out
// pointer or an unknown id, 14 for an out pointer naming no writable memory).
int clock_read(int32_t id, GuestTimespec* out);
// Nanoseconds a sleep of `us` microseconds lasts; never wraps.
constexpr uint64_t microseconds_to_ns(uint32_t us) { return uint64_t{us} * 1000u; }

// The time library's gettimeofday; a host failure stops the process.
int32_t guest_gettimeofday(GuestTimeval* tv, GuestTimezone* tz);

namespace kernel {

int32_t kernel_clock_gettime(int32_t id, GuestTimespec* out);
int32_t posix_clock_gettime(int32_t id, GuestTimespec* out);
int32_t posix_clock_getres(int32_t id, GuestTimespec* out);
uint64_t process_time();
uint64_t process_time_counter();
uint64_t process_time_frequency();
uint64_t read_tsc();
uint64_t tsc_frequency();
int32_t kernel_usleep(uint32_t us);
int32_t posix_usleep(uint32_t us);
int32_t posix_sleep(uint32_t seconds);
int32_t posix_nanosleep(const GuestTimespec* request, GuestTimespec* remaining);
int32_t kernel_nanosleep(const GuestTimespec* request, GuestTimespec* remaining);
int32_t kernel_gettimezone(GuestTimezone* tz);
int32_t posix_gettimeofday(GuestTimeval* tv, GuestTimezone* tz);
int32_t kernel_gettimeofday(GuestTimeval* tv);
int64_t posix_time(int64_t* out);
int32_t get_pagesize();
int32_t get_pid();
int32_t yield();

[[noreturn]] void hard_exit(int32_t code);
[[noreturn]] void raise_exception(uint32_t code, uint64_t argument);
int32_t print_backtrace();

using GuestHandler = uint64_t;
GuestHandler guest_signal(int32_t signal, GuestHandler handler);
int32_t guest_sigprocmask(int32_t how, const GuestSigset* set, GuestSigset* old_set);
int32_t guest_sigfillset(GuestSigset* set);
int32_t guest_sigemptyset(GuestSigset* set);
int32_t guest_getrusage(int32_t who, void* usage);
int32_t guest_sysctl(const int32_t* name, uint32_t name_length, void* old_value,
                     size_t* old_length, const void* new_value, size_t new_length);

using OnceFunction = void (*)();
int32_t thread_once(int32_t* control, OnceFunction function);
int32_t posix_once(int32_t* control, OnceFunction function);

} // namespace kernel
} // namespace dovo4::runtime
