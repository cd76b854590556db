// The presenter's phase timing: serialised time-stamp-counter reads added to
// one of the PRESENT counters of the process-wide performance record.
//
//   { const PhaseTicks timed{VideoCore::g_perf_stats.present_acquire_ticks}; ... }
#pragma once

#include <atomic>

#include <x86intrin.h>

#include "gpu/shim/types.h"

namespace Vulkan {

class PhaseTicks {
public:
    explicit PhaseTicks(std::atomic<u64>& counter_) : counter{counter_}, start{Now()} {}
    ~PhaseTicks() {
        counter.fetch_add(Now() - start, std::memory_order_relaxed);
    }
    PhaseTicks(const PhaseTicks&) = delete;
    PhaseTicks& operator=(const PhaseTicks&) = delete;

private:
    static u64 Now() {
        _mm_lfence();
        const u64 ticks = __rdtsc();
        _mm_lfence();
        return ticks;
    }
    std::atomic<u64>& counter;
    u64 start;
};

} // namespace Vulkan
