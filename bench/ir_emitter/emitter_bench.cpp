// Cost of emitting IR through the emitter (type checks, opcode choice, typed
// results) against the floor of creating the same instructions directly in
// the block. Both build 10,000 instructions into a block from fresh pools.
// The goal: the emitter adds little to instruction creation itself.

#include <benchmark/benchmark.h>

#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/pools.h"

namespace {

using namespace Shader::IR;

constexpr int kRounds = 2'000; // five instructions per round

void BM_EmitterOperations(benchmark::State& state) {
    Shader::Pools pools;
    for (auto _ : state) {
        pools.ReleaseContents();
        Block* block = pools.block_pool.Create(pools.inst_pool);
        IREmitter ir{*block};
        U32 acc = ir.GetVectorReg(VectorReg{0});
        const F32 scale = ir.Imm32(0.5f);
        for (int i = 0; i < kRounds; ++i) {
            acc = U32{ir.IAdd(acc, ir.Imm32(static_cast<u32>(i)))};
            const F32 value = ir.FPMul(ir.BitCast<F32>(acc), scale);
            const U1 less = ir.FPLessThan(value, scale, true);
            acc = U32{ir.Select(less, acc, ir.Imm32(1u))};
        }
        benchmark::DoNotOptimize(block->size());
    }
    state.SetItemsProcessed(state.iterations() * kRounds * 5); // instructions created
}

void BM_DirectInstructionCreation(benchmark::State& state) {
    Shader::Pools pools;
    for (auto _ : state) {
        pools.ReleaseContents();
        Block* block = pools.block_pool.Create(pools.inst_pool);
        Value acc{&*block->AppendNewInst(Opcode::GetVectorRegister, {Value{VectorReg{0}}})};
        const Value scale{0.5f};
        for (int i = 0; i < kRounds; ++i) {
            acc = Value{&*block->AppendNewInst(Opcode::IAdd32, {acc, Value{static_cast<u32>(i)}})};
            const Value cast{&*block->AppendNewInst(Opcode::BitCastF32U32, {acc})};
            const Value value{&*block->AppendNewInst(Opcode::FPMul32, {cast, scale})};
            const Value less{&*block->AppendNewInst(Opcode::FPOrdLessThan32, {value, scale})};
            acc = Value{&*block->AppendNewInst(Opcode::SelectU32, {less, acc, Value{1u}})};
        }
        benchmark::DoNotOptimize(block->size());
    }
    state.SetItemsProcessed(state.iterations() * kRounds * 5); // instructions created
}

BENCHMARK(BM_EmitterOperations)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DirectInstructionCreation)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
