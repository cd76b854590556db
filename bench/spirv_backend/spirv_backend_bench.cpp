// EmitSPIRV of a 2,000-instruction compute program, beside two references:
// the module builder writing the same instructions directly (the floor: what
// emission costs beyond the builder itself) and glslc compiling the same
// computation from GLSL as a whole process. Goals: emission at most 3x the
// floor and at most 1/20 of the glslc process.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/glslc_process.h"
#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/backend/spirv/module_builder/module.h"
#include "shader_ir/program_builder.h"
#include "shader_records/runtime_records.h"

namespace {

using Shader::Backend::SPIRV::Id;
using Shader::IR::Opcode;
using Shader::IR::Value;

constexpr std::uint32_t kSteps = 1000; // v = v * a + b: two instructions a step

// Odd factors from 3 to 195: step 0 gives 3, step 96 gives 195 and step 97 starts again at 3. All
// three benchmarks take their constants from here and from Addend, so a change reaches each of
// them alike.
std::uint32_t Multiplier(std::uint32_t step) {
    return step % 97 * 2 + 3;
}
// Values from 7 to 95, starting again at step 89. As 89 and 97 share no factor, a pair of
// multiplier and addend first repeats after 8,633 steps, well beyond kSteps.
std::uint32_t Addend(std::uint32_t step) {
    return step % 89 + 7;
}

// Builds the IR once, before the loop, so the time covers emission alone; the same program is
// emitted in every iteration.
void BM_EmitSPIRV(benchmark::State& state) {
    Shader::IR::Testing::ProgramBuilder builder{Shader::HwStage::Compute, Shader::SwStage::Compute};
    // The load below names buffer 0 and the store buffer 1, following the order of these two
    // calls.
    builder.AddBuffer(false);
    builder.AddBuffer(true);
    Shader::IR::Block* block = builder.Place(builder.NewBlock());
    const Value group =
        builder.Add(block, Opcode::GetAttributeU32, {Value{Shader::IR::Attribute::WorkgroupId}, Value{0u}});
    Value v = builder.Add(block, Opcode::LoadBufferU32, {Value{0u}, group});
    for (std::uint32_t step = 0; step < kSteps; ++step) {
        // Each step reads the result of the one before, and the store takes the last, so the whole
        // chain is needed for the output.
        v = builder.Add(block, Opcode::IMul32, {v, Value{Multiplier(step)}});
        v = builder.Add(block, Opcode::IAdd32, {v, Value{Addend(step)}});
    }
    builder.Add(block, Opcode::StoreBufferU32, {Value{1u}, group, v});
    builder.Return();
    Shader::RuntimeInfo runtime{Shader::SwStage::Compute, Shader::HwStage::Compute};
    runtime.cs.workgroup_size = {1, 1, 1};
    const Shader::Profile profile = Shader::Testing::LavapipeProfile();
    for (auto _ : state) {
        // Made anew each time, so no emission starts from bindings an earlier one has changed.
        Shader::Backend::Bindings bindings{};
        auto words = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, builder.Program(), bindings);
        benchmark::DoNotOptimize(words.data());
    }
    // The 3 are the attribute read, the load and the store, which makes 2,003; the return is not
    // counted.
    state.counters["ir_instructions"] = 2.0 * kSteps + 3;
}
BENCHMARK(BM_EmitSPIRV)->Unit(benchmark::kMicrosecond);

// The same instructions written with the builder alone.
void BM_BuilderFloor(benchmark::State& state) {
    using Shader::Backend::SPIRV::Module;
    // The module is created, filled and assembled inside the loop, since writing it is the work
    // being measured.
    for (auto _ : state) {
        Module m{0x00010600};
        m.AddCapability(spv::Capability::Shader);
        m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
        const Id void_type = m.TypeVoid();
        const Id u32 = m.TypeUInt(32);
        const Id array = m.TypeRuntimeArray(u32);
        m.Decorate(array, spv::Decoration::ArrayStride, 4u);
        const Id block = m.TypeStruct(array);
        m.Decorate(block, spv::Decoration::Block);
        const Id element = m.TypePointer(spv::StorageClass::StorageBuffer, u32);
        // One buffer serves both the load and the store here, where the IR program and the GLSL
        // use two.
        const Id buffer = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::StorageBuffer, block),
                                              spv::StorageClass::StorageBuffer);
        const Id id_input = m.AddGlobalVariable(
            m.TypePointer(spv::StorageClass::Input, m.TypeVector(u32, 3)), spv::StorageClass::Input);
        const Id main =
            m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
        m.AddLabel();
        const Id zero = m.Constant(u32, 0u);
        const Id x = m.OpLoad(u32, m.OpAccessChain(m.TypePointer(spv::StorageClass::Input, u32),
                                                   id_input, zero));
        // The first index picks the struct's only member, the runtime array, and the second the
        // element at the workgroup's x.
        Id v = m.OpLoad(u32, m.OpAccessChain(element, buffer, zero, x));
        for (std::uint32_t step = 0; step < kSteps; ++step) {
            v = m.OpIMul(u32, v, m.Constant(u32, Multiplier(step)));
            v = m.OpIAdd(u32, v, m.Constant(u32, Addend(step)));
        }
        m.OpStore(m.OpAccessChain(element, buffer, zero, x), v);
        m.OpReturn();
        m.OpFunctionEnd();
        // The storage buffer is listed beside the input because SPIR-V from 1.4 on wants every
        // global variable the entry point uses in its interface, not just inputs and outputs.
        const std::array interfaces{buffer, id_input};
        m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", interfaces);
        auto words = m.Assemble();
        benchmark::DoNotOptimize(words.data());
    }
}
BENCHMARK(BM_BuilderFloor)->Unit(benchmark::kMicrosecond);

// Writes the computation as GLSL text once and leaves the timed loop to the helper, which receives
// the state.
void BM_GlslcProcess(benchmark::State& state) {
    std::string source =
        "#version 450\nlayout(local_size_x = 1) in;\n"
        "layout(std430, binding = 0) readonly buffer In { uint data[]; } in_words;\n"
        "layout(std430, binding = 1) buffer Out { uint data[]; } out_words;\n"
        "void main() {\n    uint g = gl_WorkGroupID.x;\n    uint v = in_words.data[g];\n";
    for (std::uint32_t step = 0; step < kSteps; ++step) {
        // Step 0 becomes "v = v * 3u + 7u;". The u suffix keeps the arithmetic unsigned, so it
        // wraps at 32 bits.
        source += "    v = v * " + std::to_string(Multiplier(step)) + "u + " +
                  std::to_string(Addend(step)) + "u;\n";
    }
    source += "    out_words.data[g] = v;\n}\n";
    ks::bench::TimeGlslcProcess(state, source, "ks_spirv_backend_bench");
}
// Real time is used because the compiler runs in a process of its own, whose work this process's
// CPU time would miss.
BENCHMARK(BM_GlslcProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
