// The owner record of a game mutex, kept around every host lock and unlock:
// the holding thread and how many times it took the mutex.
#include <cerrno>

#include "runtime/kernel/mutex_state.h"
#include "runtime/kernel/thread_serial.h"

namespace dovo4::runtime {
namespace {

// A lock that succeeded: the caller holds the host mutex now.
int note_locked(MutexObject* object, int error) {
    if (error != 0) return error;
    if (object->owner.load(std::memory_order_relaxed) == mutex_owner_id()) {
        ++object->depth;
    } else {
        object->depth = 1;
        object->owner.store(mutex_owner_id(), std::memory_order_relaxed);
    }
    return 0;
}

}  // namespace

uintptr_t mutex_owner_id() { return static_cast<uintptr_t>(host_thread_serial()); }

bool mutex_held_by_caller(const MutexObject* object) {
    // Only this thread writes its own id there, so the answer needs no order.
    return object->owner.load(std::memory_order_relaxed) == mutex_owner_id();
}

int mutex_host_lock(MutexObject* object) { return note_locked(object, pthread_mutex_lock(&object->host)); }

int mutex_host_trylock(MutexObject* object) { return note_locked(object, pthread_mutex_trylock(&object->host)); }

int mutex_host_timedlock(MutexObject* object, const timespec* deadline) {
    return note_locked(object, pthread_mutex_timedlock(&object->host, deadline));
}

int mutex_host_unlock(MutexObject* object) {
    if (!mutex_held_by_caller(object)) return EPERM;
    // Cleared while still held: the next holder's note comes after it.
    const bool last = --object->depth == 0;
    if (last) object->owner.store(0, std::memory_order_relaxed);
    const int error = pthread_mutex_unlock(&object->host);
    if (error != 0) {
        // Still held as before.
        ++object->depth;
        if (last) object->owner.store(mutex_owner_id(), std::memory_order_relaxed);
    }
    return error;
}

}  // namespace dovo4::runtime
