// The command processor's throughput and latency against their floors.
//
// Packets: one submission of register runs (context registers, user data)
// with a draw every eighth packet, interpreted with a counting rasterizer,
// against a loop that only walks the same packet headers (the floor).
// Goal: within 3x of the floor.
//
// Frames: a title's frame of state (CLEAR_STATE, a few dozen context and
// user-data registers, two draws), 64 frames a submission; the processor
// thread's busy time per frame.
//
// Retirement: an empty SubmitGfx until WaitGpuIdle returns, against a bare
// two-thread condition-variable hand-off there and back (the floor).
// Goal: within 2x of the floor.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "gpu/common/thread.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "pm4/pm4_builder.h"

namespace {

using AmdGpu::Liverpool;

// Stands in for the renderer, so a run measures packet interpretation and not drawing. Direct
// draws bump a counter and the other calls do nothing, returning a fixed value where one is
// required.
class CountingRasterizer final : public AmdGpu::RasterizerInterface {
public:
    void Draw(bool, u32) override {
        ++draws;
    }
    void DrawIndirect(bool, u64, u32, u32, u32, u64, u32, u32) override {}
    void DispatchDirect() override {}
    void DispatchIndirect(u64, u32, u32) override {}
    void FillBuffer(u64, u32, u32, bool) override {}
    void CopyBuffer(u64, u64, u32, bool, bool) override {}
    u32 ReadDataFromGds(u32) override {
        return 0;
    }
    bool TryCpWriteBacking(u64, const void*, u32) override {
        return false;
    }
    void OnFence() override {}
    void ReadBackGpuWrites() override {}
    void OnSubmit() override {}
    void Flush() override {}
    // Nothing is ever queued here, so finishing succeeds at once.
    bool Finish() override {
        return true;
    }
    void BeginPacketRun() override {}
    void EndPacketRun() override {}
    void DropCopyHoldForCommands() override {}
    void ScopeMarkerBegin(std::string_view, bool) override {}
    void ScopeMarkerEnd(bool) override {}
    void ScopedMarkerInsertColor(std::string_view, u32, bool) override {}
    u64 draws = 0;
};

Liverpool::Settings BenchSettings() {
    Liverpool::Settings settings;
    settings.core_reserve = false;
    return settings;
}

// A multiple of eight, so the mix below comes out whole: 8,192 draws, 24,576 user-data runs and
// 32,768 context runs.
constexpr u32 kPackets = 1 << 16;

// Built once on first use and shared with the header walk, so the processor and its floor go over
// the same words and the build stays out of the timed loops.
const ks::test::Pm4Builder& PacketMix() {
    static const ks::test::Pm4Builder builder = [] {
        ks::test::Pm4Builder b;
        for (u32 i = 0; i < kPackets; ++i) {
            switch (i % 8) {
            case 7:
                b.DrawIndexAuto(3);
                break;
            case 0:
            case 2:
            case 4:
                // Here i % 4 is 0 or 2, so the four-register runs start at 0x4C or 0x4E and
                // overlap, while the values change with every packet.
                b.SetShReg(0x4C + (i % 4), {i, i + 1, i + 2, i + 3});
                break;
            default:
                // A stride of six keeps these three-register runs apart: i % 16 = 1 writes 0x115
                // to 0x117, and 3 writes 0x121 to 0x123.
                b.SetContextReg(0x10F + (i % 16) * 6, {i, i ^ 1, i ^ 2});
                break;
            }
        }
        return b;
    }();
    return builder;
}

void BM_PacketsWithCountingRasterizer(benchmark::State& state) {
    Liverpool gpu{BenchSettings()};
    CountingRasterizer rasterizer;
    gpu.BindRasterizer(&rasterizer);
    const ks::test::Pm4Builder& packets = PacketMix();
    // The tick counter is global and keeps growing across benchmarks and repeated calls of this
    // one, so only the difference from this reading belongs to this run.
    const u64 busy_before = VideoCore::g_perf_stats.cp_busy_ticks.load();
    for (auto _ : state) {
        gpu.SubmitGfx(packets.Span(), {});
        // Waiting inside the loop keeps one submission in flight, so each iteration covers a full
        // submit and drain.
        gpu.WaitGpuIdle();
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
    // Time the processor thread spent on the packets, without its wake-ups.
    const double busy_seconds =
        static_cast<double>(VideoCore::g_perf_stats.cp_busy_ticks.load() - busy_before) /
        static_cast<double>(Common::EstimateRDTSCFrequency());
    // Averages over submissions: 0.02 busy seconds in 10 iterations gives 2,000 us.
    state.counters["busy_us_per_submission"] =
        busy_seconds * 1e6 / static_cast<double>(state.iterations());
    // The rasterizer is declared after the processor and so is destroyed first; unbinding keeps
    // the processor from holding a dangling pointer.
    gpu.BindRasterizer(nullptr);
}
// Wall time is used because the packets are interpreted on the processor's own thread, which the
// calling thread's CPU time would not include.
BENCHMARK(BM_PacketsWithCountingRasterizer)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr u32 kFrames = 64;

void BM_FramesOfStateAfterClearState(benchmark::State& state) {
    static const ks::test::Pm4Builder frames = [] {
        ks::test::Pm4Builder b;
        for (u32 frame = 0; frame < kFrames; ++frame) {
            b.Packet(AmdGpu::PM4ItOpcode::ClearState, {0});
            for (u32 i = 0; i < 24; ++i) {
                // Writes 24 separate pairs, nine registers apart, from 0x080 up to 0x14F. The
                // frame number is among the values, so the state differs from frame to frame.
                b.SetContextReg(0x080 + i * 9, {frame, i});
            }
            b.SetUconfigReg(0x242, {4});
            b.SetShReg(0x4C, {frame, 1, 2, 3, 4, 5}).DrawIndexAuto(3);
            b.SetShReg(0x0C, {frame, 7, 8, 9}).DrawIndexAuto(6);
        }
        return b;
    }();
    Liverpool gpu{BenchSettings()};
    CountingRasterizer rasterizer;
    gpu.BindRasterizer(&rasterizer);
    const u64 busy_before = VideoCore::g_perf_stats.cp_busy_ticks.load();
    for (auto _ : state) {
        gpu.SubmitGfx(frames.Span(), {});
        gpu.WaitGpuIdle();
    }
    const double busy_seconds =
        static_cast<double>(VideoCore::g_perf_stats.cp_busy_ticks.load() - busy_before) /
        static_cast<double>(Common::EstimateRDTSCFrequency());
    // One iteration submits 64 frames, so the busy time is divided by iterations times 64.
    state.counters["busy_us_per_frame"] =
        busy_seconds * 1e6 / static_cast<double>(state.iterations() * kFrames);
    gpu.BindRasterizer(nullptr);
}
BENCHMARK(BM_FramesOfStateAfterClearState)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Reads just the header of each packet and steps over its body. PacketDwords has to count the
// header as well, since a step of zero would never end the loop.
[[gnu::noinline]] u64 WalkHeaders(const u32* words, size_t size) {
    u64 packets = 0;
    for (size_t at = 0; at < size;) {
        const AmdGpu::PM4Header header{words[at]};
        at += header.PacketDwords();
        ++packets;
    }
    return packets;
}

void BM_PacketsFloorHeaderWalk(benchmark::State& state) {
    const ks::test::Pm4Builder& packets = PacketMix();
    for (auto _ : state) {
        benchmark::DoNotOptimize(WalkHeaders(packets.Words().data(), packets.Size()));
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_PacketsFloorHeaderWalk)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EmptySubmissionToRetirement(benchmark::State& state) {
    Liverpool gpu{BenchSettings()};
    // Lets the new processor go idle first, so the first timed submission does not also wait for
    // earlier work.
    gpu.WaitGpuIdle();
    for (auto _ : state) {
        gpu.SubmitGfx({}, {});
        gpu.WaitGpuIdle();
    }
}
BENCHMARK(BM_EmptySubmissionToRetirement)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The caller raises requested and the worker answers by setting done equal to it, so one iteration
// costs a wake-up in each direction. Both counters and the stop flag are touched only under the
// mutex.
void BM_RetirementFloorHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable to_worker;
    std::condition_variable to_caller;
    u64 requested = 0;
    u64 done = 0;
    bool stop = false;
    std::thread worker{[&] {
        std::unique_lock lock{mutex};
        while (true) {
            // The predicate looks at the counters, so a request made before the worker first waits
            // is not lost and a spurious wake-up does nothing.
            to_worker.wait(lock, [&] { return stop || requested != done; });
            if (stop) {
                return;
            }
            done = requested;
            to_caller.notify_one();
        }
    }};
    for (auto _ : state) {
        std::unique_lock lock{mutex};
        ++requested;
        to_worker.notify_one();
        // Waiting releases the mutex, which the worker needs before it can answer.
        to_caller.wait(lock, [&] { return done == requested; });
    }
    {
        // This scope must close before the join: the worker has to take the mutex again to see
        // stop, so joining with it held would deadlock.
        std::scoped_lock lock{mutex};
        stop = true;
        to_worker.notify_one();
    }
    worker.join();
}
BENCHMARK(BM_RetirementFloorHandOff)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
