/*
 * Reads the monotonic clock as one nanosecond count and sleeps against it; a relative wait is
 * first turned into an absolute deadline on that clock.
 */
#include "platform/host_time.h"

#include <cerrno>
#include <ctime>

namespace ks::platform {

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepUntilNs(uint64_t deadline_ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000u);
  ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000u);
  // Absolute deadline: a signal that interrupts the wait costs no extra time.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void SleepNs(uint64_t ns) {
  if (ns == 0) return;
  const uint64_t now = MonotonicNs();
  // Saturates instead of wrapping: a wrapped sum would be a deadline already past, and the sleep
  // would end at once.
  SleepUntilNs(ns > UINT64_MAX - now ? UINT64_MAX : now + ns);
}

}  // namespace ks::platform
