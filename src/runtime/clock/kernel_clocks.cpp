// Guest clocks, process time, the time-stamp counter and its frequency.
#include <cerrno>
#include <x86intrin.h>

#include "platform/compat.h"
#include "runtime/clock/guest_errno.h"
#include "runtime/clock/kernel_calls.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime {
namespace {

// Answers the guest's clock, process time and time-stamp counter calls from host clocks.
// clock_read does the shared work of the two gettime forms: it maps the id through kClocks, reads
// the host clock and stores the result in guest memory. Its error number then becomes an sce code
// or a guest errno, depending on the form. Process time and the frequency measurement both rest on
// ns_since_start.
constexpr int32_t kKernelError = static_cast<int32_t>(0x80020000u);

struct GuestClock {
    int32_t id;
    clockid_t host;
    bool whole_seconds;
};
constexpr GuestClock kClocks[] = {
#define KS_GUEST_CLOCK(id, host, whole) {id, host, whole},
#include "runtime/clock/clock_ids.def"
#undef KS_GUEST_CLOCK
};

timespec process_start{};

// Taken before main runs so process time counts from the runtime's start.
__attribute__((constructor)) void remember_start() { clock_gettime(CLOCK_MONOTONIC, &process_start); }

int64_t ns_since_start() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and the seconds make up for it: from 1.9 s to 3.1 s is
    // 2,000,000,000 - 800,000,000 = 1,200,000,000 ns.
    return (now.tv_sec - process_start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - process_start.tv_nsec);
}


} // namespace

bool guest_clock(int32_t id, clockid_t* host, bool* whole_seconds) {
    for (const GuestClock& clock : kClocks)
        if (clock.id == id) {
            *host = clock.host;
            *whole_seconds = clock.whole_seconds;
            return true;
        }
    return false;
}

int clock_read(int32_t id, GuestTimespec* out) {
    clockid_t host;
    bool whole;
    if (!out || !guest_clock(id, &host, &whole)) return kEinval;
    timespec now{};
    if (clock_gettime(host, &now) != 0) return errno;
    // A clock marked whole_seconds reports 5.7 s as 5 s and 0 ns.
    const GuestTimespec value{now.tv_sec, whole ? 0 : now.tv_nsec};
    return guest_store(out, value) ? 0 : kEfault;
}

namespace kernel {

int32_t kernel_clock_gettime(int32_t id, GuestTimespec* out) {
    const int e = clock_read(id, out);
    // The low 16 bits of the base are zero, so the OR acts as an addition: error 22 gives
    // 0x80020016.
    return e == 0 ? 0 : kKernelError | runtime_guest_errno(e);
}

int32_t posix_clock_gettime(int32_t id, GuestTimespec* out) {
    const int e = clock_read(id, out);
    if (e == 0) return 0;
    set_guest_errno(runtime_guest_errno(e));
    return -1;
}

int32_t posix_clock_getres(int32_t id, GuestTimespec* out) {
    clockid_t host;
    bool whole;
    if (!guest_clock(id, &host, &whole)) {
        set_guest_errno(kEinval);
        return -1;
    }
    timespec res{};
    if (clock_getres(host, &res) != 0) {
        set_guest_errno(runtime_guest_errno(errno));
        return -1;
    }
    // A null `out` is allowed here, unlike in clock_read: the id is still checked and the call
    // succeeds.
    if (out && !guest_store(out, GuestTimespec{res.tv_sec, res.tv_nsec})) {
        set_guest_errno(kEfault);
        return -1;
    }
    return 0;
}

uint64_t process_time() { return static_cast<uint64_t>(ns_since_start() / 1000); }
uint64_t process_time_counter() { return static_cast<uint64_t>(ns_since_start()); }
// Must match the unit of process_time_counter, which counts single nanoseconds.
uint64_t process_time_frequency() { return 1'000'000'000; }

uint64_t read_tsc() { return __rdtsc(); }

uint64_t tsc_frequency() {
    // Measured once; callers that come meanwhile wait for the one measurement.
    static const uint64_t hz = [] {
        const uint64_t t0 = static_cast<uint64_t>(ns_since_start());
        const uint64_t c0 = __rdtsc();
        compat_sleep_ns(20'000'000);
        // The sleep can last longer than asked, so the ticks are divided by the time measured, not
        // by 20 ms.
        const uint64_t t1 = static_cast<uint64_t>(ns_since_start());
        const uint64_t c1 = __rdtsc();
        uint64_t elapsed = t1 - t0;
        if (elapsed == 0) elapsed = 1;
        // The product needs 128 bits, as 64 would overflow past about 18.4 billion ticks after a
        // long delay. With 60,000,000 ticks in 20,000,000 ns the result is 3,000,000,000 Hz.
        return static_cast<uint64_t>(static_cast<unsigned __int128>(c1 - c0) * 1'000'000'000u / elapsed);
    }();
    return hz;
}

} // namespace kernel
} // namespace dovo4::runtime

uint64_t runtime_process_time_us() { return dovo4::runtime::kernel::process_time(); }
uint64_t runtime_process_time_counter() { return dovo4::runtime::kernel::process_time_counter(); }
uint64_t runtime_tsc_frequency() { return dovo4::runtime::kernel::tsc_frequency(); }
