// Process control, recorded signal handlers and masks, resource usage,
// sysctl and one-time initialisation.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <vector>

#include "platform/compat.h"
#include "runtime/clock/guest_errno.h"
#include "runtime/clock/kernel_calls.h"
#include "runtime/memory/guest_access.h"
#include "runtime/memory/guest_variable.h"
#include "runtime/registry/registry.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime::kernel {
namespace {

constexpr int32_t kErrInval = static_cast<int32_t>(0x80020016u);
constexpr int32_t kErrFault = static_cast<int32_t>(0x8002000Eu);
constexpr int kSignalCount = 128;

GuestHandler handlers[kSignalCount];
thread_local GuestSigset signal_mask{};

// A once-control word: 0 never run, 2 its function running, 1 done.
constexpr int32_t kOnceDone = 1;
constexpr int32_t kOnceRunning = 2;

// Words whose call ran the function but could not mark them done (the word
// went meanwhile), under their lock; a call that claims the word anew
// forgets it.
std::mutex unmarked_lock;
std::vector<uintptr_t> unmarked;

bool is_unmarked(const int32_t* control) {
    return std::find(unmarked.begin(), unmarked.end(), reinterpret_cast<uintptr_t>(control)) != unmarked.end();
}

void forget_unmarked(const int32_t* control) {
    std::erase(unmarked, reinterpret_cast<uintptr_t>(control));
}

int32_t fail(int number) {
    set_guest_errno(number);
    return -1;
}

// The 144-byte usage record starts with the user and system time.
struct GuestRusageTimes {
    GuestTimeval user;
    GuestTimeval system;
};
constexpr size_t kRusageSize = 144;

GuestTimeval to_timeval(uint64_t us) {
    return {static_cast<int64_t>(us / 1'000'000), static_cast<int64_t>(us % 1'000'000)};
}

int32_t sysctl_int(void* old_value, size_t* old_length, uint32_t value) {
    if (!old_length) return fail(kEinval);
    size_t room = 0;
    if (!guest_load(old_length, room)) return fail(kEfault);
    if (old_value) {
        if (room < sizeof value) return fail(kEnomem);
        if (!guest_store(old_value, value)) return fail(kEfault);
    }
    return guest_store(old_length, sizeof value) ? 0 : fail(kEfault);
}

// Fills the game's buffer with random bytes, a host piece at a time.
int32_t sysctl_random(void* old_value, size_t* old_length) {
    size_t length = 0;
    if (!guest_load(old_length, length)) return fail(kEfault);
    if (runtime_guest_prepare_destination(old_value, length) != 0) return fail(kEfault);
    unsigned char piece[256];
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(length - done, sizeof piece);
        if (compat_random(piece, n) != 0) return fail(kEio);
        if (runtime_guest_copy_out(static_cast<unsigned char*>(old_value) + done, piece, n) != 0)
            return fail(kEfault);
        done += n;
    }
    return 0;
}

} // namespace

void hard_exit(int32_t code) {
    std::printf("Runtime: guest requested _exit(%d)\n", code);
    runtime_report();
    runtime_stop(code);
}

void raise_exception(uint32_t code, uint64_t argument) {
    std::fprintf(stderr, "STOP: guest raised debug exception code=0x%x argument=0x%llx\n", code,
                 static_cast<unsigned long long>(argument));
    runtime_report();
    runtime_stop(23);
}

int32_t print_backtrace() {
    std::fputs("Runtime: guest requested a backtrace (not available)\n", stderr);
    return 0;
}

GuestHandler guest_signal(int32_t signal, GuestHandler handler) {
    if (signal < 1 || signal >= kSignalCount) {
        set_guest_errno(kEinval);
        return ~GuestHandler{0};
    }
    const GuestHandler previous = handlers[signal];
    handlers[signal] = handler;
    std::printf("Runtime: guest signal(%d) handler recorded (host signals are not forwarded)\n", signal);
    return previous;
}

int32_t guest_sigprocmask(int32_t how, const GuestSigset* set, GuestSigset* old_set) {
    if (old_set && !guest_store(old_set, signal_mask)) return fail(kEfault);
    if (!set) return 0;
    GuestSigset change{};
    if (!guest_load(set, change)) return fail(kEfault);
    for (int i = 0; i < 4; ++i) {
        switch (how) {
        case 1: signal_mask.bits[i] |= change.bits[i]; break;
        case 2: signal_mask.bits[i] &= ~change.bits[i]; break;
        case 3: signal_mask.bits[i] = change.bits[i]; break;
        default: return fail(kEinval);
        }
    }
    return 0;
}

int32_t guest_sigfillset(GuestSigset* set) {
    if (!set) return fail(kEinval);
    GuestSigset all;
    std::memset(&all, 0xFF, sizeof all);
    return guest_store(set, all) ? 0 : fail(kEfault);
}

int32_t guest_sigemptyset(GuestSigset* set) {
    if (!set) return fail(kEinval);
    return guest_store(set, GuestSigset{}) ? 0 : fail(kEfault);
}

int32_t guest_getrusage(int32_t who, void* usage) {
    if (!usage || (who != 0 && who != 1)) return fail(kEinval);
    uint64_t user_us = 0, system_us = 0;
    compat_cpu_times(who == 1, &user_us, &system_us);
    unsigned char record[kRusageSize] = {};
    const GuestRusageTimes times{to_timeval(user_us), to_timeval(system_us)};
    std::memcpy(record, &times, sizeof times);
    return runtime_guest_copy_out(usage, record, sizeof record) == 0 ? 0 : fail(kEfault);
}

int32_t guest_sysctl(const int32_t* name, uint32_t name_length, void* old_value, size_t* old_length,
                     const void* new_value, size_t /*new_length*/) {
    if (name_length < 2 || new_value || !name) return fail(kEinval);
    int32_t mib[8] = {};
    const uint32_t shown = std::min<uint32_t>(name_length, 8);
    if (runtime_guest_copy_in(mib, name, shown * sizeof mib[0]) != 0) return fail(kEfault);
    if (mib[0] == 6 && mib[1] == 3) return sysctl_int(old_value, old_length, 7);
    if (mib[0] == 6 && mib[1] == 7) return sysctl_int(old_value, old_length, 16384);
    if (mib[0] == 1 && mib[1] == 37) {
        if (!old_value || !old_length) return fail(kEinval);
        return sysctl_random(old_value, old_length);
    }
    std::fputs("STOP: unsupported sysctl mib", stderr);
    for (uint32_t i = 0; i < shown; ++i) std::fprintf(stderr, " %d", mib[i]);
    std::fputc('\n', stderr);
    runtime_stop(21);
}

int32_t thread_once(int32_t* control, OnceFunction function) {
    if (!control || !function) return kErrInval;
    // The state word is read and changed atomically in place, each step under
    // the recovery point: a word that is not (or no longer) writable fails
    // the call. The game's function runs outside it.
    for (;;) {
        int32_t seen = 0;
        if (!guest_atomic_load(control, seen)) return kErrFault;
        if (seen == kOnceDone) return 0;
        // A word in no state of a once (garbage, or never initialised); in
        // memory the game cannot write, the bad address, as for every once
        // call that must write its word.
        if (seen != 0 && seen != kOnceRunning)
            return runtime_guest_prepare_variable(control, sizeof *control) == 0 ? kErrInval : kErrFault;
        bool claimed = false;
        {
            // Claims and the look at the unmarked words take turns, so a
            // claim of a word listed from an earlier call is never taken for
            // that call's end.
            std::lock_guard lock(unmarked_lock);
            if (seen == 0) {
                if (!guest_atomic_swap_if(control, seen, kOnceRunning, claimed)) return kErrFault;
                if (claimed) forget_unmarked(control);
            } else if (is_unmarked(control)) {
                // Its call ended without marking it: the function ran, so done.
                bool marked = false;
                if (!guest_atomic_swap_if(control, seen, kOnceDone, marked)) return kErrFault;
                if (marked) forget_unmarked(control);
                continue;
            }
        }
        if (claimed) {
            function();
            if (guest_atomic_store(control, kOnceDone)) return 0;
            // The word went while the function ran: the next call on it,
            // once it is back, finds it done instead of waiting for ever.
            std::lock_guard lock(unmarked_lock);
            unmarked.push_back(reinterpret_cast<uintptr_t>(control));
            return kErrFault;
        }
        sched_yield();
    }
}

int32_t posix_once(int32_t* control, OnceFunction function) {
    const int32_t result = thread_once(control, function);
    return result == 0 ? 0 : result == kErrFault ? kEfault : kEinval;
}

} // namespace dovo4::runtime::kernel
