// Event queues against their floors:
// - trigger to wake between two threads (an edge user event each way)
//   against a bare std::condition_variable ping-pong; one round trip each;
// - a zero-timeout sceKernelWaitEqueue collecting 64 triggered events (PollEvents/64)
//   against 64 copies of the 32-byte record under one mutex.
// Run with --benchmark_repetitions=9 and compare the medians.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/shim/equeue/equeue_functions.h"
#include "gpu/shim/kernel/kernel_service.h"

namespace {

using namespace Libraries::Kernel;

constexpr int kBatch = 64;

void CondVarPingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable to_echo, to_main;
    int turn = 0; // 0: main's, 1: the echo thread's, -1: stop
    std::thread echo{[&] {
        std::unique_lock lock{mutex};
        for (;;) {
            to_echo.wait(lock, [&] { return turn != 0; });
            if (turn < 0) {
                return;
            }
            turn = 0;
            to_main.notify_one();
        }
    }};
    for (auto _ : state) {
        std::unique_lock lock{mutex};
        turn = 1;
        to_echo.notify_one();
        to_main.wait(lock, [&] { return turn == 0; });
    }
    {
        std::scoped_lock lock{mutex};
        turn = -1;
    }
    to_echo.notify_one();
    echo.join();
}
BENCHMARK(CondVarPingPong)->UseRealTime();

SceKernelEqueue MakeQueue(const char* name) {
    SceKernelEqueue eq = 0;
    if (sceKernelCreateEqueue(&eq, name) != 0 || sceKernelAddUserEventEdge(eq, 1) != 0) {
        std::abort();
    }
    return eq;
}

void EqueuePingPong(benchmark::State& state) {
    const SceKernelEqueue ping = MakeQueue("ping"), pong = MakeQueue("pong");
    std::atomic<bool> stop{false};
    std::thread echo{[&] {
        OrbisKernelEvent event;
        int count = 0;
        while (sceKernelWaitEqueue(ping, &event, 1, &count, nullptr) == 0 &&
               !stop.load(std::memory_order_relaxed)) {
            sceKernelTriggerUserEvent(pong, 1, nullptr);
        }
    }};
    OrbisKernelEvent event;
    int count = 0;
    for (auto _ : state) {
        sceKernelTriggerUserEvent(ping, 1, nullptr);
        sceKernelWaitEqueue(pong, &event, 1, &count, nullptr);
    }
    stop.store(true);
    sceKernelDeleteEqueue(ping); // wakes the echo thread
    echo.join();
    sceKernelDeleteEqueue(pong);
}
BENCHMARK(EqueuePingPong)->UseRealTime();

void CopyUnderMutex(benchmark::State& state) {
    std::mutex mutex;
    std::vector<OrbisKernelEvent> stored(kBatch);
    std::vector<OrbisKernelEvent> out(kBatch);
    for (auto _ : state) {
        std::scoped_lock lock{mutex};
        for (int i = 0; i < kBatch; ++i) {
            out[static_cast<std::size_t>(i)] = stored[static_cast<std::size_t>(i)];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CopyUnderMutex);

void PollEvents(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    SceKernelEqueue eq = 0;
    if (sceKernelCreateEqueue(&eq, "poll") != 0) {
        std::abort();
    }
    // Level events stay triggered, so every poll collects all 64.
    for (int id = 0; id < batch; ++id) {
        sceKernelAddUserEvent(eq, id);
        sceKernelTriggerUserEvent(eq, id, nullptr);
    }
    std::vector<OrbisKernelEvent> out(static_cast<std::size_t>(batch));
    const u32 poll = 0;
    int count = 0;
    for (auto _ : state) {
        sceKernelWaitEqueue(eq, out.data(), batch, &count, &poll);
        benchmark::DoNotOptimize(out.data());
    }
    if (count != batch) {
        state.SkipWithError("the poll did not collect every event");
    }
    sceKernelDeleteEqueue(eq);
}
// 64 is the case against the floor; 1 shows the cost of the call around the walk.
BENCHMARK(PollEvents)->Arg(kBatch)->Arg(1);

} // namespace

int main(int argc, char** argv) {
    StartKernelService();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
