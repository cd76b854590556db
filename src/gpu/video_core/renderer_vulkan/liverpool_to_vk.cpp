/*
 * Translates guest GPU register values into the Vulkan enums and flags used to build pipelines and
 * samplers, and decodes colour clear values. Most translations are stateless: a switch or a small
 * table where the two sides differ, or a range check and a cast where the numbers are carried over
 * as they are. A guest mode without an exact Vulkan match gets a substitute and a warning, while
 * an unknown value stops through UNREACHABLE_MSG. The clear path is longer: the register words are
 * unpacked by format, completed with default components, swizzled and stored as raw bits.
 */
#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"

#include <bit>

#include "gpu/common/number_utils.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/tiling.h"

namespace Vulkan::LiverpoolToVK {

namespace {

// Gives an enum's number for range checks and log messages; plain integers pass through too.
u32 Raw(auto value) {
    return static_cast<u32>(value);
}

} // namespace

// Several guest operations collapse into one Vulkan operation. Both replace variants become
// eReplace, which writes the single reference value Vulkan has. Ones also becomes eReplace, so it
// writes ones only when the reference is all ones. The bitwise operations leave the stencil value
// unchanged.
vk::StencilOp StencilOp(AmdGpu::StencilFunc op) {
    using enum AmdGpu::StencilFunc;
    switch (op) {
    case Keep:
        return vk::StencilOp::eKeep;
    case Zero:
        return vk::StencilOp::eZero;
    case Ones:
        LOG_WARNING(Render_Vulkan, "Unsupported stencil op {}, using Replace.", Raw(op));
        return vk::StencilOp::eReplace;
    case ReplaceTest:
    case ReplaceOp:
        return vk::StencilOp::eReplace;
    case AddClamp:
        return vk::StencilOp::eIncrementAndClamp;
    case SubClamp:
        return vk::StencilOp::eDecrementAndClamp;
    case Invert:
        return vk::StencilOp::eInvert;
    case AddWrap:
        return vk::StencilOp::eIncrementAndWrap;
    case SubWrap:
        return vk::StencilOp::eDecrementAndWrap;
    case And:
    case Or:
    case Xor:
    case Nand:
    case Nor:
    case Xnor:
        LOG_WARNING(Render_Vulkan, "Unsupported bitwise stencil op {}, using Keep.", Raw(op));
        return vk::StencilOp::eKeep;
    }
    // The switch has no default, so a compiler can point out an enumerator that was left out; a
    // raw value that matches none ends up here.
    UNREACHABLE_MSG("Unknown stencil op {}", Raw(op));
}

// The guest number is used directly as the Vulkan number, 0 (never) to 7 (always). The check must
// come before the cast, which would let any number through.
vk::CompareOp CompareOp(AmdGpu::CompareFunc func) {
    if (Raw(func) > 7) {
        UNREACHABLE_MSG("Unknown compare function {}", Raw(func));
    }
    return static_cast<vk::CompareOp>(Raw(func));
}

vk::CompareOp DepthCompare(AmdGpu::DepthCompare func) {
    return CompareOp(func);
}

namespace {

// Keeps the cull answer beside the topology because the topology alone cannot give it: RectList
// and QuadList both become ePatchList, but only QuadList is marked as culled.
struct TopologyRow {
    AmdGpu::PrimitiveType type;
    vk::PrimitiveTopology topology;
    bool culled;
};

using PT = AmdGpu::PrimitiveType;
using VT = vk::PrimitiveTopology;

// None and LineLoop have no row, so `PrimitiveType` stops on them. Polygon is drawn as a fan
// around its first vertex: 5 vertices give 3 triangles.
constexpr TopologyRow TOPOLOGIES[] = {
    {PT::PointList, VT::ePointList, false},
    {PT::LineList, VT::eLineList, false},
    {PT::LineStrip, VT::eLineStrip, false},
    {PT::TriangleList, VT::eTriangleList, true},
    {PT::TriangleFan, VT::eTriangleFan, true},
    {PT::TriangleStrip, VT::eTriangleStrip, true},
    {PT::PatchPrimitive, VT::ePatchList, true},
    {PT::AdjLineList, VT::eLineListWithAdjacency, false},
    {PT::AdjLineStrip, VT::eLineStripWithAdjacency, false},
    {PT::AdjTriangleList, VT::eTriangleListWithAdjacency, true},
    {PT::AdjTriangleStrip, VT::eTriangleStripWithAdjacency, true},
    {PT::RectList, VT::ePatchList, false},
    {PT::QuadList, VT::ePatchList, true},
    {PT::QuadStrip, VT::eTriangleStrip, true},
    {PT::Polygon, VT::eTriangleFan, true},
};

// Returns a pointer into the constant table, valid for the whole run, or null when the type has no
// row; both callers test for null before using it.
const TopologyRow* FindTopology(AmdGpu::PrimitiveType type) {
    for (const TopologyRow& row : TOPOLOGIES) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

vk::PrimitiveTopology PrimitiveType(AmdGpu::PrimitiveType type) {
    const TopologyRow* row = FindTopology(type);
    if (row == nullptr) {
        UNREACHABLE_MSG("Unimplemented primitive type: {}", Raw(type));
    }
    // The substitute consumes vertices in the same pairs: 6 vertices are 2 quads, or 4 triangles
    // as a strip. The warning is logged on each call.
    if (type == PT::QuadStrip) {
        LOG_WARNING(Render_Vulkan, "Unimplemented primitive type, using TriangleStrip.");
    }
    return row->topology;
}

// Tells whether face culling applies to a primitive type, as recorded in its row.
bool IsPrimitiveCulled(AmdGpu::PrimitiveType type) {
    // These two must be answered before the search, since they have no row and would otherwise
    // stop the process.
    if (type == PT::None || type == PT::LineLoop) {
        return false;
    }
    const TopologyRow* row = FindTopology(type);
    if (row == nullptr) {
        UNREACHABLE_MSG("Unimplemented primitive type: {}", Raw(type));
    }
    return row->culled;
}

vk::PolygonMode PolygonMode(AmdGpu::PolygonMode mode) {
    switch (mode) {
    case AmdGpu::PolygonMode::Point:
        return vk::PolygonMode::ePoint;
    case AmdGpu::PolygonMode::Line:
        return vk::PolygonMode::eLine;
    case AmdGpu::PolygonMode::Fill:
        return vk::PolygonMode::eFill;
    }
    UNREACHABLE_MSG("Unknown polygon mode {}", Raw(mode));
}

// The value is a two-bit mask with Vulkan's layout: 1 is front, 2 is back, 3 is both and 0 culls
// nothing.
vk::CullModeFlags CullMode(AmdGpu::CullMode mode) {
    if (Raw(mode) > 3) {
        UNREACHABLE_MSG("Unknown cull mode {}", Raw(mode));
    }
    return static_cast<vk::CullModeFlags>(Raw(mode));
}

// 0 is counter-clockwise and 1 is clockwise on the Vulkan side, and the number is carried over
// unchanged.
vk::FrontFace FrontFace(AmdGpu::FrontFace face) {
    if (Raw(face) > 1) {
        UNREACHABLE_MSG("Unknown front face {}", Raw(face));
    }
    return static_cast<vk::FrontFace>(Raw(face));
}

// Mapped by name rather than by cast. The four Src1 factors read the fragment shader's second
// colour output, so a pipeline using them needs dual-source blending enabled on the device.
vk::BlendFactor BlendFactor(AmdGpu::BlendFactor factor) {
    using enum AmdGpu::BlendFactor;
    using VF = vk::BlendFactor;
    switch (factor) {
    case Zero:
        return VF::eZero;
    case One:
        return VF::eOne;
    case SrcColor:
        return VF::eSrcColor;
    case OneMinusSrcColor:
        return VF::eOneMinusSrcColor;
    case SrcAlpha:
        return VF::eSrcAlpha;
    case OneMinusSrcAlpha:
        return VF::eOneMinusSrcAlpha;
    case DstAlpha:
        return VF::eDstAlpha;
    case OneMinusDstAlpha:
        return VF::eOneMinusDstAlpha;
    case DstColor:
        return VF::eDstColor;
    case OneMinusDstColor:
        return VF::eOneMinusDstColor;
    case SrcAlphaSaturate:
        return VF::eSrcAlphaSaturate;
    case ConstantColor:
        return VF::eConstantColor;
    case OneMinusConstantColor:
        return VF::eOneMinusConstantColor;
    case Src1Color:
        return VF::eSrc1Color;
    case InvSrc1Color:
        return VF::eOneMinusSrc1Color;
    case Src1Alpha:
        return VF::eSrc1Alpha;
    case InvSrc1Alpha:
        return VF::eOneMinusSrc1Alpha;
    case ConstantAlpha:
        return VF::eConstantAlpha;
    case OneMinusConstantAlpha:
        return VF::eOneMinusConstantAlpha;
    }
    UNREACHABLE_MSG("Unknown blend factor: {}", Raw(factor));
}

// Tests the raw guest number with both ends included, so 14 and 19 give false. The range has to
// stay in step with the values of the guest's Src1 factors.
bool IsDualSourceBlendFactor(AmdGpu::BlendFactor factor) {
    return Raw(factor) >= 15 && Raw(factor) <= 18;
}

vk::BlendOp BlendOp(AmdGpu::BlendFunc func) {
    using enum AmdGpu::BlendFunc;
    switch (func) {
    case Add:
        return vk::BlendOp::eAdd;
    case Subtract:
        return vk::BlendOp::eSubtract;
    case Min:
        return vk::BlendOp::eMin;
    case Max:
        return vk::BlendOp::eMax;
    case ReverseSubtract:
        return vk::BlendOp::eReverseSubtract;
    }
    UNREACHABLE_MSG("Unknown blend op: {}", Raw(func));
}

// Vulkan ignores the blend factors for min and max, so factors that matter have to be expressed
// another way. When each factor is zero or one and at least one is zero, an addition gives the
// weighted result: max(0.5 * 1, 0.25 * 0) is 0.5, and so is 0.5 * 1 + 0.25 * 0. The arguments are
// edited in place and left untouched in the other cases.
void NormalizeMinMaxBlend(vk::BlendOp& op, vk::BlendFactor& src, vk::BlendFactor& dst,
                          AmdGpu::NumberFormat format) {
    // The rewrite needs components that are never negative. With -0.5 as source, max(-0.5, 0) is 0
    // but the addition would give -0.5.
    if (format != AmdGpu::NumberFormat::Unorm && format != AmdGpu::NumberFormat::Srgb) {
        return;
    }
    if (op != vk::BlendOp::eMin && op != vk::BlendOp::eMax) {
        return;
    }
    const auto zero_or_one = [](vk::BlendFactor f) {
        return f == vk::BlendFactor::eZero || f == vk::BlendFactor::eOne;
    };
    // Two factors of one need no rewrite, as they equal the unweighted min or max that Vulkan
    // computes. Other factors, such as source alpha, cannot be reduced this way.
    if (!zero_or_one(src) || !zero_or_one(dst) ||
        (src == vk::BlendFactor::eOne && dst == vk::BlendFactor::eOne)) {
        return;
    }
    // One operand is zero and the other is at least zero, so the minimum is zero. Clearing both
    // factors makes the addition below produce that.
    if (op == vk::BlendOp::eMin) {
        src = vk::BlendFactor::eZero;
        dst = vk::BlendFactor::eZero;
    }
    op = vk::BlendOp::eAdd;
}

// The sixteen codes with two equal hex digits each map to a different Vulkan operation. 0x5A
// shares eXor with 0x66 and is logged as an approximation; other codes stop.
vk::LogicOp LogicOp(AmdGpu::LogicOp op) {
    using VL = vk::LogicOp;
    switch (Raw(op)) {
    case 0x00:
        return VL::eClear;
    case 0x11:
        return VL::eNor;
    case 0x22:
        return VL::eAndInverted;
    case 0x33:
        return VL::eCopyInverted;
    case 0x44:
        return VL::eAndReverse;
    case 0x55:
        return VL::eInvert;
    case 0x5A:
        LOG_WARNING(Render_Vulkan, "Unimplemented logic op {:#x}, using closest equivalent",
                    Raw(op));
        return VL::eXor;
    case 0x66:
        return VL::eXor;
    case 0x77:
        return VL::eNand;
    case 0x88:
        return VL::eAnd;
    case 0x99:
        return VL::eEquivalent;
    case 0xAA:
        return VL::eNoOp;
    case 0xBB:
        return VL::eOrInverted;
    case 0xCC:
        return VL::eCopy;
    case 0xDD:
        return VL::eOrReverse;
    case 0xEE:
        return VL::eOr;
    case 0xFF:
        return VL::eSet;
    default:
        UNREACHABLE_MSG("Unknown logic op {}", Raw(op));
    }
}

// The half-border modes have no Vulkan counterpart and fall back to a neighbouring mode.
// MirrorOnceBorder clamps to the edge texel, so its border colour is not sampled. The mirror-clamp
// result requires the device's mirror-clamp-to-edge support.
vk::SamplerAddressMode ClampMode(AmdGpu::ClampMode mode) {
    using enum AmdGpu::ClampMode;
    using VA = vk::SamplerAddressMode;
    switch (mode) {
    case Wrap:
        return VA::eRepeat;
    case Mirror:
        return VA::eMirroredRepeat;
    case ClampLastTexel:
        return VA::eClampToEdge;
    case MirrorOnceLastTexel:
        return VA::eMirrorClampToEdge;
    case ClampHalfBorder:
        LOG_WARNING(Render_Vulkan, "Unimplemented clamp mode {}, using closest equivalent.",
                    Raw(mode));
        return VA::eClampToBorder;
    case MirrorOnceHalfBorder:
    case MirrorOnceBorder:
        LOG_WARNING(Render_Vulkan, "Unimplemented clamp mode {}, using closest equivalent.",
                    Raw(mode));
        return VA::eMirrorClampToEdge;
    case ClampBorder:
        return VA::eClampToBorder;
    }
    UNREACHABLE_MSG("Unknown clamp mode {}", Raw(mode));
}

// The anisotropic variants lose that property here, because Vulkan keeps anisotropy in separate
// sampler fields. A caller has to derive those fields from the guest value.
vk::Filter Filter(AmdGpu::Filter filter) {
    switch (filter) {
    case AmdGpu::Filter::Point:
    case AmdGpu::Filter::AnisoPoint:
        return vk::Filter::eNearest;
    case AmdGpu::Filter::Bilinear:
    case AmdGpu::Filter::AnisoLinear:
        return vk::Filter::eLinear;
    }
    UNREACHABLE_MSG("Unknown filter {}", Raw(filter));
}

// Carries the number over: 0 is the weighted average, 1 the minimum and 2 the maximum.
vk::SamplerReductionMode FilterMode(AmdGpu::FilterMode mode) {
    if (Raw(mode) > 2) {
        UNREACHABLE_MSG("Unknown filter mode {}", Raw(mode));
    }
    return static_cast<vk::SamplerReductionMode>(Raw(mode));
}

// Vulkan has no "no mipmaps" mode, so None becomes eNearest. This value alone does not hold
// sampling to one level; that takes the sampler's LOD range.
vk::SamplerMipmapMode MipFilter(AmdGpu::MipFilter filter) {
    switch (filter) {
    case AmdGpu::MipFilter::None:
    case AmdGpu::MipFilter::Point:
        return vk::SamplerMipmapMode::eNearest;
    case AmdGpu::MipFilter::Linear:
        return vk::SamplerMipmapMode::eLinear;
    }
    UNREACHABLE_MSG("Unknown mip filter {}", Raw(filter));
}

// The fixed colours use the float variants whatever the image format is. The custom one also needs
// the custom border colour extension and the colour itself supplied when the sampler is created.
vk::BorderColor BorderColor(AmdGpu::BorderColor color) {
    switch (color) {
    case AmdGpu::BorderColor::TransparentBlack:
        return vk::BorderColor::eFloatTransparentBlack;
    case AmdGpu::BorderColor::OpaqueBlack:
        return vk::BorderColor::eFloatOpaqueBlack;
    case AmdGpu::BorderColor::White:
        return vk::BorderColor::eFloatOpaqueWhite;
    case AmdGpu::BorderColor::Custom:
        return vk::BorderColor::eFloatCustomEXT;
    }
    UNREACHABLE_MSG("Unknown border color {}", Raw(color));
}

void ComponentSwizzleInvalid(u32 value) {
    UNREACHABLE_MSG("Invalid component swizzle {}", value);
}

// Vulkan's sample flags have the count as their value, so 4 samples is the bit 4 and a cast is
// enough. Accepted are 1, 2, 4, 8 and 16; zero has no bit set and stops here, as do 3 and 32.
vk::SampleCountFlagBits RawNumSamples(u32 num_samples) {
    if (!std::has_single_bit(num_samples) || num_samples > 16) {
        UNREACHABLE_MSG("Unknown sample count {}", num_samples);
    }
    return static_cast<vk::SampleCountFlagBits>(num_samples);
}

// Halves the count until the device supports it. With 8 requested and only 1 and 4 supported, 8
// fails and 4 is returned. The loop ends at 1 without testing it, and the reduction is not logged,
// so callers must use the returned count.
vk::SampleCountFlagBits NumSamples(u32 num_samples, vk::SampleCountFlags supported) {
    u32 count = static_cast<u32>(RawNumSamples(num_samples));
    while (count > 1 && !(supported & static_cast<vk::SampleCountFlagBits>(count))) {
        count >>= 1;
    }
    return static_cast<vk::SampleCountFlagBits>(count);
}

namespace {

using namespace NumberUtils;
using NF = AmdGpu::NumberFormat;
using DF = AmdGpu::DataFormat;

/// The four components as 32-bit words (floats or integers).
using Words = std::array<u32, 4>;

// Keeps the float's bit pattern instead of converting its value: 1.0f becomes 0x3F800000. This
// lets floats and integers share the same word array.
u32 F(f32 value) {
    return std::bit_cast<u32>(value);
}

/// How a format's fields are read: as unorm, snorm, raw integers or floats.
enum class Kind { Unorm, Snorm, Int, Float, Other };

// The number format is tested first, so Unorm and Snorm win over whatever the number type says. An
// sRGB format is not recognised here; `Decode` gets a separate flag for it.
Kind KindOf(u32 number_type, NF number_format) {
    if (number_format == NF::Unorm) {
        return Kind::Unorm;
    }
    if (number_format == NF::Snorm) {
        return Kind::Snorm;
    }
    if (number_type == 4 || number_type == 5) {
        return Kind::Int;
    }
    return number_type == 7 ? Kind::Float : Kind::Other;
}

/// Decodes the clear words into c; false when the number type is not
/// supported for the format.
bool Decode(DF format, Kind kind, bool srgb, u32 w0, u32 w1, Words& c) {
    const auto lo16 = [](u32 w) { return static_cast<u16>(w & 0xFFFF); };
    const auto hi16 = [](u32 w) { return static_cast<u16>(w >> 16); };
    // Counts bytes from the low end: byte 2 of 0x11223344 is 0x22.
    const auto byte = [](u32 w, u32 i) { return static_cast<u8>(w >> (8 * i)); };
    // Used by the three layouts of 8-bit components, where sRGB values are read as plain unorm. No
    // transfer curve is applied at this point.
    const Kind unorm_like = srgb ? Kind::Unorm : kind;
    switch (format) {
    case DF::Format8:
        switch (unorm_like) {
        case Kind::Unorm:
            c[0] = F(U8ToUnorm(byte(w0, 0)));
            return true;
        case Kind::Snorm:
            c[0] = F(S8ToSnorm(static_cast<s8>(byte(w0, 0))));
            return true;
        case Kind::Int:
            c[0] = w0;
            return true;
        default:
            return false;
        }
    case DF::Format16:
        switch (kind) {
        case Kind::Unorm:
            c[0] = F(U16ToUnorm(lo16(w0)));
            return true;
        case Kind::Snorm:
            c[0] = F(S16ToSnorm(static_cast<s16>(lo16(w0))));
            return true;
        case Kind::Int:
            c[0] = w0;
            return true;
        case Kind::Float:
            c[0] = F(Uf16ToF32(lo16(w0)));
            return true;
        default:
            return false;
        }
    case DF::Format8_8:
        switch (unorm_like) {
        case Kind::Unorm:
            c[0] = F(U8ToUnorm(byte(w0, 0)));
            c[1] = F(U8ToUnorm(byte(w0, 1)));
            return true;
        case Kind::Snorm:
            c[0] = F(S8ToSnorm(static_cast<s8>(byte(w0, 0))));
            c[1] = F(S8ToSnorm(static_cast<s8>(byte(w0, 1))));
            return true;
        case Kind::Int:
            c[0] = byte(w0, 0);
            c[1] = byte(w0, 1);
            return true;
        default:
            return false;
        }
    case DF::Format32:
        // The word already holds the integer or the float's bits, so it is copied without
        // conversion.
        if (kind == Kind::Int || kind == Kind::Float) {
            c[0] = w0;
            return true;
        }
        return false;
    case DF::Format16_16:
        switch (kind) {
        case Kind::Unorm:
            c[0] = F(U16ToUnorm(lo16(w0)));
            c[1] = F(U16ToUnorm(hi16(w0)));
            return true;
        case Kind::Snorm:
            c[0] = F(S16ToSnorm(static_cast<s16>(lo16(w0))));
            c[1] = F(S16ToSnorm(static_cast<s16>(hi16(w0))));
            return true;
        case Kind::Int:
            c[0] = lo16(w0);
            c[1] = hi16(w0);
            return true;
        case Kind::Float:
            c[0] = F(Uf16ToF32(lo16(w0)));
            c[1] = F(Uf16ToF32(hi16(w0)));
            return true;
        default:
            return false;
        }
    // Format names list their fields from the high bits down, while c[0] takes the lowest bits.
    // Here that means 11, 11 and then 10 bits; shifting by 22 leaves exactly the top 10. The
    // number kind is not consulted.
    case DF::Format10_11_11:
        c[0] = F(Uf11ToF32(static_cast<u16>(w0 & 0x7FF)));
        c[1] = F(Uf11ToF32(static_cast<u16>((w0 >> 11) & 0x7FF)));
        c[2] = F(Uf10ToF32(static_cast<u16>(w0 >> 22)));
        return true;
    // The opposite packing: the 10-bit field is lowest, and the two 11-bit fields start at bits 10
    // and 21.
    case DF::Format11_11_10:
        c[0] = F(Uf10ToF32(static_cast<u16>(w0 & 0x3FF)));
        c[1] = F(Uf11ToF32(static_cast<u16>((w0 >> 10) & 0x7FF)));
        c[2] = F(Uf11ToF32(static_cast<u16>(w0 >> 21)));
        return true;
    // The 2-bit field is at the bottom. As integers, 0xC0000001 gives 1, 0, 0 and 768.
    case DF::Format10_10_10_2:
        switch (kind) {
        case Kind::Unorm:
            c[0] = F(U2ToUnorm(static_cast<u8>(w0 & 0x3)));
            c[1] = F(U10ToUnorm(static_cast<u16>((w0 >> 2) & 0x3FF)));
            c[2] = F(U10ToUnorm(static_cast<u16>((w0 >> 12) & 0x3FF)));
            c[3] = F(U10ToUnorm(static_cast<u16>(w0 >> 22)));
            return true;
        case Kind::Snorm:
            c[0] = F(S2ToSnorm(static_cast<s8>(w0 & 0x3)));
            c[1] = F(S10ToSnorm(static_cast<s16>((w0 >> 2) & 0x3FF)));
            c[2] = F(S10ToSnorm(static_cast<s16>((w0 >> 12) & 0x3FF)));
            c[3] = F(S10ToSnorm(static_cast<s16>(w0 >> 22)));
            return true;
        case Kind::Int:
            c = {w0 & 0x3, (w0 >> 2) & 0x3FF, (w0 >> 12) & 0x3FF, w0 >> 22};
            return true;
        default:
            return false;
        }
    // The 2-bit field is at the top, so the same word 0xC0000001 gives 1, 0, 0 and 3 as integers.
    case DF::Format2_10_10_10:
        switch (kind) {
        case Kind::Unorm:
            c[0] = F(U10ToUnorm(static_cast<u16>(w0 & 0x3FF)));
            c[1] = F(U10ToUnorm(static_cast<u16>((w0 >> 10) & 0x3FF)));
            c[2] = F(U10ToUnorm(static_cast<u16>((w0 >> 20) & 0x3FF)));
            c[3] = F(U2ToUnorm(static_cast<u8>(w0 >> 30)));
            return true;
        case Kind::Snorm:
            c[0] = F(S10ToSnorm(static_cast<s16>(w0 & 0x3FF)));
            c[1] = F(S10ToSnorm(static_cast<s16>((w0 >> 10) & 0x3FF)));
            c[2] = F(S10ToSnorm(static_cast<s16>((w0 >> 20) & 0x3FF)));
            c[3] = F(S2ToSnorm(static_cast<s8>(w0 >> 30)));
            return true;
        case Kind::Int:
            c = {w0 & 0x3FF, (w0 >> 10) & 0x3FF, (w0 >> 20) & 0x3FF, w0 >> 30};
            return true;
        default:
            return false;
        }
    case DF::Format8_8_8_8:
        for (u32 i = 0; i < 4; ++i) {
            switch (unorm_like) {
            case Kind::Unorm:
                c[i] = F(U8ToUnorm(byte(w0, i)));
                break;
            case Kind::Snorm:
                c[i] = F(S8ToSnorm(static_cast<s8>(byte(w0, i))));
                break;
            case Kind::Int:
                c[i] = byte(w0, i);
                break;
            default:
                // The kind is the same for each component, so this is taken on the first pass or
                // not at all.
                return false;
            }
        }
        return true;
    case DF::Format32_32:
        if (kind == Kind::Int || kind == Kind::Float) {
            c[0] = w0;
            c[1] = w1;
            return true;
        }
        return false;
    case DF::Format16_16_16_16: {
        // The four halves run from the low half of the first word to the high half of the second.
        const u16 halves[4] = {lo16(w0), hi16(w0), lo16(w1), hi16(w1)};
        for (u32 i = 0; i < 4; ++i) {
            switch (kind) {
            case Kind::Unorm:
                c[i] = F(U16ToUnorm(halves[i]));
                break;
            case Kind::Snorm:
                c[i] = F(S16ToSnorm(static_cast<s16>(halves[i])));
                break;
            case Kind::Int:
                c[i] = halves[i];
                break;
            case Kind::Float:
                c[i] = F(Uf16ToF32(halves[i]));
                break;
            default:
                return false;
            }
        }
        return true;
    }
    case DF::Format32_32_32_32:
        if (kind == Kind::Int || kind == Kind::Float) {
            // Four 32-bit components have just two clear words to draw on: the first three share
            // w0 and the last takes w1.
            c = {w0, w0, w0, w1};
            return true;
        }
        return false;
    // The packed 16-bit layouts from here on are read as unorm whatever the kind says. For 5_6_5,
    // the word 0xF800 sets the top field to 31 and leaves the others at 0.
    case DF::Format5_6_5:
        c[0] = F(U5ToUnorm(static_cast<u8>(w0 & 0x1F)));
        c[1] = F(U6ToUnorm(static_cast<u8>((w0 >> 5) & 0x3F)));
        c[2] = F(U5ToUnorm(static_cast<u8>((w0 >> 11) & 0x1F)));
        return true;
    case DF::Format1_5_5_5:
        c[0] = F(U5ToUnorm(static_cast<u8>(w0 & 0x1F)));
        c[1] = F(U5ToUnorm(static_cast<u8>((w0 >> 5) & 0x1F)));
        c[2] = F(U5ToUnorm(static_cast<u8>((w0 >> 10) & 0x1F)));
        c[3] = F(w0 < 0x8000 ? 0.0f : 1.0f);
        return true;
    // The single bit is the lowest here, so it feeds c[0], and the 5-bit fields start at bits 1, 6
    // and 11.
    case DF::Format5_5_5_1:
        c[0] = F((w0 & 1) != 0 ? 1.0f : 0.0f);
        c[1] = F(U5ToUnorm(static_cast<u8>((w0 >> 1) & 0x1F)));
        c[2] = F(U5ToUnorm(static_cast<u8>((w0 >> 6) & 0x1F)));
        c[3] = F(U5ToUnorm(static_cast<u8>((w0 >> 11) & 0x1F)));
        return true;
    // Four bits each from the bottom up: 0x4321 gives the fields 1, 2, 3 and 4.
    case DF::Format4_4_4_4:
        c[0] = F(U4ToUnorm(static_cast<u8>(w0 & 0xF)));
        c[1] = F(U4ToUnorm(static_cast<u8>(byte(w0, 0) >> 4)));
        c[2] = F(U4ToUnorm(static_cast<u8>(byte(w0, 1) & 0xF)));
        c[3] = F(U4ToUnorm(static_cast<u8>((w0 >> 12) & 0xF)));
        return true;
    default:
        return false;
    }
}

// Must list the same formats as the cases in `Decode`. It lets the caller tell an unsupported
// format from a supported one with an unsupported number type, which are logged differently. The
// gaps are 0, 13, 15 and everything above 19.
bool HasClearDecoder(DF format) {
    const u32 value = Raw(format);
    return (value >= 1 && value <= 12) || value == 14 || (value >= 16 && value <= 19);
}

} // namespace

// Starts from zero colour with a last component of one, then overlays what the format supplies. A
// one-component format therefore changes c[0] and keeps 0, 0 and 1 for the rest. When decoding is
// not possible, an error is logged and the default is used as the clear colour.
vk::ClearColorValue ColorBufferClearValue(const AmdGpu::ColorBuffer& color_buffer) {
    const DF format = color_buffer.GetDataFmt();
    const u32 number_type = color_buffer.NumberType();
    const NF number_format = color_buffer.GetNumberFmt();
    const bool is_int = number_type == 4 || number_type == 5;
    // "One" depends on how the attachment reads its words. The bits of 1.0f in an integer format
    // would mean 1065353216, so integer formats get a plain 1.
    Words c{0, 0, 0, is_int ? 1u : F(1.0f)};
    const u32 w0 = color_buffer.words[AmdGpu::ColorBuffer::ClearWord0];
    const u32 w1 = color_buffer.words[AmdGpu::ColorBuffer::ClearWord1];
    if (!HasClearDecoder(format)) {
        LOG_ERROR(Render_Vulkan, "Unsupported color buffer format: {}", format);
    } else {
        // Decoding works on a copy that is taken over on success, so a rejected format cannot
        // leave a half-written colour behind.
        Words decoded = c;
        const bool srgb = number_format == NF::Srgb;
        if (Decode(format, KindOf(number_type, number_format), srgb, w0, w1, decoded)) {
            c = decoded;
        } else {
            LOG_ERROR(Render_Vulkan, "Unsupported number type {} for format {}", number_format,
                      format);
        }
    }
    // Applied after the defaults are in place, so the swizzle can also select a component the
    // format does not store.
    const Words swizzled = color_buffer.Swizzle().Apply(c);
    vk::ClearColorValue value{};
    static_assert(sizeof(value.uint32) == sizeof(swizzled));
    for (u32 i = 0; i < 4; ++i) {
        // The clear value is a union that Vulkan reads as float, signed or unsigned according to
        // the attachment's format. Writing raw bits through the unsigned member therefore serves
        // each of them.
        value.uint32[i] = swizzled[i];
    }
    return value;
}

} // namespace Vulkan::LiverpoolToVK
