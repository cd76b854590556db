#pragma once
// The game's struct timespec, shared by every timed kernel call.

#include <cstdint>

namespace dovo4::runtime {

struct GuestTimespec {
    int64_t seconds;
    int64_t nanoseconds;
};

}  // namespace dovo4::runtime
