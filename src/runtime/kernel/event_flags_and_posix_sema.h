#pragma once
// Host functions the import tables bind by function name: event flags, POSIX
// semaphores, condition-variable attributes and scheduling records. Results
// are plain error numbers (22, 12, 60).

#include <cstdint>

#include "runtime/kernel/guest_mutex.h"

namespace dovo4::runtime {

// Event flags: the handle is the flag's address.
int32_t evf_create(void** handle, const char* name, uint32_t attr, uint64_t pattern, const void* option);
int32_t evf_delete(void* handle);
int32_t evf_set(void* handle, uint64_t bits);
int32_t evf_wait(void* handle, uint64_t bits, uint32_t mode, uint64_t* result, uint32_t* timeout_us);

// POSIX semaphores.
int32_t sem_create(uint64_t* variable, int32_t shared, uint32_t value);
int32_t sem_destroy(uint64_t* variable);
int32_t sem_wait_slot(uint64_t key);
int32_t sem_timedwait_slot(uint64_t key, const GuestTimespec* abstime);
int32_t sem_post_slot(uint64_t key);

// Condition-variable attribute objects (ignored by the condition calls).
int32_t condattr_create(uint64_t* attr);
int32_t condattr_destroy(uint64_t* attr);

// Scheduling records: recorded and reported back, never applied.
int32_t thread_setprio(void* thread, int32_t priority);
int32_t thread_setschedparam(void* thread, int32_t policy, int32_t priority);
int32_t thread_getschedparam(void* thread, int32_t* policy, int32_t* priority);
int32_t attr_setschedparam_mirrored(void** attr, int32_t priority);
int32_t attr_getschedparam_mirrored(void** attr, int32_t* policy, int32_t* priority);
int32_t attr_setinheritsched(void** attr, int32_t value);

}  // namespace dovo4::runtime
