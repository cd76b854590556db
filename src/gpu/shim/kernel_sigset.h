// The few kernel signal-set entry points the GPU side calls itself. They work
// on the console's 128-bit signal set only and never touch the host's signal
// state (a worker that "blocks all signals" changes nothing on the host).
#pragma once

#include "gpu/shim/types.h"

namespace Libraries::Kernel {

/// Signal n (1..128) is bit (n-1) % 32 of bits[(n-1) / 32].
struct Sigset {
    u32 bits[4];
};

int posix_sigemptyset(Sigset* set);
int posix_sigfillset(Sigset* set);
int posix_sigaddset(Sigset* set, int signum);
int posix_sigdelset(Sigset* set, int signum);
int posix_sigismember(const Sigset* set, int signum);
bool posix_sigisemptyset(const Sigset* set);
int posix_pthread_sigmask(int how, const Sigset* set, Sigset* old_set);

} // namespace Libraries::Kernel
