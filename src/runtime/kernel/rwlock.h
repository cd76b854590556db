#pragma once
// Guest reader-writer locks: host locks with a record of who holds them, so
// that a conflicting re-acquisition by the holder fails instead of blocking
// and an unlock by a thread holding nothing is refused.
//
// The guest variable: 0 statically initialised (made on first acquire), 1
// destroyed, anything else a lock object on the registry.

#include <cstdint>

#include "runtime/kernel/guest_mutex.h"

void* runtime_rwlock_resolve(const char* import_name);
void runtime_rwlock_report();

namespace dovo4::runtime {

using RwlockVariable = uint64_t;

int32_t rwlock_init(RwlockVariable* lock, const uint64_t* attr);
int32_t rwlock_destroy(RwlockVariable* lock);
int32_t rwlock_rdlock(RwlockVariable* lock);
int32_t rwlock_wrlock(RwlockVariable* lock);
int32_t rwlock_tryrdlock(RwlockVariable* lock);
int32_t rwlock_trywrlock(RwlockVariable* lock);
int32_t rwlock_timedrdlock(RwlockVariable* lock, const GuestTimespec* abstime);
int32_t rwlock_timedwrlock(RwlockVariable* lock, const GuestTimespec* abstime);
int32_t rwlock_unlock(RwlockVariable* lock);

}  // namespace dovo4::runtime
