// Thread naming, frame pacing and the time-stamp counter's frequency.
#pragma once

#include <chrono>
#include <string>

#include "gpu/shim/types.h"

namespace Common {

/// Names the calling thread. The full name is kept for logs and crash reports;
/// the kernel gets the host layer's short form.
void SetCurrentThreadName(const std::string& name);
/// The calling thread's full name.
std::string GetCurrentThreadName();

/// Does nothing: no real-time scheduling is requested from the host.
void SetCurrentThreadRealtime(std::chrono::nanoseconds period);

/// Paces a loop at a fixed interval: Start() at the top of each round waits out
/// the debt of earlier rounds, End() books this round's time against the interval.
/// Over many rounds the period between Starts converges on the interval.
class AccurateTimer {
public:
    /// Monotonic: a step of the wall clock neither stalls nor hurries the pacing.
    using Clock = std::chrono::steady_clock;

    explicit AccurateTimer(std::chrono::nanoseconds target_interval);

    void Start();
    void End();
    /// The time still owed to the schedule: negative while the loop runs late.
    std::chrono::nanoseconds GetTotalWait() const {
        return total_wait;
    }

private:
    std::chrono::nanoseconds target_interval{};
    std::chrono::nanoseconds total_wait{};
    Clock::time_point start_time{};
};

/// Ticks per second of the time-stamp counter, measured once (about 100 ms)
/// and cached; rounded to a multiple of 100 kHz.
u64 EstimateRDTSCFrequency();

/// frequency = ticks * 10^9 / nanoseconds, rounded to the nearest multiple of
/// 100,000 (a remainder below 50,000 rounds down); 0 when nanoseconds is 0.
u64 RoundTscFrequency(u64 ticks, u64 nanoseconds);

} // namespace Common
