#pragma once

// One-invocation compute programs over the bench's two storage buffers:
// buffer 0 (read) holds the inputs, buffer 1 (written) the outputs.

#include <cstdint>
#include <vector>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu_bench/gpu_device.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "shader_ir/program_builder.h"

namespace ks::test {

using Shader::IR::Block;
using Shader::IR::Opcode;
using Shader::IR::Value;

struct ComputeProgram {
    ComputeProgram();

    /// Word i of the input buffer.
    Value In(std::uint32_t index);
    /// Writes a u32 value to word i of the output buffer.
    void Out(std::uint32_t index, const Value& value);
    Value Op(Opcode op, std::initializer_list<Value> args) {
        return builder.Add(current, op, args);
    }

    /// Ends the program (Return) and emits it with the lavapipe profile.
    std::vector<std::uint32_t> Emit();

    Shader::IR::Testing::ProgramBuilder builder{Shader::HwStage::Compute,
                                                Shader::SwStage::Compute};
    Shader::RuntimeInfo runtime{Shader::SwStage::Compute, Shader::HwStage::Compute};
    Shader::Profile profile;
    Shader::Backend::Bindings bindings{};
    Block* current = nullptr;
};

/// Runs an emitted compute module over `input` with the push data (all
/// buffer offsets 0 unless given) and returns `count` output words.
std::vector<std::uint32_t> RunProgram(GpuDevice& gpu, std::span<const std::uint32_t> spirv,
                                      std::span<const std::uint32_t> input, std::size_t count,
                                      const Shader::PushData& push = {});

/// A module of the stage whose program is one empty block and a return.
std::vector<std::uint32_t> EmitEmptyStage(Shader::SwStage stage, Shader::HwStage hw_stage,
                                          const Shader::RuntimeInfo& runtime);

} // namespace ks::test
