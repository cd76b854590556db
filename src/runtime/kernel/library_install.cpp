// Hands the thread and mutex libraries to the registry's resolution chain,
// and the thread probe to the import routes' creation wrappers.
#include "runtime/kernel/library_install.h"

#include "runtime/imports/host_functions.h"
#include "runtime/kernel/guest_mutex.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/registry/registry.h"

void runtime_kernel_install() {
    using namespace dovo4::runtime;
    runtime_install_library(RuntimeLibrary::mutex, runtime_mutex_resolve, runtime_mutex_report);
    runtime_install_library(RuntimeLibrary::thread, runtime_thread_resolve, runtime_thread_report);
    imports_provide_host(HostFunction::thread_guest_tcb, reinterpret_cast<void*>(&thread_guest_tcb));
}
