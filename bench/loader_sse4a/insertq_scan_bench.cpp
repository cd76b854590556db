// The INSERTQ scan over a 64 MiB executable segment of code-like random bytes
// (no INSERTQ in it, so nothing is rewritten), against the floor: finding
// every 0xF2 byte of the same buffer with memchr.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "loader/sse4a/insertq_patcher.h"

namespace {

constexpr size_t kSegmentSize = 64 << 20;

const std::vector<uint8_t>& segment_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kSegmentSize);
        std::mt19937_64 rng(7);
        for (size_t i = 0; i < b.size(); i += 8) {
            const uint64_t word = rng();
            std::memcpy(b.data() + i, &word, 8);
        }
        // No 0F 78 pair anywhere: the scan finds nothing to rewrite.
        for (uint8_t& byte : b)
            if (byte == 0x78) byte = 0x79;
        return b;
    }();
    return bytes;
}

void BM_InsertqScan(benchmark::State& state) {
    std::vector<uint8_t> image = segment_bytes();
    std::vector<uint8_t> area(4096);
    const std::vector<ks::loader::LoaderSegment> segments{
        {0, kSegmentSize, ks::loader::kSegmentExec}};
    std::FILE* saved = stdout;
    stdout = std::fopen("/dev/null", "w"); // the summary line per pass
    for (auto _ : state) {
        const auto result = ks::loader::patch_insertq_instructions(
            image.data(), image.size(), segments, area.data(), area.size());
        benchmark::DoNotOptimize(result);
    }
    std::fclose(stdout);
    stdout = saved;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSegmentSize);
}
BENCHMARK(BM_InsertqScan)->Unit(benchmark::kMillisecond);

void BM_MemchrFloor(benchmark::State& state) {
    const std::vector<uint8_t>& image = segment_bytes();
    for (auto _ : state) {
        size_t found = 0;
        const uint8_t* p = image.data();
        const uint8_t* end = p + image.size();
        while (const void* hit = std::memchr(p, 0xF2, static_cast<size_t>(end - p))) {
            ++found;
            p = static_cast<const uint8_t*>(hit) + 1;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSegmentSize);
}
BENCHMARK(BM_MemchrFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
