#pragma once
// Deadlines on the monotonic clock for waits given in microseconds, so a step
// of the wall clock neither lengthens nor shortens a wait or the time left
// that is written back.

#include <cstdint>
#include <ctime>
#include <pthread.h>

namespace dovo4::runtime::sync {

// Now plus `us` microseconds on the monotonic clock; the sum is formed in 64
// bits, so the longest 32-bit wait (about 71 minutes) stays that long. A clock
// failure stops the process with the host's error text and code 1.
timespec monotonic_deadline(uint32_t us);
// Nanoseconds from now until `deadline` (monotonic); 0 when it has passed.
uint64_t ns_until(const timespec& deadline);
// Adds `ns` to `start`, carrying into the seconds.
timespec add_ns(const timespec& start, uint64_t ns);
// Initialises a condition variable whose timed waits take monotonic
// deadlines; the host's error number, or 0.
int init_monotonic_cond(pthread_cond_t* cond);

} // namespace dovo4::runtime::sync
