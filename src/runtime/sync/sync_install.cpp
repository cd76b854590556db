// Joins the semaphore and reader-writer lock libraries to the resolver chain
// and gives the import routes this library's host functions.
#include "runtime/sync/sync_install.h"

#include "runtime/imports/host_functions.h"
#include "runtime/registry/registry.h"
#include "runtime/sync/event_flag.h"
#include "runtime/sync/kernel_sema.h"
#include "runtime/sync/posix_sem.h"
#include "runtime/sync/rwlock.h"
#include "runtime/sync/sched_records.h"

namespace dovo4::runtime {
namespace {

const HostProvision kHostFunctions[] = {
#define KS_PROVIDE KS_HOST_PROVISION_ROW
#include "runtime/sync/sync_host_functions.def"
#undef KS_PROVIDE
};

} // namespace
} // namespace dovo4::runtime

void runtime_sync_install() {
    runtime_install_library(RuntimeLibrary::sema, runtime_sema_resolve, runtime_sema_report);
    runtime_install_library(RuntimeLibrary::rwlock, runtime_rwlock_resolve, runtime_rwlock_report);
    dovo4::runtime::imports_provide_hosts(dovo4::runtime::kHostFunctions);
}
