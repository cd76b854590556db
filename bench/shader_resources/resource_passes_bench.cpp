// The resource passes on a program of N buffer loads, each through its own
// descriptor built from user data: discovery, patching (bindings merged by a
// scan, one address per access) and format lowering. Floor: building the
// same program without running the passes.

#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/passes/resource_patching.h"
#include "gpu/shader_recompiler/ir/pools.h"

namespace {

using namespace Shader;


/// N loads over 8 descriptors in user data (records merge), addresses indexed.
IR::Block* Build(Pools& pools, int count) {
    IR::Block* block = pools.block_pool.Create(pools.inst_pool);
    IR::IREmitter ir{*block};
    for (int i = 0; i < count; ++i) {
        const u32 first = static_cast<u32>(i % 4) * 4;
        const IR::Value handle = ir.CompositeConstruct(
            ir.GetUserData(IR::ScalarReg{first}), ir.GetUserData(IR::ScalarReg{first + 1}),
            ir.GetUserData(IR::ScalarReg{first + 2}), ir.GetUserData(IR::ScalarReg{first + 3}));
        const IR::Value address =
            ir.CompositeConstruct(ir.GetUserData(IR::ScalarReg{0}), ir.Imm32(0u), ir.Imm32(4u));
        IR::BufferInstInfo flags{};
        flags.idxen = 1;
        flags.imm_offset = static_cast<u32>(i % 16) * 4;
        ir.LoadBufferU32(1, handle, address, flags);
    }
    return block;
}

const std::vector<u32> kUserData(16, 0x1000);

void BM_ResourcePasses(benchmark::State& state) {
    Pools pools;
    Profile profile{};
    for (auto _ : state) {
        pools.ReleaseContents();
        Info info{HwStage::Compute, SwStage::Compute, 1, 0, kUserData};
        IR::Program program{info};
        program.blocks.push_back(Build(pools, static_cast<int>(state.range(0))));
        const Optimization::ResourceDiscoveryList list =
            Optimization::ResourceDiscoverPass(program, profile);
        Optimization::ResourcePatchingPass(info, list, profile);
        Optimization::LowerBufferFormatToRaw(program);
        benchmark::DoNotOptimize(info.buffers.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResourcePasses)->Arg(64)->Arg(1024);

void BM_BuildFloor(benchmark::State& state) {
    Pools pools;
    for (auto _ : state) {
        pools.ReleaseContents();
        Info info{HwStage::Compute, SwStage::Compute, 1, 0, kUserData};
        IR::Program program{info};
        program.blocks.push_back(Build(pools, static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(program.blocks.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildFloor)->Arg(64)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
