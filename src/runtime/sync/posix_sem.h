#pragma once
// The game's POSIX semaphores: counting semaphores in one process-wide map
// from a key to a state. sem_init stores a fresh handle in the guest's
// variable; wait, timed wait and post accept either that handle or the
// variable's address, and the live handle the variable holds always wins over
// a state kept under the address (made by a wait or post on a variable that
// held none). sem_init and sem_destroy drop both. A dropped state is freed
// by the last call still inside it, so a waiter of a destroyed semaphore wakes
// safely; handles are handed out again, never returned to the host heap.
// Results are plain error numbers.

#include <cstdint>

#include "runtime/clock/kernel_calls.h"

namespace dovo4::runtime {

using SemKey = uint64_t*;

int32_t sem_create(uint64_t* variable, int32_t shared, uint32_t value);
int32_t sem_destroy(uint64_t* variable);
int32_t sem_wait_slot(SemKey key);
int32_t sem_timedwait_slot(SemKey key, const GuestTimespec* deadline);
int32_t sem_post_slot(SemKey key);

} // namespace dovo4::runtime
