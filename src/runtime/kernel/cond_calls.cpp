// Condition variables: init, destroy, waits (relative microseconds in the
// sce form, absolute time in the POSIX form), signal and broadcast.
#include <cerrno>

#include "runtime/kernel/kernel_errors.h"
#include "runtime/kernel/mutex_state.h"
#include "runtime/memory/guest_access.h"
#include "runtime/memory/guest_variable.h"

namespace dovo4::runtime {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// The host mutex a wait releases: the variable must hold a created mutex.
int32_t wait_mutex(MutexVariable* mutex, MutexObject** out) {
    uint64_t value = 0;
    if (const int32_t error = load_variable(mutex, &value); error != 0) return error;
    if (is_static(value) || value == kDestroyedMutex) return kErrInval;
    *out = reinterpret_cast<MutexObject*>(value);
    return 0;
}

// Waits until `deadline` (or for ever when null). Kernel code, with the host's
// time-out given back as ETIMEDOUT's number so each form can code it.
int32_t wait(CondVariable* cond, MutexVariable* mutex, const timespec* deadline, bool* timed_out) {
    CondObject* object = nullptr;
    if (int32_t error = ensure_cond(cond, &object); error != 0) return error;
    MutexObject* held = nullptr;
    if (int32_t error = wait_mutex(mutex, &held); error != 0) return error;
    mutex_counters().waits.fetch_add(1, std::memory_order_relaxed);
    object->waiters.fetch_add(1, std::memory_order_acq_rel);
    const int error = deadline ? pthread_cond_timedwait(&object->host, &held->host, deadline)
                               : pthread_cond_wait(&object->host, &held->host);
    object->waiters.fetch_sub(1, std::memory_order_acq_rel);
    if (error == ETIMEDOUT) {
        *timed_out = true;
        return 0;
    }
    return orbis_error(error);
}

}  // namespace

int32_t cond_init(CondVariable* cond, const void* /*attr*/) {
    if (const int32_t error = check_variable(cond); error != 0) return error;
    CondObject* object = nullptr;
    if (int32_t error = create_cond(&object); error != 0) return error;
    if (!guest_atomic_store(cond, reinterpret_cast<uint64_t>(object))) {
        // The variable went meanwhile: the game never learns of the object.
        destroy_cond(object);
        return kErrFault;
    }
    return 0;
}

int32_t cond_destroy(CondVariable* cond) {
    uint64_t value = 0;
    if (const int32_t error = load_variable(cond, &value); error != 0) return error;
    if (is_static(value)) return 0;
    auto* object = reinterpret_cast<CondObject*>(value);
    // A condition some thread waits on answers EBUSY and stays as it was, so
    // a signal meanwhile still reaches the waiter.
    if (object->waiters.load(std::memory_order_acquire) != 0) return kErrBusy;
    if (const int error = pthread_cond_destroy(&object->host); error != 0) return orbis_error(error);
    // Cleared once the condition is gone. A variable that cannot be cleared
    // (it went meanwhile) keeps naming a live condition, made again; one
    // another destroy cleared first is that destroy's to free.
    uint64_t seen = value;
    bool cleared = false;
    if (!guest_atomic_swap_if(cond, seen, kStaticInit0, cleared)) {
        remake_cond(object);
        return kErrFault;
    }
    if (!cleared) return kErrInval;
    delete object;
    return 0;
}

int32_t cond_wait(CondVariable* cond, MutexVariable* mutex) {
    bool timed_out = false;
    return wait(cond, mutex, nullptr, &timed_out);
}

int32_t cond_timedwait(CondVariable* cond, MutexVariable* mutex, uint32_t microseconds) {
    timespec deadline;
    if (!deadline_after(microseconds, &deadline)) return kErrInval;
    bool timed_out = false;
    const int32_t result = wait(cond, mutex, &deadline, &timed_out);
    return timed_out ? kErrTimedout : result;
}

int32_t cond_signal(CondVariable* cond) {
    CondObject* object = nullptr;
    if (int32_t error = ensure_cond(cond, &object); error != 0) return error;
    mutex_counters().wakeups.fetch_add(1, std::memory_order_relaxed);
    return orbis_error(pthread_cond_signal(&object->host));
}

int32_t cond_broadcast(CondVariable* cond) {
    CondObject* object = nullptr;
    if (int32_t error = ensure_cond(cond, &object); error != 0) return error;
    mutex_counters().wakeups.fetch_add(1, std::memory_order_relaxed);
    return orbis_error(pthread_cond_broadcast(&object->host));
}

int32_t posix_cond_init(CondVariable* cond, const void* attr) {
    return posix_result(cond_init(cond, attr));
}
int32_t posix_cond_destroy(CondVariable* cond) { return posix_result(cond_destroy(cond)); }
int32_t posix_cond_wait(CondVariable* cond, MutexVariable* mutex) {
    return posix_result(cond_wait(cond, mutex));
}
int32_t posix_cond_timedwait(CondVariable* cond, MutexVariable* mutex, const GuestTimespec* abstime) {
    GuestTimespec at{};
    if (!abstime) return kEINVAL;
    if (!guest_load(abstime, at)) return kEFAULT;
    if (at.nanoseconds >= kNanosecondsPerSecond) return kEINVAL;
    const timespec deadline{static_cast<time_t>(at.seconds), static_cast<long>(at.nanoseconds)};
    bool timed_out = false;
    const int32_t result = wait(cond, mutex, &deadline, &timed_out);
    return timed_out ? kETIMEDOUT : posix_result(result);
}
int32_t posix_cond_signal(CondVariable* cond) { return posix_result(cond_signal(cond)); }
int32_t posix_cond_broadcast(CondVariable* cond) { return posix_result(cond_broadcast(cond)); }

}  // namespace dovo4::runtime
