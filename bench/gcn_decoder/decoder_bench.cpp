// Decoding speed of a 100,000-instruction stream, against the floor of a
// loop that only reads the same words. The goal is at least 50 million
// instructions per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gpu/shader_recompiler/frontend/decoder.h"

namespace {

using namespace Shader::Gcn;

constexpr std::size_t kInstructions = 100'000;

/// A pixel-shader-like mix of scalar loads, interpolation, vector ALU with and
/// without literals and modifiers, image and buffer accesses and exports.
const std::vector<std::vector<std::uint32_t>> kMix = {
    {0xC0800510},             // s_load_dwordx4 s[0:3], s[4:5], 0x10
    {0xC20085FF},             // s_buffer_load_dword s1, s[4:7], 0xff
    {0xBEEB03FF, 0x12345678}, // s_mov_b32 vcc_hi, 0x12345678
    {0xBF8C0070},             // s_waitcnt vmcnt(0) lgkmcnt(0)
    {0xC8000001},             // v_interp_p1_f32 v0, v1, attr0.x
    {0xC8091703},             // v_interp_p2_f32 v2, v3, attr5.w
    {0x06020702},             // v_add_f32 v1, v2, v3
    {0x10080AF0},             // v_mul_f32 v4, 0.5, v5
    {0x060206FF, 0x41200000}, // v_add_f32 v1, 0x41200000, v3
    {0xD2820000, 0x040E0501}, // v_mad_f32 v0, v1, v2, v3
    {0xD2060901, 0x28000702}, // v_add_f32_e64 v1, -|v2|, s3 clamp mul:2
    {0x7C020501},             // v_cmp_lt_f32 vcc, v1, v2
    {0x00020702},             // v_cndmask_b32 v1, v2, v3, vcc
    {0xF0800F00, 0x00820004}, // image_sample v[0:3], v[4:5], s[8:15], s[16:19] dmask:0xf
    {0xE0301010, 0x08010102}, // buffer_load_dword v1, v2, s[4:7], s8 offen offset:16
    {0xF800180F, 0x03020100}, // exp mrt0 v0, v1, v2, v3 done vm
};

const std::vector<std::uint32_t>& Stream() {
    static const std::vector<std::uint32_t> stream = [] {
        std::vector<std::uint32_t> words;
        for (std::size_t i = 0; i < kInstructions; ++i) {
            const auto& inst = kMix[i % kMix.size()];
            words.insert(words.end(), inst.begin(), inst.end());
        }
        return words;
    }();
    return stream;
}

// Decoding alone: every record is produced and consumed, none is kept.
void DecodeStream(benchmark::State& state) {
    const auto& words = Stream();
    for (auto _ : state) {
        GcnCodeSlice slice(words);
        GcnDecodeContext decoder;
        while (!slice.atEnd()) {
            GcnInst inst = decoder.decodeInstruction(slice);
            benchmark::DoNotOptimize(inst);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInstructions));
}
BENCHMARK(DecodeStream)->Unit(benchmark::kMicrosecond);

// Decoding into the instruction list as the translation driver does (one
// record reserved per code dword): adds writing 328 bytes per instruction,
// about 33 MB for this stream, which memory bandwidth bounds.
void DecodeStreamIntoList(benchmark::State& state) {
    const auto& words = Stream();
    std::vector<GcnInst> insts;
    insts.reserve(words.size());
    for (auto _ : state) {
        insts.clear();
        GcnCodeSlice slice(words);
        GcnDecodeContext decoder;
        while (!slice.atEnd()) {
            insts.push_back(decoder.decodeInstruction(slice));
        }
        benchmark::DoNotOptimize(insts.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInstructions));
}
BENCHMARK(DecodeStreamIntoList)->Unit(benchmark::kMicrosecond);

// The floor: walk the same words instruction by instruction, reading each
// word once, with no decoding.
void ReadWordsOnly(benchmark::State& state) {
    const auto& words = Stream();
    std::vector<std::uint32_t> lengths;
    for (std::size_t i = 0; i < kInstructions; ++i) {
        lengths.push_back(static_cast<std::uint32_t>(kMix[i % kMix.size()].size()));
    }
    for (auto _ : state) {
        std::uint64_t sum = 0;
        const std::uint32_t* cursor = words.data();
        for (std::uint32_t length : lengths) {
            for (std::uint32_t w = 0; w < length; ++w) {
                sum += cursor[w];
            }
            cursor += length;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInstructions));
}
BENCHMARK(ReadWordsOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
