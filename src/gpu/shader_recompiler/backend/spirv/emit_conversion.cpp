// Conversions, bit casts, packing and composites.

#include <array>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"

namespace Shader::Backend::SPIRV {
namespace {

// Emits conversions that reinterpret, pack, convert or regroup values. Signed integers share the
// unsigned SPIR-V types, so signedness comes from the chosen instruction and not from the result
// type. Four-component integer data travels as raw bits in an f32x4, which the field helpers cast
// to u32x4 and back around their bit-field work. The normalized 2_10_10_10 emitters do their float
// scaling here and then go through the integer pack and unpack emitters, so all of them depend on
// the same field tables.
Id Bits(EmitContext& ctx, Id value, u32 offset, u32 count, bool is_signed) {
    const Id uint = ctx.U32[1];
    const Id at = ctx.Constant(uint, offset);
    const Id width = ctx.Constant(uint, count);
    return is_signed ? ctx.OpBitFieldSExtract(uint, value, at, width)
                     : ctx.OpBitFieldUExtract(uint, value, at, width);
}

// Position and width of one component in a 32-bit word, counted from the least significant bit.
struct Field {
    u32 offset;
    u32 count;
};
constexpr std::array<Field, 4> FIELDS_4X8{{{0, 8}, {8, 8}, {16, 8}, {24, 8}}};
// The fourth component gets the two top bits. The widths add up to 32 without gaps, which
// PackFields relies on.
constexpr std::array<Field, 4> FIELDS_2_10_10_10{{{0, 10}, {10, 10}, {20, 10}, {30, 2}}};

/// Components of a 4-vector (f32 lanes holding integer bits) inserted into
/// their fields; each keeps only the low bits of its field's width.
Id PackFields(EmitContext& ctx, Id value, const std::array<Field, 4>& fields) {
    const Id uint = ctx.U32[1];
    const Id words = ctx.OpBitcast(ctx.U32[4], value);
    // The first component is taken whole, without a mask: its field starts at bit 0 and the later
    // inserts overwrite everything above it. In the 8-bit layout, 0x1FF, 2, 3, 4 pack to
    // 0x040302FF, the stray bit 8 being replaced by the second field.
    Id packed = ctx.OpCompositeExtract(uint, words, 0u);
    for (u32 i = 1; i < 4; ++i) {
        packed = ctx.OpBitFieldInsert(uint, packed, ctx.OpCompositeExtract(uint, words, i),
                                      ctx.Constant(uint, fields[i].offset),
                                      ctx.Constant(uint, fields[i].count));
    }
    return packed;
}

/// The four fields extracted into the integer bits of an f32x4.
Id UnpackFields(EmitContext& ctx, Id value, const std::array<Field, 4>& fields, bool is_signed) {
    std::array<Id, 4> parts{};
    for (u32 i = 0; i < 4; ++i) {
        // A signed extract repeats the field's top bit: a 2-bit field of 3 yields 0xFFFFFFFF when
        // signed and 3 when unsigned.
        parts[i] = Bits(ctx, value, fields[i].offset, fields[i].count, is_signed);
    }
    return ctx.OpBitcast(ctx.F32[4], ctx.OpCompositeConstruct(ctx.U32[4], parts));
}

// The fourth lane has a value of its own because its field is narrower than the other three and
// needs another scale.
Id Vector4(EmitContext& ctx, float x, float w) {
    const Id xyz = ctx.Constant(ctx.F32[1], x);
    return ctx.ConstantComposite(ctx.F32[4], xyz, xyz, xyz, ctx.Constant(ctx.F32[1], w));
}

} // namespace

Id EmitBitCastU32F32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[1], value);
}
Id EmitBitCastF32U32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F32[1], value);
}
// The first component becomes the low 32 bits of the result and the second the high 32;
// EmitUnpackUint2x32 reverses this.
Id EmitPackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.u64_id, value);
}
Id EmitUnpackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[2], value);
}
// The GLSL instruction clamps, scales and rounds by itself, with the first component in the low
// half. The 2_10_10_10 layout has no such instruction, hence the explicit arithmetic further down.
Id EmitPackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm2x16(ctx.U32[1], value);
}
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm2x16(ctx.F32[2], value);
}
Id EmitPackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm2x16(ctx.U32[1], value);
}
// The instruction clamps after dividing by 32767, so 0x8000 and 0x8001 both unpack to -1.0.
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm2x16(ctx.F32[2], value);
}
Id EmitPackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackHalf2x16(ctx.U32[1], value);
}
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackHalf2x16(ctx.F32[2], value);
}
Id EmitPackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm4x8(ctx.U32[1], value);
}
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm4x8(ctx.F32[4], value);
}
Id EmitPackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm4x8(ctx.U32[1], value);
}
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm4x8(ctx.F32[4], value);
}
Id EmitPackUint4x8(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, FIELDS_4X8);
}
// Identical to the unsigned version, since an insert keeps only low bits: -1 is stored as 0xFF
// either way. Signedness matters only when unpacking.
Id EmitPackSint4x8(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, FIELDS_4X8);
}
Id EmitUnpackUint4x8(EmitContext& ctx, Id value) {
    return UnpackFields(ctx, value, FIELDS_4X8, false);
}
Id EmitUnpackSint4x8(EmitContext& ctx, Id value) {
    return UnpackFields(ctx, value, FIELDS_4X8, true);
}
Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, FIELDS_2_10_10_10);
}
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, FIELDS_2_10_10_10);
}
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value) {
    return UnpackFields(ctx, value, FIELDS_2_10_10_10, false);
}
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value) {
    return UnpackFields(ctx, value, FIELDS_2_10_10_10, true);
}
Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id vec4 = ctx.F32[4];
    // Clamped before the conversion because a negative float has no defined unsigned result, and a
    // value above 1 would lose its high bits in the field.
    const Id clamped = ctx.OpFClamp(vec4, value, Vector4(ctx, 0.0f, 0.0f), Vector4(ctx, 1.0f, 1.0f));
    // Rounding has to precede OpConvertFToU, which truncates. An input of 0.5 gives 511.5 and
    // rounds to 512 in a 10-bit lane; in the 2-bit lane it gives 1.5 and rounds to 2.
    const Id scaled = ctx.OpRoundEven(vec4, ctx.OpFMul(vec4, clamped, Vector4(ctx, 1023.0f, 3.0f)));
    return EmitPackUint2_10_10_10(ctx, ctx.OpBitcast(vec4, ctx.OpConvertFToU(ctx.U32[4], scaled)));
}
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id vec4 = ctx.F32[4];
    const Id clamped =
        ctx.OpFClamp(vec4, value, Vector4(ctx, -1.0f, -1.0f), Vector4(ctx, 1.0f, 1.0f));
    const Id scaled = ctx.OpRoundEven(vec4, ctx.OpFMul(vec4, clamped, Vector4(ctx, 511.0f, 1.0f)));
    // The signed conversion leaves two's complement bits in the u32 lanes, so the unsigned packer
    // can store them: -1.0 becomes -511, whose low ten bits are 0x201.
    return EmitPackUint2_10_10_10(ctx, ctx.OpBitcast(vec4, ctx.OpConvertFToS(ctx.U32[4], scaled)));
}
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id fields = ctx.OpBitcast(ctx.U32[4], EmitUnpackUint2_10_10_10(ctx, value));
    // Divides by the same factors the packer multiplies with, so a full field returns exactly 1.0,
    // as in 1023 / 1023 and 3 / 3.
    return ctx.OpFDiv(ctx.F32[4], ctx.OpConvertUToF(ctx.F32[4], fields),
                      Vector4(ctx, 1023.0f, 3.0f));
}
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    // The fields must arrive sign-extended, as OpConvertSToF reads all 32 bits: 0x201 becomes -511
    // and then -1.0.
    const Id fields = ctx.OpBitcast(ctx.U32[4], EmitUnpackSint2_10_10_10(ctx, value));
    return ctx.OpFDiv(ctx.F32[4], ctx.OpConvertSToF(ctx.F32[4], fields),
                      Vector4(ctx, 511.0f, 1.0f));
}

// Truncates toward zero, so -1.7 becomes -1, held as 0xFFFFFFFF. SPIR-V defines no result for
// inputs outside the integer's range.
Id EmitConvertS32F32(EmitContext& ctx, Id a) {
    return ctx.OpConvertFToS(ctx.U32[1], a);
}
Id EmitConvertU32F32(EmitContext& ctx, Id a) {
    return ctx.OpConvertFToU(ctx.U32[1], a);
}
// Reads the operand's bits as signed: 0xFFFFFFFF gives -1.0 here, but about 4.29 billion in
// EmitConvertF32U32.
Id EmitConvertF32S32(EmitContext& ctx, Id a) {
    return ctx.OpConvertSToF(ctx.F32[1], a);
}
Id EmitConvertF32U32(EmitContext& ctx, Id a) {
    return ctx.OpConvertUToF(ctx.F32[1], a);
}
Id EmitConvertU64U32(EmitContext& ctx, Id a) {
    return ctx.OpUConvert(ctx.u64_id, a);
}
// Narrowing keeps the low bits without saturating: 0x12345 becomes 0x2345.
Id EmitConvertU16U32(EmitContext& ctx, Id a) {
    return ctx.OpUConvert(ctx.u16_id, a);
}
Id EmitConvertU32U16(EmitContext& ctx, Id a) {
    return ctx.OpUConvert(ctx.U32[1], a);
}
Id EmitConvertU8U32(EmitContext& ctx, Id a) {
    return ctx.OpUConvert(ctx.u8_id, a);
}
// Repeats the sign bit, so 0xFF becomes 0xFFFFFFFF, whereas EmitConvertU32U8 gives 0x000000FF.
Id EmitConvertS32S8(EmitContext& ctx, Id a) {
    return ctx.OpSConvert(ctx.U32[1], a);
}
Id EmitConvertS32S16(EmitContext& ctx, Id a) {
    return ctx.OpSConvert(ctx.U32[1], a);
}
Id EmitConvertU32U8(EmitContext& ctx, Id a) {
    return ctx.OpUConvert(ctx.U32[1], a);
}

Id EmitCompositeConstructU32x2(EmitContext& ctx, Id a, Id b) {
    return ctx.OpCompositeConstruct(ctx.U32[2], a, b);
}
Id EmitCompositeConstructU32x3(EmitContext& ctx, Id a, Id b, Id c) {
    return ctx.OpCompositeConstruct(ctx.U32[3], a, b, c);
}
Id EmitCompositeConstructU32x4(EmitContext& ctx, Id a, Id b, Id c, Id d) {
    return ctx.OpCompositeConstruct(ctx.U32[4], a, b, c, d);
}
Id EmitCompositeConstructF32x2(EmitContext& ctx, Id a, Id b) {
    return ctx.OpCompositeConstruct(ctx.F32[2], a, b);
}
Id EmitCompositeConstructF32x3(EmitContext& ctx, Id a, Id b, Id c) {
    return ctx.OpCompositeConstruct(ctx.F32[3], a, b, c);
}
// The index is a literal in the SPIR-V instruction, so it arrives as a plain u32 and not an Id,
// and must be below the vector's size.
Id EmitCompositeExtractF32x3(EmitContext& ctx, Id vector, u32 index) {
    return ctx.OpCompositeExtract(ctx.F32[1], vector, index);
}
Id EmitCompositeConstructF32x4(EmitContext& ctx, Id a, Id b, Id c, Id d) {
    return ctx.OpCompositeConstruct(ctx.F32[4], a, b, c, d);
}
Id EmitCompositeExtractU32x2(EmitContext& ctx, Id vector, u32 index) {
    return ctx.OpCompositeExtract(ctx.U32[1], vector, index);
}
Id EmitCompositeExtractU32x3(EmitContext& ctx, Id vector, u32 index) {
    return ctx.OpCompositeExtract(ctx.U32[1], vector, index);
}
Id EmitCompositeExtractU32x4(EmitContext& ctx, Id vector, u32 index) {
    return ctx.OpCompositeExtract(ctx.U32[1], vector, index);
}
Id EmitCompositeExtractF32x2(EmitContext& ctx, Id vector, u32 index) {
    return ctx.OpCompositeExtract(ctx.F32[1], vector, index);
}
Id EmitCompositeExtractF32x4(EmitContext& ctx, Id vector, u32 index) {
    return ctx.OpCompositeExtract(ctx.F32[1], vector, index);
}

} // namespace Shader::Backend::SPIRV
