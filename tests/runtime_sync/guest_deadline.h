// Absolute deadlines for the timed guest calls, as the game computes them.
#pragma once

#include <ctime>

#include "runtime/kernel/guest_timespec.h"

namespace dovo4::runtime {

// The real-time clock's now plus `ms` milliseconds.
inline GuestTimespec in_ms(int ms) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t ns = now.tv_nsec + int64_t{ms} * 1'000'000;
    return {now.tv_sec + ns / 1'000'000'000, ns % 1'000'000'000};
}

}  // namespace dovo4::runtime
