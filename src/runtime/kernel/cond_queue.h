#pragma once
// The waiters of a condition object. A waiter queues before it lets the
// game's mutex go and sleeps on its own host condition; a signal takes the
// first queued waiter off and wakes it, a broadcast every one, and a waiter
// whose time ran out takes itself off. Each waiter leaves the queue once,
// by whichever comes first. A destroy looks only at the queue: a waiter
// already woken and now taking its mutex back keeps no destroy from
// succeeding, and the object stays alive until it has left.

#include <cstdint>
#include <ctime>
#include <pthread.h>

#include "runtime/kernel/mutex_state.h"

namespace dovo4::runtime {

inline constexpr int64_t kNanosecondsPerSecond = 1000000000;

// Lets `held` go, waits until woken or until `deadline` (for ever when
// null), then takes `held` back. The host's error number; a time-out is 0
// with `*timed_out` set. A deadline whose nanoseconds are out of range
// gives EINVAL at once, with `held` still held; a caller that does not hold
// `held` by its owner record (whatever its type) EPERM at once, with
// `held` as it was.
int cond_queue_wait(CondObject* object, MutexObject* held, const timespec* deadline, bool* timed_out);
// Wakes the first queued waiter, if any.
void cond_queue_signal(CondObject* object);
// Wakes every queued waiter.
void cond_queue_broadcast(CondObject* object);
// Ends the object the variable `cond` names by `value`: EBUSY's code while a
// waiter is queued; otherwise the variable is cleared and the object freed
// (by the last woken waiter to leave it, when some are still inside). The
// variable gone meanwhile gives EFAULT's code, one changed meanwhile
// EINVAL's, both leaving the object as it was.
int32_t cond_queue_destroy(CondVariable* cond, uint64_t value, CondObject* object);

}  // namespace dovo4::runtime
