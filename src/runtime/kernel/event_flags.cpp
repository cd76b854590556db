// Event flags: 64-bit patterns with waiters for all or any of a set of bits.
// Live flags are kept in a set, so a deleted or unknown handle is refused;
// a deleted flag is freed by the last waiter to leave it.
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unordered_set>

#include "runtime/kernel/event_flags_and_posix_sema.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_errors.h"

namespace dovo4::runtime {
namespace {

constexpr uint32_t kAttrSingleWake = 0x10;
constexpr uint32_t kAttrFifo = 0x01;
constexpr uint32_t kWaitAll = 0x01;
constexpr uint32_t kClearAll = 0x10;
constexpr uint32_t kClearBits = 0x20;
constexpr int32_t kDeleted = 13;  // EACCES: the flag was deleted while waiting

// Lives on the stack of its thread inside evf_wait, so everything here is touched only under the
// flag's mutex, and the record must be off the list before that call returns.
struct EvfWaiter {
    uint64_t bits;
    uint32_t mode;
    uint64_t* result;
    uint8_t satisfied;
    int32_t code;  // 0, or kDeleted
    pthread_cond_t cond;
    EvfWaiter* next;
};

struct EventFlag {
    uint64_t pattern;
    uint8_t single_wake;
    uint8_t fifo;
    uint8_t deleted;
    // Counts a waiter until it leaves evf_wait, even once it is off the list; this keeps a deleted
    // flag's memory alive.
    int32_t waiting;  // threads inside a blocking wait
    pthread_mutex_t mutex;
    EvfWaiter* waiters;
};

std::mutex live_lock;
std::unordered_set<EventFlag*> live;

// Locks and returns a live flag; null for an unknown or deleted handle.
EventFlag* lock_flag(void* handle) {
    // Held until the flag's mutex is taken, so no delete can free the flag between the lookup and
    // the lock. The order is live_lock first, then the flag's mutex.
    std::lock_guard guard(live_lock);
    auto* flag = static_cast<EventFlag*>(handle);
    if (!live.count(flag)) return nullptr;
    pthread_mutex_lock(&flag->mutex);
    return flag;
}

// With pattern 0101 and bits 0110 the overlap is 0100: enough for a wait on any bit, not for
// kWaitAll.
bool satisfied(uint64_t pattern, uint64_t bits, uint32_t mode) {
    return (mode & kWaitAll) ? (pattern & bits) == bits : (pattern & bits) != 0;
}

void apply_clear(EventFlag* flag, uint64_t bits, uint32_t mode) {
    // kClearAll wins when both clear bits are set; with neither, the pattern stays as it is.
    if (mode & kClearAll)
        flag->pattern = 0;
    else if (mode & kClearBits)
        flag->pattern &= ~bits;
}

void unlink(EventFlag* flag, EvfWaiter* w) {
    for (EvfWaiter** link = &flag->waiters; *link; link = &(*link)->next) {
        if (*link == w) {
            *link = w->next;
            return;
        }
    }
}

void destroy(EventFlag* flag) {
    pthread_mutex_destroy(&flag->mutex);
    delete flag;
}

}  // namespace

int32_t evf_create(void** handle, const char* /*name*/, uint32_t attr, uint64_t pattern,
                   const void* /*option*/) {
    if (!handle) return kEINVAL;
    auto* flag = new (std::nothrow) EventFlag{};
    if (!flag) return kENOMEM;
    flag->pattern = pattern;
    flag->single_wake = (attr & kAttrSingleWake) ? 1 : 0;
    flag->fifo = (attr & kAttrFifo) ? 1 : 0;
    pthread_mutex_init(&flag->mutex, nullptr);
    {
        std::lock_guard guard(live_lock);
        live.insert(flag);
    }
    *handle = flag;
    return 0;
}

int32_t evf_delete(void* handle) {
    if (!handle) return 0;
    auto* flag = static_cast<EventFlag*>(handle);
    {
        std::lock_guard guard(live_lock);
        // Erasing makes the handle unknown to later calls, so a second delete gets kEINVAL.
        if (!live.erase(flag)) return kEINVAL;
        pthread_mutex_lock(&flag->mutex);
    }
    flag->deleted = 1;
    for (EvfWaiter* w = flag->waiters; w; w = w->next) {
        w->code = kDeleted;
        pthread_cond_signal(&w->cond);
    }
    flag->waiters = nullptr;
    // Judged by the count, not the list: a waiter that a set already took off may still need the
    // mutex to get out.
    const bool last = flag->waiting == 0;
    pthread_mutex_unlock(&flag->mutex);
    if (last) destroy(flag);
    return 0;
}

int32_t evf_set(void* handle, uint64_t bits) {
    if (!handle) return kEINVAL;
    EventFlag* flag = lock_flag(handle);
    if (!flag) return kEINVAL;
    flag->pattern |= bits;
    for (EvfWaiter** link = &flag->waiters; *link;) {
        EvfWaiter* w = *link;
        if (w->satisfied || !satisfied(flag->pattern, w->bits, w->mode)) {
            link = &w->next;
            continue;
        }
        // The waiter gets the pattern before its own clear, and the next waiter is tested against
        // what is left. If two wait for bit 1 and the first has kClearBits, setting 1 gives the
        // first a result of 1 and leaves the second waiting on 0.
        if (w->result) *w->result = flag->pattern;
        apply_clear(flag, w->bits, w->mode);
        w->satisfied = 1;
        *link = w->next;
        // Signalled with the mutex held, as the waiter could otherwise return and take its
        // condition off the stack first.
        pthread_cond_signal(&w->cond);
        if (flag->single_wake) break;
    }
    pthread_mutex_unlock(&flag->mutex);
    return 0;
}

int32_t evf_wait(void* handle, uint64_t bits, uint32_t mode, uint64_t* result, uint32_t* timeout_us) {
    // Zero bits would meet a wait for all at once and a wait for any never.
    if (!handle || bits == 0) return kEINVAL;
    EventFlag* flag = lock_flag(handle);
    if (!flag) return kEINVAL;
    if (satisfied(flag->pattern, bits, mode)) {
        if (result) *result = flag->pattern;
        apply_clear(flag, bits, mode);
        pthread_mutex_unlock(&flag->mutex);
        return 0;
    }
    EvfWaiter w{bits, mode, result, 0, 0, {}, nullptr};
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_REALTIME);
    pthread_cond_init(&w.cond, &attr);
    pthread_condattr_destroy(&attr);
    EvfWaiter** tail = &flag->waiters;
    while (*tail) tail = &(*tail)->next;
    *tail = &w;
    ++flag->waiting;

    timespec deadline{};
    if (timeout_us) {
        clock_gettime(CLOCK_REALTIME, &deadline);
        const uint64_t ns = static_cast<uint64_t>(*timeout_us) * 1000u;  // no 32-bit wrap
        deadline.tv_sec += static_cast<time_t>(ns / 1000000000u);
        deadline.tv_nsec += static_cast<long>(ns % 1000000000u);
        // Both parts are below one second, so one carry is enough: 700000000 plus 500000000
        // becomes one second and 200000000.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    // Tests the record, not the wake-up, so a spurious one just waits again. A set that lands as
    // the time runs out still counts as success.
    while (!w.satisfied && w.code == 0) {
        const int e = timeout_us ? pthread_cond_timedwait(&w.cond, &flag->mutex, &deadline)
                                 : pthread_cond_wait(&w.cond, &flag->mutex);
        if (e != 0) break;  // any failure of the wait ends it
    }
    int32_t code = 0;
    if (w.code != 0) {
        code = w.code;  // deleted: the waiter list is gone already
        *runtime_errno() = code;
    } else if (!w.satisfied) {
        unlink(flag, &w);
        if (result) *result = flag->pattern;
        *runtime_errno() = kETIMEDOUT;
        code = kETIMEDOUT;
    }
    pthread_cond_destroy(&w.cond);
    // Read under the mutex, so exactly one leaving waiter sees zero on a deleted flag and frees
    // it.
    const bool free_flag = --flag->waiting == 0 && flag->deleted;
    pthread_mutex_unlock(&flag->mutex);
    if (free_flag) destroy(flag);
    return code;
}

}  // namespace dovo4::runtime
