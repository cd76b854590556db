// Translating a shader of many small ifs through the whole driver, against
// the floor of decoding it and building its graph alone.
//
//   shader_translate_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/common/object_pool.h"
#include "gpu/shader_recompiler/frontend/control_flow_graph.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/recompiler.h"

namespace {

using namespace Shader;

// The offset counts words from the instruction after the branch, so 1 lands just past the next
// one: a branch at word 0 goes to word 2.
constexpr u32 kCbranchScc0SkipOne = 0xBF840001; // s_cbranch_scc0 over the next instruction
constexpr u32 kNop = 0xBF800000;
constexpr u32 kEndPgm = 0xBF810000;

/// `num_ifs` times: a branch over one instruction; then the program end.
std::vector<u32> ManyIfs(size_t num_ifs) {
    // Each if adds two words and the end adds one, so 64 ifs give 129 words.
    std::vector<u32> code;
    for (size_t i = 0; i < num_ifs; ++i) {
        code.push_back(kCbranchScc0SkipOne);
        code.push_back(kNop);
    }
    // The last if branches to this word, so without it that target would lie past the end of the
    // code.
    code.push_back(kEndPgm);
    return code;
}

void BM_TranslateProgram(benchmark::State& state) {
    const std::vector<u32> code = ManyIfs(static_cast<size_t>(state.range(0)));
    const std::vector<u32> user_data(16);
    Pools pools;
    Profile profile;
    profile.supports_fp64 = true;
    for (auto _ : state) {
        Info info{HwStage::Compute, SwStage::Compute, 1, 0, user_data};
        RuntimeInfo runtime{SwStage::Compute, HwStage::Compute};
        auto program = TranslateProgram(code, pools, info, runtime, profile);
        benchmark::DoNotOptimize(program);
    }
    // Items are code words, not ifs: Arg(512) counts 1,025 per iteration, in the floor as well.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(code.size()));
}

void BM_DecodeAndGraphFloor(benchmark::State& state) {
    const std::vector<u32> code = ManyIfs(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<Gcn::GcnInst> insts;
        // An instruction takes at least one word, so this capacity suffices and the timed loop
        // never regrows the vector.
        insts.reserve(code.size());
        Gcn::GcnDecodeContext decoder;
        Gcn::GcnCodeSlice slice{code};
        while (!slice.atEnd()) {
            insts.push_back(decoder.decodeInstruction(slice));
        }
        // Declared before the graph that is built on it, so the pool is destroyed after the graph.
        Common::ObjectPool<Gcn::Block> blocks{64};
        Gcn::CFG cfg{blocks, insts};
        benchmark::DoNotOptimize(cfg.blocks.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(code.size()));
}

// The floor below stops at 512, so the 4096 size (8,193 words) has no floor to compare with.
BENCHMARK(BM_TranslateProgram)->Arg(64)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAndGraphFloor)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
