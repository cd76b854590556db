// Preparing a dump whose executable carries 64 MiB of segments, against
// hashing the same bytes with SHA-256 alone. Preparation should stay within
// twice the hash.
#include "temp_dir/temp_dir.h"
#include "synthetic_dump.h"
#include "tools/ks_prepare/prepare_game.h"
#include "tools/ks_prepare/sha256.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr size_t kSegmentBytes = 32u << 20;  // two segments of 32 MiB

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    std::mt19937 random(seed);
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t v = random();
        for (size_t j = 0; j < 4 && i + j < n; ++j) bytes[i + j] = static_cast<uint8_t>(v >> (8 * j));
    }
    return bytes;
}

ks::testing::DumpFiles large_dump() {
    ks::testing::ElfBuilder b = ks::testing::demo_executable();
    b.add_segment(ks::PT_LOAD, 5, 0x1000000, noise(kSegmentBytes, 1));
    b.add_segment(ks::PT_LOAD, 6, 0x1000000 + kSegmentBytes, noise(kSegmentBytes, 2));
    ks::testing::DumpFiles files = ks::testing::demo_dump();
    files.eboot = b.build();
    return files;
}

void BM_PrepareLargeDump(benchmark::State& state) {
    ks::testing::TempDir dir;
    ks::testing::write_dump(dir.path() / "game", large_dump());
    for (auto _ : state) {
        std::string error;
        if (!ks::PrepareGame(dir.path() / "game", dir.path() / "out", &error, {})) state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSegmentBytes);
}
BENCHMARK(BM_PrepareLargeDump)->Unit(benchmark::kMillisecond);

void BM_Sha256OfTheSameBytes(benchmark::State& state) {
    const std::vector<uint8_t> bytes = noise(2 * kSegmentBytes, 3);
    for (auto _ : state) benchmark::DoNotOptimize(ks::SHA256::hash_bytes(bytes.data(), bytes.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_Sha256OfTheSameBytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
