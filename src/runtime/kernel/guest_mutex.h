#pragma once
// Guest mutexes, mutex attributes and condition variables.
//
// The guest's 64-bit variable holds the address of a host object. 0 and 1
// stand for a statically initialised object made on first use (a mutex
// becomes recursive); 2 marks a destroyed mutex. sce forms return kernel
// codes, POSIX forms the plain error number.

#include <cstdint>
#include "runtime/kernel/guest_timespec.h"

// Host function for a whole import name of the mutex table, or null.
void* runtime_mutex_resolve(const char* import_name);
// The two report lines (mutexes, condition variables).
void runtime_mutex_report();

namespace dovo4::runtime {

using MutexVariable = uint64_t;
using CondVariable = uint64_t;
using MutexAttrVariable = uint64_t;


// Host error number -> kernel code; an error with no console meaning stops
// the process (exit code 21).
int32_t orbis_error(int host_error);

int32_t mutexattr_init(MutexAttrVariable* attr);
int32_t mutexattr_destroy(MutexAttrVariable* attr);
int32_t mutexattr_settype(MutexAttrVariable* attr, int32_t type);
int32_t mutexattr_setprotocol(MutexAttrVariable* attr, int32_t protocol);

int32_t mutex_init(MutexVariable* mutex, const MutexAttrVariable* attr, const char* name);
int32_t mutex_destroy(MutexVariable* mutex);
int32_t mutex_lock(MutexVariable* mutex);
int32_t mutex_trylock(MutexVariable* mutex);
int32_t mutex_timedlock(MutexVariable* mutex, uint32_t microseconds);
int32_t mutex_unlock(MutexVariable* mutex);

int32_t cond_init(CondVariable* cond, const void* attr);
int32_t cond_destroy(CondVariable* cond);
int32_t cond_wait(CondVariable* cond, MutexVariable* mutex);
int32_t cond_timedwait(CondVariable* cond, MutexVariable* mutex, uint32_t microseconds);
int32_t cond_signal(CondVariable* cond);
int32_t cond_broadcast(CondVariable* cond);

int32_t posix_mutexattr_init(MutexAttrVariable* attr);
int32_t posix_mutexattr_destroy(MutexAttrVariable* attr);
int32_t posix_mutexattr_settype(MutexAttrVariable* attr, int32_t type);
int32_t posix_mutex_init(MutexVariable* mutex, const MutexAttrVariable* attr);
int32_t posix_mutex_destroy(MutexVariable* mutex);
int32_t posix_mutex_lock(MutexVariable* mutex);
int32_t posix_mutex_trylock(MutexVariable* mutex);
int32_t posix_mutex_unlock(MutexVariable* mutex);
int32_t posix_cond_init(CondVariable* cond, const void* attr);
int32_t posix_cond_destroy(CondVariable* cond);
int32_t posix_cond_wait(CondVariable* cond, MutexVariable* mutex);
int32_t posix_cond_timedwait(CondVariable* cond, MutexVariable* mutex, const GuestTimespec* abstime);
int32_t posix_cond_signal(CondVariable* cond);
int32_t posix_cond_broadcast(CondVariable* cond);

}  // namespace dovo4::runtime
