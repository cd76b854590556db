// The register half of a graphics key: depth/stencil, raster state, samples,
// colour targets and blending read from the register file; and which
// hardware stages a value of the stages-enable register draws with.
//
//   key.Clear();
//   if (!FillKeyFromRegisters(regs, features, key, &error)) ...  // skip the draw
//   ... stage hashes and mrt_mask from the programs ...
//   FinishColorTargets(regs, features, key);
#pragma once

#include <array>
#include <string>

#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_key.h"

namespace Vulkan {

namespace KeyReg {
inline constexpr u32 DbRenderOverride = 0xA003;
inline constexpr u32 DbZInfo = 0xA010;
inline constexpr u32 DbStencilInfo = 0xA011;
inline constexpr u32 DbZReadBase = 0xA012;
inline constexpr u32 DbStencilReadBase = 0xA013;
inline constexpr u32 CbTargetMask = 0xA08E;
inline constexpr u32 CbShaderMask = 0xA08F;
inline constexpr u32 SpiShaderColFormat = 0xA1C5;
inline constexpr u32 CbBlend0Control = 0xA1E0;
inline constexpr u32 CbColorControl = 0xA202;
inline constexpr u32 PaClClipCntl = 0xA204;
inline constexpr u32 PaSuScModeCntl = 0xA205;
inline constexpr u32 VgtGsMode = 0xA290;
inline constexpr u32 VgtShaderStagesEn = 0xA2D5;
inline constexpr u32 VgtLsHsConfig = 0xA2D6;
inline constexpr u32 VgtStrmoutConfig = 0xA2E5;
inline constexpr u32 CbColor0Base = 0xA318;
inline constexpr u32 VgtPrimitiveType = 0xC242;
} // namespace KeyReg

/// The device facts a key depends on.
struct KeyDeviceFeatures {
    bool tessellation = false;
    bool geometry = false;
    bool vertex_input_dynamic = false;
    bool amd_mixed_attachment_samples = false;
    bool nv_framebuffer_mixed_samples = false;
    /// Bit d: the device renders sRGB targets of data format d into their
    /// unorm twin (it cannot render the sRGB format): the shader encodes
    /// what it exports there, as the sRGB target would on store.
    u64 srgb_targets_encoded_by_shader = 0;
};

/// Steps of the key that need only the registers. False (reason in `error`)
/// when a counted colour target has a format pair without a number
/// conversion: the draw cannot be made.
bool FillKeyFromRegisters(const AmdGpu::Regs& regs, const KeyDeviceFeatures& features,
                          GraphicsPipelineKey& key, std::string* error);

/// After the stage hashes and mrt_mask: the attachment count, the targets the
/// shader does not write zeroed, blend controls, write masks, sample counts.
void FinishColorTargets(const AmdGpu::Regs& regs, const KeyDeviceFeatures& features,
                        GraphicsPipelineKey& key);

/// Whether colour target i counts (base, format and target mask set).
bool ColorTargetCounts(const AmdGpu::Regs& regs, u32 i);

struct StageStep {
    Shader::HwStage hw;
    Shader::SwStage sw;
};

/// The stages a value of the stages-enable register draws with, besides the
/// fragment stage. `ok` false means the combination cannot be drawn
/// (`warning` set when it deserves a log line; empty when the device simply
/// lacks tessellation).
struct StagePlan {
    bool ok = false;
    u32 count = 0;
    std::array<StageStep, 4> steps{};
    /// Whether a missing program in the plan makes the draw impossible.
    bool all_required = false;
    std::string warning;
};
StagePlan PlanStages(const AmdGpu::Regs& regs, const KeyDeviceFeatures& features);

/// Whether the stage's enable bits are set (vs and fs need none).
bool StageEnabled(u32 stages_enable, Shader::HwStage hw);

/// The 40-bit program address of a graphics hardware stage.
u64 StageAddress(const AmdGpu::Regs& regs, Shader::HwStage hw);

} // namespace Vulkan
