// Reader-writer locks: registry, holder records and the host lock calls.
#include "runtime/sync/rwlock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <pthread.h>

#include "runtime/kernel/thread_serial.h"
#include "runtime/registry/export_table.h"
#include "runtime/memory/guest_access.h"
#include "runtime/registry/runtime_stop.h"
#include "runtime/sync/sync_codes.h"

namespace dovo4::runtime {
namespace {

using namespace sync;

enum Mode { kRead, kWrite, kTryRead, kTryWrite, kTimedRead, kTimedWrite };
bool is_write(Mode m) { return m == kWrite || m == kTryWrite || m == kTimedWrite; }
bool is_try(Mode m) { return m == kTryRead || m == kTryWrite; }
bool is_timed(Mode m) { return m == kTimedRead || m == kTimedWrite; }

struct Holder {
    uint64_t thread;  // host_thread_serial of the holder
    uint32_t read_depth;
    uint32_t writing;
    int32_t pending;
    Holder* next;
};

struct LockObject {
    pthread_rwlock_t host;
    Holder* holders;
    int32_t pending;
    LockObject* next;
};

struct Registry {
    std::mutex registry_lock;
    LockObject* registry = nullptr;
    size_t created = 0, reads = 0, writes = 0, unlocks = 0;
};
Registry& state() {
    static Registry registry;
    return registry;
}

struct HostError {
    int host;
    int32_t code;
};
constexpr HostError kHostErrors[] = {
    {0, 0},           {EPERM, kErrPerm},   {EAGAIN, kErrAgain},   {ENOMEM, kErrNomem},
    {EBUSY, kErrBusy}, {EINVAL, kErrInval}, {EDEADLK, kErrDeadlk}, {ETIMEDOUT, kErrTimedout},
    {EFAULT, kErrFault},
};

int32_t error(int host) {
    for (const HostError& row : kHostErrors)
        if (row.host == host) return row.code;
    runtime_stop_with(21, "STOP: unmapped rwlock error %d\n", host);
}

// A lock variable an init or a destroy writes: 0, EINVAL's code for a null
// one, EFAULT's for one naming no writable memory. A lock or an unlock only
// reads it (held), so one in a page the game made read-only still works;
// the first lock of a variable holding 0 writes it (create_locked).
int32_t check_variable(RwlockVariable* variable) {
    if (!variable) return kErrInval;
    return runtime_guest_prepare_variable(variable, sizeof *variable) == 0 ? 0 : kErrFault;
}

// Reads the lock the variable names into `value`: 0, or EFAULT's code when
// the variable cannot be read (also when it went since a check), which must
// not be taken for a lock never made.
int32_t held(const RwlockVariable* variable, uint64_t* value) {
    return guest_load(variable, *value) ? 0 : kErrFault;
}

// A variable naming no lock: EINVAL's code, or EFAULT's where the game
// cannot write it (read-only memory, code): no lock was ever made there, as
// every call that makes one writes the variable.
int32_t no_lock_named(RwlockVariable* variable) {
    return runtime_guest_prepare_variable(variable, sizeof *variable) == 0 ? kErrInval : kErrFault;
}

LockObject* find_locked(Registry& r, uint64_t address) {
    for (LockObject* object = r.registry; object; object = object->next)
        if (reinterpret_cast<uint64_t>(object) == address) return object;
    return nullptr;
}

int create_locked(Registry& r, RwlockVariable* variable) {
    auto* object = static_cast<LockObject*>(std::calloc(1, sizeof(LockObject)));
    if (!object) return ENOMEM;
    if (const int e = pthread_rwlock_init(&object->host, nullptr)) {
        std::free(object);
        return e;
    }
    if (!guest_store(variable, reinterpret_cast<uint64_t>(object))) {
        // The variable went meanwhile: the game never learns of the lock.
        pthread_rwlock_destroy(&object->host);
        std::free(object);
        return EFAULT;
    }
    object->next = r.registry;
    r.registry = object;
    ++r.created;
    return 0;
}

Holder* find_holder(LockObject* object, uint64_t thread) {
    for (Holder* h = object->holders; h; h = h->next)
        if (h->thread == thread) return h;
    return nullptr;
}

void release_if_empty(LockObject* object, Holder* holder) {
    if (holder->read_depth || holder->writing || holder->pending) return;
    for (Holder** link = &object->holders; *link; link = &(*link)->next)
        if (*link == holder) {
            *link = holder->next;
            break;
        }
    std::free(holder);
}

int host_acquire(LockObject* object, Mode mode, const GuestTimespec* deadline) {
    // `deadline` is the caller's copy of the game's record.
    pthread_rwlock_t* host = &object->host;
    if (mode == kRead) return pthread_rwlock_rdlock(host);
    if (mode == kWrite) return pthread_rwlock_wrlock(host);
    const int tried = is_write(mode) ? pthread_rwlock_trywrlock(host) : pthread_rwlock_tryrdlock(host);
    if (tried != EBUSY || !is_timed(mode)) return tried;
    if (!deadline || deadline->nanoseconds > 999'999'999 || deadline->nanoseconds < 0) return EINVAL;
    const timespec until{static_cast<time_t>(deadline->seconds), static_cast<long>(deadline->nanoseconds)};
    return is_write(mode) ? pthread_rwlock_timedwrlock(host, &until) : pthread_rwlock_timedrdlock(host, &until);
}

int32_t acquire(RwlockVariable* variable, Mode mode, const GuestTimespec* guest_deadline = nullptr) {
    if (!variable) return kErrInval;
    GuestTimespec taken{};
    const GuestTimespec* deadline = nullptr;
    if (guest_deadline) {
        if (!guest_load(guest_deadline, taken)) return kErrFault;
        deadline = &taken;
    }
    Registry& r = state();
    std::unique_lock guard(r.registry_lock);
    uint64_t value = 0;
    if (const int32_t e = held(variable, &value)) return e;
    if (value == 0) {
        if (const int e = create_locked(r, variable)) return error(e);
        value = reinterpret_cast<uint64_t>(r.registry);  // the lock just made
    }
    LockObject* object = find_locked(r, value);
    if (!object) return no_lock_named(variable);
    const uint64_t self = host_thread_serial();
    Holder* holder = find_holder(object, self);
    if (holder) {
        if (holder->writing || (is_write(mode) && holder->read_depth)) return is_try(mode) ? kErrBusy : kErrDeadlk;
        if (!is_write(mode) && holder->read_depth == UINT32_MAX) return kErrAgain;
    } else {
        holder = static_cast<Holder*>(std::calloc(1, sizeof(Holder)));
        if (!holder) return kErrNomem;
        holder->thread = self;
        holder->next = object->holders;
        object->holders = holder;
    }
    ++object->pending;
    ++holder->pending;
    guard.unlock();

    // Blocks outside the registry lock; the pending counts keep both records.
    const int result = host_acquire(object, mode, deadline);

    guard.lock();
    --object->pending;
    --holder->pending;
    if (result == 0) {
        if (is_write(mode)) {
            holder->writing = 1;
            ++r.writes;
        } else {
            ++holder->read_depth;
            ++r.reads;
        }
    }
    release_if_empty(object, holder);
    guard.unlock();
    return error(result);
}

} // namespace

int32_t rwlock_init(RwlockVariable* lock, const uint64_t* attr) {
    if (const int32_t e = check_variable(lock)) return e;
    if (attr) {
        uint64_t attribute = 0;
        if (!guest_load(attr, attribute)) return kErrFault;
        if (attribute == 0) return kErrInval;
        runtime_stop_with(21, "STOP: non-default PS4 rwlock attributes are not implemented\n");
    }
    Registry& r = state();
    std::lock_guard guard(r.registry_lock);
    return error(create_locked(r, lock));
}

int32_t rwlock_destroy(RwlockVariable* lock) {
    if (const int32_t e = check_variable(lock)) return e;
    Registry& r = state();
    std::lock_guard guard(r.registry_lock);
    uint64_t value = 0;
    if (const int32_t e = held(lock, &value)) return e;
    if (value == 0) return 0;
    LockObject* object = find_locked(r, value);
    if (!object) return kErrInval;
    if (object->pending || object->holders) return kErrBusy;
    // Marked destroyed before the object goes: a variable that cannot be
    // marked keeps a live lock.
    if (!guest_store(lock, uint64_t{1})) return kErrFault;
    if (const int e = pthread_rwlock_destroy(&object->host)) {
        guest_store(lock, reinterpret_cast<uint64_t>(object));
        return error(e);
    }
    for (LockObject** link = &r.registry; *link; link = &(*link)->next)
        if (*link == object) {
            *link = object->next;
            break;
        }
    std::free(object);
    return 0;
}

int32_t rwlock_rdlock(RwlockVariable* lock) { return acquire(lock, kRead); }
int32_t rwlock_wrlock(RwlockVariable* lock) { return acquire(lock, kWrite); }
int32_t rwlock_tryrdlock(RwlockVariable* lock) { return acquire(lock, kTryRead); }
int32_t rwlock_trywrlock(RwlockVariable* lock) { return acquire(lock, kTryWrite); }
int32_t rwlock_timedrdlock(RwlockVariable* lock, const GuestTimespec* deadline) {
    return acquire(lock, kTimedRead, deadline);
}
int32_t rwlock_timedwrlock(RwlockVariable* lock, const GuestTimespec* deadline) {
    return acquire(lock, kTimedWrite, deadline);
}

int32_t rwlock_unlock(RwlockVariable* lock) {
    if (!lock) return kErrInval;
    Registry& r = state();
    std::lock_guard guard(r.registry_lock);
    uint64_t value = 0;
    if (const int32_t e = held(lock, &value)) return e;
    LockObject* object = find_locked(r, value);
    if (!object) return no_lock_named(lock);
    Holder* holder = find_holder(object, host_thread_serial());
    if (!holder || (!holder->read_depth && !holder->writing)) return kErrPerm;
    if (const int e = pthread_rwlock_unlock(&object->host)) return error(e);
    if (holder->writing)
        holder->writing = 0;
    else
        --holder->read_depth;
    ++r.unlocks;
    release_if_empty(object, holder);
    return 0;
}

} // namespace dovo4::runtime

namespace {

const dovo4::runtime::ExportRow kRwlockRows[] = {
#define KS_EXPORT(symbol, codes, function) KS_EXPORT_ROW(symbol, codes, dovo4::runtime::function)
#include "runtime/sync/rwlock_exports.def"
#undef KS_EXPORT
};

} // namespace

void* runtime_rwlock_resolve(const char* key) {
    static const dovo4::runtime::ExportTable table(kRwlockRows);
    return table.find(key);
}

void runtime_rwlock_report() {
    auto& r = dovo4::runtime::state();
    std::lock_guard guard(r.registry_lock);
    std::printf("Runtime: rwlocks created=%zu, reads=%zu, writes=%zu, unlocks=%zu\n", r.created, r.reads, r.writes,
                r.unlocks);
}
