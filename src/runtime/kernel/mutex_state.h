#pragma once
// Shared state of the mutex and condition-variable calls: handle values,
// the lazy creation of statically initialised objects and the counters.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>

#include "runtime/kernel/guest_mutex.h"

namespace dovo4::runtime {

inline constexpr uint64_t kStaticInit0 = 0;
inline constexpr uint64_t kStaticInit1 = 1;
inline constexpr uint64_t kDestroyedMutex = 2;
inline constexpr int32_t kDefaultMutexType = 1;
inline constexpr int32_t kStaticMutexType = 2;

inline bool is_static(uint64_t value) { return value == kStaticInit0 || value == kStaticInit1; }

struct MutexObject {
    pthread_mutex_t host;
    int32_t type;  // the guest type it was made with, 1 to 4
    // How many times its holder took it (0: free); written only by the
    // holder, while it holds the host mutex.
    uint32_t depth;
    // The thread holding it (mutex_owner_id), 0 when free: the runtime's own
    // record, so every type answers a caller that does not hold it the same
    // way (the host's normal mutex does not look at its owner).
    std::atomic<uintptr_t> owner;
};
// A thread in a wait on a condition, on its own host condition (real-time
// clock) under the object's lock.
struct CondWaiter {
    pthread_cond_t wake;
    bool woken;
    CondWaiter* next;
};
// A condition: its waiters not yet woken queue in arrival order (see
// cond_queue.h); a destroy answers EBUSY while any is queued.
struct CondObject {
    pthread_mutex_t lock;
    CondWaiter* head;
    CondWaiter* tail;
    // Threads inside a wait, woken or not: a destroyed object is freed by
    // the last of them to leave.
    uint32_t inside;
    bool destroyed;
};

struct MutexCounters {
    std::atomic<uint64_t> created{0}, locks{0}, unlocks{0};
    std::atomic<uint64_t> conds{0}, waits{0}, wakeups{0};
};
MutexCounters& mutex_counters();

// The guest variable is read and changed only through the atomic calls of
// runtime/memory/guest_variable.h, each under the recovery point: other guest
// threads may create the object meanwhile, and a variable that went since
// its check fails the call instead of faulting.
//
// Reads the variable into `value`: 0, EINVAL's code for a null variable,
// EFAULT's for one naming no readable memory. A call that only reads its
// variable works on one the game made read-only.
// The kind of host object a variable names.
enum class ObjectKind { Mutex, Cond };
// A variable in memory the game cannot write must name a live object of
// `kind` the runtime made, else EFAULT's code.
int32_t load_variable(uint64_t* variable, uint64_t* value, ObjectKind kind);
// Checks a variable the call will store into (an init, a destroy): as
// load_variable, but EFAULT's code for one naming no writable memory.
int32_t check_variable(uint64_t* variable);

// This thread's id in a mutex's owner record (never 0).
uintptr_t mutex_owner_id();
// Whether this thread holds the mutex by the owner record.
bool mutex_held_by_caller(const MutexObject* object);
// The host lock calls of a game mutex, each keeping the owner record: a
// lock that succeeded notes the caller; an unlock by a caller that does not
// hold the mutex answers EPERM and changes nothing. Host error numbers.
int mutex_host_lock(MutexObject* object);
int mutex_host_trylock(MutexObject* object);
int mutex_host_timedlock(MutexObject* object, const timespec* deadline);
int mutex_host_unlock(MutexObject* object);

// A new host mutex of guest type 1 to 4 stored in `*out`; a kernel code.
int32_t create_mutex(int32_t type, MutexObject** out);
// The host object of a mutex variable, creating a statically initialised one;
// EINVAL for a null or destroyed variable, EFAULT for an unusable one.
int32_t ensure_mutex(MutexVariable* mutex, MutexObject** out);
int32_t create_cond(CondObject** out);
// Frees an object the game never learnt of (its variable could not be set).
void destroy_mutex(MutexObject* object);
void destroy_cond(CondObject* object);
// Makes a host object whose destroy succeeded again, as it was made: the
// game's variable still names it (it could not be marked).
void remake_mutex(MutexObject* object);
// Frees a mutex whose host mutex a destroy already ended.
void free_destroyed_mutex(MutexObject* object);
// Takes an object out of the live record once a destroy marked it, however
// long woken waiters still keep its memory.
void forget_live_object(const void* object);
int32_t ensure_cond(CondVariable* cond, CondObject** out);

// CLOCK_REALTIME now plus `microseconds`; false when the clock fails.
bool deadline_after(uint32_t microseconds, timespec* deadline);

}  // namespace dovo4::runtime
