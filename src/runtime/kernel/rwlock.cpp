// Guest reader-writer locks with holder bookkeeping.
#include "runtime/kernel/rwlock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>

#include "runtime/kernel/host_errors.h"
#include "runtime/kernel/import_table.h"
#include "runtime/kernel/kernel_errors.h"

namespace dovo4::runtime {
namespace {

// Neither marker can equal the address of a live LockObject, because new returns non-null, aligned
// memory.
constexpr uint64_t kStaticLock = 0;
constexpr uint64_t kDestroyedLock = 1;
// At this depth a further read is refused with kErrAgain; counting on would wrap to 0 and make a
// reading thread look like one that holds nothing.
constexpr uint32_t kMaxReadDepth = 0xFFFFFFFFu;

enum Mode : int { kRead, kWrite, kTryRead, kTryWrite, kTimedRead, kTimedWrite };
bool is_write(int mode) { return mode == kWrite || mode == kTryWrite || mode == kTimedWrite; }
// Timed modes are not try modes, so a thread that conflicts with its own hold gets kErrDeadlk from
// a timed call and kErrBusy from a try call.
bool is_try(int mode) { return mode == kTryRead || mode == kTryWrite; }
bool is_timed(int mode) { return mode == kTimedRead || mode == kTimedWrite; }

// One thread's standing on one lock. An entry lives only while read_depth, writing or pending is
// nonzero; release_if_empty drops it after that.
struct Holder {
    pthread_t thread;
    uint32_t read_depth;
    uint32_t writing;
    int32_t pending;
    Holder* next;
};

struct LockObject {
    pthread_rwlock_t host;
    Holder* holders;
    // Threads between the two locked halves of acquire. They use the host lock without
    // registry_lock, so rwlock_destroy must not free the object while this is nonzero.
    int32_t pending;
    LockObject* next;
};

// Guards the registry, every object's holders and pending count, and the
// counters; never held while a thread blocks in a host lock.
std::mutex registry_lock;
LockObject* registry = nullptr;
uint64_t created = 0, reads = 0, writes = 0, unlocks = 0;

// Turns a host error number into a guest code. A number without a mapping ends the process with
// status 21, so the guest never receives an invented code.
int32_t error(int host) {
    if (host == ETIMEDOUT) return kErrTimedout;
    if (std::optional<int32_t> code = kernel_code_for(host)) return *code;
    std::fprintf(stderr, "STOP: unmapped rwlock error %d\n", host);
    std::exit(21);
}

// The guest's word is a plain uint64_t; atomic_ref gives whole loads and stores on it, and needs
// the word to be suitably aligned.
std::atomic_ref<uint64_t> variable(RwlockVariable* lock) { return std::atomic_ref<uint64_t>(*lock); }

// Compares addresses as numbers and never follows the guest's value, so a garbage variable yields
// null instead of a wild read. The caller holds registry_lock.
LockObject* registered(uint64_t value) {
    for (LockObject* o = registry; o; o = o->next)
        if (reinterpret_cast<uint64_t>(o) == value) return o;
    return nullptr;
}

// The caller must already hold registry_lock, which is not recursive. The guest variable is
// written last, so a failure leaves it as it was.
int32_t create_locked(RwlockVariable* lock) {
    auto* object = new (std::nothrow) LockObject{};
    if (!object) return kErrNomem;
    if (const int e = pthread_rwlock_init(&object->host, nullptr); e != 0) {
        delete object;
        return error(e);
    }
    object->next = registry;
    registry = object;
    ++created;
    variable(lock).store(reinterpret_cast<uint64_t>(object));
    return 0;
}

Holder* find_holder(LockObject* object) {
    const pthread_t self = pthread_self();
    for (Holder* h = object->holders; h; h = h->next)
        if (pthread_equal(h->thread, self)) return h;
    return nullptr;
}

// The caller must not touch the holder afterwards, as it may be gone. A reader at depth 2 keeps
// its entry after one unlock and loses it after the second.
void release_if_empty(LockObject* object, Holder* holder) {
    if (holder->read_depth != 0 || holder->writing != 0 || holder->pending != 0) return;
    for (Holder** link = &object->holders; *link; link = &(*link)->next) {
        if (*link == holder) {
            *link = holder->next;
            break;
        }
    }
    delete holder;
}

// Called without registry_lock, since it may block; the raised pending count keeps the object
// alive meanwhile. Returns a host error number, not a guest code.
int host_acquire(LockObject* object, int mode, const GuestTimespec* abstime) {
    pthread_rwlock_t* host = &object->host;
    if (mode == kRead) return pthread_rwlock_rdlock(host);
    if (mode == kWrite) return pthread_rwlock_wrlock(host);
    // Timed modes also start with a try, so the deadline matters only when the lock is busy: with
    // nanoseconds at 1000000000, a free lock is still taken, while a busy one gives EINVAL.
    const int tried = is_write(mode) ? pthread_rwlock_trywrlock(host) : pthread_rwlock_tryrdlock(host);
    if (tried != EBUSY || !is_timed(mode)) return tried;
    if (!abstime || abstime->nanoseconds > 999999999) return EINVAL;
    const timespec deadline{static_cast<time_t>(abstime->seconds),
                            static_cast<long>(abstime->nanoseconds)};
    return is_write(mode) ? pthread_rwlock_timedwrlock(host, &deadline)
                          : pthread_rwlock_timedrdlock(host, &deadline);
}

// Works in two locked halves around the host call: the first finds or makes the object and holder
// and marks both pending, the second withdraws the marks and records the outcome.
int32_t acquire(RwlockVariable* lock, int mode, const GuestTimespec* abstime) {
    if (!lock) return kErrInval;
    LockObject* object;
    Holder* holder;
    {
        std::lock_guard guard(registry_lock);
        // Checked and created under one hold of registry_lock, so two threads racing on a static
        // lock's first use end up with the same object.
        if (variable(lock).load() == kStaticLock)
            if (int32_t e = create_locked(lock); e != 0) return e;
        object = registered(variable(lock).load());
        if (!object) return kErrInval;
        holder = find_holder(object);
        if (holder) {
            // The calling thread's own hold is in the way, so waiting for it would never end.
            // Recursive reads are the one re-acquisition let through.
            const int32_t conflict = is_try(mode) ? kErrBusy : kErrDeadlk;
            if (holder->writing) return conflict;
            if (is_write(mode) && holder->read_depth > 0) return conflict;  // no upgrade
            if (!is_write(mode) && holder->read_depth == kMaxReadDepth) return kErrAgain;
        } else {
            holder = new (std::nothrow) Holder{pthread_self(), 0, 0, 0, object->holders};
            if (!holder) return kErrNomem;
            object->holders = holder;
        }
        // Must happen before registry_lock is released, or a destroy could free the object while
        // this thread is about to wait on it.
        ++object->pending;
        ++holder->pending;
    }
    const int result = host_acquire(object, mode, abstime);
    std::lock_guard guard(registry_lock);
    --object->pending;
    --holder->pending;
    if (result == 0) {
        if (is_write(mode)) {
            holder->writing = 1;
            ++writes;
        } else {
            ++holder->read_depth;
            ++reads;
        }
    }
    // After a failed first acquisition all three counts are 0 and the entry is removed; a thread
    // that already held a read keeps its entry and depth.
    release_if_empty(object, holder);
    return error(result);
}

const ImportRow kRwlockRows[] = {
    {"scePthreadRwlockInit", "#p#J", reinterpret_cast<void*>(&rwlock_init)},
    {"scePthreadRwlockDestroy", "#p#J", reinterpret_cast<void*>(&rwlock_destroy)},
    {"scePthreadRwlockRdlock", "#p#J", reinterpret_cast<void*>(&rwlock_rdlock)},
    {"scePthreadRwlockWrlock", "#p#J", reinterpret_cast<void*>(&rwlock_wrlock)},
    {"scePthreadRwlockTryrdlock", "#p#J", reinterpret_cast<void*>(&rwlock_tryrdlock)},
    {"scePthreadRwlockTrywrlock", "#p#J", reinterpret_cast<void*>(&rwlock_trywrlock)},
    {"scePthreadRwlockUnlock", "#p#J", reinterpret_cast<void*>(&rwlock_unlock)},
    {"scePthreadRwlockTimedrdlock", "#p#J", reinterpret_cast<void*>(&rwlock_timedrdlock)},
    {"scePthreadRwlockTimedwrlock", "#p#J", reinterpret_cast<void*>(&rwlock_timedwrlock)},
};

}  // namespace

// Only a null attr creates a lock. An attr word of 0 gives kErrInval, and a nonzero one stops the
// process with status 21.
int32_t rwlock_init(RwlockVariable* lock, const uint64_t* attr) {
    if (!lock) return kErrInval;
    if (attr) {
        if (*attr == 0) return kErrInval;
        std::fputs("STOP: non-default PS4 rwlock attributes are not implemented\n", stderr);
        std::exit(21);
    }
    std::lock_guard guard(registry_lock);
    return create_locked(lock);
}

int32_t rwlock_destroy(RwlockVariable* lock) {
    if (!lock) return kErrInval;
    std::lock_guard guard(registry_lock);
    const uint64_t value = variable(lock).load();
    // A static lock that was never acquired has no object to free; its variable stays 0, so a
    // later acquire still creates one.
    if (value == kStaticLock) return 0;
    LockObject* object = registered(value);
    if (!object) return kErrInval;
    // Lookups need registry_lock, held here to the end, so no thread can begin using the object
    // between this test and its removal.
    if (object->pending != 0 || object->holders) return kErrBusy;
    if (const int e = pthread_rwlock_destroy(&object->host); e != 0) return error(e);
    for (LockObject** link = &registry; *link; link = &(*link)->next) {
        if (*link == object) {
            *link = object->next;
            break;
        }
    }
    delete object;
    // Later calls look this value up, find no object and return kErrInval, a second destroy
    // included.
    variable(lock).store(kDestroyedLock);
    return 0;
}

int32_t rwlock_rdlock(RwlockVariable* lock) { return acquire(lock, kRead, nullptr); }
int32_t rwlock_wrlock(RwlockVariable* lock) { return acquire(lock, kWrite, nullptr); }
int32_t rwlock_tryrdlock(RwlockVariable* lock) { return acquire(lock, kTryRead, nullptr); }
int32_t rwlock_trywrlock(RwlockVariable* lock) { return acquire(lock, kTryWrite, nullptr); }
int32_t rwlock_timedrdlock(RwlockVariable* lock, const GuestTimespec* abstime) {
    return acquire(lock, kTimedRead, abstime);
}
int32_t rwlock_timedwrlock(RwlockVariable* lock, const GuestTimespec* abstime) {
    return acquire(lock, kTimedWrite, abstime);
}

int32_t rwlock_unlock(RwlockVariable* lock) {
    if (!lock) return kErrInval;
    std::lock_guard guard(registry_lock);
    LockObject* object = registered(variable(lock).load());
    if (!object) return kErrInval;
    Holder* holder = find_holder(object);
    // Refused before the host lock is touched, because unlocking a pthread lock the thread does
    // not hold is undefined behaviour.
    if (!holder || (holder->read_depth == 0 && !holder->writing)) return kErrPerm;
    // Unlocking never blocks, so the registry lock may stay held.
    if (const int e = pthread_rwlock_unlock(&object->host); e != 0) return error(e);
    // acquire never lets one thread read and write together, so this flag alone tells which hold
    // ends. Reads end one per call: depth 3 takes three unlocks.
    if (holder->writing)
        holder->writing = 0;
    else
        --holder->read_depth;
    ++unlocks;
    release_if_empty(object, holder);
    return 0;
}

}  // namespace dovo4::runtime

void* runtime_rwlock_resolve(const char* import_name) {
    using namespace dovo4::runtime;
    static const ImportTable table(kRwlockRows, std::size(kRwlockRows));
    return table.find(import_name);
}

// Counts successful operations only, with each nested read counted, so unlocks equals reads plus
// writes once no lock is held.
void runtime_rwlock_report() {
    using namespace dovo4::runtime;
    std::lock_guard guard(registry_lock);
    std::printf("Runtime: rwlocks created=%zu, reads=%zu, writes=%zu, unlocks=%zu\n",
                static_cast<size_t>(created), static_cast<size_t>(reads),
                static_cast<size_t>(writes), static_cast<size_t>(unlocks));
}
