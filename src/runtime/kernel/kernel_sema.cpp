// Kernel semaphores: one registry under one mutex, one condition variable per
// waiter so that a signal wakes exactly the waiters it satisfied.
#include "runtime/kernel/kernel_sema.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>

#include "runtime/kernel/import_table.h"
#include "runtime/kernel/kernel_errors.h"

namespace dovo4::runtime {
namespace {

constexpr int32_t kErrNospc = kernel_error(28);      // 0x8002001C
constexpr int32_t kErrAccess = kernel_error(13);     // 0x8002000D: deleted while waiting
constexpr int32_t kErrCanceled = kernel_error(85);   // 0x80020055
// Never issued: creation stops when next_id reaches it, so ids do not wrap round and a deleted
// semaphore's id is not used again.
constexpr uint32_t kLastId = 0xFFFFFFFFu;

// Lives on the waiting thread's stack and is linked into the semaphore's queue. It must be
// unlinked before wait_count returns, by the thread that wakes it or by its own timeout.
struct Waiter {
    int32_t need;
    int32_t result;
    uint32_t woken;
    pthread_cond_t cond;
    Waiter* next;
};

struct Sema {
    uint32_t id;
    uint32_t attr;
    int32_t count, initial, maximum;
    // Threads still inside wait_count, including those already unqueued but not yet running. It
    // can exceed the queue's length and decides when a deleted semaphore may be freed.
    int32_t waiting;
    uint32_t deleted;
    Waiter* waiters;  // arrival order
    Sema* next;
};

// Guards the registry, every semaphore and waiter field, and the counters below.
std::mutex lock;
Sema* registry = nullptr;
uint32_t next_id = 1;
uint64_t created = 0, deleted = 0, acquired = 0, signaled = 0, timed_out = 0;

Sema* find_locked(uint32_t id) {
    for (Sema* s = registry; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

void unlink_waiter(Sema* s, Waiter* w) {
    for (Waiter** link = &s->waiters; *link; link = &(*link)->next) {
        if (*link == w) {
            *link = w->next;
            return;
        }
    }
}

// Call with the lock held and the waiter already unlinked. The waiter needs the lock to leave, so
// its condition variable stays alive through the signal.
void wake(Waiter* w, int32_t result) {
    w->woken = 1;
    w->result = result;
    pthread_cond_signal(&w->cond);
}

// Releases every queued waiter with `result`; returns how many.
int32_t release_all(Sema* s, int32_t result) {
    int32_t n = 0;
    while (Waiter* w = s->waiters) {
        s->waiters = w->next;
        wake(w, result);
        ++n;
    }
    return n;
}

[[noreturn]] void host_failure(int e) {
    std::fprintf(stderr, "STOP: semaphore host error %d\n", e);
    std::exit(21);
}

timespec now_realtime() {
    timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        std::perror("clock_gettime");
        std::exit(1);
    }
    return now;
}

// Negative once the deadline has passed.
int64_t nanoseconds_until(const timespec& deadline) {
    const timespec now = now_realtime();
    return (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
}

bool trace_enabled() {
    static const bool on = std::getenv("KS_TRACE_SEMA") || std::getenv("DH_TRACE_SEMA");
    return on;
}

// Shared by wait and poll. The units are taken by this thread on the fast path, but by sema_signal
// on behalf of a queued waiter.
int32_t wait_count(uint32_t id, int32_t need, uint32_t* timeout_us, bool blocking) {
    std::unique_lock guard(lock);
    Sema* s = find_locked(id);
    if (!s) return kErrSrch;
    // A need above the maximum could never be met, so it is refused instead of waiting for ever.
    if (need < 1 || need > s->maximum) return kErrInval;
    // The queue is not consulted: with count 1 and a waiter needing 3, a new caller needing 1 is
    // served at once.
    if (s->count >= need) {
        s->count -= need;
        ++acquired;
        return 0;
    }
    if (!blocking) return kErrBusy;
    // A zero timeout fails without queueing.
    if (timeout_us && *timeout_us == 0) {
        ++timed_out;
        return kErrTimedout;
    }
    if (trace_enabled())
        std::fprintf(stderr, "Runtime: blocking wait on semaphore %u (need %d, count %d)\n", id, need,
                     s->count);

    Waiter w{need, 0, 0, {}, nullptr};
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The deadline is built from the realtime clock, so the condition variable must measure by the
    // same one.
    pthread_condattr_setclock(&attr, CLOCK_REALTIME);
    pthread_cond_init(&w.cond, &attr);
    pthread_condattr_destroy(&attr);
    Waiter** tail = &s->waiters;
    while (*tail) tail = &(*tail)->next;
    *tail = &w;
    ++s->waiting;

    timespec deadline{};
    if (timeout_us) {
        // 64-bit arithmetic: a long timeout stays long.
        const uint64_t ns = static_cast<uint64_t>(*timeout_us) * 1000u;
        // A timeout of 2500000 us adds 2 s and 500000000 ns: from 10.7 s the sum is 12 s and
        // 1200000000 ns, carried below to 13.2 s. pthread_cond_timedwait rejects a nanosecond
        // field of 1000000000 or more.
        deadline = now_realtime();
        deadline.tv_sec += static_cast<time_t>(ns / 1000000000u);
        deadline.tv_nsec += static_cast<long>(ns % 1000000000u);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    // The condition wait releases the host mutex while asleep and holds it again on return, so
    // `guard` still owns the lock afterwards.
    pthread_mutex_t* host = guard.mutex()->native_handle();
    // Tests the flag rather than the wake-up itself, since a condition wait can return without a
    // signal.
    while (!w.woken) {
        const int e = timeout_us ? pthread_cond_timedwait(&w.cond, host, &deadline)
                                 : pthread_cond_wait(&w.cond, host);
        if (e == ETIMEDOUT) {
            // A signal may have served this waiter between the timeout and regaining the lock. Its
            // units are already taken, so the success stands and nothing is unlinked.
            if (!w.woken) {
                unlink_waiter(s, &w);
                ++timed_out;
                w.result = kErrTimedout;
            }
            break;
        }
        if (e != 0) host_failure(e);
    }
    if (w.result == 0) ++acquired;
    if (timeout_us) {
        // On success the caller gets back the microseconds left, never below zero; any other
        // result writes 0.
        const int64_t left = w.result == 0 ? nanoseconds_until(deadline) : 0;
        *timeout_us = left > 0 ? static_cast<uint32_t>(left / 1000) : 0;
    }
    pthread_cond_destroy(&w.cond);
    // The last thread to leave frees a semaphore deleted meanwhile. Until then `waiting` keeps `s`
    // valid, although it is no longer in the registry.
    if (--s->waiting == 0 && s->deleted) delete s;
    return w.result;
}

const ImportRow kSemaRows[] = {
    {"sceKernelCreateSema", "#p#J", reinterpret_cast<void*>(&sema_create)},
    {"sceKernelWaitSema", "#p#J", reinterpret_cast<void*>(&sema_wait)},
    {"sceKernelSignalSema", "#p#J", reinterpret_cast<void*>(&sema_signal)},
    {"sceKernelPollSema", "#p#J", reinterpret_cast<void*>(&sema_poll)},
    {"sceKernelCancelSema", "#p#J", reinterpret_cast<void*>(&sema_cancel)},
    {"sceKernelDeleteSema", "#p#J", reinterpret_cast<void*>(&sema_delete)},
};

}  // namespace

int32_t sema_create(uint32_t* id, const char* name, uint32_t attr, int32_t initial, int32_t maximum,
                    const void* option) {
    if (!id || !name || attr > 2 || initial < 0 || maximum < 1 || initial > maximum) return kErrInval;
    if (option) {
        std::fputs("STOP: semaphore options are not implemented\n", stderr);
        std::exit(21);
    }
    auto* s = new (std::nothrow) Sema{};
    if (!s) return kErrNomem;
    std::lock_guard guard(lock);
    // Checked under the lock, since next_id is shared; the new object is not linked yet and can
    // simply be deleted.
    if (next_id == kLastId) {
        delete s;
        return kErrNospc;
    }
    s->id = next_id++;
    s->attr = attr;
    s->count = s->initial = initial;
    s->maximum = maximum;
    s->next = registry;
    registry = s;
    *id = s->id;
    ++created;
    std::printf("Runtime: semaphore id=%u, attr=%u, initial=%d, max=%d\n", s->id, attr, initial,
                maximum);
    return 0;
}

int32_t sema_wait(uint32_t id, int32_t need, uint32_t* timeout_us) {
    return wait_count(id, need, timeout_us, true);
}

int32_t sema_poll(uint32_t id, int32_t need) { return wait_count(id, need, nullptr, false); }

int32_t sema_signal(uint32_t id, int32_t count) {
    std::lock_guard guard(lock);
    Sema* s = find_locked(id);
    if (!s) return kErrSrch;
    // Keeps the count at or below the maximum, and the subtraction cannot overflow as adding the
    // two could. An excessive signal changes nothing.
    if (count < 1 || count > s->maximum - s->count) return kErrInval;
    ++signaled;
    s->count += count;
    // Walks the whole queue in arrival order and passes over needs that do not fit. With count 0
    // and waiters needing 3, 1 and 1, a signal of 2 serves the last two and leaves the first
    // queued.
    for (Waiter** link = &s->waiters; *link;) {
        Waiter* w = *link;
        if (w->need <= s->count) {
            s->count -= w->need;
            *link = w->next;
            wake(w, 0);
        } else {
            link = &w->next;
        }
    }
    return 0;
}

int32_t sema_cancel(uint32_t id, int32_t new_count, int32_t* released) {
    std::lock_guard guard(lock);
    Sema* s = find_locked(id);
    if (!s) return kErrSrch;
    if (new_count > s->maximum) return kErrInval;
    // Waiters are released with kErrCanceled before the count is reset, so none of them takes
    // units from the new count.
    const int32_t n = release_all(s, kErrCanceled);
    if (released) *released = n;
    // A negative `new_count` restores the count given at creation.
    s->count = new_count < 0 ? s->initial : new_count;
    return 0;
}

int32_t sema_delete(uint32_t id) {
    std::lock_guard guard(lock);
    Sema* s = find_locked(id);
    if (!s) return kErrSrch;
    // Out of the registry first, so later calls with this id get kErrSrch while released waiters
    // are still leaving.
    for (Sema** link = &registry; *link; link = &(*link)->next) {
        if (*link == s) {
            *link = s->next;
            break;
        }
    }
    ++deleted;
    // Set under the same lock as the release, so the last waiter to leave sees it and frees the
    // semaphore.
    s->deleted = 1;
    release_all(s, kErrAccess);
    // A thread still inside a wait frees it when it leaves.
    if (s->waiting == 0) delete s;
    return 0;
}

}  // namespace dovo4::runtime

void* runtime_sema_resolve(const char* import_name) {
    using namespace dovo4::runtime;
    static const ImportTable table(kSemaRows, std::size(kSemaRows));
    return table.find(import_name);
}

void runtime_sema_report() {
    using namespace dovo4::runtime;
    // Takes the lock for a consistent set of totals; the mutex is not recursive, so the caller
    // must not hold it.
    std::lock_guard guard(lock);
    std::printf("Runtime: semaphores created=%zu, deleted=%zu, acquired=%zu, signals=%zu, timeouts=%zu\n",
                static_cast<size_t>(created), static_cast<size_t>(deleted),
                static_cast<size_t>(acquired), static_cast<size_t>(signaled),
                static_cast<size_t>(timed_out));
}
