// Pacing of port outputs to the 48 kHz hardware rate.
#include "runtime/audio_out/audio_pacing.h"

#include <algorithm>

namespace dovo4::runtime::audio {

// Works out when an output may return and how the host queue shifts that moment. A period of 256
// frames is 5333333 ns. For each output, pacing_sleep_until moves the deadline on, and for a
// streamed one pacing_watch_queue then adds the drift, all state being in the caller's PortPacing.
uint64_t pacing_period_ns(uint32_t frames) { return uint64_t{frames} * 1'000'000'000ull / 48000; }

uint64_t pacing_sleep_until(PortPacing& pacing, uint64_t now_ns, uint64_t period_ns) {
    const bool on_time = pacing.deadline_ns != 0 &&
                         now_ns <= pacing.deadline_ns + kLatePeriodsBeforeResync * period_ns;
    if (!on_time) {
        pacing.deadline_ns = now_ns + period_ns;
        return 0;
    }
    // A caller slightly late does not sleep, yet the deadline still advances by one period, so
    // following outputs can catch up.
    const uint64_t sleep_until = pacing.deadline_ns > now_ns ? pacing.deadline_ns : 0;
    pacing.deadline_ns += period_ns;
    return sleep_until;
}

size_t pacing_watch_queue(PortPacing& pacing, int64_t queued, size_t buffer_bytes, uint64_t period_ns) {
    const auto buffer = static_cast<int64_t>(buffer_bytes);
    size_t silence = 0;
    if (queued < buffer) {
        silence = static_cast<size_t>(std::min(2 * buffer - std::max<int64_t>(queued, 0), buffer));
        // Recorded as two buffers so that a queue just topped up does not itself cause a negative
        // drift.
        queued = 2 * buffer;
    }
    pacing.watch_smallest = std::min(pacing.watch_smallest, queued);
    if (++pacing.watch_count >= kQueueWatchWindow) {
        const auto step = static_cast<int64_t>(period_ns / 32);
        // A queue that stayed deep delays later deadlines and lets it drain; a shallow one brings
        // them forward. At 256 frames the step is 166666 ns per output.
        pacing.drift_ns = pacing.watch_smallest > 4 * buffer ? step
                          : pacing.watch_smallest < 2 * buffer ? -step
                                                               : 0;
        pacing.watch_count = 0;
        pacing.watch_smallest = INT64_MAX;
    }
    // Zero means no deadline, so drift must not turn it into one.
    if (pacing.deadline_ns != 0) {
        const int64_t moved = static_cast<int64_t>(pacing.deadline_ns) + pacing.drift_ns;
        pacing.deadline_ns = static_cast<uint64_t>(std::max<int64_t>(moved, 0));
    }
    return silence;
}

} // namespace dovo4::runtime::audio
