// A 16-byte pattern with wildcards found near the end of a 64 MiB image of
// two segments, against memmem of the pattern's longest fixed run over the
// same bytes (the floor). The search should stay within three times it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "loader/patches/find_pattern.h"

namespace {

constexpr size_t kImageSize = 64u << 20;
// mov rax,[rip+?]; mov rdi,rax; call ?; nop: the longest fixed run is
// 48 89 C7 E8.
constexpr const char* kPattern = "48 8B 05 ?? ?? ?? ?? 48 89 C7 E8 ?? ?? ?? ?? 90";
const uint8_t kPlaced[16] = {0x48, 0x8B, 0x05, 1, 2, 3, 4, 0x48,
                             0x89, 0xC7, 0xE8, 5, 6, 7, 8, 0x90};
const uint8_t kLongestRun[4] = {0x48, 0x89, 0xC7, 0xE8};
constexpr size_t kPlacedAt = kImageSize - 4096;

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kImageSize);
        std::mt19937 random(7);
        for (size_t i = 0; i < b.size(); i += 4) {
            const uint32_t v = random();
            std::memcpy(&b[i], &v, 4);
        }
        // No earlier copy of the fixed run, so both searches scan to the end.
        for (size_t i = 0; i + 4 <= b.size(); ++i)
            if (std::memcmp(&b[i], kLongestRun, 4) == 0) b[i] = 0;
        std::memcpy(&b[kPlacedAt], kPlaced, sizeof(kPlaced));
        return b;
    }();
    return bytes;
}

void BM_FindPattern(benchmark::State& state) {
    std::vector<uint8_t> bytes = image();
    const ks::loader::LoaderSegment segments[] = {{0, kImageSize / 2, 5},
                                                  {kImageSize / 2, kImageSize / 2, 6}};
    const ks::patch::PatchImage view{bytes.data(), bytes.size(), segments};
    ks::patch::BytePattern pattern;
    std::string bad;
    ks::patch::ParsePattern(kPattern, &pattern, &bad);
    for (auto _ : state) {
        const auto at = ks::patch::FindPattern(view, pattern);
        if (!at || *at != kPlacedAt) state.SkipWithError("pattern not found where placed");
        benchmark::DoNotOptimize(at);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageSize);
}
BENCHMARK(BM_FindPattern)->Unit(benchmark::kMillisecond);

void BM_MemmemLongestRun(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = image();
    for (auto _ : state) {
        const void* hit = memmem(bytes.data(), bytes.size(), kLongestRun, sizeof(kLongestRun));
        benchmark::DoNotOptimize(hit);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageSize);
}
BENCHMARK(BM_MemmemLongestRun)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
