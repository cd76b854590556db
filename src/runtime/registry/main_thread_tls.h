#pragma once
// The game's thread pointer for the main thread (runtime_thread_tcb_offset,
// runtime_set_main_tls, runtime_thread_attach_main, runtime_thread_name,
// runtime_thread_tcb) comes from the guest thread library, which builds
// every thread's guest_tcb and static TLS block the same way.

#include "runtime/kernel/guest_threads.h"
