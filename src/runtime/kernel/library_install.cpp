// Hands the thread and mutex libraries to the registry's resolution chain.
#include "runtime/kernel/guest_mutex.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/library_install.h"
#include "runtime/registry/registry.h"

void runtime_kernel_install() {
    runtime_install_library(RuntimeLibrary::mutex, runtime_mutex_resolve, runtime_mutex_report);
    runtime_install_library(RuntimeLibrary::thread, runtime_thread_resolve, runtime_thread_report);
}
