// Scalar ALU instructions (SOP1, SOP2, SOPK, SOPC). SCC is always computed
// from the values, never read back from the destination. Shift counts, bit
// offsets and field widths are masked as the hardware masks them, so that no
// bit field ever runs past bit 31.

#include <algorithm>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

namespace {

using IR::U1;
using IR::U32;
using IR::U64;

// Moves bit 31 down to bit 0, so a sign becomes the plain number 0 or 1 and two signs can be
// compared with IEqual: 0x80000000 gives 1, 0x7FFFFFFF gives 0.
U32 SignBit(IR::IREmitter& ir, const U32& value) {
    return ir.ShiftRightLogical(value, ir.Imm32(31u));
}

/// Signed overflow of d = a + b.
U1 AddOverflows(IR::IREmitter& ir, const U32& a, const U32& b, const U32& d) {
    // An addition can only overflow when both operands have the same sign, and then the result
    // shows the other one. 0x7FFFFFFF + 1 = 0x80000000 has signs 0, 0 and 1, so this is true; 5 +
    // (-3) has unequal operand signs, so it is false.
    const U32 sign_a = SignBit(ir, a);
    return ir.LogicalAnd(ir.IEqual(sign_a, SignBit(ir, b)), ir.INotEqual(sign_a, SignBit(ir, d)));
}

/// Signed overflow of d = a - b.
U1 SubOverflows(IR::IREmitter& ir, const U32& a, const U32& b, const U32& d) {
    // A subtraction can only overflow when the operand signs differ, and then the result loses the
    // sign of a. 0x80000000 - 1 = 0x7FFFFFFF has signs 1, 0 and 0, so this is true.
    const U32 sign_a = SignBit(ir, a);
    return ir.LogicalAnd(ir.INotEqual(sign_a, SignBit(ir, b)),
                         ir.INotEqual(sign_a, SignBit(ir, d)));
}

U1 NonZero(IR::IREmitter& ir, const U32& value) {
    return ir.INotEqual(value, ir.Imm32(0u));
}

U1 NonZero64(IR::IREmitter& ir, const U64& value) {
    return ir.INotEqual(value, ir.Imm64(u64{0}));
}

// With a mask of 31 or 63 this is the value modulo 32 or 64: a shift count of 33 masked with 31
// becomes 1.
U32 Masked(IR::IREmitter& ir, const U32& value, u32 mask) {
    return ir.BitwiseAnd(value, ir.Imm32(mask));
}

/// The 16-bit immediate of a SOPK instruction, sign-extended.
U32 SopkImmediate(IR::IREmitter& ir, const GcnInst& inst) {
    // The step through s16 makes bit 15 the sign and the step through s32 copies it upwards:
    // 0xFFFE becomes 0xFFFFFFFE, which is -2, while 0x7FFF stays 32767.
    return ir.Imm32(static_cast<u32>(static_cast<s32>(static_cast<s16>(inst.control & 0xFFFF))));
}

/// (s0 op s1) on 64-bit masks with the NegateMode applied; `op` 0 and, 1 or, 2 xor.
U64 Logical64(IR::IREmitter& ir, u32 op, NegateMode mode, const U64& s0, U64 s1) {
    // Src1 complements the second operand before the operation, which gives the N2 forms. Result
    // complements after it, which gives NAND, NOR and XNOR. With s0 = 0b0110 and s1 = 0b0011, op 0
    // gives 0b0010 plain and 0b0100 with Src1.
    if (mode == NegateMode::Src1) {
        s1 = ir.BitwiseNot(s1);
    }
    U64 result = op == 0   ? ir.BitwiseAnd(s0, s1)
                 : op == 1 ? ir.BitwiseOr(s0, s1)
                           : ir.BitwiseXor(s0, s1);
    if (mode == NegateMode::Result) {
        result = ir.BitwiseNot(result);
    }
    return result;
}

} // namespace

// Both sources are read before the destination is written, so the destination may be one of them.
// SetScc has to stay here even when the destination is EXEC: Translate() looks for SetScc and
// SetExec within one guest instruction to learn that SCC means "EXEC is not 0".
void Translator::S_LOGICAL_B64(u32 op, NegateMode mode, const GcnInst& inst) {
    const U64 s0 = GetSrc64(inst.src[0]);
    const U64 s1 = GetSrc64(inst.src[1]);
    const U64 result = Logical64(ir, op, mode, s0, s1);
    ir.SetScc(NonZero64(ir, result));
    SetDst64(inst.dst[0], result);
}

// The 32-bit twin of S_LOGICAL_B64, with the same op numbers and the same meaning of NegateMode.
// SCC is taken after the complement, so a NAND of two all-ones words gives 0 and clears SCC.
void Translator::S_LOGICAL_B32(u32 op, NegateMode mode, const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    U32 s1 = GetSrc(inst.src[1]);
    if (mode == NegateMode::Src1) {
        s1 = ir.BitwiseNot(s1);
    }
    U32 result = op == 0   ? ir.BitwiseAnd(s0, s1)
                 : op == 1 ? ir.BitwiseOr(s0, s1)
                           : ir.BitwiseXor(s0, s1);
    if (mode == NegateMode::Result) {
        result = ir.BitwiseNot(result);
    }
    SetDst(inst.dst[0], result);
    ir.SetScc(NonZero(ir, result));
}

// Records a mask that may switch on lanes which were off, with the opcode and address of the guest
// instruction. The mask must be the result of an IR instruction, since the record holds
// mask.Inst(). Nothing is kept when no list is attached.
void Translator::NoteExecTurnOn(const U64& mask, const GcnInst& inst) {
    if (exec_turn_ons != nullptr) {
        // Translate() has already moved pc past this instruction, so its length is taken off
        // again: with pc at 0x24 and a length of 4, the record says 0x20.
        exec_turn_ons->push_back({mask.Inst(), inst.opcode, pc - inst.length});
    }
}

void Translator::S_SAVEEXEC_B64(u32 op, NegateMode mode, const GcnInst& inst) {
    // The N2 forms complement the old EXEC, not the source.
    const U64 exec = ir.Ballot(ir.GetExec());
    // The source is read before the old EXEC is stored, because both may name the same register
    // pair. In the other order the mask would be computed from EXEC alone.
    const U64 s0 = GetSrc64(inst.src[0]);
    SetDst64(inst.dst[0], exec);
    const U64 mask = Logical64(ir, op, mode, s0, exec);
    // Only the plain AND is exempt: s0 & EXEC is a subset of EXEC and can turn no lane on. With
    // EXEC = 0b0011 and s0 = 0b0110, AND leaves 0b0010, but ANDN2 gives 0b0100 and turns on lane
    // 2, which was off.
    if (op != 0 || mode != NegateMode::None) {
        NoteExecTurnOn(mask, inst);
    }
    // EXEC is held as one bit for each lane, so the 64-bit mask is turned back with InverseBallot,
    // the reverse of the Ballot above. SCC comes from the whole mask and is therefore the same for
    // the whole wave.
    ir.SetExec(ir.InverseBallot(mask));
    ir.SetScc(NonZero64(ir, mask));
}

// The second source packs the field: bits 0 to 4 are the offset and bits 16 to 22 the width. SCC
// tells whether the extracted, possibly sign-extended, value is not 0.
void Translator::S_BFE(bool is_signed, const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    U32 offset;
    U32 width;
    // A constant descriptor is worked out here, so offset and width reach the IR as immediates.
    // For 0x00100018 the offset is 24 and the width 16, which is cut to min(16, 32 - 24) = 8.
    if (s1.IsImmediate()) {
        const u32 bits = s1.U32();
        const u32 first = bits & 31;
        offset = ir.Imm32(first);
        width = ir.Imm32(std::min((bits >> 16) & 0x7F, 32 - first));
    } else {
        // The same arithmetic as in the constant case, but emitted as IR because the descriptor is
        // known only when the shader runs. A change to one branch must be made in the other as
        // well.
        offset = Masked(ir, s1, 31);
        width = ir.UMin(ir.BitFieldExtract(s1, ir.Imm32(16u), ir.Imm32(7u)),
                        ir.ISub(ir.Imm32(32u), offset));
    }
    const U32 result = ir.BitFieldExtract(s0, offset, width, is_signed);
    SetDst(inst.dst[0], result);
    ir.SetScc(NonZero(ir, result));
}

// Maps a guest condition to an integer comparison for both EmitSOPC and EmitSOPK. is_signed
// matters only for the four ordering tests; equality looks at the bits alone.
U1 Translator::CompareIntegers(ConditionOp op, const IR::U32U64& a, const IR::U32U64& b,
                               bool is_signed) {
    switch (op) {
    case ConditionOp::F:
        return ir.Imm1(false);
    case ConditionOp::TRU:
        return ir.Imm1(true);
    case ConditionOp::EQ:
        return ir.IEqual(a, b);
    case ConditionOp::LG:
        return ir.INotEqual(a, b);
    case ConditionOp::GT:
        return ir.IGreaterThan(a, b, is_signed);
    case ConditionOp::GE:
        return ir.IGreaterThanEqual(a, b, is_signed);
    case ConditionOp::LT:
        return ir.ILessThan(a, b, is_signed);
    case ConditionOp::LE:
        return ir.ILessThanEqual(a, b, is_signed);
    // Integers have no unordered case, so U leaves the switch and fails the shader through the
    // ShaderCodeError below.
    case ConditionOp::U:
        break;
    }
    throw ShaderCodeError("Unreachable code: unordered test on integers");
}

// These instructions have no destination register; their whole effect is the new SCC. Both lambdas
// read the operands themselves, so each opcode only chooses the condition, the signedness, or the
// bit value and width.
void Translator::EmitSOPC(const GcnInst& inst) {
    const auto compare = [&](ConditionOp op, bool is_signed) {
        const U32 s0 = GetSrc(inst.src[0]);
        const U32 s1 = GetSrc(inst.src[1]);
        ir.SetScc(CompareIntegers(op, s0, s1, is_signed));
    };
    // Shifts the chosen bit down to bit 0 and tests it; `bit` is the value that sets SCC. With s0
    // = 8 and s1 = 35, the 32-bit form looks at bit 35 & 31 = 3, which is set, so S_BITCMP1_B32
    // gives 1 and S_BITCMP0_B32 gives 0.
    const auto bit_compare = [&](bool bit, u32 width) {
        U1 set;
        if (width == 32) {
            const U32 s0 = GetSrc(inst.src[0]);
            const U32 s1 = GetSrc(inst.src[1]);
            set = NonZero(ir, Masked(ir, ir.ShiftRightLogical(s0, Masked(ir, s1, 31)), 1));
        } else {
            // Only the tested value is 64 bits wide; the bit number is still a 32-bit source. Its
            // mask is 63, so 35 now means bit 35, in the upper half.
            const U64 s0 = GetSrc64(inst.src[0]);
            const U32 s1 = GetSrc(inst.src[1]);
            const U64 shifted = ir.ShiftRightLogical(s0, Masked(ir, s1, 63));
            set = NonZero64(ir, ir.BitwiseAnd(shifted, ir.Imm64(u64{1})));
        }
        ir.SetScc(bit ? set : ir.LogicalNot(set));
    };
    switch (inst.opcode) {
    case Opcode::S_CMP_EQ_I32:
    case Opcode::S_CMP_EQ_U32:
        return compare(ConditionOp::EQ, false);
    case Opcode::S_CMP_LG_I32:
    case Opcode::S_CMP_LG_U32:
        return compare(ConditionOp::LG, false);
    // From here on the signedness decides the outcome: 0xFFFFFFFF > 1 is false as signed, being
    // -1, and true as unsigned.
    case Opcode::S_CMP_GT_I32:
        return compare(ConditionOp::GT, true);
    case Opcode::S_CMP_GT_U32:
        return compare(ConditionOp::GT, false);
    case Opcode::S_CMP_GE_I32:
        return compare(ConditionOp::GE, true);
    case Opcode::S_CMP_GE_U32:
        return compare(ConditionOp::GE, false);
    case Opcode::S_CMP_LT_I32:
        return compare(ConditionOp::LT, true);
    case Opcode::S_CMP_LT_U32:
        return compare(ConditionOp::LT, false);
    case Opcode::S_CMP_LE_I32:
        return compare(ConditionOp::LE, true);
    case Opcode::S_CMP_LE_U32:
        return compare(ConditionOp::LE, false);
    case Opcode::S_BITCMP0_B32:
        return bit_compare(false, 32);
    case Opcode::S_BITCMP1_B32:
        return bit_compare(true, 32);
    case Opcode::S_BITCMP0_B64:
        return bit_compare(false, 64);
    case Opcode::S_BITCMP1_B64:
        return bit_compare(true, 64);
    default:
        // Emits nothing for the instruction but sets info.translation_failed, and translation goes
        // on with the next one.
        return LogMissingOpcode(inst);
    }
}

void Translator::EmitSOPK(const GcnInst& inst) {
    // The field used elsewhere as the destination is the left operand here. It is read and not
    // written; only SCC changes.
    const auto compare = [&](ConditionOp op, bool is_signed) {
        const U32 old = GetSrc(inst.dst[0]);
        ir.SetScc(CompareIntegers(op, old, SopkImmediate(ir, inst), is_signed));
    };
    switch (inst.opcode) {
    case Opcode::S_MOVK_I32:
        return SetDst(inst.dst[0], SopkImmediate(ir, inst));
    case Opcode::S_CMOVK_I32: {
        // The IR write is unconditional, so the move that does not happen is expressed by writing
        // the old value back. SCC is read and stays as it was.
        const U32 old = GetSrc(inst.dst[0]);
        return SetDst(inst.dst[0], IR::U32{ir.Select(ir.GetScc(), SopkImmediate(ir, inst), old)});
    }
    case Opcode::S_CMPK_EQ_I32:
    case Opcode::S_CMPK_EQ_U32:
        return compare(ConditionOp::EQ, false);
    case Opcode::S_CMPK_LG_I32:
    case Opcode::S_CMPK_LG_U32:
        return compare(ConditionOp::LG, false);
    case Opcode::S_CMPK_GT_I32:
        return compare(ConditionOp::GT, true);
    case Opcode::S_CMPK_GT_U32:
        return compare(ConditionOp::GT, false);
    case Opcode::S_CMPK_GE_I32:
        return compare(ConditionOp::GE, true);
    case Opcode::S_CMPK_GE_U32:
        return compare(ConditionOp::GE, false);
    case Opcode::S_CMPK_LT_I32:
        return compare(ConditionOp::LT, true);
    case Opcode::S_CMPK_LT_U32:
        return compare(ConditionOp::LT, false);
    case Opcode::S_CMPK_LE_I32:
        return compare(ConditionOp::LE, true);
    case Opcode::S_CMPK_LE_U32:
        return compare(ConditionOp::LE, false);
    case Opcode::S_ADDK_I32: {
        // The register is both source and destination. Its old value is kept because the overflow
        // test needs it after the write: 0x80000000 plus the immediate -1 gives 0x7FFFFFFF and
        // sets SCC.
        const U32 old = GetSrc(inst.dst[0]);
        const U32 imm = SopkImmediate(ir, inst);
        const U32 result = ir.IAdd(old, imm);
        SetDst(inst.dst[0], result);
        return ir.SetScc(AddOverflows(ir, old, imm, result));
    }
    case Opcode::S_MULK_I32: {
        const U32 old = GetSrc(inst.dst[0]);
        return SetDst(inst.dst[0], ir.IMul(old, SopkImmediate(ir, inst)));
    }
    default:
        return LogMissingOpcode(inst);
    }
}

// SOPK and SOPC have their own switches, so they leave first; the rest is handled by the opcode
// switch at the end. The lambdas in between fix the order shared by most cases: read the sources,
// compute, write the destination, then derive SCC from the values already held.
void Translator::EmitScalarAlu(const GcnInst& inst) {
    if (inst.encoding == InstEncoding::SOPK) {
        return EmitSOPK(inst);
    }
    if (inst.encoding == InstEncoding::SOPC) {
        return EmitSOPC(inst);
    }
    // d := f(s0, s1) with SCC := g(s0, s1, d), both 32-bit.
    const auto binary = [&](auto&& compute, auto&& scc) {
        // The values are taken before SetDst, so `scc` still sees the original operands when the
        // destination is also a source, as in s0 = s0 + s1.
        const U32 s0 = GetSrc(inst.src[0]);
        const U32 s1 = GetSrc(inst.src[1]);
        const U32 result = compute(s0, s1);
        SetDst(inst.dst[0], result);
        scc(s0, s1, result);
    };
    const auto scc_nonzero = [&](const U32&, const U32&, const U32& d) {
        ir.SetScc(NonZero(ir, d));
    };
    const auto scc_unchanged = [](const U32&, const U32&, const U32&) {};
    // SCC tells whether the result equals the first source: min(3, 7) sets it and min(7, 3) clears
    // it. Equal sources set it too.
    const auto min_max = [&](bool is_max, bool is_signed) {
        binary(
            [&](const U32& a, const U32& b) {
                return is_max ? ir.IMax(a, b, is_signed) : ir.IMin(a, b, is_signed);
            },
            [&](const U32& a, const U32&, const U32& d) { ir.SetScc(ir.IEqual(d, a)); });
    };
    // The value is 64 bits wide but the count is a 32-bit source taken modulo 64, so a count of 65
    // shifts by 1.
    const auto shift64 = [&](auto&& shift) {
        const U64 s0 = GetSrc64(inst.src[0]);
        const U32 s1 = GetSrc(inst.src[1]);
        const U64 result = shift(s0, Masked(ir, s1, 63));
        SetDst64(inst.dst[0], result);
        ir.SetScc(NonZero64(ir, result));
    };
    // With sets_scc false the previous SCC survives, so a later branch or S_CSELECT can still use
    // it.
    const auto unary = [&](auto&& compute, bool sets_scc) {
        const U32 result = compute(GetSrc(inst.src[0]));
        SetDst(inst.dst[0], result);
        if (sets_scc) {
            ir.SetScc(NonZero(ir, result));
        }
    };
    // Counts the zeros above the highest set bit. For 0x00010000 the highest bit is 16, so the
    // 32-bit form gives 31 - 16 = 15. A value of 0 has no such bit, and the Select replaces the
    // subtraction by 0xFFFFFFFF. SCC is not touched.
    const auto flbit = [&](const IR::U32U64& value, bool is_64) {
        const U1 nonzero = is_64 ? NonZero64(ir, U64{value}) : NonZero(ir, U32{value});
        const U32 top = ir.ISub(ir.Imm32(is_64 ? 63u : 31u), ir.FindUMsb(value));
        SetDst(inst.dst[0], U32{ir.Select(nonzero, top, ir.Imm32(0xFFFFFFFFu))});
    };
    // Changes one bit and keeps the other 31, so the old destination is an input. The bit number
    // is taken modulo 32: s0 = 33 changes bit 1.
    const auto bitset32 = [&](u32 bit) {
        const U32 s0 = GetSrc(inst.src[0]);
        const U32 old = GetSrc(inst.dst[0]);
        SetDst(inst.dst[0],
               U32{ir.BitFieldInsert(old, ir.Imm32(bit), Masked(ir, s0, 31), ir.Imm32(1u))});
    };
    // The device's bit-field operations take 32-bit values only: the 64-bit
    // bit set is a mask.
    const auto bitset64 = [&](bool bit) {
        const U32 s0 = GetSrc(inst.src[0]);
        const U64 old = GetSrc64(inst.dst[0]);
        // For s0 = 40 the mask is 1 << 40. Setting ORs it in; clearing ANDs with its complement,
        // so the other 63 bits stay.
        const U64 mask = ir.ShiftLeftLogical(ir.Imm64(u64{1}), Masked(ir, s0, 63));
        SetDst64(inst.dst[0],
                 bit ? ir.BitwiseOr(old, mask) : ir.BitwiseAnd(old, U64{ir.BitwiseNot(mask)}));
    };

    switch (inst.opcode) {
    // SCC is the carry out. A wrapped sum is smaller than either operand: 0xFFFFFFFF + 2 gives 1,
    // and 1 < 0xFFFFFFFF sets SCC.
    case Opcode::S_ADD_U32:
        return binary(
            [&](const U32& a, const U32& b) { return U32{ir.IAdd(a, b)}; },
            [&](const U32& a, const U32&, const U32& d) { ir.SetScc(ir.ILessThan(d, a, false)); });
    // SCC is the borrow, known from the operands alone: 3 - 5 borrows because 5 > 3.
    case Opcode::S_SUB_U32:
        return binary([&](const U32& a, const U32& b) { return U32{ir.ISub(a, b)}; },
                      [&](const U32& a, const U32& b, const U32&) {
                          ir.SetScc(ir.IGreaterThan(b, a, false));
                      });
    // The bits of the sum are the same as for S_ADD_U32; only SCC differs, as signed overflow
    // instead of carry.
    case Opcode::S_ADD_I32:
        return binary([&](const U32& a, const U32& b) { return U32{ir.IAdd(a, b)}; },
                      [&](const U32& a, const U32& b, const U32& d) {
                          ir.SetScc(AddOverflows(ir, a, b, d));
                      });
    case Opcode::S_SUB_I32:
        return binary([&](const U32& a, const U32& b) { return U32{ir.ISub(a, b)}; },
                      [&](const U32& a, const U32& b, const U32& d) {
                          ir.SetScc(SubOverflows(ir, a, b, d));
                      });
    case Opcode::S_ADDC_U32: {
        const U32 s0 = GetSrc(inst.src[0]);
        const U32 s1 = GetSrc(inst.src[1]);
        // The incoming carry must be read before SetScc below replaces it. This is how a chain of
        // S_ADD_U32 and S_ADDC_U32 adds numbers wider than 32 bits.
        const U32 carry = U32{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
        const U32 sum = ir.IAdd(s0, s1);
        const U32 result = ir.IAdd(sum, carry);
        SetDst(inst.dst[0], result);
        // Either addition may wrap, so both are tested. With s0 = 0xFFFFFFFF, s1 = 0 and a carry
        // of 1, the first sum does not wrap, but the second gives 0 and sets SCC. Testing only the
        // final result against s0 would miss s1 = 0xFFFFFFFF with a carry, where the result equals
        // s0.
        return ir.SetScc(
            ir.LogicalOr(ir.ILessThan(sum, s0, false), ir.ILessThan(result, sum, false)));
    }
    case Opcode::S_SUBB_U32: {
        const U32 s0 = GetSrc(inst.src[0]);
        const U32 s1 = GetSrc(inst.src[1]);
        const U32 borrow = U32{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
        const U32 difference = ir.ISub(s0, s1);
        const U32 result = ir.ISub(difference, borrow);
        SetDst(inst.dst[0], result);
        // The borrow may come from either subtraction. For 5 - 5 with a borrow of 1 the difference
        // is 0, and 1 > 0 reports it although s1 is not above s0.
        return ir.SetScc(ir.LogicalOr(ir.IGreaterThan(s1, s0, false),
                                      ir.IGreaterThan(borrow, difference, false)));
    }
    case Opcode::S_MIN_I32:
        return min_max(false, true);
    case Opcode::S_MIN_U32:
        return min_max(false, false);
    case Opcode::S_MAX_I32:
        return min_max(true, true);
    case Opcode::S_MAX_U32:
        return min_max(true, false);
    // SCC chooses between the sources and is left as it was, so several selects can follow one
    // compare.
    case Opcode::S_CSELECT_B32:
        return binary([&](const U32& a, const U32& b) { return U32{ir.Select(ir.GetScc(), a, b)}; },
                      scc_unchanged);
    case Opcode::S_CSELECT_B64: {
        const U64 s0 = GetSrc64(inst.src[0]);
        const U64 s1 = GetSrc64(inst.src[1]);
        return SetDst64(inst.dst[0], U64{ir.Select(ir.GetScc(), s0, s1)});
    }
    // In the calls below the first argument is the operation, 0 for and, 1 for or, 2 for xor, and
    // the mode adds the complement: or with Result is NOR, xor with Result is XNOR.
    case Opcode::S_AND_B32:
        return S_LOGICAL_B32(0, NegateMode::None, inst);
    case Opcode::S_ANDN2_B32:
        return S_LOGICAL_B32(0, NegateMode::Src1, inst);
    case Opcode::S_NAND_B32:
        return S_LOGICAL_B32(0, NegateMode::Result, inst);
    case Opcode::S_OR_B32:
        return S_LOGICAL_B32(1, NegateMode::None, inst);
    case Opcode::S_XOR_B32:
        return S_LOGICAL_B32(2, NegateMode::None, inst);
    case Opcode::S_AND_B64:
        return S_LOGICAL_B64(0, NegateMode::None, inst);
    case Opcode::S_ANDN2_B64:
        return S_LOGICAL_B64(0, NegateMode::Src1, inst);
    case Opcode::S_NAND_B64:
        return S_LOGICAL_B64(0, NegateMode::Result, inst);
    case Opcode::S_OR_B64:
        return S_LOGICAL_B64(1, NegateMode::None, inst);
    case Opcode::S_ORN2_B64:
        return S_LOGICAL_B64(1, NegateMode::Src1, inst);
    case Opcode::S_NOR_B64:
        return S_LOGICAL_B64(1, NegateMode::Result, inst);
    case Opcode::S_XOR_B64:
        return S_LOGICAL_B64(2, NegateMode::None, inst);
    case Opcode::S_XNOR_B64:
        return S_LOGICAL_B64(2, NegateMode::Result, inst);
    case Opcode::S_NOT_B32:
        return unary([&](const U32& a) { return U32{ir.BitwiseNot(a)}; }, true);
    case Opcode::S_NOT_B64: {
        const U64 result = ir.BitwiseNot(GetSrc64(inst.src[0]));
        // Only a write to EXEC can turn lanes on, so other destinations are not recorded.
        if (inst.dst[0].field == OperandField::ExecLo) {
            // Turns on the lanes EXEC left off (an inactive lanes' value).
            NoteExecTurnOn(result, inst);
        }
        ir.SetScc(NonZero64(ir, result));
        return SetDst64(inst.dst[0], result);
    }
    case Opcode::S_LSHL_B32:
        return binary([&](const U32& a,
                          const U32& b) { return U32{ir.ShiftLeftLogical(a, Masked(ir, b, 31))}; },
                      scc_nonzero);
    case Opcode::S_LSHR_B32:
        return binary([&](const U32& a,
                          const U32& b) { return U32{ir.ShiftRightLogical(a, Masked(ir, b, 31))}; },
                      scc_nonzero);
    // Copies of the sign bit fill the top: 0x80000000 shifted by 4 gives 0xF8000000, where
    // S_LSHR_B32 gives 0x08000000.
    case Opcode::S_ASHR_I32:
        return binary(
            [&](const U32& a, const U32& b) {
                return U32{ir.ShiftRightArithmetic(a, Masked(ir, b, 31))};
            },
            scc_nonzero);
    case Opcode::S_LSHL_B64:
        return shift64([&](const U64& a, const U32& b) { return U64{ir.ShiftLeftLogical(a, b)}; });
    case Opcode::S_ASHR_I64:
        return shift64(
            [&](const U64& a, const U32& b) { return U64{ir.ShiftRightArithmetic(a, b)}; });
    // Builds a run of ones from a width in a and an offset in b: 4 and 8 give 0xF << 8 = 0xF00.
    // The width is taken modulo 32, so 32 gives an empty mask, and ones shifted above bit 31 are
    // dropped.
    case Opcode::S_BFM_B32:
        return binary(
            [&](const U32& a, const U32& b) {
                const U32 ones =
                    ir.ISub(ir.ShiftLeftLogical(ir.Imm32(1u), Masked(ir, a, 31)), ir.Imm32(1u));
                return U32{ir.ShiftLeftLogical(ones, Masked(ir, b, 31))};
            },
            scc_unchanged);
    case Opcode::S_MUL_I32:
        return binary([&](const U32& a, const U32& b) { return U32{ir.IMul(a, b)}; },
                      scc_unchanged);
    case Opcode::S_BFE_U32:
        return S_BFE(false, inst);
    case Opcode::S_BFE_I32:
        return S_BFE(true, inst);
    case Opcode::S_ABSDIFF_I32:
        return binary([&](const U32& a, const U32& b) { return ir.IAbs(ir.ISub(a, b)); },
                      scc_nonzero);
    case Opcode::S_MOV_B32:
        return SetDst(inst.dst[0], GetSrc(inst.src[0]));
    // SCC is not written. When the destination is EXEC, Translate() therefore forgets that SCC
    // stood for "EXEC is not 0".
    case Opcode::S_MOV_B64: {
        const IR::U64F64 value = GetSrc64(inst.src[0]);
        const OperandField from = inst.src[0].field;
        if (inst.dst[0].field == OperandField::ExecLo && from != OperandField::Sgpr &&
            from != OperandField::VccLo && from != OperandField::ExecLo) {
            // A mask of constant lanes, not a saved one brought back: it may
            // turn on any lane. The mask is an instruction of the block for
            // the check of the lanes it turns on.
            const U64 mask = ir.BitwiseOr(U64{value}, ir.Imm64(u64{0}));
            NoteExecTurnOn(mask, inst);
            return SetDst64(inst.dst[0], mask);
        }
        return SetDst64(inst.dst[0], value);
    }
    case Opcode::S_WQM_B64:
        return;
    case Opcode::S_BREV_B32:
        return unary([&](const U32& a) { return ir.BitReverse(a); }, false);
    case Opcode::S_BCNT1_I32_B32:
        return unary([&](const U32& a) { return ir.BitCount(a); }, true);
    case Opcode::S_BCNT1_I32_B64: {
        const U32 result = ir.BitCount(GetSrc64(inst.src[0]));
        SetDst(inst.dst[0], result);
        return ir.SetScc(NonZero(ir, result));
    }
    // Gives the index of the lowest set bit, 3 for the value 8, and leaves SCC alone.
    case Opcode::S_FF1_I32_B32:
        return unary([&](const U32& a) { return ir.FindILsb(a); }, false);
    case Opcode::S_FF1_I32_B64:
        // The lowest set bit of the 64-bit value; 0xFFFFFFFF for 0, which the
        // subgroup find-LSB leaves undefined.
        return SetDst(inst.dst[0], ir.FindILsb(GetSrc64(inst.src[0])));
    case Opcode::S_FLBIT_I32_B32:
        return flbit(GetSrc(inst.src[0]), false);
    case Opcode::S_FLBIT_I32_B64:
        return flbit(GetSrc64(inst.src[0]), true);
    case Opcode::S_BITSET0_B32:
        return bitset32(0);
    case Opcode::S_BITSET1_B32:
        return bitset32(1);
    case Opcode::S_BITSET0_B64:
        return bitset64(false);
    case Opcode::S_BITSET1_B64:
        return bitset64(true);
    // The save-and-mask family uses the same operation numbers and modes as the logical operations
    // above, with the old EXEC as second operand.
    case Opcode::S_AND_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(0, NegateMode::None, inst);
    case Opcode::S_OR_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(1, NegateMode::None, inst);
    case Opcode::S_XOR_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(2, NegateMode::None, inst);
    case Opcode::S_ANDN2_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(0, NegateMode::Src1, inst);
    case Opcode::S_ORN2_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(1, NegateMode::Src1, inst);
    case Opcode::S_NAND_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(0, NegateMode::Result, inst);
    case Opcode::S_NOR_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(1, NegateMode::Result, inst);
    case Opcode::S_XNOR_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(2, NegateMode::Result, inst);
    case Opcode::S_ABS_I32:
        return unary([&](const U32& a) { return ir.IAbs(a); }, true);
    default:
        return LogMissingOpcode(inst);
    }
}

} // namespace Shader::Gcn
