#pragma once

#include "gpu/video_core/renderer_vulkan/pipeline_cache/key_from_registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "stage_registers/stage_registers.h"

namespace ks::test {

/// Triangle lists into colour target 0, written in full, through the
/// viewport transform and without user clip planes: the state around the
/// target and viewport registers of a plain draw.
inline void SetPlainDrawState(StageRegisterFile& file) {
    using namespace Vulkan::RasterizerRegs;
    file.Set(CbTargetMask, 0xF);
    file.Set(Vulkan::KeyReg::CbShaderMask, 0xF);
    file.Set(CbColorControl, (1u << 4) | (0xCCu << 16));
    file.Set(AmdGpu::Reg::VgtPrimitiveType, 4);
    file.Set(PaClClipCntl, 1u << 19);
    file.Set(PaClVteCntl, 0x3F);
}

} // namespace ks::test
