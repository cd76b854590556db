// Event flags: per-flag mutex, a condition variable per waiter, and a
// registry of live flags so that stale handles are refused and a deleted flag
// lives until its last waiter has left.
#include "runtime/sync/event_flag.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>
#include <vector>

#include "runtime/clock/guest_errno.h"
#include "runtime/memory/guest_access.h"
#include "runtime/sync/deadline.h"
#include "runtime/sync/sync_codes.h"

namespace dovo4::runtime {
namespace {

using namespace sync;

struct EventFlagWaiter {
    uint64_t bits;
    uint32_t mode;
    uint64_t seen;  // the pattern that satisfied it; the waiter stores it
    uint8_t satisfied;
    pthread_cond_t cond;
    EventFlagWaiter* next;
};

struct EventFlag {
    uint64_t pattern;
    uint8_t single_wake;
    uint8_t fifo;
    uint8_t deleted;
    pthread_mutex_t mutex;
    EventFlagWaiter* head;
    EventFlagWaiter* tail;
    uint32_t users;  // calls inside set or wait; guarded by the registry lock
};

// Lock order: the registry lock before a flag's mutex.
std::mutex registry_lock;
std::vector<EventFlag*>& live() {
    static auto* flags = new std::vector<EventFlag*>;  // outlives every caller
    return *flags;
}

// The live flag behind a handle, held against freeing until `leave`.
EventFlag* enter(EventFlagHandle handle) {
    std::lock_guard guard(registry_lock);
    auto& flags = live();
    const auto it = std::find(flags.begin(), flags.end(), reinterpret_cast<EventFlag*>(handle));
    if (it == flags.end()) return nullptr;
    ++(*it)->users;
    return *it;
}

void destroy(EventFlag* flag) {
    pthread_mutex_destroy(&flag->mutex);
    delete flag;
}

void leave(EventFlag* flag) {
    std::lock_guard guard(registry_lock);
    if (--flag->users == 0 && flag->deleted) destroy(flag);
}

bool satisfied_by(uint64_t pattern, uint64_t bits, uint32_t mode) {
    return (mode & kEvfWaitAll) ? (pattern & bits) == bits : (pattern & bits) != 0;
}

void apply_clear(EventFlag* flag, uint64_t bits, uint32_t mode) {
    if (mode & kEvfClearAll)
        flag->pattern = 0;
    else if (mode & kEvfClearBits)
        flag->pattern &= ~bits;
}

void unlink_waiter(EventFlag* flag, EventFlagWaiter* w) {
    EventFlagWaiter* previous = nullptr;
    for (EventFlagWaiter* it = flag->head; it; previous = it, it = it->next)
        if (it == w) {
            (previous ? previous->next : flag->head) = w->next;
            if (flag->tail == w) flag->tail = previous;
            return;
        }
}

} // namespace

int32_t evf_create(EventFlagHandle* out, const char*, uint32_t attribute, uint64_t pattern, const void*) {
    if (!out) return kInval;
    if (runtime_guest_prepare_destination(out, sizeof *out) != 0) return kFault;
    auto* flag = new (std::nothrow) EventFlag{};
    if (!flag) return kNomem;
    pthread_mutex_init(&flag->mutex, nullptr);
    flag->pattern = pattern;
    flag->single_wake = (attribute & kEvfAttrSingleWake) ? 1 : 0;
    flag->fifo = (attribute & kEvfAttrFifo) ? 1 : 0;
    {
        std::lock_guard guard(registry_lock);
        live().push_back(flag);
    }
    if (!guest_store(out, reinterpret_cast<EventFlagHandle>(flag))) {
        // The slot went meanwhile: the game never learns of the flag.
        evf_delete(reinterpret_cast<EventFlagHandle>(flag));
        return kFault;
    }
    return 0;
}

int32_t evf_delete(EventFlagHandle handle) {
    if (!handle) return 0;
    std::lock_guard guard(registry_lock);
    auto& flags = live();
    const auto it = std::find(flags.begin(), flags.end(), reinterpret_cast<EventFlag*>(handle));
    if (it == flags.end()) return kSrch;
    EventFlag* flag = *it;
    flags.erase(it);
    pthread_mutex_lock(&flag->mutex);
    flag->deleted = 1;
    // Waiters leave with the deletion error; the flag goes with the last one.
    for (EventFlagWaiter* w = flag->head; w; w = w->next) pthread_cond_signal(&w->cond);
    pthread_mutex_unlock(&flag->mutex);
    if (flag->users == 0) destroy(flag);
    return 0;
}

int32_t evf_set(EventFlagHandle handle, uint64_t bits) {
    if (!handle) return kInval;
    EventFlag* flag = enter(handle);
    if (!flag) return kSrch;
    pthread_mutex_lock(&flag->mutex);
    flag->pattern |= bits;
    for (EventFlagWaiter* w = flag->head; w; w = w->next) {
        if (w->satisfied || !satisfied_by(flag->pattern, w->bits, w->mode)) continue;
        w->seen = flag->pattern;
        apply_clear(flag, w->bits, w->mode);
        w->satisfied = 1;
        pthread_cond_signal(&w->cond);
        if (flag->single_wake) break;
    }
    pthread_mutex_unlock(&flag->mutex);
    leave(flag);
    return 0;
}

int32_t evf_wait(EventFlagHandle handle, uint64_t bits, uint32_t mode, uint64_t* result, uint32_t* timeout_us) {
    if (!handle || bits == 0) return kInval;
    uint32_t timeout_value = 0;
    if (result && runtime_guest_prepare_variable(result, sizeof *result) != 0) return fail_with_guest_errno(kFault);
    if (timeout_us && !guest_load(timeout_us, timeout_value)) return fail_with_guest_errno(kFault);
    EventFlag* flag = enter(handle);
    if (!flag) return fail_with_guest_errno(kSrch);
    pthread_mutex_lock(&flag->mutex);
    int32_t status = 0;
    if (satisfied_by(flag->pattern, bits, mode)) {
        // Stored before the bits are cleared: a result that went meanwhile
        // takes nothing from the flag.
        if (result && !guest_store(result, flag->pattern)) {
            status = fail_with_guest_errno(kFault);
        } else {
            apply_clear(flag, bits, mode);
        }
    } else {
        EventFlagWaiter w{bits, mode, 0, 0, {}, nullptr};
        if (sync::init_monotonic_cond(&w.cond) != 0) {
            pthread_mutex_unlock(&flag->mutex);
            leave(flag);
            return fail_with_guest_errno(kNomem);
        }
        (flag->tail ? flag->tail->next : flag->head) = &w;
        flag->tail = &w;
        const timespec deadline = timeout_us ? sync::monotonic_deadline(timeout_value) : timespec{};
        while (!w.satisfied && !flag->deleted) {
            const int e = timeout_us ? pthread_cond_timedwait(&w.cond, &flag->mutex, &deadline)
                                     : pthread_cond_wait(&w.cond, &flag->mutex);
            if (e != 0) break;
        }
        unlink_waiter(flag, &w);
        pthread_cond_destroy(&w.cond);
        // The waiter stores its own result; one that went meanwhile is the
        // bad-address answer (a setter took the bits for this wait already).
        const uint64_t seen = w.satisfied ? w.seen : flag->pattern;
        if (result && !guest_store(result, seen)) {
            status = fail_with_guest_errno(kFault);
        } else if (!w.satisfied) {
            status = flag->deleted ? kAcces : kTimedout;
            set_guest_errno(status);
        }
    }
    pthread_mutex_unlock(&flag->mutex);
    leave(flag);
    return status;
}

} // namespace dovo4::runtime
