// A CPU flip's submission against the bare command queueing it does (the
// floor), and the timed present loop's vblank rate against the set rate.
//
//   video_out_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gpu/core/libraries/videoout/video_out.h"
#include "gpu_front/fake_liverpool.h"
#include "gpu_front/fake_presenter.h"

namespace {

using namespace Libraries::VideoOut;

constexpr int kBatch = 16; // flips per round: the most that may be pending

/// Until every flip was shown and its vblank published (event-driven: one
/// vblank per flip), so the present thread is back asleep.
void WaitAllShown(u64 flips) {
    SceVideoOutVblankStatus status{};
    do {
        std::this_thread::yield();
        sceVideoOutGetVblankStatus(1, &status);
    } while (status.count < flips || sceVideoOutIsFlipPending(1) != 0);
    std::this_thread::sleep_for(std::chrono::microseconds{50});
}

struct Display {
    ks::test::FakeLiverpool gpu;
    ks::test::FakePresenter presenter;
    explicit Display(s32 hz) {
        CreateDriver(VideoOutSettings{1920, 1080, hz, 0, 0, false, 2}, gpu, presenter);
        sceVideoOutOpen(0, 0, 0, nullptr);
        BufferAttribute attribute{};
        sceVideoOutSetBufferAttribute(&attribute, 0x80000000, 1, 0, 1920, 1080, 1920);
        void* addresses[2] = {reinterpret_cast<void*>(0x7'0000'0000),
                              reinterpret_cast<void*>(0x7'0080'0000)};
        sceVideoOutRegisterBuffers(1, 0, addresses, 2, &attribute);
    }
    ~Display() {
        gpu.Drain();
        driver.reset();
    }
};

// Holds the command processor while a batch is queued, so both cases time
// the submitting thread alone; released (and drained) outside the timing.
class HeldRound {
public:
    explicit HeldRound(ks::test::FakeLiverpool& gpu_) : gpu{gpu_} {
        Hold();
    }
    void Release() {
        {
            std::scoped_lock lock{mutex};
            held = false;
        }
        cv.notify_all();
    }
    void Hold() {
        {
            std::scoped_lock lock{mutex};
            held = true;
        }
        gpu.SendCommand([this] {
            std::unique_lock lock{mutex};
            cv.wait(lock, [this] { return !held; });
        });
    }

private:
    ks::test::FakeLiverpool& gpu;
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
};

void BM_CpuFlipSubmission(benchmark::State& state) {
    Display display(0);
    HeldRound round(display.gpu);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(sceVideoOutSubmitFlip(1, i & 1, 1, i));
        }
        state.PauseTiming();
        round.Release();
        WaitAllShown(static_cast<u64>(state.iterations() + 1) * kBatch);
        display.gpu.Drain();
        round.Hold();
        state.ResumeTiming();
    }
    round.Release();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CpuFlipSubmission)->Iterations(2000)->UseRealTime();

// The floor: the same commands queued bare (a function of the same captures)
// and the label-waiter wake each flip does.
void BM_CommandQueueingFloor(benchmark::State& state) {
    Display display(0);
    VideoOutPort* port = driver->GetPort(1);
    HeldRound round(display.gpu);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            const s64 arg = i;
            display.gpu.SendCommand([port, i, arg] { benchmark::DoNotOptimize(port + i + arg); });
            display.gpu.WakeVoWaiter();
        }
        state.PauseTiming();
        round.Release();
        display.gpu.Drain();
        round.Hold();
        state.ResumeTiming();
    }
    round.Release();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CommandQueueingFloor)->Iterations(2000)->UseRealTime();

void BM_TimedVblankRate(benchmark::State& state) {
    const s32 hz = static_cast<s32>(state.range(0));
    for (auto _ : state) {
        Display display(hz);
        SceVideoOutVblankStatus status{};
        sceVideoOutGetVblankStatus(1, &status);
        const u64 first = status.count;
        const auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds{10});
        sceVideoOutGetVblankStatus(1, &status);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double rate = static_cast<double>(status.count - first) / seconds;
        state.counters["vblank_hz"] = rate;
        state.counters["error_pct"] = 100.0 * (rate - hz) / hz;
    }
}
BENCHMARK(BM_TimedVblankRate)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
