// Pacing of 10,000 outputs of 256 stereo frames on a silent port, against the
// floor: compat_sleep_ns alone to the same deadlines. Both follow the port's
// deadline rule (one period on, restarted when more than eight periods
// late), kept here in a shadow record, and run side by side on two threads.
// Reported for each: the mean period (ms) and the 99th percentile of lateness
// behind each deadline (us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/compat.h"
#include "platform/host_time.h"
#include "runtime/audio_out/audio_pacing.h"
#include "runtime/audio_out/audio_out.h"

namespace {

using namespace dovo4::runtime;

constexpr int kOutputs = 10000;
constexpr uint64_t kPeriodNs = 256ull * 1'000'000'000ull / 48000;

// The deadline an output called at `now` is due at (0: the schedule starts
// or restarts, nothing is due).
uint64_t due(audio::PortPacing& shadow, uint64_t now) {
    const uint64_t before = shadow.deadline_ns;
    audio::pacing_sleep_until(shadow, now, kPeriodNs);
    const bool restarted = shadow.deadline_ns == now + kPeriodNs;
    return restarted ? 0 : before;
}

struct Timeline {
    std::vector<uint64_t> returns;
    std::vector<int64_t> late;
};

void report(benchmark::State& state, const char* prefix, Timeline& timeline) {
    std::sort(timeline.late.begin(), timeline.late.end());
    state.counters[std::string(prefix) + "_mean_period_ms"] =
        double(timeline.returns.back() - timeline.returns.front()) / double(timeline.returns.size() - 1) / 1e6;
    state.counters[std::string(prefix) + "_p99_late_us"] = double(timeline.late[timeline.late.size() * 99 / 100]) / 1e3;
}

template <typename Wait>
Timeline paced(Wait wait) {
    Timeline timeline;
    audio::PortPacing shadow;
    for (int k = 0; k < kOutputs; ++k) {
        const uint64_t called = ks::platform::MonotonicNs();
        const uint64_t deadline = due(shadow, called);
        wait(called, deadline);
        const uint64_t returned = ks::platform::MonotonicNs();
        timeline.returns.push_back(returned);
        if (deadline) timeline.late.push_back(int64_t(returned) - int64_t(deadline));
    }
    return timeline;
}

// The port and the floor run side by side on two threads, so both see the
// same load on the machine.
void BM_PacedOutputsBesideSleepFloor(benchmark::State& state) {
    setenv("KS_AUDIO", "none", 1);
    audio_reset();
    audio_init();
    const auto handle = static_cast<uint32_t>(audio_open(0, 0, 0, 256, 48000, 1));
    std::vector<int16_t> samples(512, 0);
    Timeline port, floor;
    for (auto _ : state) {
        std::thread floor_thread([&] {
            floor = paced([](uint64_t called, uint64_t deadline) {
                if (deadline > called) compat_sleep_ns(deadline - called);
            });
        });
        port = paced([&](uint64_t, uint64_t) { audio_output(handle, samples.data()); });
        floor_thread.join();
    }
    report(state, "port", port);
    report(state, "floor", floor);
    audio_reset();
}
BENCHMARK(BM_PacedOutputsBesideSleepFloor)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
