// Joins the semaphore and reader-writer lock libraries to the resolver chain.
#include "runtime/sync/sync_install.h"

#include "runtime/registry/registry.h"
#include "runtime/sync/kernel_sema.h"
#include "runtime/sync/rwlock.h"

void runtime_sync_install() {
    runtime_install_library(RuntimeLibrary::sema, runtime_sema_resolve, runtime_sema_report);
    runtime_install_library(RuntimeLibrary::rwlock, runtime_rwlock_resolve, runtime_rwlock_report);
}
