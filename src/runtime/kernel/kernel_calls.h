#pragma once
// The kernel table's calls (clocks, process time, time-stamp counter, sleeps,
// time of day, signals, resource usage, sysctl, one-time initialisation,
// process control), the time library, and the small calls the copy table
// binds by name. sce forms return kernel codes; POSIX forms return -1 and set
// the guest error number.

#include <cstddef>
#include <cstdint>

// Import lookups for the registry.
void* runtime_kernel_resolve(const char* import_name);  // by the import's NID
void* runtime_time_resolve(const char* import_name);    // whole key, gettimeofday only

// Host-side services.
uint64_t runtime_process_time_us();
uint64_t runtime_process_time_counter();
uint64_t runtime_tsc_frequency();
int32_t runtime_guest_errno(int host_error);
int32_t dovo4_is_neo_mode();

namespace dovo4::runtime {

struct GuestTimeval {
    int64_t seconds;
    int64_t microseconds;
};
struct GuestTimezone {
    int32_t minutes_west;
    int32_t dst_time;
};
struct GuestTimespecRecord {
    int64_t seconds;
    int64_t nanoseconds;
};

// Clocks and time.
int32_t kernel_clock_gettime(int32_t id, GuestTimespecRecord* out);
int32_t posix_clock_gettime(int32_t id, GuestTimespecRecord* out);
int32_t posix_clock_getres(int32_t id, GuestTimespecRecord* out);
uint64_t process_time();
uint64_t process_time_counter();
uint64_t process_time_frequency();
uint64_t read_tsc();
uint64_t kernel_tsc_frequency();  // 20 ms measurement, shared with runtime_tsc_frequency
int32_t kernel_usleep(uint32_t microseconds);
int32_t posix_usleep(uint32_t microseconds);
int32_t posix_sleep(uint32_t seconds);
int32_t posix_nanosleep(const GuestTimespecRecord* request, GuestTimespecRecord* remaining);
int32_t kernel_nanosleep(const GuestTimespecRecord* request, GuestTimespecRecord* remaining);
int32_t kernel_gettimezone(GuestTimezone* zone);
int32_t posix_gettimeofday(GuestTimeval* time, GuestTimezone* zone);
int32_t kernel_gettimeofday(GuestTimeval* time);
int64_t posix_time(int64_t* out);
int32_t guest_gettimeofday(GuestTimeval* time, GuestTimezone* zone);

// Process and signals.
int32_t get_pagesize();
int32_t get_pid();
int32_t yield();
[[noreturn]] void hard_exit(int32_t code);
[[noreturn]] void raise_exception(uint32_t code, uint64_t argument);
int32_t print_backtrace(const char* message);
uint64_t guest_signal(int32_t number, uint64_t handler);
int32_t guest_sigprocmask(int32_t how, const uint32_t* set, uint32_t* old_set);
int32_t guest_sigfillset(uint32_t* set);
int32_t guest_sigemptyset(uint32_t* set);
int32_t guest_getrusage(int32_t who, void* usage);
int32_t guest_sysctl(const int32_t* name, uint32_t name_length, void* old_value, size_t* old_length,
                     const void* new_value, size_t new_length);
int32_t thread_once(int32_t* control, void (*function)());
int32_t posix_once(int32_t* control, void (*function)());

// Copy-table calls.
uint64_t tsc_frequency();  // 50 ms measurement, its own cache
int32_t is_neo_mode();
int32_t has_neo_mode();
int32_t is_prospero();
int32_t is_stack(uint64_t address, uint64_t* start, uint64_t* end);
int32_t set_prt_aperture(int32_t id, uint64_t address, uint64_t size);
int32_t time_utc_to_local();
int32_t time_local_to_utc();
void cxa_finalize_nop();
int32_t heap_trace_nop(uint64_t* info);

}  // namespace dovo4::runtime
