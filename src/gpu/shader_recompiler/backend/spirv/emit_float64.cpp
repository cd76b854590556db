// The 64-bit float family, frexp in both widths, and the conversions that
// involve 16- or 64-bit floats. The types exist only in shaders whose Info
// says they use them; an operation without its type fails the compile.

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"

namespace Shader::Backend::SPIRV {
namespace {

// A null id means the context declared no 64-bit float type. Emitters whose result has another
// type still call this and drop the returned id, because the call doubles as the check.
Id F64(EmitContext& ctx) {
    if (!ctx.F64[1]) {
        throw EmitError("64-bit float operation in a shader that does not declare 64-bit floats");
    }
    return ctx.F64[1];
}

// The same check for 16-bit floats. It runs before the instruction is built, so a failing
// operation emits nothing.
Id F16(EmitContext& ctx) {
    if (!ctx.F16[1]) {
        throw EmitError("16-bit float operation in a shader that does not declare 16-bit floats");
    }
    return ctx.F16[1];
}

// NoContraction keeps the driver from merging this operation with a neighbour, such as a multiply
// and an add into one fused step that rounds once instead of twice. The decoration targets the
// result id, so the instruction has to exist first.
Id Exact(EmitContext& ctx, Id result) {
    ctx.Decorate(result, spv::Decoration::NoContraction);
    return result;
}

// One instruction yields both halves: member 0 of the struct is the significand, member 1 the
// signed exponent. The callers below extract the member they need.
Id FrexpStruct(EmitContext& ctx, Id result_struct, Id value) {
    if (!result_struct) {
        throw EmitError("64-bit frexp in a shader that does not declare 64-bit floats");
    }
    return ctx.OpFrexpStruct(result_struct, value);
}

} // namespace

#define KS_F64_UNARY(Name, Op)                                                                     \
    Id Emit##Name(EmitContext& ctx, Id a) {                                                        \
        return ctx.Op(F64(ctx), a);                                                                \
    }
#define KS_F64_BINARY(Name, Op)                                                                    \
    Id Emit##Name(EmitContext& ctx, Id a, Id b) {                                                  \
        return ctx.Op(F64(ctx), a, b);                                                             \
    }
// Comparisons yield a boolean, so F64 is called for its check alone; without it a missing type
// would go unnoticed here.
#define KS_F64_COMPARE(Name, Op)                                                                   \
    Id Emit##Name(EmitContext& ctx, Id a, Id b) {                                                  \
        F64(ctx);                                                                                  \
        return ctx.Op(ctx.U1[1], a, b);                                                            \
    }

// Ordered and unordered comparisons differ in NaN handling: with a NaN operand the Ord forms give
// false and the Unord forms true. NaN < 1.0 is false through FPOrdLessThan64 and true through
// FPUnordLessThan64.
KS_F64_UNARY(FPAbs64, OpFAbs)
KS_F64_BINARY(FPMax64, OpFMax)
KS_F64_BINARY(FPMin64, OpFMin)
KS_F64_UNARY(FPNeg64, OpFNegate)
KS_F64_UNARY(FPRecipSqrt64, OpInverseSqrt)
KS_F64_UNARY(FPRoundEven64, OpRoundEven)
KS_F64_UNARY(FPFloor64, OpFloor)
KS_F64_UNARY(FPCeil64, OpCeil)
KS_F64_UNARY(FPTrunc64, OpTrunc)
KS_F64_UNARY(FPFract64, OpFract)
KS_F64_COMPARE(FPOrdEqual64, OpFOrdEqual)
KS_F64_COMPARE(FPUnordEqual64, OpFUnordEqual)
KS_F64_COMPARE(FPOrdNotEqual64, OpFOrdNotEqual)
KS_F64_COMPARE(FPUnordNotEqual64, OpFUnordNotEqual)
KS_F64_COMPARE(FPOrdLessThan64, OpFOrdLessThan)
KS_F64_COMPARE(FPUnordLessThan64, OpFUnordLessThan)
KS_F64_COMPARE(FPOrdGreaterThan64, OpFOrdGreaterThan)
KS_F64_COMPARE(FPUnordGreaterThan64, OpFUnordGreaterThan)
KS_F64_COMPARE(FPOrdLessThanEqual64, OpFOrdLessThanEqual)
KS_F64_COMPARE(FPUnordLessThanEqual64, OpFUnordLessThanEqual)
KS_F64_COMPARE(FPOrdGreaterThanEqual64, OpFOrdGreaterThanEqual)
KS_F64_COMPARE(FPUnordGreaterThanEqual64, OpFUnordGreaterThanEqual)

#undef KS_F64_UNARY
#undef KS_F64_BINARY
#undef KS_F64_COMPARE

Id EmitFPAdd64(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFAdd(F64(ctx), a, b));
}
Id EmitFPMul64(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFMul(F64(ctx), a, b));
}
Id EmitFPDiv64(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFDiv(F64(ctx), a, b));
}
Id EmitFPFma64(EmitContext& ctx, Id a, Id b, Id c) {
    return Exact(ctx, ctx.OpFma(F64(ctx), a, b, c));
}
Id EmitFPRecip64(EmitContext& ctx, Id a) {
    // The reciprocal is written as a division of 1.0 by the operand, and unlike EmitFPDiv64 its
    // result carries no NoContraction.
    return ctx.OpFDiv(F64(ctx), ctx.Constant(F64(ctx), 1.0), a);
}
Id EmitFPSaturate64(EmitContext& ctx, Id a) {
    return ctx.OpFClamp(F64(ctx), a, ctx.Constant(F64(ctx), 0.0), ctx.Constant(F64(ctx), 1.0));
}
Id EmitFPClamp64(EmitContext& ctx, Id a, Id b, Id c) {
    // FClamp is undefined when the lower bound exceeds the upper one, and the bounds b and c are
    // passed on unchecked.
    return ctx.OpFClamp(F64(ctx), a, b, c);
}
Id EmitFPIsNan64(EmitContext& ctx, Id a) {
    F64(ctx);
    return ctx.OpIsNan(ctx.U1[1], a);
}
Id EmitFPIsInf64(EmitContext& ctx, Id a) {
    F64(ctx);
    return ctx.OpIsInf(ctx.U1[1], a);
}

// The significand's magnitude lies in [0.5, 1.0) for finite nonzero input: 8.0 is 0.5 x 2^4, so
// this returns 0.5 and the exponent form returns 4.
Id EmitFPFrexpSig32(EmitContext& ctx, Id a) {
    return ctx.OpCompositeExtract(ctx.F32[1], FrexpStruct(ctx, ctx.frexp_result_f32, a), 0u);
}
Id EmitFPFrexpSig64(EmitContext& ctx, Id a) {
    return ctx.OpCompositeExtract(F64(ctx), FrexpStruct(ctx, ctx.frexp_result_f64, a), 0u);
}
// The struct's exponent member is signed, so it is extracted as S32 and then reinterpreted as u32.
// For 0.25 = 0.5 x 2^-1 the result is 0xFFFFFFFF.
Id EmitFPFrexpExp32(EmitContext& ctx, Id a) {
    const Id exponent =
        ctx.OpCompositeExtract(ctx.S32[1], FrexpStruct(ctx, ctx.frexp_result_f32, a), 1u);
    return ctx.OpBitcast(ctx.U32[1], exponent);
}
Id EmitFPFrexpExp64(EmitContext& ctx, Id a) {
    const Id exponent =
        ctx.OpCompositeExtract(ctx.S32[1], FrexpStruct(ctx, ctx.frexp_result_f64, a), 1u);
    return ctx.OpBitcast(ctx.U32[1], exponent);
}

// The first component supplies the low 32 bits: (0, 0x3FF00000) becomes 1.0.
Id EmitPackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(F64(ctx), value);
}
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value) {
    F64(ctx);
    return ctx.OpBitcast(ctx.U32[2], value);
}

// FToS truncates toward zero and leaves the signed result in a u32: -2.7 becomes -2, held as
// 0xFFFFFFFE. A value outside the signed range has no defined result.
Id EmitConvertS32F64(EmitContext& ctx, Id a) {
    F64(ctx);
    return ctx.OpConvertFToS(ctx.U32[1], a);
}
Id EmitConvertF32F64(EmitContext& ctx, Id a) {
    F64(ctx);
    return ctx.OpFConvert(ctx.F32[1], a);
}
Id EmitConvertF64F32(EmitContext& ctx, Id a) {
    return ctx.OpFConvert(F64(ctx), a);
}
// The opcode, not the operand's type, decides the sign: 0xFFFFFFFF becomes -1.0 here and
// 4294967295.0 in EmitConvertF64U32. Both are exact, as a double holds every 32-bit integer.
Id EmitConvertF64S32(EmitContext& ctx, Id a) {
    return ctx.OpConvertSToF(F64(ctx), a);
}
Id EmitConvertF64U32(EmitContext& ctx, Id a) {
    return ctx.OpConvertUToF(F64(ctx), a);
}
Id EmitConvertF16F32(EmitContext& ctx, Id a) {
    return ctx.OpFConvert(F16(ctx), a);
}
Id EmitConvertF32F16(EmitContext& ctx, Id a) {
    F16(ctx);
    return ctx.OpFConvert(ctx.F32[1], a);
}
// The bits are kept, not the number: a half of 1.0 becomes 0x3C00.
Id EmitBitCastU16F16(EmitContext& ctx, Id a) {
    F16(ctx);
    return ctx.OpBitcast(ctx.u16_id, a);
}
Id EmitBitCastF16U16(EmitContext& ctx, Id a) {
    return ctx.OpBitcast(F16(ctx), a);
}
// No half float takes part, so F16 is not checked. A 16-bit integer fits the 24-bit significand of
// a 32-bit float, so the conversion is exact.
Id EmitConvertF32U16(EmitContext& ctx, Id a) {
    return ctx.OpConvertUToF(ctx.F32[1], a);
}

} // namespace Shader::Backend::SPIRV
