// The barrier tracker's two hot queries against their floors, measured in
// the same run:
// - AccessBuffer of a read repeated on one range (answered by a recent-read
//   slot) against appending the same record to a reserved vector; it should
//   stay within four times the floor.
// - IsBufferAccessedSlow of a range next to a buffer with 64 write spans
//   (every span is looked at, none needs a barrier) against a bare scan
//   comparing 64 pairs of u64; it should stay within three times the floor.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/barrier_tracker.h"

namespace {

constexpr u64 kSpans = 64;
constexpr std::size_t kReserved = 1 << 16;

struct ReadRecord {
    VideoCore::Buffer* buffer;
    u64 offset;
    u64 size;
    u64 stages;
    u64 access;
};

void BM_Floor_AppendRecord(benchmark::State& state) {
    VideoCore::Buffer buffer{VideoCore::Buffer::Unbacked{}, 1 << 20};
    std::vector<ReadRecord> records;
    records.reserve(kReserved);
    for (auto _ : state) {
        if (records.size() == kReserved) {
            records.clear();
        }
        records.push_back({&buffer, 64, 128, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                           VK_ACCESS_2_SHADER_READ_BIT});
        benchmark::DoNotOptimize(records.data());
    }
}
BENCHMARK(BM_Floor_AppendRecord);

void BM_AccessBuffer_RepeatedRead(benchmark::State& state) {
    VideoCore::Buffer buffer{VideoCore::Buffer::Unbacked{}, 1 << 20};
    Vulkan::BarrierTracker tracker;
    const vk::PipelineStageFlags2 stages = vk::PipelineStageFlagBits2::eFragmentShader;
    const vk::AccessFlags2 access = vk::AccessFlagBits2::eShaderRead;
    tracker.AccessBuffer(&buffer, 0, 4096, stages, access);
    for (auto _ : state) {
        tracker.AccessBuffer(&buffer, 64, 128, stages, access);
        benchmark::ClobberMemory();
    }
    state.counters["hits"] = static_cast<double>(tracker.read_cache_hits);
}
BENCHMARK(BM_AccessBuffer_RepeatedRead);

void BM_Floor_ScanPairs(benchmark::State& state) {
    std::array<u64, 2 * kSpans> pairs{};
    for (u64 i = 0; i < kSpans; ++i) {
        pairs[2 * i] = i * 64;
        pairs[2 * i + 1] = i * 64 + 32;
    }
    u64 offset = kSpans * 64;
    for (auto _ : state) {
        benchmark::DoNotOptimize(offset);
        u64 overlaps = 0;
        for (u64 i = 0; i < kSpans; ++i) {
            overlaps += (pairs[2 * i + 1] > offset && pairs[2 * i] < offset + 64) ? 1 : 0;
        }
        benchmark::DoNotOptimize(overlaps);
    }
}
BENCHMARK(BM_Floor_ScanPairs);

void BM_IsBufferAccessedSlow_64Spans(benchmark::State& state) {
    VideoCore::Buffer buffer{VideoCore::Buffer::Unbacked{}, 1 << 20};
    Vulkan::BarrierTracker tracker;
    // Alternating sources keep the 64 spans apart.
    for (u64 i = 0; i < kSpans; ++i) {
        const bool copy = (i % 2) != 0;
        tracker.AccessBuffer(
            &buffer, i * 64, 32,
            copy ? vk::PipelineStageFlagBits2::eCopy : vk::PipelineStageFlagBits2::eComputeShader,
            copy ? vk::AccessFlagBits2::eTransferWrite : vk::AccessFlagBits2::eShaderWrite);
    }
    if (tracker.write_span_count != kSpans) {
        state.SkipWithError("the spans did not stay apart");
        return;
    }
    u64 offset = kSpans * 64;
    for (auto _ : state) {
        benchmark::DoNotOptimize(offset);
        benchmark::DoNotOptimize(tracker.IsBufferAccessedSlow(
            &buffer, offset, 64, false, vk::PipelineStageFlagBits2::eFragmentShader,
            vk::AccessFlagBits2::eShaderRead));
    }
}
BENCHMARK(BM_IsBufferAccessedSlow_64Spans);

} // namespace

BENCHMARK_MAIN();
