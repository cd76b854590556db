// Vector integer and bit operations: add and subtract with carries, 24- and
// 32-bit multiplies, minimum, maximum and median, shifts, bitwise logic, bit
// fields, bit counts and searches, funnel shifts. Shift counts, bit offsets
// and field widths are masked as the hardware masks them, immediates as
// registers, and a field never runs past bit 31.

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

namespace {

using IR::U1;
using IR::U32;
using IR::U64;

// Reduces a count, offset or width to its low bits. An immediate is masked at translation time and
// stays an immediate, which bfe relies on to fold its width; any other value gets an AND in the
// emitted code. With mask 31, a count of 33 becomes 1 and 32 becomes 0.
U32 Masked(IR::IREmitter& ir, const U32& value, u32 mask) {
    if (value.IsImmediate()) {
        return ir.Imm32(value.U32() & mask);
    }
    return ir.BitwiseAnd(value, ir.Imm32(mask));
}

} // namespace

// Carries live in a 64-bit mask with one bit per invocation. The VOP3 encoding names the mask in
// its third source, while other encodings use VCC. InverseBallot picks the bit of the current
// invocation, and the select turns it into 0 or 1 so that it can be added or subtracted directly.
IR::U32 Translator::GetCarryIn(const GcnInst& inst) {
    U64 mask;
    if (inst.encoding == InstEncoding::VOP3) {
        mask = GetSrc64(inst.src[2]);
    } else {
        mask = ir.PackUint2x32(ir.CompositeConstruct(ir.GetVccLo(), ir.GetVccHi()));
    }
    return U32{ir.Select(ir.InverseBallot(mask), ir.Imm32(1u), ir.Imm32(0u))};
}

// The reverse of GetCarryIn: Ballot gathers the one-bit carry of each active invocation into a
// mask. The destination is chosen by whether the instruction has a second destination operand, not
// by its encoding. Without one the mask goes to VCC, where both halves must be written or half of
// the invocations would later read stale carries.
void Translator::SetCarryOut(const GcnInst& inst, const IR::U1& carry) {
    const U64 mask = ir.Ballot(carry);
    if (inst.dst[1].field != OperandField::Undefined) {
        return SetDst64(inst.dst[1], mask);
    }
    const IR::Value halves = ir.UnpackUint2x32(mask);
    ir.SetVccLo(U32{ir.CompositeExtract(halves, 0)});
    ir.SetVccHi(U32{ir.CompositeExtract(halves, 1)});
}

// Works like the float version: the lambdas read operands and write results, the switch selects
// the formula, and false means the opcode is not listed and nothing was emitted. Operands are U32
// throughout, so signedness is a matter of the operation chosen or of its is_signed argument, not
// of the type.
bool Translator::EmitVectorInteger(const GcnInst& inst) {
    const auto src = [&](int i) { return GetSrc(inst.src[i]); };
    const auto set = [&](const U32& value) { SetDst(inst.dst[0], value); };
    const auto unary = [&](auto&& compute) { set(U32{compute(src(0))}); };
    const auto binary = [&](auto&& compute) {
        const U32 a = src(0);
        const U32 b = src(1);
        set(U32{compute(a, b)});
    };
    const auto ternary = [&](auto&& compute) {
        const U32 a = src(0);
        const U32 b = src(1);
        const U32 c = src(2);
        set(U32{compute(a, b, c)});
    };
    // The value is a 64-bit pair but the count is a single 32-bit operand. Six bits of the count
    // are kept, so a shift by 64 leaves the value unchanged.
    const auto shift64 = [&](auto&& shift) {
        const U64 a = GetSrc64(inst.src[0]);
        const U32 b = src(1);
        SetDst64(inst.dst[0], U64{shift(a, Masked(ir, b, 63))});
    };
    // The operands are in reversed order: the count comes first and the value second. The signed
    // form asks for a signed read of the value, so that an arithmetic right shift brings in copies
    // of bit 15. The count keeps four bits, so 17 shifts by 1.
    const auto shift16 = [&](bool is_signed, auto&& shift) {
        const U32 count = GetSrc16U32(inst.src[0], false);
        const U32 value = GetSrc16U32(inst.src[1], is_signed);
        SetDst16(inst.dst[0], U32{shift(value, Masked(ir, count, 15))}, is_signed);
    };
    // Takes the low 24 bits and widens them to 32. For 0x00FFFFFF the signed form gives -1 and the
    // unsigned form 16777215; bits 24 to 31 of the source are ignored either way.
    const auto field24 = [&](const U32& value, bool is_signed) {
        return ir.BitFieldExtract(value, ir.Imm32(0u), ir.Imm32(24u), is_signed);
    };
    // Covers the six add and subtract opcodes. The carry or borrow is worked out with unsigned
    // compares, even for the opcodes named I32. The carry-in is read before any result or
    // carry-out is written, because both directions may use the same mask.
    const auto add_carry = [&](bool reverse, bool is_sub, bool with_carry) {
        U32 a = src(0);
        U32 b = src(1);
        if (reverse) {
            // The swap comes before both the arithmetic and the borrow test, so the two agree on
            // which operand is subtracted.
            std::swap(a, b);
        }
        if (!is_sub) {
            const U32 sum = ir.IAdd(a, b);
            if (!with_carry) {
                set(sum);
                // A 32-bit sum that wrapped is smaller than either operand: 0xFFFFFFFF + 2 gives
                // 1, and 1 < 0xFFFFFFFF signals the carry.
                return SetCarryOut(inst, ir.ILessThan(sum, a, false));
            }
            const U32 carry = GetCarryIn(inst);
            const U32 result = ir.IAdd(sum, carry);
            set(result);
            // Either addition may wrap, so both are tested. With a = 0xFFFFFFFF, b = 0 and a
            // carry-in of 1, the first sum does not wrap, but adding the carry gives 0, which is
            // below the sum. The two cannot both wrap, so one bit is enough.
            return SetCarryOut(
                inst, ir.LogicalOr(ir.ILessThan(sum, a, false), ir.ILessThan(result, sum, false)));
        }
        const U32 difference = ir.ISub(a, b);
        if (!with_carry) {
            set(difference);
            return SetCarryOut(inst, ir.IGreaterThan(b, a, false));
        }
        const U32 borrow = GetCarryIn(inst);
        const U32 result = ir.ISub(difference, borrow);
        set(result);
        // A borrow arises when b exceeds a, or when the difference is 0 and a borrow comes in.
        // With a = b = 5 and a borrow of 1, the result is 0xFFFFFFFF and the second compare
        // reports it.
        SetCarryOut(inst, ir.LogicalOr(ir.IGreaterThan(b, a, false),
                                       ir.IGreaterThan(borrow, difference, false)));
    };
    // The width is cut to the bits left above the offset: offset 28 and width 8 read only 4 bits.
    // The offset is at most 31, so 32 - offset is at least 1 and cannot wrap. With two immediates
    // the limit is computed during translation; otherwise a minimum is emitted.
    const auto bfe = [&](bool is_signed) {
        const U32 value = src(0);
        const U32 offset = Masked(ir, src(1), 31);
        U32 width = Masked(ir, src(2), 31);
        if (offset.IsImmediate() && width.IsImmediate()) {
            width = ir.Imm32(std::min(width.U32(), 32 - offset.U32()));
        } else {
            width = ir.UMin(width, ir.ISub(ir.Imm32(32u), offset));
        }
        set(ir.BitFieldExtract(value, offset, width, is_signed));
    };
    // Treats a as the high and b as the low half of a 64-bit value, shifts it right and keeps the
    // low 32 bits. For the byte form the count is reduced to 0..3 and multiplied by 8, so a count
    // of 5 shifts by 8 bits.
    const auto align = [&](bool bytes) {
        const U32 a = src(0);
        const U32 b = src(1);
        const U32 c = src(2);
        const U32 shift =
            bytes ? U32{ir.ShiftLeftLogical(Masked(ir, c, 3), ir.Imm32(3u))} : Masked(ir, c, 31);
        // The left shift by 32 - shift is split into 1 and 31 - shift, because a shift of 0 would
        // otherwise need a 32-bit shift. For shift 0 the two steps push all of a out and the
        // result is b; for shift 8 they move a left by 1 + 23 = 24.
        const U32 high = ir.ShiftLeftLogical(ir.ShiftLeftLogical(a, ir.Imm32(1u)),
                                             ir.ISub(ir.Imm32(31u), shift));
        set(U32{ir.BitwiseOr(ir.ShiftRightLogical(b, shift), high)});
    };

    switch (inst.opcode) {
    case Opcode::V_ADD_I32:
        add_carry(false, false, false);
        return true;
    case Opcode::V_SUB_I32:
        add_carry(false, true, false);
        return true;
    case Opcode::V_SUBREV_I32:
        add_carry(true, true, false);
        return true;
    case Opcode::V_ADDC_U32:
        add_carry(false, false, true);
        return true;
    case Opcode::V_SUBB_U32:
        add_carry(false, true, true);
        return true;
    case Opcode::V_SUBBREV_U32:
        add_carry(true, true, true);
        return true;
    case Opcode::V_ADD3_U32:
        ternary(
            [&](const U32& a, const U32& b, const U32& c) { return ir.IAdd(a, ir.IAdd(b, c)); });
        return true;
    // Only the low 32 bits of the product, which can be up to 48 bits long, are stored.
    case Opcode::V_MUL_I32_I24:
    case Opcode::V_MUL_U32_U24: {
        const bool is_signed = inst.opcode == Opcode::V_MUL_I32_I24;
        binary([&](const U32& a, const U32& b) {
            return ir.IMul(field24(a, is_signed), field24(b, is_signed));
        });
        return true;
    }
    case Opcode::V_MUL_LO_U32:
    case Opcode::V_MUL_LO_I32:
        binary([&](const U32& a, const U32& b) { return ir.IMul(a, b); });
        return true;
    case Opcode::V_MUL_HI_U32:
        binary([&](const U32& a, const U32& b) { return ir.IMulHi(a, b, false); });
        return true;
    case Opcode::V_MUL_HI_I32:
        binary([&](const U32& a, const U32& b) { return ir.IMulHi(a, b, true); });
        return true;
    case Opcode::V_MAD_I32_I24:
    case Opcode::V_MAD_U32_U24: {
        const bool is_signed = inst.opcode == Opcode::V_MAD_I32_I24;
        ternary([&](const U32& a, const U32& b, const U32& c) {
            return ir.IAdd(ir.IMul(field24(a, is_signed), field24(b, is_signed)), c);
        });
        return true;
    }
    // Both factors are widened before multiplying, so the full product fits: its largest value is
    // 2^64 - 2^33 + 1. Only adding c can wrap, and the wrap shows as a result below an addend.
    // That carry mask goes straight to the second destination, with no VCC fallback as in
    // SetCarryOut.
    case Opcode::V_MAD_U64_U32: {
        const U32 a = src(0);
        const U32 b = src(1);
        const U64 c = GetSrc64(inst.src[2]);
        const U64 product = ir.IMul(U64{ir.UConvert(64, a)}, U64{ir.UConvert(64, b)});
        const U64 result = ir.IAdd(product, c);
        SetDst64(inst.dst[0], result);
        SetDst64(inst.dst[1], ir.Ballot(ir.LogicalOr(ir.ILessThan(result, product, false),
                                                     ir.ILessThan(result, c, false))));
        return true;
    }
    case Opcode::V_MIN_I32:
        binary([&](const U32& a, const U32& b) { return ir.SMin(a, b); });
        return true;
    case Opcode::V_MAX_I32:
        binary([&](const U32& a, const U32& b) { return ir.IMax(a, b, true); });
        return true;
    case Opcode::V_MIN_U32:
        binary([&](const U32& a, const U32& b) { return ir.IMin(a, b, false); });
        return true;
    case Opcode::V_MAX_U32:
        binary([&](const U32& a, const U32& b) { return ir.IMax(a, b, false); });
        return true;
    case Opcode::V_MIN3_I32:
    case Opcode::V_MIN3_U32: {
        const bool is_signed = inst.opcode == Opcode::V_MIN3_I32;
        ternary([&](const U32& a, const U32& b, const U32& c) {
            return ir.IMinTri(a, b, c, is_signed);
        });
        return true;
    }
    case Opcode::V_MAX3_I32:
    case Opcode::V_MAX3_U32: {
        const bool is_signed = inst.opcode == Opcode::V_MAX3_I32;
        ternary([&](const U32& a, const U32& b, const U32& c) {
            return ir.IMaxTri(a, b, c, is_signed);
        });
        return true;
    }
    case Opcode::V_MED3_I32:
    case Opcode::V_MED3_U32: {
        const bool is_signed = inst.opcode == Opcode::V_MED3_I32;
        ternary([&](const U32& a, const U32& b, const U32& c) {
            return ir.IMedTri(a, b, c, is_signed);
        });
        return true;
    }
    // Adds the absolute difference of a and b to c. Subtracting the smaller from the larger avoids
    // wrapping: 3 and 10 give 7, where 3 - 10 would give 0xFFFFFFF9. If one operand is a constant
    // zero, the difference is the other operand and no compare is emitted; a zero held in a
    // register takes the general path with the same result.
    case Opcode::V_SAD_U32:
        ternary([&](const U32& a, const U32& b, const U32& c) {
            const auto is_zero = [](const U32& v) { return v.IsImmediate() && v.U32() == 0; };
            const U32 diff = is_zero(a) ? b
                             : is_zero(b)
                                 ? a
                                 : U32{ir.ISub(ir.IMax(a, b, false), ir.IMin(a, b, false))};
            return ir.IAdd(diff, c);
        });
        return true;
    case Opcode::V_LSHR_B32:
        binary(
            [&](const U32& a, const U32& b) { return ir.ShiftRightLogical(a, Masked(ir, b, 31)); });
        return true;
    // In the REV shifts the count is the first source and the value the second, so the mask must
    // go on a. Masking b here would cut the value itself.
    case Opcode::V_LSHRREV_B32:
        binary(
            [&](const U32& a, const U32& b) { return ir.ShiftRightLogical(b, Masked(ir, a, 31)); });
        return true;
    case Opcode::V_ASHR_I32:
        binary([&](const U32& a, const U32& b) {
            return ir.ShiftRightArithmetic(a, Masked(ir, b, 31));
        });
        return true;
    case Opcode::V_ASHRREV_I32:
        binary([&](const U32& a, const U32& b) {
            return ir.ShiftRightArithmetic(b, Masked(ir, a, 31));
        });
        return true;
    case Opcode::V_LSHL_B32:
        binary(
            [&](const U32& a, const U32& b) { return ir.ShiftLeftLogical(a, Masked(ir, b, 31)); });
        return true;
    case Opcode::V_LSHLREV_B32:
        binary(
            [&](const U32& a, const U32& b) { return ir.ShiftLeftLogical(b, Masked(ir, a, 31)); });
        return true;
    case Opcode::V_LSHL_B64:
        shift64([&](const U64& a, const U32& b) { return ir.ShiftLeftLogical(a, b); });
        return true;
    case Opcode::V_LSHR_B64:
        shift64([&](const U64& a, const U32& b) { return ir.ShiftRightLogical(a, b); });
        return true;
    case Opcode::V_ASHR_I64:
        shift64([&](const U64& a, const U32& b) { return ir.ShiftRightArithmetic(a, b); });
        return true;
    case Opcode::V_LSHRREV_B16:
        shift16(false, [&](const U32& v, const U32& n) { return ir.ShiftRightLogical(v, n); });
        return true;
    case Opcode::V_ASHRREV_I16:
        shift16(true, [&](const U32& v, const U32& n) { return ir.ShiftRightArithmetic(v, n); });
        return true;
    case Opcode::V_LSHLREV_B16:
        shift16(false, [&](const U32& v, const U32& n) { return ir.ShiftLeftLogical(v, n); });
        return true;
    // The shift comes first and only its count is masked: 3, 4 and 5 give (3 << 4) + 5 = 53.
    // V_ADD_LSHL_U32 below adds first, so there 3, 4 and 5 give 7 << 5 = 224.
    case Opcode::V_LSHL_ADD_U32:
        ternary([&](const U32& a, const U32& b, const U32& c) {
            return ir.IAdd(ir.ShiftLeftLogical(a, Masked(ir, b, 31)), c);
        });
        return true;
    case Opcode::V_ADD_LSHL_U32:
        ternary([&](const U32& a, const U32& b, const U32& c) {
            return ir.ShiftLeftLogical(ir.IAdd(a, b), Masked(ir, c, 31));
        });
        return true;
    case Opcode::V_LSHL_OR_B32:
        ternary([&](const U32& a, const U32& b, const U32& c) {
            return ir.BitwiseOr(ir.ShiftLeftLogical(a, Masked(ir, b, 31)), c);
        });
        return true;
    case Opcode::V_AND_B32:
        binary([&](const U32& a, const U32& b) { return ir.BitwiseAnd(a, b); });
        return true;
    case Opcode::V_OR_B32:
        binary([&](const U32& a, const U32& b) { return ir.BitwiseOr(a, b); });
        return true;
    case Opcode::V_XOR_B32:
        binary([&](const U32& a, const U32& b) { return ir.BitwiseXor(a, b); });
        return true;
    case Opcode::V_NOT_B32:
        unary([&](const U32& a) { return ir.BitwiseNot(a); });
        return true;
    case Opcode::V_AND_OR_B32:
        ternary([&](const U32& a, const U32& b, const U32& c) {
            return ir.BitwiseOr(ir.BitwiseAnd(a, b), c);
        });
        return true;
    case Opcode::V_OR3_B32:
        ternary([&](const U32& a, const U32& b, const U32& c) {
            return ir.BitwiseOr(ir.BitwiseOr(a, b), c);
        });
        return true;
    // Builds a mask of a ones starting at bit b: a = 4 and b = 8 give 0xF00. Since the width keeps
    // five bits, 32 counts as 0 and yields an empty mask, not a full one. Ones moved past bit 31
    // are lost.
    case Opcode::V_BFM_B32:
        binary([&](const U32& a, const U32& b) {
            const U32 ones =
                ir.ISub(ir.ShiftLeftLogical(ir.Imm32(1u), Masked(ir, a, 31)), ir.Imm32(1u));
            return ir.ShiftLeftLogical(ones, Masked(ir, b, 31));
        });
        return true;
    case Opcode::V_BFE_U32:
        bfe(false);
        return true;
    case Opcode::V_BFE_I32:
        bfe(true);
        return true;
    // Where a has a one the bit comes from b, elsewhere from c. With a = 0xF0, b = 0xAB and c =
    // 0xCD the result is 0xA0 | 0x0D = 0xAD.
    case Opcode::V_BFI_B32:
        ternary([&](const U32& a, const U32& b, const U32& c) {
            return ir.BitwiseOr(ir.BitwiseAnd(a, b), ir.BitwiseAnd(ir.BitwiseNot(a), c));
        });
        return true;
    case Opcode::V_BFREV_B32:
        unary([&](const U32& a) { return ir.BitReverse(a); });
        return true;
    // The second source is added to the count, so counts can be chained over several words: 0xFF
    // with 10 gives 18.
    case Opcode::V_BCNT_U32_B32:
        binary([&](const U32& a, const U32& b) { return ir.IAdd(ir.BitCount(a), b); });
        return true;
    case Opcode::V_MBCNT_LO_U32_B32:
        binary([&](const U32& a, const U32& b) { return ir.MaskedBitCount(a, b, false); });
        return true;
    case Opcode::V_MBCNT_HI_U32_B32:
        binary([&](const U32& a, const U32& b) { return ir.MaskedBitCount(a, b, true); });
        return true;
    // The search yields a bit position counted from bit 0, while the result counts from the top,
    // hence 31 minus it: 0x00010000 has its top bit at 16 and gives 15. Zero has no set bit and is
    // mapped to 0xFFFFFFFF by the select.
    case Opcode::V_FFBH_U32:
        unary([&](const U32& a) {
            return ir.Select(ir.INotEqual(a, ir.Imm32(0u)), ir.ISub(ir.Imm32(31u), ir.FindUMsb(a)),
                             ir.Imm32(0xFFFFFFFFu));
        });
        return true;
    // Looks for the highest bit that differs from the sign bit. 0 and 0xFFFFFFFF have no such bit,
    // so both need the special result. For 0xFFFF0000 that bit is 15, which gives 31 - 15 = 16.
    case Opcode::V_FFBH_I32:
        unary([&](const U32& a) {
            const U1 has_msb = ir.LogicalAnd(ir.INotEqual(a, ir.Imm32(0u)),
                                             ir.INotEqual(a, ir.Imm32(0xFFFFFFFFu)));
            return ir.Select(has_msb, ir.ISub(ir.Imm32(31u), ir.FindSMsb(a)),
                             ir.Imm32(0xFFFFFFFFu));
        });
        return true;
    // Counted from bit 0, so the position needs no subtraction: 8 gives 3.
    case Opcode::V_FFBL_B32:
        unary([&](const U32& a) { return ir.FindILsb(a); });
        return true;
    case Opcode::V_ALIGNBIT_B32:
        align(false);
        return true;
    case Opcode::V_ALIGNBYTE_B32:
        align(true);
        return true;
    default:
        return false;
    }
}

} // namespace Shader::Gcn
