/*
 * Pairs a per-thread flag with a process-wide pair of lock functions, so that a thread takes the
 * copy lock once however deeply its scopes nest. The flag is no counter: one Leave ends the whole
 * scope, so only the caller whose Enter returned false may leave.
 */
#include "gpu/common/guest_copy_scope.h"

#include <atomic>

#include "gpu/shim/assert.h"

namespace Core {
namespace {

std::atomic<GuestCopyScope::LockFn> g_lock{nullptr};
std::atomic<GuestCopyScope::LockFn> g_unlock{nullptr};

void TakeCopyLock() {
    if (const auto lock = g_lock.load(std::memory_order_acquire)) {
        lock();
    }
}

void ReleaseCopyLock() {
    if (const auto unlock = g_unlock.load(std::memory_order_acquire)) {
        unlock();
    }
}

} // namespace

thread_local u8 GuestCopyScope::tls_in_guest_copy_scope = 0;

void GuestCopyScope::SetGuestCopyLock(LockFn lock, LockFn unlock) {
    ASSERT_MSG((lock == nullptr) == (unlock == nullptr), "Copy lock needs both functions");
    // The release function is stored first: a thread that loads the new take function also finds
    // its counterpart.
    g_unlock.store(unlock, std::memory_order_release);
    g_lock.store(lock, std::memory_order_release);
}

bool GuestCopyScope::ReadTlsGuestCopyScope() {
    return tls_in_guest_copy_scope != 0;
}

bool GuestCopyScope::EnterTlsGuestCopyScope() {
    const bool was_inside = tls_in_guest_copy_scope != 0;
    if (!was_inside) {
        // The flag is set only once the lock is held, so a set flag means the lock was already
        // taken.
        TakeCopyLock();
        tls_in_guest_copy_scope = 1;
    }
    return was_inside;
}

void GuestCopyScope::LeaveTlsGuestCopyScope() {
    // Leaving a scope the thread is not in would release a lock it does not hold.
    if (tls_in_guest_copy_scope == 0) {
        return;
    }
    tls_in_guest_copy_scope = 0;
    ReleaseCopyLock();
}

u8 GuestCopyScope::SuspendTlsGuestCopyScope() {
    const u8 was_inside = tls_in_guest_copy_scope;
    if (was_inside != 0) {
        tls_in_guest_copy_scope = 0;
        ReleaseCopyLock();
    }
    return was_inside;
}

void GuestCopyScope::ResumeTlsGuestCopyScope() {
    // A thread already inside must not take the lock a second time.
    if (tls_in_guest_copy_scope != 0) {
        return;
    }
    TakeCopyLock();
    tls_in_guest_copy_scope = 1;
}

} // namespace Core
