#include "gpu/shim/front/perf_stats.h"

namespace VideoCore {

PerfStats g_perf_stats;

void PerfStats::Reset() {
    for (std::atomic<u64>* counter :
         {&submit_lock_waits, &submit_lock_wait_ticks, &submit_and_flip_calls, &submit_done_calls,
          &presented_flips, &idle_frames, &small_timer_yields}) {
        counter->store(0, std::memory_order_relaxed);
    }
}

DebugState& DebugStateInstance() {
    static DebugState state;
    return state;
}

} // namespace VideoCore
