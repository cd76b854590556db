/*
 * Builds small compute programs as IR, emits them as SPIR-V and runs them on the bench device. The
 * constructor declares the buffers and opens the first block, In and Out append to the current
 * block, and Emit closes the program, so it comes last. RunProgram takes the emitted words and
 * returns the output buffer.
 */
#include "compute_programs.h"

#include <cstring>

#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu_bench/compute_runner.h"
#include "shader_records/runtime_records.h"

namespace ks::test {

// In and Out hard-code buffer indices 0 and 1, so the read buffer must be added before the written
// one.
ComputeProgram::ComputeProgram() : profile{Shader::Testing::LavapipeProfile()} {
    runtime.cs.workgroup_size = {1, 1, 1};
    builder.AddBuffer(false);
    builder.AddBuffer(true);
    current = builder.Place(builder.NewBlock());
}

// This appends a load to the program, and the value exists only when the shader runs.
Value ComputeProgram::In(std::uint32_t index) {
    return Op(Opcode::LoadBufferU32, {Value{0u}, Value{index}});
}

void ComputeProgram::Out(std::uint32_t index, const Value& value) {
    Op(Opcode::StoreBufferU32, {Value{1u}, Value{index}, value});
}

// Profile, runtime and builder info are read here, so tests may change them until this call.
std::vector<std::uint32_t> ComputeProgram::Emit() {
    builder.Return();
    return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, builder.Program(), bindings);
}

std::vector<std::uint32_t> RunProgram(GpuDevice& gpu, std::span<const std::uint32_t> spirv,
                                      std::span<const std::uint32_t> input, std::size_t count,
                                      const Shader::PushData& push) {
    const ComputeJob job{.spirv = spirv,
                         .input = std::as_bytes(input),
                         .output_size = count * sizeof(std::uint32_t),
                         .push_data = std::as_bytes(std::span{&push, 1})};
    const std::vector<std::byte> bytes = RunCompute(gpu, job);
    std::vector<std::uint32_t> out(count);
    std::memcpy(out.data(), bytes.data(), count * sizeof(std::uint32_t));
    return out;
}

std::vector<std::uint32_t> EmitEmptyStage(Shader::SwStage stage, Shader::HwStage hw_stage,
                                          const Shader::RuntimeInfo& runtime) {
    Shader::IR::Testing::ProgramBuilder builder{hw_stage, stage};
    builder.Place(builder.NewBlock());
    builder.Return();
    Shader::Backend::Bindings bindings{};
    return Shader::Backend::SPIRV::EmitSPIRV(Shader::Testing::LavapipeProfile(), runtime,
                                             builder.Program(), bindings);
}

} // namespace ks::test
