// The per-thread guest-copy scope: the read side of the runtime's guest-memory
// map lock, so mappings cannot change while a thread copies guest memory.
//
// Core::MemoryManager derives from Core::GuestCopyScope, so the functions are
// reached as Core::MemoryManager::EnterTlsGuestCopyScope() and so on.
//
//   const bool was_inside = Core::MemoryManager::EnterTlsGuestCopyScope();
//   ... copy ...
//   if (!was_inside) Core::MemoryManager::LeaveTlsGuestCopyScope();
//
// The lock functions are those of the runtime's memory emulation, installed by
// the GPU library's start (SetGuestCopyLock); until then the scope only keeps
// its flag.
#pragma once

#include "gpu/shim/types.h"

namespace Core {

class GuestCopyScope {
public:
    using LockFn = void (*)();

    /// Installs the copy lock's take and release functions (both or neither).
    static void SetGuestCopyLock(LockFn lock, LockFn unlock);

    /// The calling thread's flag.
    static bool ReadTlsGuestCopyScope();
    /// When the flag is clear: takes the copy lock and sets it. Returns the flag before.
    static bool EnterTlsGuestCopyScope();
    /// Clears the flag and releases the copy lock.
    static void LeaveTlsGuestCopyScope();
    /// When the flag is set: clears it and releases the copy lock. Returns the flag before.
    static u8 SuspendTlsGuestCopyScope();
    /// Takes the copy lock and sets the flag (only after Suspend returned true).
    static void ResumeTlsGuestCopyScope();

protected:
    static thread_local u8 tls_in_guest_copy_scope;
};

} // namespace Core
