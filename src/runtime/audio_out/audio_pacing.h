#pragma once
// Real-time pacing of a port: one buffer period per output, resynchronised
// when the caller falls far behind, and nudged by the depth of the host
// stream's queue.

#include <cstddef>
#include <cstdint>

namespace dovo4::runtime::audio {

inline constexpr uint64_t kLatePeriodsBeforeResync = 8;
inline constexpr uint32_t kQueueWatchWindow = 32;

struct PortPacing {
    uint64_t deadline_ns = 0; // 0: none yet
    int64_t drift_ns = 0;     // added to the deadline by every streamed output
    int64_t watch_smallest = INT64_MAX;
    uint32_t watch_count = 0;
};

// Length of a buffer of `frames` at 48 kHz.
uint64_t pacing_period_ns(uint32_t frames);

// The time to sleep until before this output returns (0: none), moving the
// deadline on by one period, or restarting it from `now` when there is none
// or it lies more than eight periods in the past.
uint64_t pacing_sleep_until(PortPacing& pacing, uint64_t now_ns, uint64_t period_ns);

// With a host stream holding `queued` bytes before a buffer of
// `buffer_bytes`: the bytes of silence to queue first (a stream holding less
// than one buffer is brought towards two, by at most one buffer), the watch
// of the smallest queue over windows of 32 outputs (drift +period/32 above
// four buffers, -period/32 below two) and the drift applied to the deadline.
size_t pacing_watch_queue(PortPacing& pacing, int64_t queued, size_t buffer_bytes, uint64_t period_ns);

} // namespace dovo4::runtime::audio
