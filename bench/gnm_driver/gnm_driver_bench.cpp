// The Gnm driver's hot calls against their floors: a frame of 1,000 one-DCB
// submissions against 1,000 bare mutex-guarded queue pushes, and
// sceGnmDrawIndex against a loop storing its 10 dwords.
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/shim/front/gpu_objects.h"

namespace {

using namespace Libraries::GnmDriver;

constexpr int kSubmissionsPerFrame = 1000;

// A command processor that only queues spans under a mutex, as the real one does.
class QueueOnlyLiverpool final : public AmdGpu::LiverpoolInterface {
public:
    // The bench's buffers are its own arrays.
    bool IsGameCommandMemory(u64 address, u64 bytes) const override {
        // Any non-null address with a non-zero size passes, so a command buffer in an ordinary
        // std::vector is accepted.
        return address != 0 && bytes != 0;
    }
    // Keeps only the first span and drops the second. The span is an address and a length, so the
    // dwords behind it are not copied and must outlive the entry.
    void SubmitGfx(AmdGpu::CommandSpan dcb, AmdGpu::CommandSpan) override {
        std::scoped_lock lock{mutex};
        queue.push_back(dcb);
    }
    void SubmitAsc(u32, AmdGpu::CommandSpan) override {}
    // Ends the frame by emptying the queue. Without this the deque would grow by 1,000 spans per
    // iteration for as long as the benchmark runs.
    void SubmitDone() override {
        std::scoped_lock lock{mutex};
        queue.clear();
    }
    void WaitGpuIdle() override {}
    void ReserveCopyBufferSpace() override {}
    AmdGpu::QueuedWork GetQueuedWork() const override {
        return {};
    }
    void SendCommand(Common::UniqueFunction<void>) override {}
    void WakeVoWaiter() override {}
    void BindVideoOutPort(const AmdGpu::VideoOutLabelPort*) override {}
    std::span<u32> Registers() override {
        return {};
    }
    u32 MapComputeRing(const AmdGpu::ComputeRing&) override {
        return 0;
    }
    bool UnmapComputeRing(u32) override {
        return false;
    }
    std::optional<AmdGpu::ComputeRing> FindComputeRing(u32) const override {
        return std::nullopt;
    }
    u64 DeferredFenceMark() const override {
        return 0;
    }
    void AwaitFencesLanded(u64) override {}

    std::mutex mutex;
    std::deque<AmdGpu::CommandSpan> queue;
};

void BM_SubmitFrame(benchmark::State& state) {
    liverpool = std::make_unique<QueueOnlyLiverpool>();
    InitDriverState(0x4000000);
    std::vector<u32> dcb(64);
    const u32* dcbs[1] = {dcb.data()};
    // Size in bytes: 64 dwords of 4 bytes each make 256, the whole of dcb.
    u32 sizes[1] = {256};
    for (auto _ : state) {
        for (int i = 0; i < kSubmissionsPerFrame; ++i) {
            benchmark::DoNotOptimize(sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr));
        }
        sceGnmSubmitDone();
    }
    liverpool.reset();
}
BENCHMARK(BM_SubmitFrame);

void BM_SubmitFrameFloor(benchmark::State& state) {
    QueueOnlyLiverpool queue;
    std::vector<u32> dcb(64);
    for (auto _ : state) {
        for (int i = 0; i < kSubmissionsPerFrame; ++i) {
            // The span's length is in dwords, so 64 here matches the 256 bytes passed in
            // BM_SubmitFrame.
            queue.SubmitGfx({reinterpret_cast<u64>(dcb.data()), 64}, {});
        }
        queue.SubmitDone();
    }
}
BENCHMARK(BM_SubmitFrameFloor);

void BM_DrawIndex(benchmark::State& state) {
    std::vector<u32> cmd(10);
    u32 count = 0;
    for (auto _ : state) {
        // The index count changes on every call, so the packet written is never the same twice in
        // a row.
        benchmark::DoNotOptimize(sceGnmDrawIndex(cmd.data(), 10, ++count, 0x1000, 0, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawIndex);

void BM_DrawIndexFloor(benchmark::State& state) {
    std::vector<u32> cmd(10);
    u32 count = 0;
    for (auto _ : state) {
        ++count;
        u32* out = cmd.data();
        // Hides where the pointer leads from the optimizer; together with ClobberMemory below,
        // this makes all ten stores happen in every iteration.
        benchmark::DoNotOptimize(out);
        for (u32 i = 0; i < 10; ++i) out[i] = count + i;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawIndexFloor);

} // namespace

BENCHMARK_MAIN();
