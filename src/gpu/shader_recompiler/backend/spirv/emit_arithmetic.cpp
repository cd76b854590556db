// Floating-point, integer, logical and selection emitters.

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/profile.h"

namespace Shader::Backend::SPIRV {
namespace {

// What FindUMsb and FindILsb return for an input of zero: -1 read as unsigned.
constexpr u32 NOT_FOUND = 0xFFFFFFFFu;

// NoContraction forbids the driver to fuse this operation with a neighbour, for example a multiply
// and an add into one fused step, which would round once instead of twice and change the low bits.
Id Exact(EmitContext& ctx, Id result) {
    ctx.Decorate(result, spv::Decoration::NoContraction);
    return result;
}

// Splits a 64-bit value into two 32-bit words; component 0 holds the low-order bits and component
// 1 the high ones.
Id Halves(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[2], value);
}

// Tests a bit-search result, not the searched value: true when that half had a set bit.
Id Found(EmitContext& ctx, Id value) {
    return ctx.OpINotEqual(ctx.U1[1], value, ctx.Constant(ctx.U32[1], NOT_FOUND));
}

// Turns a bit position within the high half into one within the whole value. On NOT_FOUND the sum
// wraps to 31, a valid-looking position, so callers select it only where Found holds.
Id Plus32(EmitContext& ctx, Id value) {
    return ctx.OpIAdd(ctx.U32[1], value, ctx.Constant(ctx.U32[1], 32u));
}

} // namespace

// One SPIR-V instruction of the result type given.
#define KS_UNARY(Name, Op, Type)                                                                   \
    Id Emit##Name(EmitContext& ctx, Id a) {                                                        \
        return ctx.Op(ctx.Type, a);                                                                \
    }
// `Type` is pasted after `ctx.`, so KS_BINARY(IAdd32, OpIAdd, U32[1]) defines EmitIAdd32 returning
// ctx.OpIAdd(ctx.U32[1], a, b). Comparisons pass U1[1] because they yield a boolean. Signed
// operations also use U32[1]: the opcode, not the type, decides how the bits are read.
#define KS_BINARY(Name, Op, Type)                                                                  \
    Id Emit##Name(EmitContext& ctx, Id a, Id b) {                                                  \
        return ctx.Op(ctx.Type, a, b);                                                             \
    }
// For the select emitters `a` is the condition, `b` the value when it is true and `c` the value
// when it is false.
#define KS_TERNARY(Name, Op, Type)                                                                 \
    Id Emit##Name(EmitContext& ctx, Id a, Id b, Id c) {                                            \
        return ctx.Op(ctx.Type, a, b, c);                                                          \
    }

// ---- Floating point -----------------------------------------------------------
KS_UNARY(FPAbs32, OpFAbs, F32[1])
KS_BINARY(FPMax32, OpFMax, F32[1])
KS_BINARY(FPMin32, OpFMin, F32[1])
KS_UNARY(FPNeg32, OpFNegate, F32[1])
KS_UNARY(FPRecipSqrt32, OpInverseSqrt, F32[1])
KS_UNARY(FPSqrt, OpSqrt, F32[1])
KS_TERNARY(FPClamp32, OpFClamp, F32[1])
KS_UNARY(FPRoundEven32, OpRoundEven, F32[1])
KS_UNARY(FPFloor32, OpFloor, F32[1])
KS_UNARY(FPCeil32, OpCeil, F32[1])
KS_UNARY(FPTrunc32, OpTrunc, F32[1])
KS_UNARY(FPFract32, OpFract, F32[1])
KS_BINARY(FPOrdEqual32, OpFOrdEqual, U1[1])
KS_BINARY(FPOrdLessThan32, OpFOrdLessThan, U1[1])
KS_BINARY(FPOrdGreaterThan32, OpFOrdGreaterThan, U1[1])
KS_BINARY(FPUnordNotEqual32, OpFUnordNotEqual, U1[1])
KS_BINARY(FPOrdNotEqual32, OpFOrdNotEqual, U1[1])
KS_BINARY(FPOrdLessThanEqual32, OpFOrdLessThanEqual, U1[1])
KS_BINARY(FPOrdGreaterThanEqual32, OpFOrdGreaterThanEqual, U1[1])
KS_BINARY(FPUnordEqual32, OpFUnordEqual, U1[1])
KS_BINARY(FPUnordLessThan32, OpFUnordLessThan, U1[1])
KS_BINARY(FPUnordGreaterThan32, OpFUnordGreaterThan, U1[1])
KS_BINARY(FPUnordLessThanEqual32, OpFUnordLessThanEqual, U1[1])
KS_BINARY(FPUnordGreaterThanEqual32, OpFUnordGreaterThanEqual, U1[1])
KS_UNARY(FPExp2, OpExp2, F32[1])
KS_UNARY(FPLog2, OpLog2, F32[1])
KS_BINARY(FPPow, OpPow, F32[1])
KS_UNARY(FPIsNan32, OpIsNan, U1[1])
KS_UNARY(FPIsInf32, OpIsInf, U1[1])

Id EmitFPAdd32(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFAdd(ctx.F32[1], a, b));
}
Id EmitFPSub32(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFSub(ctx.F32[1], a, b));
}
Id EmitFPMul32(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFMul(ctx.F32[1], a, b));
}
Id EmitFPDiv32(EmitContext& ctx, Id a, Id b) {
    return Exact(ctx, ctx.OpFDiv(ctx.F32[1], a, b));
}
Id EmitFPFma32(EmitContext& ctx, Id a, Id b, Id c) {
    // The fusion asked for here is explicit and rounds once; the decoration only keeps the result
    // from being merged with further operations.
    return Exact(ctx, ctx.OpFma(ctx.F32[1], a, b, c));
}
Id EmitFPRecip32(EmitContext& ctx, Id a) {
    // Uses the shared constant 1.0 and, unlike EmitFPDiv32, leaves the division undecorated.
    return ctx.OpFDiv(ctx.F32[1], ctx.f32_one_value, a);
}
Id EmitFPSaturate32(EmitContext& ctx, Id a) {
    return ctx.OpFClamp(ctx.F32[1], a, ctx.f32_zero_value, ctx.f32_one_value);
}
// Sine and cosine take their operand in revolutions.
Id EmitFPSin(EmitContext& ctx, Id a) {
    // The factor is 2 pi: an operand of 0.25 becomes about 1.5708 and gives a sine of 1.
    return ctx.OpSin(ctx.F32[1], ctx.OpFMul(ctx.F32[1], ctx.Constant(ctx.F32[1], 6.28318530718f), a));
}
Id EmitFPCos(EmitContext& ctx, Id a) {
    // Same scaling: 0.5 becomes pi and gives a cosine of -1.
    return ctx.OpCos(ctx.F32[1], ctx.OpFMul(ctx.F32[1], ctx.Constant(ctx.F32[1], 6.28318530718f), a));
}
Id EmitFPLdexp(EmitContext& ctx, Id a, Id exponent) {
    // Computes a * 2^exponent, so 1.5 with exponent 3 gives 12.
    return ctx.OpLdexp(ctx.F32[1], a, exponent);
}

Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    // NMax returns the other operand when one is NaN, so (NaN, 2, 5) gives 5 and only three NaNs
    // give NaN. The two-operand FPMax32 uses FMax, which makes no such promise.
    return ctx.OpNMax(ctx.F32[1], a, ctx.OpNMax(ctx.F32[1], b, c));
}
Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    // NMin skips NaN in the same way; EmitFPMedTri32 depends on this for its NaN case.
    return ctx.OpNMin(ctx.F32[1], a, ctx.OpNMin(ctx.F32[1], b, c));
}
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    // With a NaN among the operands the result is the smallest of the numbers.
    const Id bool_id = ctx.U1[1];
    const Id any_nan = ctx.OpLogicalOr(
        bool_id, ctx.OpIsNan(bool_id, a),
        ctx.OpLogicalOr(bool_id, ctx.OpIsNan(bool_id, b), ctx.OpIsNan(bool_id, c)));
    const Id f32 = ctx.F32[1];
    // Median as max(min(a, b), min(max(a, b), c)). For (5, 1, 3), high is min(5, 3) = 3, the lower
    // pair gives 1, and the larger of the two is 3.
    const Id high = ctx.OpFMin(f32, ctx.OpFMax(f32, a, b), c);
    const Id median = ctx.OpFMax(f32, ctx.OpFMin(f32, a, b), high);
    const Id smallest = EmitFPMinTri32(ctx, a, b, c);
    // Both candidates are computed and one is picked, without a branch. FMin and FMax leave the
    // NaN outcome open, so the median is discarded then: (NaN, 2, 5) yields 2.
    return ctx.OpSelect(f32, any_nan, smallest, median);
}

// ---- Integers -----------------------------------------------------------------
KS_BINARY(IAdd32, OpIAdd, U32[1])
KS_BINARY(IAdd64, OpIAdd, u64_id)
KS_BINARY(ISub32, OpISub, U32[1])
KS_BINARY(ISub64, OpISub, u64_id)
KS_BINARY(IMul32, OpIMul, U32[1])
KS_BINARY(IMul64, OpIMul, u64_id)
KS_BINARY(SDiv32, OpSDiv, U32[1])
KS_BINARY(UDiv32, OpUDiv, U32[1])
KS_BINARY(SMod32, OpSMod, U32[1])
KS_BINARY(UMod32, OpUMod, U32[1])
KS_UNARY(INeg32, OpSNegate, U32[1])
KS_UNARY(INeg64, OpSNegate, u64_id)
KS_UNARY(IAbs32, OpSAbs, U32[1])
KS_BINARY(ShiftLeftLogical32, OpShiftLeftLogical, U32[1])
KS_BINARY(ShiftLeftLogical64, OpShiftLeftLogical, u64_id)
KS_BINARY(ShiftRightLogical32, OpShiftRightLogical, U32[1])
KS_BINARY(ShiftRightLogical64, OpShiftRightLogical, u64_id)
KS_BINARY(ShiftRightArithmetic32, OpShiftRightArithmetic, U32[1])
KS_BINARY(ShiftRightArithmetic64, OpShiftRightArithmetic, u64_id)
KS_BINARY(BitwiseAnd32, OpBitwiseAnd, U32[1])
KS_BINARY(BitwiseAnd64, OpBitwiseAnd, u64_id)
KS_BINARY(BitwiseOr32, OpBitwiseOr, U32[1])
KS_BINARY(BitwiseOr64, OpBitwiseOr, u64_id)
KS_BINARY(BitwiseXor32, OpBitwiseXor, U32[1])
KS_BINARY(BitwiseXor64, OpBitwiseXor, u64_id)
KS_UNARY(BitwiseNot32, OpNot, U32[1])
KS_UNARY(BitwiseNot64, OpNot, u64_id)
KS_TERNARY(BitFieldSExtract, OpBitFieldSExtract, U32[1])
KS_TERNARY(BitFieldUExtract, OpBitFieldUExtract, U32[1])
KS_UNARY(BitReverse32, OpBitReverse, U32[1])
KS_UNARY(BitCount32, OpBitCount, U32[1])
KS_UNARY(FindSMsb32, OpFindSMsb, U32[1])
KS_UNARY(FindUMsb32, OpFindUMsb, U32[1])
KS_UNARY(FindILsb32, OpFindILsb, U32[1])
KS_BINARY(SMin32, OpSMin, U32[1])
KS_BINARY(UMin32, OpUMin, U32[1])
KS_BINARY(SMax32, OpSMax, U32[1])
KS_BINARY(UMax32, OpUMax, U32[1])
KS_BINARY(SLessThan32, OpSLessThan, U1[1])
KS_BINARY(ULessThan32, OpULessThan, U1[1])
KS_BINARY(IEqual32, OpIEqual, U1[1])
KS_BINARY(IEqual64, OpIEqual, U1[1])
KS_BINARY(SLessThanEqual32, OpSLessThanEqual, U1[1])
KS_BINARY(ULessThanEqual32, OpULessThanEqual, U1[1])
KS_BINARY(SGreaterThan32, OpSGreaterThan, U1[1])
KS_BINARY(UGreaterThan32, OpUGreaterThan, U1[1])
KS_BINARY(INotEqual32, OpINotEqual, U1[1])
KS_BINARY(INotEqual64, OpINotEqual, U1[1])
KS_BINARY(SGreaterThanEqual32, OpSGreaterThanEqual, U1[1])
KS_BINARY(SLessThan64, OpSLessThan, U1[1])
KS_BINARY(ULessThan64, OpULessThan, U1[1])
KS_BINARY(SLessThanEqual64, OpSLessThanEqual, U1[1])
KS_BINARY(ULessThanEqual64, OpULessThanEqual, U1[1])
KS_BINARY(SGreaterThan64, OpSGreaterThan, U1[1])
KS_BINARY(UGreaterThan64, OpUGreaterThan, U1[1])
KS_BINARY(SGreaterThanEqual64, OpSGreaterThanEqual, U1[1])
KS_BINARY(UGreaterThanEqual64, OpUGreaterThanEqual, U1[1])
KS_BINARY(UGreaterThanEqual32, OpUGreaterThanEqual, U1[1])

Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    // Replaces `count` bits of `base`, starting at `offset`, with the low bits of `insert`: base
    // 0xFF, insert 0x3, offset 4, count 4 gives 0x3F. SPIR-V leaves the result undefined when
    // offset + count exceeds 32.
    return ctx.OpBitFieldInsert(ctx.U32[1], base, insert, offset, count);
}

Id EmitSMulHi(EmitContext& ctx, Id a, Id b) {
    const Id s32 = ctx.S32[1];
    // The extended multiply returns a struct of low word and high word whose members share the
    // operands' type, hence the casts to signed and back.
    const Id full = ctx.OpSMulExtended(ctx.TypeStruct(s32, s32), ctx.OpBitcast(s32, a),
                                       ctx.OpBitcast(s32, b));
    // Member 1 is the high word. For 0xFFFFFFFF times itself, that is -1 * -1 = 1, it is 0.
    return ctx.OpBitcast(ctx.U32[1], ctx.OpCompositeExtract(s32, full, 1u));
}

Id EmitUMulHi(EmitContext& ctx, Id a, Id b) {
    const Id uint = ctx.U32[1];
    const Id full = ctx.OpUMulExtended(ctx.TypeStruct(uint, uint), a, b);
    // Unsigned, 0xFFFFFFFF times itself has the high word 0xFFFFFFFE, which is why the signed
    // version can't share this code.
    return ctx.OpCompositeExtract(uint, full, 1u);
}

Id EmitBitCount64(EmitContext& ctx, Id a) {
    const Id halves = Halves(ctx, a);
    const Id uint = ctx.U32[1];
    // Counts each 32-bit half separately and adds them, so the result lies between 0 and 64.
    return ctx.OpIAdd(uint, ctx.OpBitCount(uint, ctx.OpCompositeExtract(uint, halves, 0u)),
                      ctx.OpBitCount(uint, ctx.OpCompositeExtract(uint, halves, 1u)));
}

// FindUMsb works on 32-bit values only, so both halves are searched and the high one wins if it
// has a set bit.
Id EmitFindUMsb64(EmitContext& ctx, Id a) {
    const Id halves = Halves(ctx, a);
    const Id uint = ctx.U32[1];
    const Id high = ctx.OpFindUMsb(uint, ctx.OpCompositeExtract(uint, halves, 1u));
    const Id low = ctx.OpFindUMsb(uint, ctx.OpCompositeExtract(uint, halves, 0u));
    // 0x100000000 finds bit 0 in the high half and gives 32; 0x10 has an empty high half and gives
    // 4. For zero the low search's own NOT_FOUND passes through.
    return ctx.OpSelect(uint, Found(ctx, high), Plus32(ctx, high), low);
}

// Mirror of EmitFindUMsb64: the lowest bit is wanted, so the low half takes precedence.
Id EmitFindILsb64(EmitContext& ctx, Id a) {
    const Id halves = Halves(ctx, a);
    const Id uint = ctx.U32[1];
    const Id low = ctx.OpFindILsb(uint, ctx.OpCompositeExtract(uint, halves, 0u));
    const Id high = ctx.OpFindILsb(uint, ctx.OpCompositeExtract(uint, halves, 1u));
    // NOT_FOUND has to be put back explicitly here, since adding 32 to it would report bit 31 for
    // an input of zero.
    const Id from_high = ctx.OpSelect(uint, Found(ctx, high), Plus32(ctx, high),
                                      ctx.Constant(uint, NOT_FOUND));
    // 0x100000000 has an empty low half, so the high half's bit 0 plus 32 gives 32.
    return ctx.OpSelect(uint, Found(ctx, low), low, from_high);
}

// The device's trinary instructions where it has them, two GLSL operations otherwise.
Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    // The AMD opcodes need an extension the device may lack, so the profile has to be asked before
    // one is emitted.
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpSMin3AMD(ctx.U32[1], a, b, c);
    }
    return ctx.OpSMin(ctx.U32[1], a, ctx.OpSMin(ctx.U32[1], b, c));
}
Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpUMin3AMD(ctx.U32[1], a, b, c);
    }
    return ctx.OpUMin(ctx.U32[1], a, ctx.OpUMin(ctx.U32[1], b, c));
}
Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpSMax3AMD(ctx.U32[1], a, b, c);
    }
    return ctx.OpSMax(ctx.U32[1], a, ctx.OpSMax(ctx.U32[1], b, c));
}
Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpUMax3AMD(ctx.U32[1], a, b, c);
    }
    return ctx.OpUMax(ctx.U32[1], a, ctx.OpUMax(ctx.U32[1], b, c));
}
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    const Id uint = ctx.U32[1];
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpSMid3AMD(uint, a, b, c);
    }
    // The larger of the lower pair value and the capped upper one: (-4, 7, 2) gives max(-4, min(7,
    // 2)) = 2.
    return ctx.OpSMax(uint, ctx.OpSMin(uint, a, b), ctx.OpSMin(uint, ctx.OpSMax(uint, a, b), c));
}
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    const Id uint = ctx.U32[1];
    if (ctx.profile.supports_trinary_minmax) {
        return ctx.OpUMid3AMD(uint, a, b, c);
    }
    // Same formula with unsigned order, where 0xFFFFFFFC, the bits of -4, is the largest:
    // (0xFFFFFFFC, 7, 2) gives max(7, min(0xFFFFFFFC, 2)) = 7.
    return ctx.OpUMax(uint, ctx.OpUMin(uint, a, b), ctx.OpUMin(uint, ctx.OpUMax(uint, a, b), c));
}

// Clamps as one GLSL instruction, or as a minimum then a maximum where the
// device profile asks for it (then min wins over max when they cross).
Id EmitSClamp32(EmitContext& ctx, Id value, Id min, Id max) {
    if (!ctx.profile.emulate_integer_clamp) {
        return ctx.OpSClamp(ctx.U32[1], value, min, max);
    }
    const Id sint = ctx.S32[1];
    // The maximum is applied last, which settles crossed limits: value 5, min 10, max 3 becomes 3
    // and then 10. The single clamp instruction leaves that case undefined.
    const Id clamped = ctx.OpSMax(sint, ctx.OpSMin(sint, ctx.OpBitcast(sint, value),
                                                   ctx.OpBitcast(sint, max)),
                                  ctx.OpBitcast(sint, min));
    // Back to unsigned, the type in which the 32-bit integer emitters here return their results.
    return ctx.OpBitcast(ctx.U32[1], clamped);
}
Id EmitUClamp32(EmitContext& ctx, Id value, Id min, Id max) {
    if (!ctx.profile.emulate_integer_clamp) {
        return ctx.OpUClamp(ctx.U32[1], value, min, max);
    }
    // Needs no casts, as the operands are already unsigned; the order of the two steps matters as
    // in EmitSClamp32.
    return ctx.OpUMax(ctx.U32[1], ctx.OpUMin(ctx.U32[1], value, max), min);
}

// ---- Logical and selection -------------------------------------------------------
KS_BINARY(LogicalOr, OpLogicalOr, U1[1])
KS_BINARY(LogicalAnd, OpLogicalAnd, U1[1])
KS_BINARY(LogicalXor, OpLogicalNotEqual, U1[1])
KS_UNARY(LogicalNot, OpLogicalNot, U1[1])
KS_TERNARY(SelectU1, OpSelect, U1[1])
KS_TERNARY(SelectU32, OpSelect, U32[1])
KS_TERNARY(SelectF32, OpSelect, F32[1])
KS_TERNARY(SelectU64, OpSelect, u64_id)

#undef KS_UNARY
#undef KS_BINARY
#undef KS_TERNARY

} // namespace Shader::Backend::SPIRV
