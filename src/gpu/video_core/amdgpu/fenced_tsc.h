// The time-stamp counter read between load fences, so that the reading
// orders with the loads around it (the command processor's wait timings).
#pragma once

#include <x86intrin.h>

#include "gpu/shim/types.h"

namespace AmdGpu {

inline u64 ReadTsc() {
    _mm_lfence();
    const u64 ticks = __rdtsc();
    _mm_lfence();
    return ticks;
}

} // namespace AmdGpu
