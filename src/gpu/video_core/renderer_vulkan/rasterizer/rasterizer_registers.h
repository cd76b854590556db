// Dword indices of the context registers the rasterizer reads, by their AMD
// names (the register file is AmdGpu::Regs).
#pragma once

#include "gpu/shim/types.h"

namespace Vulkan::RasterizerRegs {

inline constexpr u32 DbRenderControl = 0xA000;
// BeginRenderingFull uses this only for the slice range; it is DbRenderControl above whose bits 0
// and 1 ask for a depth and a stencil clear.
inline constexpr u32 DbDepthView = 0xA002;
inline constexpr u32 DbRenderOverride = 0xA003;
// Holds the address in units of 256 bytes: users shift it left by 8, after widening to 64 bits, to
// get the key of the pending-clear mask.
inline constexpr u32 DbHtileDataBase = 0xA005;
inline constexpr u32 DbDepthBoundsMin = 0xA008;
inline constexpr u32 DbDepthBoundsMax = 0xA009;
inline constexpr u32 DbStencilClear = 0xA00A;
// The raw bits of a float, so it is read with a bit cast: 0x3F800000 is a clear to 1.0.
inline constexpr u32 DbDepthClear = 0xA00B;
inline constexpr u32 PaScScreenScissorTl = 0xA00C;
inline constexpr u32 PaScScreenScissorBr = 0xA00D;
inline constexpr u32 DbZInfo = 0xA010;
inline constexpr u32 DbStencilInfo = 0xA011;
inline constexpr u32 DbZReadBase = 0xA012;
inline constexpr u32 DbStencilReadBase = 0xA013;
inline constexpr u32 DbZWriteBase = 0xA014;
inline constexpr u32 DbStencilWriteBase = 0xA015;
inline constexpr u32 PaScWindowOffset = 0xA080;
inline constexpr u32 PaScWindowScissorTl = 0xA081;
inline constexpr u32 PaScWindowScissorBr = 0xA082;
// Four bits per colour target, target i at bit 4 * i. A target whose four bits are all zero is not
// bound.
inline constexpr u32 CbTargetMask = 0xA08E;
inline constexpr u32 PaScGenericScissorTl = 0xA090;
inline constexpr u32 PaScGenericScissorBr = 0xA091;
// Top-left and bottom-right words alternate, hence the step of 2: viewport 3 has its pair at
// 0xA09A and 0xA09B.
inline constexpr u32 PaScVportScissor0Tl = 0xA094; ///< viewport i at + 2 * i
inline constexpr u32 PaScVportScissor0Br = 0xA095;
inline constexpr u32 VgtIndxOffset = 0xA102;
inline constexpr u32 VgtMultiPrimIbResetIndx = 0xA103;
inline constexpr u32 CbBlendRed = 0xA105;
inline constexpr u32 CbBlendGreen = 0xA106;
inline constexpr u32 CbBlendBlue = 0xA107;
inline constexpr u32 CbBlendAlpha = 0xA108;
inline constexpr u32 DbStencilControl = 0xA10B;
inline constexpr u32 DbStencilRefMask = 0xA10C;
inline constexpr u32 DbStencilRefMaskBf = 0xA10D;
/// XSCALE, XOFFSET, YSCALE, YOFFSET, ZSCALE, ZOFFSET of viewport i at + 6 * i.
inline constexpr u32 PaClVportXscale = 0xA10F;
// Registers from one viewport's XSCALE to the next: viewport 2 starts at 0xA10F + 12 = 0xA11B.
inline constexpr u32 kViewportStride = 6;
// Bit 0 enables the stencil test, bit 1 the depth test and bit 2 depth writes.
inline constexpr u32 DbDepthControl = 0xA200;
inline constexpr u32 CbColorControl = 0xA202;
inline constexpr u32 PaClClipCntl = 0xA204;
inline constexpr u32 PaSuScModeCntl = 0xA205;
inline constexpr u32 PaClVteCntl = 0xA206;
inline constexpr u32 PaSuLineCntl = 0xA282;
inline constexpr u32 PaScModeCntl0 = 0xA292;
inline constexpr u32 VgtMultiPrimIbResetEn = 0xA2A5;
inline constexpr u32 PaSuPolyOffsetClamp = 0xA2DF;
inline constexpr u32 PaSuPolyOffsetFrontScale = 0xA2E0;
inline constexpr u32 PaSuPolyOffsetFrontOffset = 0xA2E1;
inline constexpr u32 PaSuPolyOffsetBackScale = 0xA2E2;
inline constexpr u32 PaSuPolyOffsetBackOffset = 0xA2E3;

} // namespace Vulkan::RasterizerRegs
