// The red-zone segment pass over a 16 MiB executable segment of compiler-made
// code (the corpus's segment repeated; its jump tables and RIP-relative
// references are relative, so every copy is whole), against the floor: a
// linear decode of the same bytes with the same decoder, operands included.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <Zydis/Zydis.h>

#include <cstring>
#include <vector>

#include "loader/red_zone/patch_module.h"
#include "loader/red_zone/segment_pass.h"
#include "red_zone_corpus.h"

namespace {

constexpr size_t kSegmentSize = 16 << 20;
// Half the segment's size again for trampolines. Segment and area together span 24 MiB, far inside
// the 2 GiB a 32-bit relative jump can cover.
constexpr size_t kAreaSize = 8 << 20;

// Offsets count from the start of bytes, not from an address, so they hold wherever the bytes are
// later mapped.
struct TiledSegment {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> function_offsets;
};

// Built on the first call and then shared by both benchmarks, which therefore work on identical
// bytes.
const TiledSegment& tiled_segment() {
    static const TiledSegment tiled = [] {
        const ks::test::RedZoneCorpus& corpus = ks::test::red_zone_corpus();
        const uint8_t* code = corpus.image.data() + corpus.code_offset;
        TiledSegment t;
        t.bytes.resize(kSegmentSize);
        // Only whole copies are laid down; a remainder shorter than one copy keeps the zeros from
        // resize and gets no function offsets.
        for (size_t at = 0; at + corpus.code_size <= kSegmentSize; at += corpus.code_size) {
            std::memcpy(t.bytes.data() + at, code, corpus.code_size);
            for (const auto& [name, offset] : corpus.functions)
                t.function_offsets.push_back(at + offset - corpus.code_offset);
        }
        return t;
    }();
    return tiled;
}

// The segment and its trampoline area in one mapping, within jump reach.
struct Mapping {
    uint8_t* base = nullptr;
    Mapping() {
        base = static_cast<uint8_t*>(mmap(nullptr, kSegmentSize + kAreaSize, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~Mapping() { munmap(base, kSegmentSize + kAreaSize); }
};

void BM_RedZoneSegmentPass(benchmark::State& state) {
    using namespace ks::loader::red_zone;
    const TiledSegment& tiled = tiled_segment();
    Mapping m;
    const uint64_t start = reinterpret_cast<uint64_t>(m.base);
    std::vector<uint64_t> starts;
    // The mapping stays put for the whole run, so absolute starts are computed once, outside the
    // loop.
    for (uint64_t offset : tiled.function_offsets) starts.push_back(start + offset);
    RedZonePatchStats stats;
    for (auto _ : state) {
        // Each iteration must begin with unpatched bytes and a newly registered, unused trampoline
        // area; the 16 MiB copy that restores them stays out of the timing.
        state.PauseTiming();
        std::memcpy(m.base, tiled.bytes.data(), kSegmentSize);
        ForgetPatchModules();
        RegisterPatchModule(start, kSegmentSize, m.base + kSegmentSize, kAreaSize);
        state.ResumeTiming();
        // Overwritten each time, so the counters below describe the last iteration, not a sum.
        stats = PatchSegmentStatically(start, kSegmentSize, starts);
        benchmark::DoNotOptimize(stats);
    }
    // The registration points into the mapping, so it is dropped before m unmaps it on return.
    ForgetPatchModules();
    state.counters["functions"] = static_cast<double>(stats.functions_scanned);
    state.counters["instructions"] = static_cast<double>(stats.instructions_decoded);
    state.counters["protected"] = static_cast<double>(stats.protected_accesses);
    state.counters["unrelocatable"] = static_cast<double>(stats.unrelocatable);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSegmentSize);
}
BENCHMARK(BM_RedZoneSegmentPass)->Unit(benchmark::kMillisecond);

void BM_LinearDecodeFloor(benchmark::State& state) {
    const TiledSegment& tiled = tiled_segment();
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    for (auto _ : state) {
        size_t decoded = 0;
        for (size_t at = 0; at < tiled.bytes.size();) {
            // Passing the remaining length keeps the decoder inside the buffer.
            if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, tiled.bytes.data() + at,
                                                    tiled.bytes.size() - at, &insn, operands))) {
                at += insn.length;
                ++decoded;
            } else {
                // Undecodable bytes are skipped singly, so the loop advances on every turn and
                // reaches the end.
                ++at;
            }
        }
        benchmark::DoNotOptimize(decoded);
    }
    // Same byte count per iteration as the pass, which makes the two throughput figures directly
    // comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSegmentSize);
}
BENCHMARK(BM_LinearDecodeFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
