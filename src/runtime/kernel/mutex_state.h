#pragma once
// Shared state of the mutex and condition-variable calls: handle values,
// the lazy creation of statically initialised objects and the counters.

#include <atomic>
#include <cstdint>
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
};
struct CondObject {
    pthread_cond_t host;
};

struct MutexCounters {
    std::atomic<uint64_t> created{0}, locks{0}, unlocks{0};
    std::atomic<uint64_t> conds{0}, waits{0}, wakeups{0};
};
MutexCounters& mutex_counters();

// The guest variable, read atomically: other guest threads may create the
// object at the same time. Stores go through guest_atomic_store
// (runtime/memory/guest_variable.h), which fails for a variable that went
// since its check.
inline std::atomic_ref<uint64_t> handle(uint64_t* variable) { return std::atomic_ref<uint64_t>(*variable); }

// Checks a game variable that is read and written in place: 0, EINVAL's
// code for a null one, EFAULT's for one naming no writable memory.
int32_t check_variable(uint64_t* variable);

// A new host mutex of guest type 1 to 4 stored in `*out`; a kernel code.
int32_t create_mutex(int32_t type, MutexObject** out);
// The host object of a mutex variable, creating a statically initialised one;
// EINVAL for a null or destroyed variable, EFAULT for an unusable one.
int32_t ensure_mutex(MutexVariable* mutex, MutexObject** out);
int32_t create_cond(CondObject** out);
// Frees an object the game never learnt of (its variable could not be set).
void destroy_mutex(MutexObject* object);
void destroy_cond(CondObject* object);
int32_t ensure_cond(CondVariable* cond, CondObject** out);

// CLOCK_REALTIME now plus `microseconds`; false when the clock fails.
bool deadline_after(uint32_t microseconds, timespec* deadline);

}  // namespace dovo4::runtime
