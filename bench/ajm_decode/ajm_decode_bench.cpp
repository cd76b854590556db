// Decoding 1,000 ATRAC9 superframes through a batch (a reset control job and
// one run job that decodes them all into the game's buffer), against the
// floor: a fresh libavcodec decoder taking the same superframes directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "atrac9_fixtures/atrac9_direct.h"
#include "atrac9_fixtures/atrac9_fixtures.h"
#include "runtime/ajm/ajm.h"

namespace {

using namespace dovo4::runtime;
using namespace dovo4::runtime::ajm_test;

constexpr int kSuperframes = 1000;
const Atrac9Fixture& kFixture = kAtrac9Fixtures[0]; // mono: its two superframes decode in any order

// Repeats the fixture's two superframes 500 times, so both benchmarks decode the same 1,000. An
// odd kSuperframes would lose one here, because the integer division rounds down.
std::vector<uint8_t> stream() {
    const std::vector<uint8_t> pair = atrac9_fixture_bytes(kFixture);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kSuperframes / 2; ++i) bytes.insert(bytes.end(), pair.begin(), pair.end());
    return bytes;
}

void BM_AjmBatchDecode(benchmark::State& state) {
    const std::vector<uint8_t> input = stream();
    // Room for the whole decoded stream at two bytes per mono sample. The cast comes first so that
    // the product is computed in size_t, not int.
    std::vector<uint8_t> output(size_t(kSuperframes) * kFixture.frames * kFixture.frame_samples * 2);
    uint32_t context = 0, instance = 0;
    ajm_initialize(0, &context);
    ajm_module_register(context, 1, 0);
    ajm_instance_create(context, 1, 1, &instance);
    // Only four bytes come from the fixture; the rest of the eight handed to the control job are
    // zero.
    uint8_t config[8] = {kFixture.config[0], kFixture.config[1], kFixture.config[2], kFixture.config[3]};
    uint8_t control_sideband[8], sideband[24];
    // Holds both jobs back to back: each builder returns the end of its job, and the next starts
    // there. No capacity is passed to the builders, so another job may need more than these 256
    // bytes.
    std::vector<uint64_t> batch(32);
    auto* end = static_cast<uint8_t*>(
        job_control(batch.data(), instance, kAjmFlagInitialize, config, 8, control_sideband, 8, nullptr));
    end = static_cast<uint8_t*>(job_run(end, instance, kAjmFlagDecodeMany | kAjmFlagStreamSideband,
                                        const_cast<uint8_t*>(input.data()), input.size(), output.data(),
                                        output.size(), sideband, sizeof sideband, nullptr));
    const size_t size = size_t(end - reinterpret_cast<uint8_t*>(batch.data()));
    // The jobs are built once and resubmitted. The control job leads the batch, so every pass
    // starts from a reset decoder.
    for (auto _ : state) {
        uint32_t id = 0;
        ajm_batch_start(context, batch.data(), size, 0, nullptr, &id);
        ajm_batch_wait(context, id, 0, nullptr);
        int32_t used = 0;
        // Read only after the wait. A negative count turns into a huge size_t and fails the
        // comparison too.
        std::memcpy(&used, sideband + 8, 4);
        if (size_t(used) != input.size()) {
            state.SkipWithError("the batch did not decode every superframe");
            // Leaves the loop rather than the function, so the context is still finalized.
            break;
        }
    }
    ajm_finalize(context);
    state.SetItemsProcessed(state.iterations() * kSuperframes);
}
BENCHMARK(BM_AjmBatchDecode)->Unit(benchmark::kMillisecond);

void BM_DirectLibavcodecFloor(benchmark::State& state) {
    const std::vector<uint8_t> input = stream();
    for (auto _ : state) {
        // Built inside the timed loop, so the floor pays for a fresh decoder on each pass, as the
        // batch pays for its reset.
        Atrac9Direct direct(kFixture.config, kFixture.superframe_bytes);
        for (int i = 0; i < kSuperframes; ++i) {
            auto decoded = direct.decode(input.data() + size_t(i) * size_t(kFixture.superframe_bytes));
            if (!decoded) {
                state.SkipWithError("libavcodec refused a superframe");
                return;
            }
            benchmark::DoNotOptimize(decoded->planar.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kSuperframes);
}
BENCHMARK(BM_DirectLibavcodecFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
