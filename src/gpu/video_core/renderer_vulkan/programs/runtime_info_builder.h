// A stage's run-time record condensed from the register file, and where each
// hardware stage's program registers and user data sit.
//
//   std::string error;
//   if (!BuildRuntimeInfo(hw, sw, state, info, &error)) ...   // skip the draw
#pragma once

#include <array>
#include <span>
#include <string>

#include "gpu/shader_recompiler/guest_memory_reader.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu/video_core/amdgpu/registers.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

/// Register offsets the records are built from.
namespace StageReg {
inline constexpr u32 PsInputCntl0 = 0xA191;
inline constexpr u32 PsInputEna = 0xA1B3;
inline constexpr u32 PsInputAddr = 0xA1B4;
inline constexpr u32 PsInControl = 0xA1B6;
inline constexpr u32 PsFrontFace = 0xA1B8;
inline constexpr u32 ShaderZFormat = 0xA1C4;
inline constexpr u32 BlendControl0 = 0xA1E0;
inline constexpr u32 DbShaderControl = 0xA203;
inline constexpr u32 ClipControl = 0xA204;
inline constexpr u32 VsOutControl = 0xA207;
inline constexpr u32 GsMode = 0xA290;
inline constexpr u32 GsOutPrimType = 0xA29B;
inline constexpr u32 StepRate0 = 0xA2A8;
inline constexpr u32 StepRate1 = 0xA2A9;
inline constexpr u32 EsGsRingItemSize = 0xA2AB;
inline constexpr u32 GsMaxVertOut = 0xA2CE;
inline constexpr u32 StagesEnable = 0xA2D5;
inline constexpr u32 LsHsConfig = 0xA2D6;
inline constexpr u32 GsVsRingItemSize = 0xA2D7;
inline constexpr u32 TfParam = 0xA2DB;
inline constexpr u32 GsInstanceCount = 0xA2E4;
inline constexpr u32 AaConfig = 0xA2F8;
/// The stages-enable value of a pipeline with tessellation and geometry.
inline constexpr u32 kTessellationStages = 0xAD;
} // namespace StageReg

/// First program register (address low word) of a graphics hardware stage;
/// RSRC1 and RSRC2 follow the address pair, user data 4 words in.
u32 ProgramRegisterBase(Shader::HwStage stage);

/// Offsets within a queue's compute register group (SH 0x200 is word 0):
/// the program address pair at 0x20C, the resource registers at 0x212 and
/// 0x213 (the trap handler and trap memory pairs lie between).
inline constexpr u32 kComputeProgramWord = 12;
inline constexpr u32 kComputeRsrc1Word = 18;
inline constexpr u32 kComputeRsrc2Word = 19;
inline constexpr u32 kComputeNumThreadWord = 7;
inline constexpr u32 kComputeUserDataWord = 64;

/// The three-vector output map of the vertex-output control register;
/// returns how many vectors it filled.
u32 MapOutputs(std::array<Shader::OutputMap, 3>& outputs, u32 vs_out_control);

/// What a record needs beyond the register file.
struct RuntimeInputs {
    const AmdGpu::Regs* regs = nullptr;
    /// The queue's compute group (compute stages).
    const AmdGpu::ComputeProgram* compute = nullptr;
    /// The render targets as the pipeline key describes them.
    std::array<std::array<u8, 8>, 8> color_buffers{};
    u16 base_vertex_location = 0;
    u16 start_instance_location = 0;
    bool indirect_draw = false;
    bool supports_depth_clip_control = true;
    /// The device profile passes clip distances to the fragment stage as an
    /// attribute, which discards on them itself.
    bool clip_distance_via_attribute = false;
    /// Reads the geometry stage's copy shader.
    const Shader::GuestMemoryReader* memory = nullptr;
    /// The tessellation-control stage's program, bound to this draw: the
    /// local stage's stride is the first of its tessellation constants.
    const Shader::Info* hull = nullptr;
};

/// The program address and the 16 user-data registers of a hardware stage
/// (compute: of the queue's compute group).
u64 StageProgramAddress(const RuntimeInputs& in, Shader::HwStage hw);
std::span<const u32> StageUserData(const RuntimeInputs& in, Shader::HwStage hw);

/// Fills `info` for the stage; false (reason in `error`) for a geometry
/// stage with a tessellation topology above 3 or a copy shader without a
/// binary-information block, or a local stage whose hull program's
/// tessellation constants are unknown or unreadable.
bool BuildRuntimeInfo(Shader::HwStage hw, Shader::SwStage sw, const RuntimeInputs& in,
                      Shader::RuntimeInfo& info, std::string* error);

} // namespace Vulkan
