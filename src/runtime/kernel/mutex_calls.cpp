// Mutex attributes and mutexes.
#include <cerrno>
#include <new>

#include "runtime/kernel/kernel_errors.h"
#include "runtime/kernel/mutex_state.h"
#include "runtime/memory/guest_access.h"
#include "runtime/memory/guest_variable.h"

namespace dovo4::runtime {
namespace {

bool valid_type(int32_t type) { return type >= 1 && type <= 4; }

// The attribute object an attribute variable holds; null for a null, unset
// or unreadable variable.
int32_t* attr_object(const MutexAttrVariable* attr) {
    uint64_t value = 0;
    return guest_load(attr, value) ? reinterpret_cast<int32_t*>(value) : nullptr;
}

// EINVAL's code for a null attribute variable, EFAULT's for an unreadable one.
int32_t attr_error(const MutexAttrVariable* attr) {
    uint64_t value = 0;
    return !attr || guest_load(attr, value) ? kErrInval : kErrFault;
}

void count(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

int32_t mutexattr_init(MutexAttrVariable* attr) {
    if (const int32_t error = check_variable(attr); error != 0) return error;
    auto* type = new (std::nothrow) int32_t(kDefaultMutexType);
    if (!type) return kErrNomem;
    if (!guest_store(attr, reinterpret_cast<uint64_t>(type))) {
        delete type;
        return kErrFault;
    }
    return 0;
}

int32_t mutexattr_destroy(MutexAttrVariable* attr) {
    if (const int32_t error = check_variable(attr); error != 0) return error;
    int32_t* type = attr_object(attr);
    if (!type) return kErrInval;
    // Cleared before the object goes: a variable that cannot be cleared
    // keeps a live object.
    if (!guest_store(attr, uint64_t{0})) return kErrFault;
    delete type;
    return 0;
}

int32_t mutexattr_settype(MutexAttrVariable* attr, int32_t type) {
    int32_t* object = attr_object(attr);
    if (!object) return attr_error(attr);
    if (!valid_type(type)) return kErrInval;
    *object = type;
    return 0;
}

int32_t mutexattr_setprotocol(MutexAttrVariable* attr, int32_t protocol) {
    // Checked, not kept: host mutexes have one protocol.
    if (!attr_object(attr)) return attr_error(attr);
    if (protocol < 0 || protocol > 2) return kErrInval;
    return 0;
}

int32_t mutex_init(MutexVariable* mutex, const MutexAttrVariable* attr, const char* /*name*/) {
    if (const int32_t error = check_variable(mutex); error != 0) return error;
    int32_t type = kDefaultMutexType;
    if (attr) {
        const int32_t* object = attr_object(attr);
        if (!object) return attr_error(attr);
        if (!valid_type(*object)) return kErrInval;
        type = *object;
    }
    MutexObject* object = nullptr;
    if (int32_t error = create_mutex(type, &object); error != 0) return error;
    if (!guest_atomic_store(mutex, reinterpret_cast<uint64_t>(object))) {
        // The variable went meanwhile: the game never learns of the mutex.
        destroy_mutex(object);
        return kErrFault;
    }
    return 0;
}

int32_t mutex_destroy(MutexVariable* mutex) {
    // A destroy marks the variable: one it cannot write answers the bad
    // address before the mutex goes.
    if (const int32_t error = check_variable(mutex); error != 0) return error;
    uint64_t value = 0;
    if (const int32_t error = load_variable(mutex, &value, ObjectKind::Mutex); error != 0) return error;
    if (value == kDestroyedMutex) return kErrInval;
    if (is_static(value)) return 0;
    auto* object = reinterpret_cast<MutexObject*>(value);
    // The host's destroy decides first: a held mutex answers EBUSY and stays
    // as it was for every other thread.
    if (const int error = pthread_mutex_destroy(&object->host); error != 0) return orbis_error(error);
    // Marked destroyed once the mutex is gone. A variable that cannot be
    // marked (it went meanwhile) keeps naming a live mutex, made again as it
    // was; one another destroy marked first is that destroy's to free.
    uint64_t seen = value;
    bool marked = false;
    if (!guest_atomic_swap_if(mutex, seen, kDestroyedMutex, marked)) {
        remake_mutex(object);
        return kErrFault;
    }
    if (!marked) return kErrInval;
    free_destroyed_mutex(object);
    return 0;
}

int32_t mutex_lock(MutexVariable* mutex) {
    MutexObject* object = nullptr;
    if (int32_t error = ensure_mutex(mutex, &object); error != 0) return error;
    const int32_t result = orbis_error(mutex_host_lock(object));
    if (result == 0) count(mutex_counters().locks);
    return result;
}

int32_t mutex_trylock(MutexVariable* mutex) {
    MutexObject* object = nullptr;
    if (int32_t error = ensure_mutex(mutex, &object); error != 0) return error;
    const int32_t result = orbis_error(mutex_host_trylock(object));
    if (result == 0) count(mutex_counters().locks);
    return result;
}

int32_t mutex_timedlock(MutexVariable* mutex, uint32_t microseconds) {
    timespec deadline;
    if (!deadline_after(microseconds, &deadline)) return kErrInval;
    MutexObject* object = nullptr;
    if (int32_t error = ensure_mutex(mutex, &object); error != 0) return error;
    const int error = mutex_host_timedlock(object, &deadline);
    if (error == ETIMEDOUT) return kErrTimedout;
    const int32_t result = orbis_error(error);
    if (result == 0) count(mutex_counters().locks);
    return result;
}

int32_t mutex_unlock(MutexVariable* mutex) {
    uint64_t value = 0;
    if (const int32_t error = load_variable(mutex, &value, ObjectKind::Mutex); error != 0) return error;
    if (value == kDestroyedMutex) return kErrInval;
    if (is_static(value)) return kErrPerm;  // never locked
    // Every type answers EPERM to a caller that does not hold it, by the
    // owner record.
    auto* object = reinterpret_cast<MutexObject*>(value);
    const int32_t result = orbis_error(mutex_host_unlock(object));
    if (result == 0) count(mutex_counters().unlocks);
    return result;
}

int32_t posix_mutexattr_init(MutexAttrVariable* attr) { return posix_result(mutexattr_init(attr)); }
int32_t posix_mutexattr_destroy(MutexAttrVariable* attr) {
    return posix_result(mutexattr_destroy(attr));
}
int32_t posix_mutexattr_settype(MutexAttrVariable* attr, int32_t type) {
    return posix_result(mutexattr_settype(attr, type));
}
int32_t posix_mutex_init(MutexVariable* mutex, const MutexAttrVariable* attr) {
    return posix_result(mutex_init(mutex, attr, nullptr));
}
int32_t posix_mutex_destroy(MutexVariable* mutex) { return posix_result(mutex_destroy(mutex)); }
int32_t posix_mutex_lock(MutexVariable* mutex) { return posix_result(mutex_lock(mutex)); }
int32_t posix_mutex_trylock(MutexVariable* mutex) { return posix_result(mutex_trylock(mutex)); }
int32_t posix_mutex_unlock(MutexVariable* mutex) { return posix_result(mutex_unlock(mutex)); }

}  // namespace dovo4::runtime
