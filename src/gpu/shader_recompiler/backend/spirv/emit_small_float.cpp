// Packing to and from the unsigned 11- and 10-bit floats of the 10_11_11
// format (5 exponent bits, bias 15, 6 or 5 mantissa bits, no sign).

#include <array>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"

namespace Shader::Backend::SPIRV {
namespace {

// Builds SPIR-V instructions that convert between 32-bit floats and the packed small-float word;
// nothing is computed here except the constants. FloatToSmall and SmallToFloat handle one
// component and take the mantissa width, 6 for x and y and 5 for z, so one body serves both sizes.
// The pack and unpack entry points only split or join the components around them. Neither
// conversion branches: each possible outcome is computed and selects pick one, so a value that is
// meaningless for some input must stay unselected for it.
Id U(EmitContext& ctx, u32 value) {
    return ctx.Constant(ctx.U32[1], value);
}
Id S(EmitContext& ctx, s32 value) {
    return ctx.Constant(ctx.S32[1], value);
}

/// x as an unsigned small float with `mantissa_bits` mantissa bits. Zero and
/// negative inputs give 0, NaN a NaN, infinity infinity; finite values above
/// the largest one saturate to it.
Id FloatToSmall(EmitContext& ctx, Id x, u32 mantissa_bits) {
    const Id uint = ctx.U32[1];
    const Id sint = ctx.S32[1];
    const Id f32 = ctx.F32[1];
    const Id boolean = ctx.U1[1];
    const u32 m = mantissa_bits;

    const Id raw = ctx.OpBitcast(uint, x);
    const Id exponent = ctx.OpISub(
        sint, ctx.OpBitcast(sint, ctx.OpBitFieldUExtract(uint, raw, U(ctx, 23), U(ctx, 8))),
        S(ctx, 127));
    const Id sign = ctx.OpBitFieldUExtract(uint, raw, U(ctx, 31), U(ctx, 1));
    const Id is_zero = ctx.OpLogicalOr(boolean, ctx.OpIEqual(boolean, raw, U(ctx, 0)),
                                       ctx.OpIEqual(boolean, sign, U(ctx, 1)));
    const Id is_nan = ctx.OpIsNan(boolean, x);
    const Id is_inf = ctx.OpIsInf(boolean, x);
    // An exponent of -15 or less means x is below 2^-14, the smallest normal small float, so the
    // biased exponent field would be 0 or negative.
    const Id is_denorm = ctx.OpSLessThanEqual(boolean, exponent, S(ctx, -15));

    // The smallest denormal is 2^-(m + 14), so this product counts denormal steps: with m = 6,
    // 2^-15 * 2^20 gives 32.
    const Id denorm_scale = ctx.Constant(f32, static_cast<float>(1u << (m + 14)));
    const Id denorm_bits =
        ctx.OpConvertFToU(uint, ctx.OpRoundEven(f32, ctx.OpFMul(f32, x, denorm_scale)));
    // Rounding can reach 2^m steps, which is already the smallest normal number: exponent field 1,
    // mantissa 0, hence 1 << m.
    const Id denorm_rounds_up =
        ctx.OpINotEqual(boolean, ctx.OpShiftRightLogical(uint, denorm_bits, U(ctx, m)), U(ctx, 0));
    const Id denormal = ctx.OpSelect(uint, denorm_rounds_up, U(ctx, 1u << m), denorm_bits);

    // Scaling by 2^(m - exponent) puts the implicit one at bit m, so a normal x rounds to a value
    // from 2^m to 2^(m + 1).
    const Id scaled = ctx.OpConvertFToU(
        uint, ctx.OpRoundEven(f32, ctx.OpLdexp(f32, x, ctx.OpISub(sint, S(ctx, static_cast<s32>(m)),
                                                                   exponent))));
    // Rounding up to 2^(m + 1) carries into the exponent. With m = 6, 1.999 scales to 128, is
    // halved to 64, masks to mantissa 0 and takes exponent 1, which is 2.0.
    const Id overflow = ctx.OpUGreaterThanEqual(boolean, scaled, U(ctx, 2u << m));
    const Id mantissa =
        ctx.OpBitwiseAnd(uint,
                         ctx.OpSelect(uint, overflow,
                                      ctx.OpShiftRightLogical(uint, scaled, U(ctx, 1)), scaled),
                         U(ctx, (1u << m) - 1));
    const Id final_exponent =
        ctx.OpSelect(sint, overflow, ctx.OpIAdd(sint, exponent, S(ctx, 1)), exponent);
    const Id biased = ctx.OpBitcast(uint, ctx.OpIAdd(sint, final_exponent, S(ctx, 15)));
    const Id normal = ctx.OpBitFieldInsert(uint, mantissa, biased, U(ctx, m), U(ctx, 5));
    // Tested after the carry, so 65300 with m = 6, whose exponent goes from 15 to 16 by rounding,
    // saturates to 65024 and does not turn into infinity.
    const Id too_large = ctx.OpSGreaterThan(boolean, final_exponent, S(ctx, 15));
    const Id largest = U(ctx, (30u << m) | ((1u << m) - 1));

    // Later selects override earlier ones. Infinity also counts as too large and must be replaced
    // after that select, and the zero case comes last so that minus infinity ends as 0.
    Id result = ctx.OpSelect(uint, too_large, largest, normal);
    result = ctx.OpSelect(uint, is_denorm, denormal, result);
    result = ctx.OpSelect(uint, is_inf, U(ctx, 31u << m), result);
    result = ctx.OpSelect(uint, is_nan, U(ctx, (31u << m) | 1), result);
    return ctx.OpSelect(uint, is_zero, U(ctx, 0), result);
}

Id SmallToFloat(EmitContext& ctx, Id v, u32 mantissa_bits) {
    const Id uint = ctx.U32[1];
    const Id sint = ctx.S32[1];
    const Id f32 = ctx.F32[1];
    const Id boolean = ctx.U1[1];
    const u32 m = mantissa_bits;

    const Id exponent = ctx.OpBitFieldUExtract(uint, v, U(ctx, m), U(ctx, 5));
    const Id mantissa = ctx.OpBitFieldUExtract(uint, v, U(ctx, 0), U(ctx, m));
    const Id mf = ctx.OpConvertUToF(f32, mantissa);
    const Id denormal =
        ctx.OpSelect(f32, ctx.OpINotEqual(boolean, mantissa, U(ctx, 0)),
                     ctx.OpFMul(f32, ctx.Constant(f32, 1.0f / static_cast<float>(1u << (m + 14))), mf),
                     ctx.f32_zero_value);
    // With all exponent bits set, a zero mantissa reads as infinity and any other as NaN.
    const Id special = ctx.OpBitcast(f32, ctx.OpBitwiseOr(uint, mantissa, U(ctx, 0x7F800000u)));
    const Id e = ctx.OpBitcast(sint, ctx.OpISub(uint, exponent, U(ctx, 15)));
    const Id negative = ctx.OpSLessThan(boolean, e, S(ctx, 0));
    // Both scales are computed, but the one with a negative shift count, whose result SPIR-V
    // leaves undefined, is not selected. Exponent field 13 gives e = -2 and takes down, 1 / 4.
    const Id up = ctx.OpConvertUToF(f32, ctx.OpShiftLeftLogical(uint, U(ctx, 1), e));
    const Id down = ctx.OpFDiv(
        f32, ctx.f32_one_value,
        ctx.OpConvertUToF(f32, ctx.OpShiftLeftLogical(uint, U(ctx, 1), ctx.OpSNegate(sint, e))));
    const Id scale = ctx.OpSelect(f32, negative, down, up);
    const Id fraction = ctx.OpFAdd(
        f32, ctx.f32_one_value,
        ctx.OpFDiv(f32, mf, ctx.Constant(f32, static_cast<float>(1u << m))));
    const Id normal = ctx.OpFMul(f32, scale, fraction);
    return ctx.OpSelect(f32, ctx.OpIEqual(boolean, exponent, U(ctx, 0)), denormal,
                        ctx.OpSelect(f32, ctx.OpIEqual(boolean, exponent, U(ctx, 31)), special,
                                     normal));
}

} // namespace

Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value) {
    const Id uint = ctx.U32[1];
    const Id x = FloatToSmall(ctx, ctx.OpCompositeExtract(ctx.F32[1], value, 0u), 6);
    const Id y = FloatToSmall(ctx, ctx.OpCompositeExtract(ctx.F32[1], value, 1u), 6);
    const Id z = FloatToSmall(ctx, ctx.OpCompositeExtract(ctx.F32[1], value, 2u), 5);
    // x keeps bits 0 to 10, y goes to bits 11 to 21 and z to bits 22 to 31.
    const Id xy = ctx.OpBitFieldInsert(uint, x, y, U(ctx, 11), U(ctx, 11));
    return ctx.OpBitFieldInsert(uint, xy, z, U(ctx, 22), U(ctx, 10));
}

Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value) {
    const Id uint = ctx.U32[1];
    const Id x = SmallToFloat(ctx, ctx.OpBitFieldUExtract(uint, value, U(ctx, 0), U(ctx, 11)), 6);
    const Id y = SmallToFloat(ctx, ctx.OpBitFieldUExtract(uint, value, U(ctx, 11), U(ctx, 11)), 6);
    const Id z = SmallToFloat(ctx, ctx.OpBitFieldUExtract(uint, value, U(ctx, 22), U(ctx, 10)), 5);
    return ctx.OpCompositeConstruct(ctx.F32[3], x, y, z);
}

} // namespace Shader::Backend::SPIRV
