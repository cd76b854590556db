// Vector conversions between integer and float formats and widths, the
// packing conversions, 16-bit float arithmetic, packed 16-bit arithmetic
// (halves chosen by the operand readers) and the mixed-precision
// multiply-adds. Handlers compute on 32-bit values; the readers widen the
// halves and the writers narrow them again.

#include <array>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

namespace {

using AmdGpu::NumberFormat;
using IR::F32;
using IR::U32;

/// Entry k: k as a signed 4-bit integer, divided by 16.
constexpr std::array<f32, 16> kIntToFloat{
    0.0f,  0.0625f,  0.125f,  0.1875f,  0.25f,  0.3125f,  0.375f,  0.4375f,
    -0.5f, -0.4375f, -0.375f, -0.3125f, -0.25f, -0.1875f, -0.125f, -0.0625f,
};

} // namespace

// Translates one instruction by reading its sources, computing and writing dst[0], and returns
// true. EmitVectorAlu asks this family last, so a false return here gets the opcode logged as
// missing. The lambdas below hold the read and write patterns that several opcodes share.
bool Translator::EmitVectorConversion(const GcnInst& inst) {
    const auto float_src = [&](int i) { return GetSrc<F32>(inst.src[i]); };
    const auto int_src = [&](int i) { return GetSrc(inst.src[i]); };
    const auto set = [&](const IR::U32F32& value) { SetDst(inst.dst[0], value); };
    // Puts a in bits 0..15 and b in bits 16..31 of the result, each encoded as the format says.
    const auto pack = [&](NumberFormat format, const IR::Value& a, const IR::Value& b) {
        set(ir.Pack2x16(format, ir.CompositeConstruct(a, b)));
    };
    // Reading the sources into locals fixes the order in which their IR is emitted; as arguments
    // of a single call they could be evaluated in either order.
    const auto pack_floats = [&](NumberFormat format) {
        const F32 a = float_src(0);
        const F32 b = float_src(1);
        pack(format, a, b);
    };
    // The bit casts change the type and not the bits, so that integers can go through the same
    // two-component composite as the floats.
    const auto pack_integers = [&](NumberFormat format) {
        const U32 a = int_src(0);
        const U32 b = int_src(1);
        pack(format, ir.BitCast<F32>(a), ir.BitCast<F32>(b));
    };
    // Two-source half-precision arithmetic: the operation itself runs on F32, and the result
    // becomes a half again in SetDst16.
    const auto half = [&](auto&& compute) {
        const F32 a = GetSrc16F32(inst.src[0]);
        const F32 b = GetSrc16F32(inst.src[1]);
        SetDst16(inst.dst[0], F32{compute(a, b)}, false);
    };
    const auto half3 = [&](auto&& compute) {
        const F32 a = GetSrc16F32(inst.src[0]);
        const F32 b = GetSrc16F32(inst.src[1]);
        const F32 c = GetSrc16F32(inst.src[2]);
        SetDst16(inst.dst[0], F32{compute(a, b, c)}, false);
    };
    // Packed forms: the operation on the low halves, then on the high halves.
    const auto packed_int = [&](bool is_signed, int num_srcs, auto&& compute) {
        // With two sources the third pair stays empty and is still passed to compute, so a
        // two-source operation must ignore its third parameter.
        std::array<std::pair<U32, U32>, 3> s{};
        for (int i = 0; i < num_srcs; ++i) {
            s[i] = GetSrcPkU32(inst.src[i], is_signed);
        }
        const U32 low = compute(s[0].first, s[1].first, s[2].first);
        const U32 high = compute(s[0].second, s[1].second, s[2].second);
        // The writer gets the same signedness as the readers, so both ends agree on how a 16-bit
        // half is extended.
        SetDstPk(inst.dst[0], std::pair{low, high}, is_signed);
    };
    const auto packed_float = [&](int num_srcs, auto&& compute) {
        std::array<std::pair<F32, F32>, 3> s{};
        for (int i = 0; i < num_srcs; ++i) {
            s[i] = GetSrcPkF32(inst.src[i]);
        }
        const F32 low = compute(s[0].first, s[1].first, s[2].first);
        const F32 high = compute(s[0].second, s[1].second, s[2].second);
        SetDstPk(inst.dst[0], std::pair{low, high});
    };
    // A 16-bit shift uses the low four bits of its count: 17 shifts by 1. Without the mask, the
    // 32-bit shift would move the whole half out.
    const auto count15 = [&](const U32& count) { return ir.BitwiseAnd(count, ir.Imm32(15u)); };
    // Computes a * b + c at 32 bits, narrows it to a half and places that at bit `offset` of the
    // destination register.
    const auto mix_half = [&](u32 offset) {
        const F32 a = GetSrcMix(inst.src[0]);
        const F32 b = GetSrcMix(inst.src[1]);
        const F32 c = GetSrcMix(inst.src[2]);
        const F32 m{ir.FPAdd(ir.FPMul(a, b), c)};
        // Converts the number to half precision, then takes its bits as an integer, because the
        // insert below works on bits and not on a float value.
        const IR::U16 h = ir.BitCast<IR::U16>(IR::F16{ir.FPConvert(16, m)});
        // The destination is also an input, as its other half must survive: with old 0xAAAABBBB,
        // offset 16 and the half 0x3C00, the register becomes 0x3C00BBBB.
        const U32 old = GetSrc(inst.dst[0]);
        set(U32{ir.BitFieldInsert(old, U32{ir.UConvert(32, h)}, ir.Imm32(offset), ir.Imm32(16u))});
    };

    switch (inst.opcode) {
    case Opcode::V_CVT_F32_I32:
        set(F32{ir.ConvertSToF(32, 32, int_src(0))});
        return true;
    case Opcode::V_CVT_F32_U32:
        set(F32{ir.ConvertUToF(32, 32, int_src(0))});
        return true;
    case Opcode::V_CVT_I32_F32:
        set(U32{ir.ConvertFToS(32, float_src(0))});
        return true;
    case Opcode::V_CVT_U32_F32:
        set(U32{ir.ConvertFToU(32, float_src(0))});
        return true;
    case Opcode::V_CVT_I32_F64:
        set(U32{ir.ConvertFToS(32, GetSrc64<IR::F64>(inst.src[0]))});
        return true;
    // A 64-bit result has to go through SetDst64, since `set` writes a single 32-bit value.
    case Opcode::V_CVT_F64_I32:
        SetDst64(inst.dst[0], IR::F64{ir.ConvertSToF(64, 32, int_src(0))});
        return true;
    case Opcode::V_CVT_F64_U32:
        SetDst64(inst.dst[0], IR::F64{ir.ConvertUToF(64, 32, int_src(0))});
        return true;
    case Opcode::V_CVT_F32_F64:
        set(F32{ir.FPConvert(32, GetSrc64<IR::F64>(inst.src[0]))});
        return true;
    case Opcode::V_CVT_F64_F32:
        SetDst64(inst.dst[0], IR::F64{ir.FPConvert(64, float_src(0))});
        return true;
    case Opcode::V_CVT_F16_F32: {
        const F32 value = float_src(0);
        // Both paths leave the half in bits 0..15 with zeros above: 1.0 becomes 0x00003C00.
        if (profile.supports_fp16) {
            const IR::U16 bits = ir.BitCast<IR::U16>(IR::F16{ir.FPConvert(16, value)});
            set(U32{ir.UConvert(32, bits)});
        } else {
            // Without 16-bit floats the packing operation does the conversion. It needs two
            // components, so 0.0 fills the second one, and the extract takes the first.
            const U32 packed =
                ir.Pack2x16(NumberFormat::Float, ir.CompositeConstruct(value, ir.Imm32(0.0f)));
            set(ir.BitFieldExtract(packed, ir.Imm32(0u), ir.Imm32(16u)));
        }
        return true;
    }
    case Opcode::V_CVT_F32_F16: {
        const U32 value = int_src(0);
        // Just the low half of the source counts in either path: 0x40003C00 gives 1.0, and the
        // 0x4000 above it is dropped by the narrowing or left in component 1.
        if (profile.supports_fp16) {
            const IR::F16 bits = ir.BitCast<IR::F16>(IR::U16{ir.UConvert(16, value)});
            set(F32{ir.FPConvert(32, bits)});
        } else {
            set(F32{ir.CompositeExtract(ir.Unpack2x16(NumberFormat::Float, value), 0)});
        }
        return true;
    }
    // The explicit floor decides the rounding before the conversion: -1.5 gives -2, where cutting
    // off the fraction would give -1.
    case Opcode::V_CVT_FLR_I32_F32:
        set(U32{ir.ConvertFToI(32, true, ir.FPFloor(float_src(0)))});
        return true;
    // Adding 0.5 and taking the floor rounds to nearest with ties upward: 2.5 gives 3 and -2.5
    // gives -2.
    case Opcode::V_CVT_RPI_I32_F32:
        set(U32{ir.ConvertFToI(32, true, ir.FPFloor(ir.FPAdd(float_src(0), ir.Imm32(0.5f))))});
        return true;
    case Opcode::V_CVT_OFF_F32_I4: {
        const U32 value = int_src(0);
        // The table is looked up during translation, so the code must be known by then; a register
        // source fails the shader. The mask keeps the index within the 16 entries: code 8 gives
        // -0.5.
        if (!value.IsImmediate()) {
            throw ShaderCodeError("V_CVT_OFF_F32_I4 takes its code from a register; only "
                                  "constants are translated");
        }
        set(ir.Imm32(kIntToFloat[value.U32() & 0xF]));
        return true;
    }
    case Opcode::V_CVT_F32_UBYTE0:
    case Opcode::V_CVT_F32_UBYTE1:
    case Opcode::V_CVT_F32_UBYTE2:
    case Opcode::V_CVT_F32_UBYTE3: {
        // Relies on the four UBYTE opcodes having consecutive values in Opcode. UBYTE2 gives 2 and
        // so the field at bit 16: 0x00FF0000 converts to 255.0.
        const u32 byte = static_cast<u32>(inst.opcode) - static_cast<u32>(Opcode::V_CVT_F32_UBYTE0);
        const U32 field = ir.BitFieldExtract(int_src(0), ir.Imm32(8 * byte), ir.Imm32(8u));
        set(F32{ir.ConvertUToF(32, 32, field)});
        return true;
    }
    case Opcode::V_CVT_PKNORM_I16_F32:
        pack_floats(NumberFormat::Snorm);
        return true;
    case Opcode::V_CVT_PKNORM_U16_F32:
        pack_floats(NumberFormat::Unorm);
        return true;
    case Opcode::V_CVT_PKRTZ_F16_F32:
        pack_floats(NumberFormat::Float);
        return true;
    case Opcode::V_CVT_PK_U16_U32:
        pack_integers(NumberFormat::Uint);
        return true;
    case Opcode::V_CVT_PK_I16_I32:
        pack_integers(NumberFormat::Sint);
        return true;
    case Opcode::V_CVT_PK_U8_F32: {
        const F32 value = float_src(0);
        const U32 select = int_src(1);
        const U32 base = int_src(2);
        // Rounding before clamping keeps the result a whole number within a byte: 254.5 gives 254,
        // 300.0 gives 255 and -3.0 gives 0.
        const F32 clamped{ir.FPClamp(ir.FPRoundEven(value), ir.Imm32(0.0f), ir.Imm32(255.0f))};
        // NaN is replaced separately, because a clamp does not promise a usable number for it and
        // the integer conversion below needs one in range.
        const F32 number{ir.Select(ir.FPIsNan(value), ir.Imm32(0.0f), clamped)};
        const U32 byte{ir.ConvertFToU(32, number)};
        // Turns the byte number into a bit position: select 6 is masked to 2 and becomes 16. The
        // insert then replaces that byte of base and keeps the other three.
        const U32 shift = ir.ShiftLeftLogical(ir.BitwiseAnd(select, ir.Imm32(3u)), ir.Imm32(3u));
        set(U32{ir.BitFieldInsert(base, byte, shift, ir.Imm32(8u))});
        return true;
    }
    case Opcode::V_ADD_F16:
        half([&](const F32& a, const F32& b) { return ir.FPAdd(a, b); });
        return true;
    case Opcode::V_SUB_F16:
        half([&](const F32& a, const F32& b) { return ir.FPSub(a, b); });
        return true;
    case Opcode::V_MUL_F16:
        half([&](const F32& a, const F32& b) { return ir.FPMul(a, b); });
        return true;
    case Opcode::V_MAX_F16:
        half([&](const F32& a, const F32& b) { return ir.FPMax(a, b); });
        return true;
    case Opcode::V_MIN_F16:
        half([&](const F32& a, const F32& b) { return ir.FPMin(a, b); });
        return true;
    case Opcode::V_MIN3_F16:
        half3([&](const F32& a, const F32& b, const F32& c) { return ir.FPMinTri(a, b, c); });
        return true;
    case Opcode::V_MAX3_F16:
        half3([&](const F32& a, const F32& b, const F32& c) { return ir.FPMaxTri(a, b, c); });
        return true;
    case Opcode::V_MED3_F16:
        half3([&](const F32& a, const F32& b, const F32& c) { return ir.FPMedTri(a, b, c); });
        return true;
    // The halves are zero-extended, so the largest product, 0xFFFF * 0xFFFF = 0xFFFE0001, still
    // fits in 32 bits, and its low half is 0x0001.
    case Opcode::V_PK_MUL_LO_U16:
        packed_int(false, 2,
                   [&](const U32& a, const U32& b, const U32&) { return U32{ir.IMul(a, b)}; });
        return true;
    // Differs from V_PK_ADD_U16 in the extension alone: 0xFFFF + 1 is 0 here and 0x10000 there,
    // which matters once a result is limited to the 16-bit range.
    case Opcode::V_PK_ADD_I16:
        packed_int(true, 2,
                   [&](const U32& a, const U32& b, const U32&) { return U32{ir.IAdd(a, b)}; });
        return true;
    case Opcode::V_PK_SUB_I16:
        packed_int(true, 2,
                   [&](const U32& a, const U32& b, const U32&) { return U32{ir.ISub(a, b)}; });
        return true;
    case Opcode::V_PK_ADD_U16:
        packed_int(false, 2,
                   [&](const U32& a, const U32& b, const U32&) { return U32{ir.IAdd(a, b)}; });
        return true;
    case Opcode::V_PK_SUB_U16:
        packed_int(false, 2,
                   [&](const U32& a, const U32& b, const U32&) { return U32{ir.ISub(a, b)}; });
        return true;
    // The operands are reversed: the first source is the count and the second the value. Count 4
    // and value 0x0F01 give 0xF010.
    case Opcode::V_PK_LSHLREV_B16:
        packed_int(false, 2, [&](const U32& a, const U32& b, const U32&) {
            return U32{ir.ShiftLeftLogical(b, count15(a))};
        });
        return true;
    // Needs the zero extension: 0x8000 shifted by 4 gives 0x0800, while a sign-extended half would
    // bring ones down into the result and give 0xF800.
    case Opcode::V_PK_LSHRREV_B16:
        packed_int(false, 2, [&](const U32& a, const U32& b, const U32&) {
            return U32{ir.ShiftRightLogical(b, count15(a))};
        });
        return true;
    // The sum cannot overflow 32 bits either: 0xFFFF * 0xFFFF + 0xFFFF is 0xFFFF0000.
    case Opcode::V_PK_MAD_U16:
        packed_int(false, 3, [&](const U32& a, const U32& b, const U32& c) {
            return U32{ir.IAdd(ir.IMul(a, b), c)};
        });
        return true;
    case Opcode::V_PK_MAX_U16:
        packed_int(false, 2, [&](const U32& a, const U32& b, const U32&) { return ir.UMax(a, b); });
        return true;
    case Opcode::V_PK_MIN_U16:
        packed_int(false, 2, [&](const U32& a, const U32& b, const U32&) { return ir.UMin(a, b); });
        return true;
    // Multiplies and adds in one fused operation, unlike the mix instructions below, which use a
    // separate multiply and add.
    case Opcode::V_PK_FMA_F16:
        packed_float(
            3, [&](const F32& a, const F32& b, const F32& c) { return F32{ir.FPFma(a, b, c)}; });
        return true;
    case Opcode::V_PK_ADD_F16:
        packed_float(2,
                     [&](const F32& a, const F32& b, const F32&) { return F32{ir.FPAdd(a, b)}; });
        return true;
    case Opcode::V_PK_MUL_F16:
        packed_float(2,
                     [&](const F32& a, const F32& b, const F32&) { return F32{ir.FPMul(a, b)}; });
        return true;
    case Opcode::V_PK_MIN_F16:
        packed_float(2,
                     [&](const F32& a, const F32& b, const F32&) { return F32{ir.FPMin(a, b)}; });
        return true;
    case Opcode::V_PK_MAX_F16:
        packed_float(2,
                     [&](const F32& a, const F32& b, const F32&) { return F32{ir.FPMax(a, b)}; });
        return true;
    // Writes the full 32-bit float, so nothing of the old destination is kept, in contrast to the
    // two forms below.
    case Opcode::V_MAD_MIX_F32: {
        const F32 a = GetSrcMix(inst.src[0]);
        const F32 b = GetSrcMix(inst.src[1]);
        const F32 c = GetSrcMix(inst.src[2]);
        set(F32{ir.FPAdd(ir.FPMul(a, b), c)});
        return true;
    }
    case Opcode::V_MAD_MIXLO_F16:
        mix_half(0);
        return true;
    case Opcode::V_MAD_MIXHI_F16:
        mix_half(16);
        return true;
    default:
        return false;
    }
}

} // namespace Shader::Gcn
