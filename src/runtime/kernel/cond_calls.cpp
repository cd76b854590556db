// Condition variables: init, destroy, waits (relative microseconds in the
// sce form, absolute time in the POSIX form), signal and broadcast.
#include "runtime/kernel/cond_queue.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/kernel/mutex_state.h"
#include "runtime/memory/guest_access.h"
#include "runtime/memory/guest_variable.h"

namespace dovo4::runtime {
namespace {

// The host mutex a wait releases: the variable must hold a created mutex.
int32_t wait_mutex(MutexVariable* mutex, MutexObject** out) {
    uint64_t value = 0;
    if (const int32_t error = load_variable(mutex, &value, ObjectKind::Mutex); error != 0) return error;
    if (is_static(value) || value == kDestroyedMutex) return kErrInval;
    *out = reinterpret_cast<MutexObject*>(value);
    return 0;
}

// Waits until `deadline` (or for ever when null). Kernel code, with a
// time-out given back through `*timed_out` so each form can code it.
int32_t wait(CondVariable* cond, MutexVariable* mutex, const timespec* deadline, bool* timed_out) {
    CondObject* object = nullptr;
    if (int32_t error = ensure_cond(cond, &object); error != 0) return error;
    MutexObject* held = nullptr;
    if (int32_t error = wait_mutex(mutex, &held); error != 0) return error;
    mutex_counters().waits.fetch_add(1, std::memory_order_relaxed);
    return orbis_error(cond_queue_wait(object, held, deadline, timed_out));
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
    // A destroy clears the variable: one it cannot write answers the bad
    // address, also while it holds the static value.
    if (const int32_t error = check_variable(cond); error != 0) return error;
    uint64_t value = 0;
    if (const int32_t error = load_variable(cond, &value, ObjectKind::Cond); error != 0) return error;
    if (is_static(value)) return 0;
    // Busy only while some waiter is not yet woken: one woken by a signal,
    // a broadcast or its time-out may still be taking its mutex back.
    return cond_queue_destroy(cond, value, reinterpret_cast<CondObject*>(value));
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
    cond_queue_signal(object);
    return 0;
}

int32_t cond_broadcast(CondVariable* cond) {
    CondObject* object = nullptr;
    if (int32_t error = ensure_cond(cond, &object); error != 0) return error;
    mutex_counters().wakeups.fetch_add(1, std::memory_order_relaxed);
    cond_queue_broadcast(object);
    return 0;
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
    // Refused before anything is made: a condition variable still holding
    // its static value stays so.
    if (at.nanoseconds < 0 || at.nanoseconds >= kNanosecondsPerSecond) return kEINVAL;
    const timespec deadline{static_cast<time_t>(at.seconds), static_cast<long>(at.nanoseconds)};
    bool timed_out = false;
    const int32_t result = wait(cond, mutex, &deadline, &timed_out);
    return timed_out ? kETIMEDOUT : posix_result(result);
}
int32_t posix_cond_signal(CondVariable* cond) { return posix_result(cond_signal(cond)); }
int32_t posix_cond_broadcast(CondVariable* cond) { return posix_result(cond_broadcast(cond)); }

}  // namespace dovo4::runtime
