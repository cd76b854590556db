#include "compute_programs.h"

#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_records/runtime_records.h"

namespace ks::test {

ComputeProgram::ComputeProgram() : profile{Shader::Testing::LavapipeProfile()} {
    runtime.cs.workgroup_size = {1, 1, 1};
    builder.AddBuffer(false);
    builder.AddBuffer(true);
    current = builder.Place(builder.NewBlock());
}

Value ComputeProgram::In(std::uint32_t index) {
    return Op(Opcode::LoadBufferU32, {Value{0u}, Value{index}});
}

void ComputeProgram::Out(std::uint32_t index, const Value& value) {
    Op(Opcode::StoreBufferU32, {Value{1u}, Value{index}, value});
}

std::vector<std::uint32_t> ComputeProgram::Emit() {
    builder.Return();
    return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, builder.Program(), bindings);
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
