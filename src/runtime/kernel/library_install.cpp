// Hands this folder's libraries to the registry's resolution chain.
#include "runtime/kernel/library_install.h"

#include "runtime/kernel/guest_mutex.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_calls.h"
#include "runtime/kernel/kernel_sema.h"
#include "runtime/kernel/rtc.h"
#include "runtime/kernel/rwlock.h"
#include "runtime/registry/registry.h"

void runtime_kernel_install() {
    runtime_install_library(RuntimeLibrary::mutex, runtime_mutex_resolve, runtime_mutex_report);
    runtime_install_library(RuntimeLibrary::thread, runtime_thread_resolve, runtime_thread_report);
    runtime_install_library(RuntimeLibrary::time, runtime_time_resolve, nullptr);
    runtime_install_library(RuntimeLibrary::sema, runtime_sema_resolve, runtime_sema_report);
    runtime_install_library(RuntimeLibrary::rwlock, runtime_rwlock_resolve, runtime_rwlock_report);
    runtime_install_library(RuntimeLibrary::kernel, runtime_kernel_resolve, nullptr);
    runtime_install_library(RuntimeLibrary::rtc, runtime_rtc_resolve, nullptr);
}
