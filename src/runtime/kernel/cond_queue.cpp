// The waiters of a condition object: a queue in arrival order under the
// object's lock, one host condition per waiter.
#include "runtime/kernel/cond_queue.h"

#include <cerrno>

#include "runtime/kernel/kernel_errors.h"
#include "runtime/memory/guest_variable.h"

namespace dovo4::runtime {
namespace {

void append(CondObject* object, CondWaiter* waiter) {
    (object->tail ? object->tail->next : object->head) = waiter;
    object->tail = waiter;
}

void unlink(CondObject* object, CondWaiter* waiter) {
    CondWaiter* previous = nullptr;
    for (CondWaiter* it = object->head; it; previous = it, it = it->next)
        if (it == waiter) {
            (previous ? previous->next : object->head) = waiter->next;
            if (object->tail == waiter) object->tail = previous;
            return;
        }
}

// Takes the first queued waiter off and wakes it.
void wake_first(CondObject* object) {
    CondWaiter* waiter = object->head;
    object->head = waiter->next;
    if (!object->head) object->tail = nullptr;
    waiter->woken = true;
    pthread_cond_signal(&waiter->wake);
}

// A waiter leaves the object; true for the last to leave a destroyed one,
// which frees it.
bool leave(CondObject* object) {
    --object->inside;
    return object->destroyed && object->inside == 0;
}

}  // namespace

int cond_queue_wait(CondObject* object, MutexObject* held, const timespec* deadline, bool* timed_out) {
    if (deadline && (deadline->tv_nsec < 0 || deadline->tv_nsec >= kNanosecondsPerSecond)) return EINVAL;
    // Looked at before queueing: a waiter that queued could take a signal
    // meant for another before its unlock failed.
    if (!mutex_held_by_caller(held)) return EPERM;
    CondWaiter waiter{};
    if (const int error = pthread_cond_init(&waiter.wake, nullptr); error != 0) return error;
    pthread_mutex_lock(&object->lock);
    // Queued before the mutex goes: a signal from whoever takes it next
    // finds this waiter.
    append(object, &waiter);
    ++object->inside;
    if (const int error = mutex_host_unlock(held); error != 0) {
        unlink(object, &waiter);
        --object->inside;
        pthread_mutex_unlock(&object->lock);
        pthread_cond_destroy(&waiter.wake);
        return error;
    }
    int error = 0;
    while (!waiter.woken) {
        const int ended = deadline ? pthread_cond_timedwait(&waiter.wake, &object->lock, deadline)
                                   : pthread_cond_wait(&waiter.wake, &object->lock);
        if (ended == 0 || waiter.woken) continue;
        // Time ran out (or the host wait failed) before any wake-up: the
        // waiter takes itself off.
        unlink(object, &waiter);
        if (ended == ETIMEDOUT) *timed_out = true;
        else error = ended;
        break;
    }
    const bool last = leave(object);
    pthread_mutex_unlock(&object->lock);
    if (last) destroy_cond(object);
    pthread_cond_destroy(&waiter.wake);
    const int relocked = mutex_host_lock(held);
    return error != 0 ? error : relocked;
}

void cond_queue_signal(CondObject* object) {
    pthread_mutex_lock(&object->lock);
    if (object->head) wake_first(object);
    pthread_mutex_unlock(&object->lock);
}

void cond_queue_broadcast(CondObject* object) {
    pthread_mutex_lock(&object->lock);
    while (object->head) wake_first(object);
    pthread_mutex_unlock(&object->lock);
}

int32_t cond_queue_destroy(CondVariable* cond, uint64_t value, CondObject* object) {
    pthread_mutex_lock(&object->lock);
    if (object->head) {
        pthread_mutex_unlock(&object->lock);
        return kErrBusy;
    }
    // Cleared under the lock: no waiter queues between the look and the clear.
    uint64_t seen = value;
    bool cleared = false;
    const bool usable = guest_atomic_swap_if(cond, seen, kStaticInit0, cleared);
    if (usable && cleared) {
        object->destroyed = true;
        forget_live_object(object);
    }
    const bool free_now = object->destroyed && object->inside == 0;
    pthread_mutex_unlock(&object->lock);
    if (!usable) return kErrFault;
    if (!cleared) return kErrInval;
    if (free_now) destroy_cond(object);
    return 0;
}

}  // namespace dovo4::runtime
