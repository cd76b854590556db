// Pacing of 10,000 outputs of 256 stereo frames on a silent port, against the
// floor: compat_sleep_ns alone to the same deadlines. Reported: the mean
// period (ms) and the 99th percentile of lateness behind the deadline (us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/compat.h"
#include "platform/host_time.h"
#include "runtime/audio_out/audio_out.h"

namespace {

using namespace dovo4::runtime;

constexpr int kOutputs = 10000;
constexpr uint64_t kPeriodNs = 256ull * 1'000'000'000ull / 48000;

void report(benchmark::State& state, const std::vector<uint64_t>& returns) {
    const uint64_t first = returns.front();
    std::vector<int64_t> late;
    for (size_t k = 1; k < returns.size(); ++k)
        late.push_back(int64_t(returns[k]) - int64_t(first + k * kPeriodNs));
    std::sort(late.begin(), late.end());
    state.counters["mean_period_ms"] = double(returns.back() - first) / double(returns.size() - 1) / 1e6;
    state.counters["p99_late_us"] = double(late[late.size() * 99 / 100]) / 1e3;
}

void BM_PacedOutputs(benchmark::State& state) {
    setenv("KS_AUDIO", "none", 1);
    audio_reset();
    audio_init();
    const auto handle = static_cast<uint32_t>(audio_open(0, 0, 0, 256, 48000, 1));
    std::vector<int16_t> samples(512, 0);
    std::vector<uint64_t> returns(kOutputs);
    for (auto _ : state) {
        for (int k = 0; k < kOutputs; ++k) {
            audio_output(handle, samples.data());
            returns[size_t(k)] = ks::platform::MonotonicNs();
        }
    }
    report(state, returns);
    audio_reset();
}
BENCHMARK(BM_PacedOutputs)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SleepFloor(benchmark::State& state) {
    std::vector<uint64_t> returns(kOutputs);
    for (auto _ : state) {
        const uint64_t start = ks::platform::MonotonicNs();
        returns[0] = start;
        for (int k = 1; k < kOutputs; ++k) {
            const uint64_t deadline = start + uint64_t(k) * kPeriodNs;
            const uint64_t now = ks::platform::MonotonicNs();
            if (deadline > now) compat_sleep_ns(deadline - now);
            returns[size_t(k)] = ks::platform::MonotonicNs();
        }
    }
    report(state, returns);
}
BENCHMARK(BM_SleepFloor)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
