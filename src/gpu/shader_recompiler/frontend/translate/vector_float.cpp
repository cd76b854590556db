// Vector float arithmetic and transcendental functions on F32 and F64,
// with the legacy multiply (a zero factor wins over infinity and NaN), the
// legacy minimum and maximum (NaN gives the second source) and the clamped
// and legacy reciprocals.

#include <bit>

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

namespace {

// The largest finite F32. It is used with both signs in clamp_finite, so the limits there are
// symmetric.
constexpr f32 kMaxFloat = 3.4028235e38f;

} // namespace

IR::F32 Translator::LegacyMul(const IR::F32& a, const IR::F32& b) {
    const IR::F32 zero = ir.Imm32(0.0f);
    const IR::U1 has_zero = ir.LogicalOr(ir.FPEqual(a, zero), ir.FPEqual(b, zero));
    return IR::F32{ir.Select(has_zero, zero, ir.FPMul(a, b))};
}

// Translates one instruction into IR and returns true, or returns false for an opcode it does not
// list, in which case nothing has been emitted. The lambdas read the operands, run the opcode's
// formula and write dst[0]; the switch mostly just picks a shape and a formula. A new opcode needs
// its own return true, or control falls into the next case.
bool Translator::EmitVectorFloat(const GcnInst& inst) {
    using IR::F32;
    using IR::F64;
    const auto src = [&](int i) { return GetSrc<F32>(inst.src[i]); };
    const auto src64 = [&](int i) { return GetSrc64<F64>(inst.src[i]); };
    const auto set = [&](const F32& value) { SetDst(inst.dst[0], value); };
    const auto set64 = [&](const F64& value) { SetDst64(inst.dst[0], value); };
    // The formula may return an untyped IR value, as a select does, so the result is wrapped in
    // F32 again before it is stored. The other shapes below do the same for their type.
    const auto unary = [&](auto&& compute) { set(F32{compute(src(0))}); };
    const auto unary64 = [&](auto&& compute) { set64(F64{compute(src64(0))}); };
    // Both sources are read into named locals before the formula runs. This fixes the order in
    // which the reads are emitted, which C++ would leave open if they were arguments of a single
    // call. It also completes the reads before dst[0] is written, so an instruction may overwrite
    // its own source.
    const auto binary = [&](auto&& compute) {
        const F32 a = src(0);
        const F32 b = src(1);
        set(F32{compute(a, b)});
    };
    const auto binary64 = [&](auto&& compute) {
        const F64 a = src64(0);
        const F64 b = src64(1);
        set64(F64{compute(a, b)});
    };
    const auto ternary = [&](auto&& compute) {
        const F32 a = src(0);
        const F32 b = src(1);
        const F32 c = src(2);
        set(F32{compute(a, b, c)});
    };
    // Brings an infinite result back into the finite range: +infinity becomes 3.4028235e38 and
    // -infinity becomes the negative of that. Finite values pass through unchanged.
    const auto clamp_finite = [&](const F32& value) {
        return F32{ir.FPClamp(value, ir.Imm32(-kMaxFloat), ir.Imm32(kMaxFloat))};
    };
    // The result depends on operand order once a NaN is involved: with a = NaN and b = 2.0 it is
    // 2.0, but with a = 2.0 and b = NaN it is NaN. Swapping the operands is therefore not allowed
    // here, although minimum and maximum look symmetric.
    const auto legacy_min_max = [&](bool is_max) {
        binary([&](const F32& a, const F32& b) {
            const IR::U1 nan = ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b));
            return ir.Select(nan, b, is_max ? ir.FPMax(a, b) : ir.FPMin(a, b));
        });
    };
    // The destination doubles as the third operand, so its old value has to be read before set
    // replaces it. With a = 2, b = 3 and 4 in the destination, the new value is 10.
    const auto accumulate = [&](bool legacy) {
        const F32 a = src(0);
        const F32 b = src(1);
        const F32 acc = GetSrc<F32>(inst.dst[0]);
        const F32 product = legacy ? LegacyMul(a, b) : F32{ir.FPMul(a, b)};
        set(F32{ir.FPAdd(product, acc)});
    };

    switch (inst.opcode) {
    case Opcode::V_ADD_F32:
        binary([&](const F32& a, const F32& b) { return ir.FPAdd(a, b); });
        return true;
    case Opcode::V_SUB_F32:
        binary([&](const F32& a, const F32& b) { return ir.FPSub(a, b); });
        return true;
    // The reversed form subtracts the first source from the second: sources 2 and 5 give 3.
    case Opcode::V_SUBREV_F32:
        binary([&](const F32& a, const F32& b) { return ir.FPSub(b, a); });
        return true;
    case Opcode::V_MUL_F32:
        binary([&](const F32& a, const F32& b) { return ir.FPMul(a, b); });
        return true;
    case Opcode::V_MUL_LEGACY_F32:
        binary([&](const F32& a, const F32& b) { return LegacyMul(a, b); });
        return true;
    case Opcode::V_MAC_F32:
        accumulate(false);
        return true;
    case Opcode::V_MAC_LEGACY_F32:
        accumulate(true);
        return true;
    // The constant is the third source but acts as the second factor, so the result is src0 * src2
    // + src1. Sources 2, 3 and 10 give 2 * 10 + 3 = 23.
    case Opcode::V_MADMK_F32:
        ternary(
            [&](const F32& a, const F32& b, const F32& k) { return ir.FPAdd(ir.FPMul(a, k), b); });
        return true;
    case Opcode::V_MADAK_F32:
    case Opcode::V_FMA_F32:
        ternary([&](const F32& a, const F32& b, const F32& c) { return ir.FPFma(a, b, c); });
        return true;
    // Emitted as a separate multiply and add, so the product is an intermediate value of its own,
    // unlike the single FPFma operation used for V_FMA_F64.
    case Opcode::V_MAD_F32:
        ternary(
            [&](const F32& a, const F32& b, const F32& c) { return ir.FPAdd(ir.FPMul(a, b), c); });
        return true;
    case Opcode::V_MAD_LEGACY_F32:
        ternary(
            [&](const F32& a, const F32& b, const F32& c) { return ir.FPAdd(LegacyMul(a, b), c); });
        return true;
    // The only F64 case with three sources, so it reads them by hand in place of a shared lambda.
    case Opcode::V_FMA_F64: {
        const F64 a = src64(0);
        const F64 b = src64(1);
        const F64 c = src64(2);
        set64(F64{ir.FPFma(a, b, c)});
        return true;
    }
    case Opcode::V_MIN_F32:
        binary([&](const F32& a, const F32& b) { return ir.FPMin(a, b); });
        return true;
    case Opcode::V_MAX_F32:
        binary([&](const F32& a, const F32& b) { return ir.FPMax(a, b); });
        return true;
    case Opcode::V_MIN_LEGACY_F32:
        legacy_min_max(false);
        return true;
    case Opcode::V_MAX_LEGACY_F32:
        legacy_min_max(true);
        return true;
    case Opcode::V_MIN3_F32:
        ternary([&](const F32& a, const F32& b, const F32& c) { return ir.FPMinTri(a, b, c); });
        return true;
    case Opcode::V_MAX3_F32:
        ternary([&](const F32& a, const F32& b, const F32& c) { return ir.FPMaxTri(a, b, c); });
        return true;
    case Opcode::V_MED3_F32:
        ternary([&](const F32& a, const F32& b, const F32& c) { return ir.FPMedTri(a, b, c); });
        return true;
    // The exponent is read as an integer operand and not as F32, which is why the binary lambda
    // cannot serve here. The value is scaled by a power of two: 3.0 with exponent 2 gives 12.0.
    case Opcode::V_LDEXP_F32: {
        const F32 a = src(0);
        const IR::U32 exponent = GetSrc(inst.src[1]);
        set(ir.FPLdexp(a, exponent));
        return true;
    }
    case Opcode::V_ADD_F64:
        binary64([&](const F64& a, const F64& b) { return ir.FPAdd(a, b); });
        return true;
    case Opcode::V_MUL_F64:
        binary64([&](const F64& a, const F64& b) { return ir.FPMul(a, b); });
        return true;
    case Opcode::V_MIN_F64:
        binary64([&](const F64& a, const F64& b) { return ir.FPMin(a, b); });
        return true;
    case Opcode::V_MAX_F64:
        binary64([&](const F64& a, const F64& b) { return ir.FPMax(a, b); });
        return true;
    case Opcode::V_FRACT_F32:
        unary([&](const F32& a) { return ir.FPFract(a); });
        return true;
    case Opcode::V_TRUNC_F32:
        unary([&](const F32& a) { return ir.FPTrunc(a); });
        return true;
    case Opcode::V_CEIL_F32:
        unary([&](const F32& a) { return ir.FPCeil(a); });
        return true;
    case Opcode::V_RNDNE_F32:
        unary([&](const F32& a) { return ir.FPRoundEven(a); });
        return true;
    case Opcode::V_FLOOR_F32:
        unary([&](const F32& a) { return ir.FPFloor(a); });
        return true;
    case Opcode::V_TRUNC_F64:
        unary64([&](const F64& a) { return ir.FPTrunc(a); });
        return true;
    case Opcode::V_FLOOR_F64:
        unary64([&](const F64& a) { return ir.FPFloor(a); });
        return true;
    case Opcode::V_FRACT_F64:
        unary64([&](const F64& a) { return ir.FPFract(a); });
        return true;
    case Opcode::V_EXP_F32:
        unary([&](const F32& a) { return ir.FPExp2(a); });
        return true;
    case Opcode::V_LOG_F32:
        unary([&](const F32& a) { return ir.FPLog2(a); });
        return true;
    // The logarithm of zero is -infinity, which the clamp turns into -3.4028235e38.
    case Opcode::V_LOG_CLAMP_F32:
        unary([&](const F32& a) { return clamp_finite(ir.FPLog2(a)); });
        return true;
    case Opcode::V_RCP_F32:
    case Opcode::V_RCP_IFLAG_F32:
        unary([&](const F32& a) { return ir.FPRecip(a); });
        return true;
    // The reciprocal of +0.0 is +infinity and ends up as 3.4028235e38, while -0.0 gives the
    // negative limit.
    case Opcode::V_RCP_CLAMP_F32:
        unary([&](const F32& a) { return clamp_finite(F32{ir.FPRecip(a)}); });
        return true;
    // An infinite reciprocal is replaced by a zero of the same sign, and other results are kept:
    // 4.0 still gives 0.25.
    case Opcode::V_RCP_LEGACY_F32:
        unary([&](const F32& a) {
            const F32 r{ir.FPRecip(a)};
            // The sign is taken from bit 31 of the raw bits. For a source of -0.0, r is -infinity,
            // or 0xFF800000; shifted right by 31 it is 1, so -0.0 is chosen.
            const IR::U1 negative = ir.INotEqual(
                ir.ShiftRightLogical(ir.BitCast<IR::U32>(r), ir.Imm32(31u)), ir.Imm32(0u));
            const IR::Value zero = ir.Select(negative, ir.Imm32(-0.0f), ir.Imm32(0.0f));
            return ir.Select(ir.FPIsInf(r), zero, r);
        });
        return true;
    case Opcode::V_RCP_F64:
        unary64([&](const F64& a) { return ir.FPRecip(a); });
        return true;
    case Opcode::V_RSQ_F32:
        unary([&](const F32& a) { return ir.FPRecipSqrt(a); });
        return true;
    case Opcode::V_RSQ_CLAMP_F32:
        unary([&](const F32& a) { return clamp_finite(F32{ir.FPRecipSqrt(a)}); });
        return true;
    // The test is on the source, not on the result: either zero gives +0.0, overriding the large
    // finite value the clamp would have left. Other sources keep the clamped result, so 4.0 gives
    // 0.5.
    case Opcode::V_RSQ_LEGACY_F32:
        unary([&](const F32& a) {
            const F32 r = clamp_finite(F32{ir.FPRecipSqrt(a)});
            const F32 zero = ir.Imm32(0.0f);
            return ir.Select(ir.FPEqual(a, zero), zero, r);
        });
        return true;
    case Opcode::V_SQRT_F32:
        unary([&](const F32& a) { return ir.FPSqrt(a); });
        return true;
    case Opcode::V_SIN_F32:
        unary([&](const F32& a) { return ir.FPSin(a); });
        return true;
    case Opcode::V_COS_F32:
        unary([&](const F32& a) { return ir.FPCos(a); });
        return true;
    // The exponent is an integer, so it goes straight to SetDst; unary would wrap it as F32.
    case Opcode::V_FREXP_EXP_I32_F32:
        SetDst(inst.dst[0], ir.FPFrexpExp(src(0)));
        return true;
    case Opcode::V_FREXP_MANT_F32:
        unary([&](const F32& a) { return ir.FPFrexpSig(a); });
        return true;
    // The source is 64 bits wide but the exponent is stored with SetDst, not SetDst64, so the
    // destination is not written as a pair.
    case Opcode::V_FREXP_EXP_I32_F64:
        SetDst(inst.dst[0], ir.FPFrexpExp(src64(0)));
        return true;
    case Opcode::V_FREXP_MANT_F64:
        unary64([&](const F64& a) { return ir.FPFrexpSig(a); });
        return true;
    // The four cube opcodes take the same three sources, and each returns one part of the face
    // lookup. The face index passes through ternary too, so it is stored as an F32 value and not
    // as an integer.
    case Opcode::V_CUBEID_F32:
        ternary(
            [&](const F32& a, const F32& b, const F32& c) { return ir.CubeFaceIndex(a, b, c); });
        return true;
    case Opcode::V_CUBESC_F32:
        ternary(
            [&](const F32& a, const F32& b, const F32& c) { return ir.CubeFaceCoordS(a, b, c); });
        return true;
    case Opcode::V_CUBETC_F32:
        ternary(
            [&](const F32& a, const F32& b, const F32& c) { return ir.CubeFaceCoordT(a, b, c); });
        return true;
    case Opcode::V_CUBEMA_F32:
        ternary([&](const F32& a, const F32& b, const F32& c) {
            return ir.CubeFaceMajorAxis(a, b, c);
        });
        return true;
    default:
        return false;
    }
}

} // namespace Shader::Gcn
