/*
 * Signal-set operations on four 32-bit words held in memory. Adding, removing and testing share
 * one range check and one mapping from signal number to word and bit. A null set or a signal
 * outside 1..128 changes nothing and is not reported as an error.
 */
#include "gpu/shim/kernel_sigset.h"

namespace Libraries::Kernel {
namespace {

// Must pass before Word is used: signal 0 would wrap around as unsigned and index far beyond the
// four words.
constexpr bool IsValidSignal(int signum) {
    return signum >= 1 && signum <= 128;
}

// Signals count from 1 and bits from 0, hence the minus one: signal 32 is bit 31 of word 0, signal
// 33 is bit 0 of word 1.
constexpr u32 Word(int signum) {
    return static_cast<u32>(signum - 1) / 32;
}

constexpr u32 Bit(int signum) {
    return 1u << (static_cast<u32>(signum - 1) % 32);
}

} // namespace

int posix_sigemptyset(Sigset* set) {
    if (set != nullptr) {
        for (auto& word : set->bits) {
            word = 0;
        }
    }
    return 0;
}

int posix_sigfillset(Sigset* set) {
    if (set != nullptr) {
        for (auto& word : set->bits) {
            word = ~0u;
        }
    }
    return 0;
}

int posix_sigaddset(Sigset* set, int signum) {
    if (set != nullptr && IsValidSignal(signum)) {
        set->bits[Word(signum)] |= Bit(signum);
    }
    return 0;
}

int posix_sigdelset(Sigset* set, int signum) {
    if (set != nullptr && IsValidSignal(signum)) {
        set->bits[Word(signum)] &= ~Bit(signum);
    }
    return 0;
}

int posix_sigismember(const Sigset* set, int signum) {
    if (set == nullptr || !IsValidSignal(signum)) {
        return 0;
    }
    return (set->bits[Word(signum)] & Bit(signum)) != 0 ? 1 : 0;
}

bool posix_sigisemptyset(const Sigset* set) {
    if (set == nullptr) {
        return true;
    }
    for (const auto word : set->bits) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

// Reports success without reading or writing either set, so old_set keeps whatever the caller had
// in it.
int posix_pthread_sigmask(int, const Sigset*, Sigset*) {
    return 0;
}

} // namespace Libraries::Kernel
