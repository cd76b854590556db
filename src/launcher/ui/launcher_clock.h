#pragma once
// The monotonic clock the launcher's pages throttle their work by (the game
// folder's examination caches, refreshes once a second). Tests move a fake
// clock instead of sleeping.

#include <chrono>

namespace ks {

using LauncherClock = std::chrono::steady_clock;

// The current time of the installed clock (the steady clock unless a
// FakeLauncherClock lives).
LauncherClock::time_point LauncherNow();

// While it lives, LauncherNow reads a time that moves only when the test
// moves it. It starts well past the clock's zero. One at a time.
class FakeLauncherClock {
public:
    FakeLauncherClock();
    ~FakeLauncherClock();
    FakeLauncherClock(const FakeLauncherClock&) = delete;
    FakeLauncherClock& operator=(const FakeLauncherClock&) = delete;

    void Advance(std::chrono::milliseconds by);
};

}  // namespace ks
