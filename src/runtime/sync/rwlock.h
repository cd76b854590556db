#pragma once
// The game's reader-writer locks: host reader-writer locks with a record of
// who holds each one, so a thread that would deadlock on itself gets an error
// and an unlock by a thread that holds nothing is refused.
//
// The guest's lock variable is 64 bits: 0 statically initialised (created on
// first acquire), 1 destroyed, anything else the lock object's address. Every
// live object is on one registry; other addresses are rejected.

#include <cstdint>

#include "runtime/clock/kernel_calls.h"

// Host function for a whole import key of the lock calls, or null.
void* runtime_rwlock_resolve(const char* key);
// "Runtime: rwlocks created=..., reads=..., writes=..., unlocks=..."
void runtime_rwlock_report();

namespace dovo4::runtime {

using RwlockVariable = uint64_t;

int32_t rwlock_init(RwlockVariable* lock, const uint64_t* attr);
int32_t rwlock_destroy(RwlockVariable* lock);
int32_t rwlock_rdlock(RwlockVariable* lock);
int32_t rwlock_wrlock(RwlockVariable* lock);
int32_t rwlock_tryrdlock(RwlockVariable* lock);
int32_t rwlock_trywrlock(RwlockVariable* lock);
int32_t rwlock_unlock(RwlockVariable* lock);
// Waits until the absolute real-time `deadline`.
int32_t rwlock_timedrdlock(RwlockVariable* lock, const GuestTimespec* deadline);
int32_t rwlock_timedwrlock(RwlockVariable* lock, const GuestTimespec* deadline);

} // namespace dovo4::runtime
