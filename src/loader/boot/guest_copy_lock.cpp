/*
 * Registers the runtime's memory copy lock and unlock functions with the GPU guest-copy scope.
 */
#include "loader/boot/guest_copy_lock.h"

#include "gpu/common/guest_copy_scope.h"
#include "runtime/memory/runtime_memory.h"

namespace ks {

void InstallGuestCopyLock() {
    Core::GuestCopyScope::SetGuestCopyLock(runtime_memory_copy_lock, runtime_memory_copy_unlock);
}

}  // namespace ks
