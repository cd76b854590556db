// The small enumerations of the GPU's render-state registers and sampler
// descriptors: stencil and compare functions, rasterizer modes, blending,
// logic operations and sampling. Values are the hardware's; register values
// are guest data, so every value of the field's width can arrive.
#pragma once

#include "gpu/shim/types.h"

namespace AmdGpu {

enum class StencilFunc : u32 {
    Keep = 0,
    Zero = 1,
    Ones = 2,
    ReplaceTest = 3,
    ReplaceOp = 4,
    AddClamp = 5,
    SubClamp = 6,
    Invert = 7,
    AddWrap = 8,
    SubWrap = 9,
    And = 10,
    Or = 11,
    Xor = 12,
    Nand = 13,
    Nor = 14,
    Xnor = 15,
};

/// Shared by the depth/stencil registers and the sampler's depth compare.
enum class CompareFunc : u32 {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};
using DepthCompare = CompareFunc;

enum class PolygonMode : u32 { Point = 0, Line = 1, Fill = 2 };
enum class CullMode : u32 { None = 0, Front = 1, Back = 2, FrontAndBack = 3 };
enum class FrontFace : u32 { CounterClockwise = 0, Clockwise = 1 };

enum class BlendFactor : u32 {
    Zero = 0,
    One = 1,
    SrcColor = 2,
    OneMinusSrcColor = 3,
    SrcAlpha = 4,
    OneMinusSrcAlpha = 5,
    DstAlpha = 6,
    OneMinusDstAlpha = 7,
    DstColor = 8,
    OneMinusDstColor = 9,
    SrcAlphaSaturate = 10,
    ConstantColor = 13,
    OneMinusConstantColor = 14,
    Src1Color = 15,
    InvSrc1Color = 16,
    Src1Alpha = 17,
    InvSrc1Alpha = 18,
    ConstantAlpha = 19,
    OneMinusConstantAlpha = 20,
};

enum class BlendFunc : u32 { Add = 0, Subtract = 1, Min = 2, Max = 3, ReverseSubtract = 4 };

/// The 8-bit raster operation code of the colour control register.
enum class LogicOp : u32 {};

enum class ClampMode : u32 {
    Wrap = 0,
    Mirror = 1,
    ClampLastTexel = 2,
    MirrorOnceLastTexel = 3,
    ClampHalfBorder = 4,
    MirrorOnceHalfBorder = 5,
    ClampBorder = 6,
    MirrorOnceBorder = 7,
};

enum class Filter : u32 { Point = 0, Bilinear = 1, AnisoPoint = 2, AnisoLinear = 3 };
enum class FilterMode : u32 { Blend = 0, Min = 1, Max = 2 };
enum class MipFilter : u32 { None = 0, Point = 1, Linear = 2 };
enum class BorderColor : u32 { TransparentBlack = 0, OpaqueBlack = 1, White = 2, Custom = 3 };

} // namespace AmdGpu
