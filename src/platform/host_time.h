#pragma once
// Clocks and precise waits.

#include <cstdint>

namespace ks::platform {

// CLOCK_MONOTONIC in nanoseconds.
uint64_t MonotonicNs();
// Sleeps until the monotonic clock reaches `deadline_ns` (absolute, no drift).
void SleepUntilNs(uint64_t deadline_ns);
// Sleeps at least `ns` (same as compat_sleep_ns).
void SleepNs(uint64_t ns);

}  // namespace ks::platform
