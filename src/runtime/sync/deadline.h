#pragma once
// Absolute deadlines on the real-time clock for waits given in microseconds.

#include <cstdint>
#include <ctime>

namespace dovo4::runtime::sync {

// Now plus `us` microseconds; the sum is formed in 64 bits, so the longest
// 32-bit wait (about 71 minutes) stays that long. A clock failure ends the
// process with the host's error text for "clock_gettime" and code 1.
timespec realtime_deadline(uint32_t us);
// Nanoseconds from now until `deadline`; 0 when it has passed.
uint64_t ns_until(const timespec& deadline);
// Adds `ns` to `start`, carrying into the seconds.
timespec add_ns(const timespec& start, uint64_t ns);

} // namespace dovo4::runtime::sync
