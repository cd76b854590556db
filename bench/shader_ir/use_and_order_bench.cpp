// Cost of the IR's graph-wide operations as the program grows: replacing a
// value with many uses and walking a long block graph in post order. Both are
// meant to be linear, so the time per use (per block) reported as
// items_per_second stays flat from the small to the large size.

#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/shader_recompiler/ir/post_order.h"
#include "shader_ir/ir_graph.h"

namespace {

using namespace Shader::IR;
using Testing::IrGraph;

void ReplaceUsesOfOneValue(benchmark::State& state) {
    const auto uses = static_cast<size_t>(state.range(0));
    std::optional<IrGraph> graph; // built and torn down outside the timing
    for (auto _ : state) {
        state.PauseTiming();
        graph.reset();
        graph.emplace(1);
        Block* block = (*graph)[0];
        Inst& value = *block->AppendNewInst(Opcode::IAdd32, {Value{u32{1}}, Value{u32{2}}});
        for (size_t i = 0; i < uses; ++i) {
            block->AppendNewInst(Opcode::IAdd32, {Value{&value}, Value{u32{3}}});
        }
        state.ResumeTiming();
        value.ReplaceUsesWith(Value{u32{7}});
        benchmark::DoNotOptimize(value.UseCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * uses));
}
BENCHMARK(ReplaceUsesOfOneValue)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

/// A ladder: each block branches to the next and to the one after it, the
/// shape that made a linear membership search quadratic.
std::vector<IrGraph::Edge> Ladder(size_t blocks) {
    std::vector<IrGraph::Edge> edges;
    for (size_t i = 0; i + 1 < blocks; ++i) {
        edges.emplace_back(i, i + 1);
        if (i + 2 < blocks) {
            edges.emplace_back(i, i + 2);
        }
    }
    return edges;
}

void PostOrderOfALadder(benchmark::State& state) {
    const auto blocks = static_cast<size_t>(state.range(0));
    IrGraph graph{blocks, Ladder(blocks)};
    for (auto _ : state) {
        const BlockList order = PostOrder(graph[0]);
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blocks));
}
BENCHMARK(PostOrderOfALadder)->Arg(500)->Arg(5'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
