#include "launcher/ui/launcher_clock.h"

#include <atomic>
#include <cstdint>

namespace ks {
namespace {

// Nanoseconds since the clock's zero while a fake clock is installed; below
// zero when the real clock is used.
std::atomic<int64_t> g_fake_now_ns{-1};

}  // namespace

LauncherClock::time_point LauncherNow() {
    const int64_t fake = g_fake_now_ns.load(std::memory_order_acquire);
    if (fake < 0) return LauncherClock::now();
    return LauncherClock::time_point(std::chrono::nanoseconds(fake));
}

FakeLauncherClock::FakeLauncherClock() {
    g_fake_now_ns.store(std::chrono::nanoseconds(std::chrono::hours(1000)).count(),
                        std::memory_order_release);
}

FakeLauncherClock::~FakeLauncherClock() { g_fake_now_ns.store(-1, std::memory_order_release); }

void FakeLauncherClock::Advance(std::chrono::milliseconds by) {
    g_fake_now_ns.fetch_add(std::chrono::nanoseconds(by).count(), std::memory_order_acq_rel);
}

}  // namespace ks
