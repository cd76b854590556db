// Kernel semaphores: one registry, one mutex, a condition variable per waiter.
#include "runtime/sync/kernel_sema.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <pthread.h>

#include "runtime/registry/export_table.h"
#include "runtime/memory/guest_access.h"
#include "runtime/registry/runtime_stop.h"
#include "runtime/sync/deadline.h"
#include "runtime/sync/sync_codes.h"

namespace dovo4::runtime {
namespace {

using namespace sync;

// Queue record of one blocked caller, held on that caller's own stack. It must therefore be off
// the queue before the wait returns. Its own condition variable lets a signal wake exactly the
// waiters it has served.
struct SemaWaiter {
    int32_t need;
    uint32_t result;
    uint32_t woken;
    pthread_cond_t cond;
    SemaWaiter* next;
};

// A record leaves the registry on deletion but stays allocated while callers are still inside a
// wait. Under the lock, count stays between 0 and maximum.
struct Semaphore {
    uint32_t id;
    uint32_t attribute;
    int32_t count, initial, maximum;
    // Counts callers that have not yet left the wait, so it can exceed the queue's length: a woken
    // waiter is off the queue but still counted until it has the lock back.
    int32_t waiting;
    uint32_t deleted;
    SemaWaiter* head;
    SemaWaiter* tail;
    Semaphore* next;
};

// Guards the registry, each semaphore and its queue, the next id and the counters below.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
Semaphore* registry = nullptr;
uint32_t next_id = 1;
size_t created = 0, deleted = 0, acquired = 0, signaled = 0, timed_out = 0;

[[noreturn]] void host_failure(int e) {
    runtime_stop_with(21, "STOP: semaphore host error %d\n", e);
}

// The caller holds the lock. Ids start at 1, so 0 finds nothing.
Semaphore* find_locked(uint32_t id) {
    for (Semaphore* s = registry; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

// Needed only for a timeout, since a waker takes the record off the queue itself. Moving tail back
// matters: a stale one would link the next waiter to a dead stack record.
void unlink_waiter(Semaphore* s, SemaWaiter* w) {
    SemaWaiter* previous = nullptr;
    for (SemaWaiter* it = s->head; it; previous = it, it = it->next)
        if (it == w) {
            (previous ? previous->next : s->head) = w->next;
            if (s->tail == w) s->tail = previous;
            return;
        }
}

// Call with the lock held and the waiter already off the queue. Once the lock is released the
// waiter may return, and its record goes with its stack frame.
void wake(SemaWaiter* w, uint32_t result) {
    w->woken = 1;
    w->result = result;
    if (const int e = pthread_cond_signal(&w->cond)) host_failure(e);
}

// Releases every queued waiter with `result`; returns how many.
int32_t release_all(Semaphore* s, uint32_t result) {
    int32_t released = 0;
    while (SemaWaiter* w = s->head) {
        s->head = w->next;
        wake(w, result);
        ++released;
    }
    s->tail = nullptr;
    return released;
}

bool trace_enabled() {
    // The environment is read once, on first use. A variable set to an empty value also turns
    // tracing on.
    static const bool enabled = std::getenv("KS_TRACE_SEMA") || std::getenv("DH_TRACE_SEMA");
    return enabled;
}

// `timeout_us` is the caller's host copy of the game's timeout.
int32_t wait_count(uint32_t id, int32_t need, uint32_t* timeout_us, bool blocking) {
    pthread_mutex_lock(&lock);
    Semaphore* s = find_locked(id);
    int32_t result = 0;
    // The order of these tests decides the answer: an unknown id comes first, then a request no
    // count could ever satisfy, then an immediate grant. So a poll or a zero timeout still
    // succeeds when the count is sufficient.
    if (!s) {
        result = kErrSrch;
    } else if (need < 1 || need > s->maximum) {
        result = kErrInval;
    } else if (s->count >= need) {
        s->count -= need;
        ++acquired;
    } else if (!blocking) {
        result = kErrBusy;
    } else if (timeout_us && *timeout_us == 0) {
        ++timed_out;
        result = kErrTimedout;
    } else {
        if (trace_enabled())
            std::fprintf(stderr, "Runtime: blocking wait on semaphore %u (need %d, count %d)\n", id, need, s->count);
        SemaWaiter w{need, 0, 0, {}, nullptr};
        if (const int e = init_monotonic_cond(&w.cond)) host_failure(e);
        (s->tail ? s->tail->next : s->head) = &w;
        s->tail = &w;
        ++s->waiting;
        // The deadline is absolute and computed once, so a spurious wakeup that repeats the loop
        // does not lengthen the wait.
        const timespec deadline = timeout_us ? monotonic_deadline(*timeout_us) : timespec{};
        bool expired = false;
        while (!w.woken) {
            const int e = timeout_us ? pthread_cond_timedwait(&w.cond, &lock, &deadline)
                                     : pthread_cond_wait(&w.cond, &lock);
            if (e == ETIMEDOUT) {
                // A waker may have got the lock between the timeout and this thread's return. It
                // has then already unlinked the record and set the result, so that result stands;
                // reporting a timeout would lose units already taken.
                if (w.woken) break;
                unlink_waiter(s, &w);
                ++timed_out;
                w.result = static_cast<uint32_t>(kErrTimedout);
                expired = true;
                break;
            }
            if (e != 0) host_failure(e);
        }
        result = static_cast<int32_t>(w.result);
        if (result == 0) ++acquired;
        if (timeout_us) {
            const uint64_t left = result != 0 || expired ? 0 : ns_until(deadline);
            *timeout_us = static_cast<uint32_t>(left / 1000);
        }
        pthread_cond_destroy(&w.cond);
        // The record is still valid here even after a deletion, because this caller was counted in
        // waiting. The last one out frees it.
        if (--s->waiting == 0 && s->deleted) std::free(s);
    }
    pthread_mutex_unlock(&lock);
    return result;
}

} // namespace

int32_t sema_create(uint32_t* id, const char* name, uint32_t attribute, int32_t initial, int32_t maximum,
                    const void* option) {
    if (!id || !name || attribute > 2 || initial < 0 || maximum < 1 || initial > maximum) return kErrInval;
    char first = 0;
    // Only the name's first byte is read, to check that it is readable; the name is not kept.
    if (runtime_guest_prepare_destination(id, sizeof *id) != 0 || !guest_load(name, first)) return kErrFault;
    if (option) {
        runtime_stop_with(21, "STOP: semaphore options are not implemented\n");
    }
    auto* s = static_cast<Semaphore*>(std::calloc(1, sizeof(Semaphore)));
    if (!s) return kErrNomem;
    pthread_mutex_lock(&lock);
    // Ids are not reused, so creation ends here rather than wrapping round to 0 and to ids already
    // given out.
    if (next_id == UINT32_MAX) {
        pthread_mutex_unlock(&lock);
        std::free(s);
        return kErrNospc;
    }
    s->id = next_id;
    s->attribute = attribute;
    s->count = s->initial = initial;
    s->maximum = maximum;
    if (!guest_store(id, s->id)) {
        // The slot went meanwhile: the game never learns of the semaphore.
        pthread_mutex_unlock(&lock);
        std::free(s);
        return kErrFault;
    }
    // The id is used up only after the guest has received it, so a failed store leaves the number
    // for the next create.
    ++next_id;
    s->next = registry;
    registry = s;
    ++created;
    std::printf("Runtime: semaphore id=%u, attr=%u, initial=%d, max=%d\n", s->id, attribute, initial, maximum);
    pthread_mutex_unlock(&lock);
    return 0;
}

int32_t sema_wait(uint32_t id, int32_t need, uint32_t* timeout_us) {
    // The game's timeout is read before and written back after the wait.
    uint32_t left = 0;
    if (!timeout_us) return wait_count(id, need, nullptr, true);
    if (runtime_guest_prepare_variable(timeout_us, sizeof *timeout_us) != 0 || !guest_load(timeout_us, left))
        return kErrFault;
    const int32_t result = wait_count(id, need, &left, true);
    // The wait stands; a timeout that cannot be written back is the
    // bad-address answer.
    return guest_store(timeout_us, left) ? result : kErrFault;
}
int32_t sema_poll(uint32_t id, int32_t need) { return wait_count(id, need, nullptr, false); }

// Adds the units, then walks the queue once in order, taking each served waiter's units on its
// behalf. A request too large is passed over, not waited for: with count 0, needs 3 and 1 queued
// and a signal of 2, the first stays, the second is served and count ends at 1.
int32_t sema_signal(uint32_t id, int32_t count) {
    pthread_mutex_lock(&lock);
    Semaphore* s = find_locked(id);
    int32_t result = 0;
    if (!s) {
        result = kErrSrch;
    } else if (count < 1 || count > s->maximum - s->count) {
        result = kErrInval;
    } else {
        ++signaled;
        s->count += count;
        SemaWaiter* previous = nullptr;
        for (SemaWaiter* w = s->head; w;) {
            // Read before the wake, as the record belongs to the waiter.
            SemaWaiter* next = w->next;
            if (w->need <= s->count) {
                s->count -= w->need;
                (previous ? previous->next : s->head) = next;
                if (s->tail == w) s->tail = previous;
                wake(w, 0);
            } else {
                previous = w;
            }
            w = next;
        }
    }
    pthread_mutex_unlock(&lock);
    return result;
}

int32_t sema_cancel(uint32_t id, int32_t new_count, int32_t* released) {
    if (released && runtime_guest_prepare_destination(released, sizeof *released) != 0) return kErrFault;
    pthread_mutex_lock(&lock);
    Semaphore* s = find_locked(id);
    int32_t result = 0;
    if (!s) {
        result = kErrSrch;
    } else if (new_count > s->maximum) {
        result = kErrInval;
    } else {
        // The queue is emptied before the count is reset, so cancelled waiters take nothing from
        // the new count. A negative new_count restores the initial one: created with 2, a cancel
        // with -1 leaves 2.
        const int32_t n = release_all(s, static_cast<uint32_t>(kErrCanceled));
        s->count = new_count < 0 ? s->initial : new_count;
        // The waiters are released whatever becomes of their count.
        if (released && !guest_store(released, n)) result = kErrFault;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

int32_t sema_delete(uint32_t id) {
    pthread_mutex_lock(&lock);
    Semaphore* s = find_locked(id);
    if (!s) {
        pthread_mutex_unlock(&lock);
        return kErrSrch;
    }
    // Out of the registry first, so later calls with this id get kErrSrch while old waiters are
    // still leaving.
    for (Semaphore** link = &registry; *link; link = &(*link)->next)
        if (*link == s) {
            *link = s->next;
            break;
        }
    ++deleted;
    s->deleted = 1;
    release_all(s, static_cast<uint32_t>(kErrAcces));
    // A waiter still inside its wait frees the record when it leaves.
    if (s->waiting == 0) std::free(s);
    pthread_mutex_unlock(&lock);
    return 0;
}

} // namespace dovo4::runtime

namespace {

// Each KS_EXPORT entry in the included list expands to one row here, so a new export is added in
// that list.
const dovo4::runtime::ExportRow kSemaRows[] = {
#define KS_EXPORT(symbol, codes, function) KS_EXPORT_ROW(symbol, codes, dovo4::runtime::function)
#include "runtime/sync/kernel_sema_exports.def"
#undef KS_EXPORT
};

} // namespace

void* runtime_sema_resolve(const char* key) {
    // Built on the first call and shared by later ones.
    static const dovo4::runtime::ExportTable table(kSemaRows);
    return table.find(key);
}

void runtime_sema_report() {
    using namespace dovo4::runtime;
    // Held so that the five totals belong to the same moment.
    pthread_mutex_lock(&lock);
    std::printf("Runtime: semaphores created=%zu, deleted=%zu, acquired=%zu, signals=%zu, timeouts=%zu\n", created,
                deleted, acquired, signaled, timed_out);
    pthread_mutex_unlock(&lock);
}
