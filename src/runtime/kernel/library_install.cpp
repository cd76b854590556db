// Hands the thread and mutex libraries to the registry's resolution chain,
// and the thread probe to the import routes' creation wrappers.
#include "runtime/kernel/library_install.h"

#include "runtime/imports/host_functions.h"
#include "runtime/kernel/guest_mutex.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/registry/registry.h"

namespace dovo4::runtime {
namespace {

const HostProvision kHostFunctions[] = {
#define KS_PROVIDE KS_HOST_PROVISION_ROW
#include "runtime/kernel/kernel_host_functions.def"
#undef KS_PROVIDE
};

} // namespace
} // namespace dovo4::runtime

void runtime_kernel_install() {
    using namespace dovo4::runtime;
    runtime_install_library(RuntimeLibrary::mutex, runtime_mutex_resolve, runtime_mutex_report);
    runtime_install_library(RuntimeLibrary::thread, runtime_thread_resolve, runtime_thread_report);
    imports_provide_hosts(kHostFunctions);
}
