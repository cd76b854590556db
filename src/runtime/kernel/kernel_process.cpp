// Process control, signals, resource usage, sysctl, one-time initialisation
// and the translation of host error numbers into the console's.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

#include "platform/compat.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_calls.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/registry/registry.h"

namespace dovo4::runtime {
namespace {

constexpr int32_t kPageSize = 16384;
constexpr int32_t kProcessId = 1000;
constexpr int32_t kProcessorCount = 7;
constexpr int kSignalCount = 128;
constexpr int kMaskWords = 4;
constexpr size_t kRusageSize = 144;

struct GuestErrno {
    int host;
    int32_t guest;
};
constexpr GuestErrno kGuestErrnos[] = {
#define KS_GUEST_ERRNO(host, guest) {host, guest},
#include "runtime/kernel/guest_errno_table.def"
#undef KS_GUEST_ERRNO
};

// Numbers that mean the same on both sides. The gaps go to the table: on Linux 11 is EAGAIN, while
// the console's 11 is kEDEADLK and its kEAGAIN is 35.
bool passes_unchanged(int e) {
    return (e >= 0 && e <= 10) || (e >= 12 && e <= 14) || (e >= 16 && e <= 25) ||
           (e >= 27 && e <= 32) || e == 34;
}

// Indexed by signal number; slot 0 is never used because guest_signal accepts 1 to 127.
std::atomic<uint64_t> handlers[kSignalCount];
// One mask per thread, 4 words of 32 bits for 128 signals, empty at first. It is a record only:
// nothing here passes it to the host.
thread_local uint32_t signal_mask[kMaskWords];

int32_t posix_error(int32_t number) {
    *runtime_errno() = number;
    return -1;
}

// Writes seconds, then the microseconds left over: 2500000 becomes 2 and 500000.
void split_us(uint64_t us, int64_t* out) {
    out[0] = static_cast<int64_t>(us / 1000000);
    out[1] = static_cast<int64_t>(us % 1000000);
}

// The control word goes from 0 (not run) to 2 (running) to 1 (done). The exchange lets one thread
// run the function; the others yield until they read 1, so nobody returns before its effects are
// visible.
int32_t once(int32_t* control, void (*function)()) {
    std::atomic_ref<int32_t> state(*control);
    for (;;) {
        int32_t seen = state.load();
        if (seen == 1) return 0;
        if (seen == 0 && state.compare_exchange_strong(seen, 2)) {
            function();
            state.store(1);
            return 0;
        }
        sched_yield();  // in progress elsewhere
    }
}

}  // namespace

int32_t get_pagesize() { return kPageSize; }
int32_t get_pid() { return kProcessId; }
int32_t yield() {
    sched_yield();
    return 0;
}

void hard_exit(int32_t code) {
    std::printf("Runtime: guest requested _exit(%d)\n", code);
    runtime_report();
    // _exit does not flush stdio buffers, so the message and the report would be lost without
    // this.
    std::fflush(stdout);
    _exit(code);
}

void raise_exception(uint32_t code, uint64_t argument) {
    std::fprintf(stderr, "STOP: guest raised debug exception code=0x%x argument=0x%llx\n", code,
                 static_cast<unsigned long long>(argument));
    runtime_report();
    std::fflush(nullptr);
    _exit(23);
}

int32_t print_backtrace(const char* /*message*/) {
    std::fputs("Runtime: guest requested a backtrace (not available)\n", stderr);
    return 0;
}

// Returns the handler recorded before, 0 if there was none, or all ones with errno set for a
// number outside 1 to 127.
uint64_t guest_signal(int32_t number, uint64_t handler) {
    if (number < 1 || number >= kSignalCount) {
        *runtime_errno() = kEINVAL;
        return ~0ull;
    }
    const uint64_t previous = handlers[number].exchange(handler);
    std::printf("Runtime: guest signal(%d) handler recorded (host signals are not forwarded)\n",
                number);
    return previous;
}

int32_t guest_sigprocmask(int32_t how, const uint32_t* set, uint32_t* old_set) {
    // Copied before any change, so the caller gets the mask as it was.
    if (old_set) std::memcpy(old_set, signal_mask, sizeof signal_mask);
    // A null set is a plain query; `how` is not looked at then.
    if (!set) return 0;
    for (int i = 0; i < kMaskWords; ++i) {
        switch (how) {
        case 1: signal_mask[i] |= set[i]; break;
        case 2: signal_mask[i] &= ~set[i]; break;
        case 3: signal_mask[i] = set[i]; break;
        // A bad `how` is caught on the first word, so the mask is still unchanged, though
        // `old_set` has been filled.
        default: return posix_error(kEINVAL);
        }
    }
    return 0;
}

int32_t guest_sigfillset(uint32_t* set) {
    if (!set) return posix_error(kEINVAL);
    std::memset(set, 0xFF, sizeof signal_mask);
    return 0;
}

int32_t guest_sigemptyset(uint32_t* set) {
    if (!set) return posix_error(kEINVAL);
    std::memset(set, 0, sizeof signal_mask);
    return 0;
}

int32_t guest_getrusage(int32_t who, void* usage) {
    if (!usage || (who != 0 && who != 1)) return posix_error(kEINVAL);
    uint64_t user_us = 0, system_us = 0;
    compat_cpu_times(who == 1, &user_us, &system_us);
    // The caller's record must hold 144 bytes. Only the first four 64-bit words get figures, user
    // time and then system time; the rest stays zero.
    std::memset(usage, 0, kRusageSize);
    auto* words = static_cast<int64_t*>(usage);
    split_us(user_us, words);
    split_us(system_us, words + 2);
    return 0;
}

// Answers read-only queries: passing a new value is refused. Failures return -1 with the number in
// the guest's errno.
int32_t guest_sysctl(const int32_t* name, uint32_t name_length, void* old_value, size_t* old_length,
                     const void* new_value, size_t /*new_length*/) {
    if (name_length < 2 || new_value || !name) return posix_error(kEINVAL);
    if (name[0] == 6 && (name[1] == 3 || name[1] == 7)) {
        if (!old_length) return posix_error(kEINVAL);
        const int32_t value = name[1] == 3 ? kProcessorCount : kPageSize;
        // A null buffer asks for the size alone and gets 4. A buffer shorter than 4 bytes gives
        // kENOMEM, and a longer one has its length set to 4.
        if (old_value) {
            if (*old_length < sizeof value) return posix_error(kENOMEM);
            std::memcpy(old_value, &value, sizeof value);
        }
        *old_length = sizeof value;
        return 0;
    }
    // Fills the whole buffer with random bytes, `*old_length` of them, and leaves the length as it
    // was.
    if (name[0] == 1 && name[1] == 37) {
        if (!old_value || !old_length) return posix_error(kEINVAL);
        if (compat_random(old_value, *old_length) != 0) return posix_error(5);
        return 0;
    }
    // Any other name ends the process with status 21 after listing at most eight of its numbers.
    std::fputs("STOP: unsupported sysctl mib", stderr);
    for (uint32_t i = 0; i < name_length && i < 8; ++i) std::fprintf(stderr, " %d", name[i]);
    std::fputc('\n', stderr);
    std::exit(21);
}

int32_t thread_once(int32_t* control, void (*function)()) {
    if (!control || !function) return kErrInval;
    return once(control, function);
}

// Same as thread_once except that a null argument gives plain 22 instead of 0x80020016.
int32_t posix_once(int32_t* control, void (*function)()) {
    if (!control || !function) return kEINVAL;
    return once(control, function);
}

}  // namespace dovo4::runtime

int32_t runtime_guest_errno(int host_error) {
    using namespace dovo4::runtime;
    if (passes_unchanged(host_error)) return host_error;
    for (const GuestErrno& e : kGuestErrnos)
        if (e.host == host_error) return e.guest;
    // A host number with no entry in the table is reported as 5.
    return 5;
}
