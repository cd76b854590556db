// The emitter's arithmetic, comparisons, logic and conversions: each picks the
// 32- or 64-bit, signed or unsigned, ordered or unordered opcode itself.

#include "gpu/shader_recompiler/ir/ir_emitter.h"

#include "gpu/shim/assert.h"

namespace Shader::IR {

namespace {

using Location = std::source_location;

// Operand types such as U32U64 admit two widths, so the compiler accepts a U32 beside a U64. This
// catches the mix while emitting: IAdd of a U32 and a U64 stops here and creates no instruction.
void CheckEqual(const Value& a, const Value& b) {
    if (a.Type() != b.Type()) {
        UNREACHABLE_MSG("Mismatching types {} and {}", a.Type(), b.Type());
    }
}

// Comparing a with b and a with c is enough, since b and c then agree as well.
void CheckEqual(const Value& a, const Value& b, const Value& c) {
    if (a.Type() != b.Type() || a.Type() != c.Type()) {
        UNREACHABLE_MSG("Mismatching types {}, {}, and {}", a.Type(), b.Type(), c.Type());
    }
}

/// The 32-bit opcode for F32, the 64-bit one for F64.
Opcode ByFloatWidth(const Value& value, Opcode op32, Opcode op64, Location location) {
    // The location is passed in by the operation, so the message names the operation and not this
    // helper. F16 ends in the default branch, which does not return, and so no value is needed
    // after the switch.
    switch (value.Type()) {
    case Type::F32:
        return op32;
    case Type::F64:
        return op64;
    default:
        ThrowInvalidType(value.Type(), location);
    }
}

/// The 32-bit opcode for U32, the 64-bit one for U64.
Opcode ByIntWidth(const Value& value, Opcode op32, Opcode op64, Location location) {
    // Same scheme for integers: U1, U8 and U16 stop here and have to be widened by the caller
    // first. Two-operand callers run CheckEqual before this, so looking at one operand settles
    // both.
    switch (value.Type()) {
    case Type::U32:
        return op32;
    case Type::U64:
        return op64;
    default:
        ThrowInvalidType(value.Type(), location);
    }
}

/// A shift by an immediate 0 does nothing.
bool IsImmediateZero(const Value& shift) {
    // Just a literal U32 or U64 can be recognised as zero. A shift amount computed by the shader
    // falls to the default branch and gives false, even if it turns out to be 0 at run time.
    switch (shift.Tag()) {
    case Type::U32:
        return shift.U32() == 0;
    case Type::U64:
        // The low 32 bits decide, so a 64-bit literal of 0x100000000 counts as zero as well.
        return static_cast<u32>(shift.U64()) == 0;
    default:
        return false;
    }
}

/// One float comparison family: {ordered, unordered} x {32, 64}.
struct CompareOps {
    // The order of the fields matters: KS_FLOAT_COMPARE fills them by position, ordered pair
    // first, and the 32-bit opcode before the 64-bit one.
    Opcode ord32, ord64, unord32, unord64;
};

} // namespace

// Float arithmetic. Two-operand operations on operands of one type:
#define KS_FLOAT_BINARY(name)                                                                      \
    F32F64 IREmitter::name(const F32F64& a, const F32F64& b) {                                     \
        CheckEqual(a, b);                                                                          \
        return Inst<F32F64>(ByFloatWidth(a, Opcode::name##32, Opcode::name##64,                    \
                                         Location::current()), a, b);                              \
    }
// The name is pasted into both the method and its opcodes: FPAdd defines IREmitter::FPAdd, which
// picks FPAdd32 or FPAdd64. A name can join this list if both opcodes exist under that spelling;
// otherwise it needs a method of its own, as FPSub has.
KS_FLOAT_BINARY(FPAdd)
KS_FLOAT_BINARY(FPMul)
KS_FLOAT_BINARY(FPDiv)
KS_FLOAT_BINARY(FPMax)
KS_FLOAT_BINARY(FPMin)
#undef KS_FLOAT_BINARY

F32F64 IREmitter::FPSub(const F32F64& a, const F32F64& b) {
    // Checking equality first means that a mixed pair is reported as a mismatch, and two F64
    // operands as an invalid type.
    CheckEqual(a, b);
    if (a.Type() != Type::F32) {
        ThrowInvalidType(a.Type(), Location::current());
    }
    return Inst<F32F64>(Opcode::FPSub32, a, b);
}

F32F64 IREmitter::FPFma(const F32F64& a, const F32F64& b, const F32F64& c) {
    // All three operands must share a width. The first two are the factors and c is the addend, so
    // 2, 3 and 4 give 10.
    CheckEqual(a, b, c);
    return Inst<F32F64>(ByFloatWidth(a, Opcode::FPFma32, Opcode::FPFma64,
                                     Location::current()), a, b, c);
}

F32F64 IREmitter::FPClamp(const F32F64& value, const F32F64& min_value, const F32F64& max_value) {
    // The bounds must have the same width as the value; an F32 literal bound next to an F64 value
    // stops here.
    CheckEqual(value, min_value, max_value);
    return Inst<F32F64>(ByFloatWidth(value, Opcode::FPClamp32, Opcode::FPClamp64,
                                     Location::current()), value,
                        min_value, max_value);
}

// The parameters are F32 by type, so neither a width choice nor an equality check is needed in the
// three-operand forms.
F32 IREmitter::FPMinTri(const F32& a, const F32& b, const F32& c) {
    return Inst<F32>(Opcode::FPMinTri32, a, b, c);
}

F32 IREmitter::FPMaxTri(const F32& a, const F32& b, const F32& c) {
    return Inst<F32>(Opcode::FPMaxTri32, a, b, c);
}

// Gives the middle one of the three, whatever their order: 1, 5 and 3 give 3.
F32 IREmitter::FPMedTri(const F32& a, const F32& b, const F32& c) {
    return Inst<F32>(Opcode::FPMedTri32, a, b, c);
}

F32F64 IREmitter::FPAbs(const F32F64& value) {
    return Inst<F32F64>(ByFloatWidth(value, Opcode::FPAbs32, Opcode::FPAbs64,
                                     Location::current()), value);
}

F32F64 IREmitter::FPNeg(const F32F64& value) {
    return Inst<F32F64>(ByFloatWidth(value, Opcode::FPNeg32, Opcode::FPNeg64,
                                     Location::current()), value);
}

F32F64 IREmitter::FPAbsNeg(const F32F64& value, bool abs, bool neg) {
    // Starting from the operand means that with both flags false the caller gets its own value
    // back and no instruction is created.
    F32F64 result = value;
    // The absolute value has to come before the negation. For -2 with both flags, the steps give 2
    // and then -2; in the other order the absolute value would undo the negation and leave 2.
    if (abs) {
        result = FPAbs(result);
    }
    if (neg) {
        result = FPNeg(result);
    }
    return result;
}

// One-operand float operations at the operand's width.
#define KS_FLOAT_UNARY(name)                                                                       \
    F32F64 IREmitter::name(const F32F64& value) {                                                  \
        return Inst<F32F64>(ByFloatWidth(value, Opcode::name##32, Opcode::name##64,                \
                                         Location::current()), value);                             \
    }
// These keep the operand's width in the result, so an F64 operand gives an F64. FPRoundEven sends
// ties to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
KS_FLOAT_UNARY(FPRecip)
KS_FLOAT_UNARY(FPRecipSqrt)
KS_FLOAT_UNARY(FPSaturate)
KS_FLOAT_UNARY(FPRoundEven)
KS_FLOAT_UNARY(FPFloor)
KS_FLOAT_UNARY(FPCeil)
KS_FLOAT_UNARY(FPTrunc)
KS_FLOAT_UNARY(FPFract)
KS_FLOAT_UNARY(FPFrexpSig)
#undef KS_FLOAT_UNARY

U32 IREmitter::FPFrexpExp(const F32F64& value) {
    // The operand's width selects the opcode, but the exponent is a U32 in both cases, which is
    // why this stands apart from the unary macro.
    return Inst<U32>(ByFloatWidth(value, Opcode::FPFrexpExp32, Opcode::FPFrexpExp64,
                                  Location::current()), value);
}

// This and the following functions up to FPLdexp have opcodes without a width suffix and take F32
// by type, so there is nothing to select.
F32 IREmitter::FPSqrt(const F32& value) {
    return Inst<F32>(Opcode::FPSqrt, value);
}

F32 IREmitter::FPSin(const F32& value) {
    return Inst<F32>(Opcode::FPSin, value);
}

F32 IREmitter::FPCos(const F32& value) {
    return Inst<F32>(Opcode::FPCos, value);
}

F32 IREmitter::FPExp2(const F32& value) {
    return Inst<F32>(Opcode::FPExp2, value);
}

F32 IREmitter::FPLog2(const F32& value) {
    return Inst<F32>(Opcode::FPLog2, value);
}

F32 IREmitter::FPPow(const F32& base, const F32& exponent) {
    // The base is the first operand and the exponent the second: 2 and 3 give 8, the reverse gives
    // 9.
    return Inst<F32>(Opcode::FPPow, base, exponent);
}

F32 IREmitter::FPLdexp(const F32& value, const U32& exponent) {
    return Inst<F32>(Opcode::FPLdexp, value, exponent);
}

// Float comparisons.

namespace {
// Looks at the left operand alone, so CheckEqual must have run before. The location is handed
// through so that a stop names the comparison method.
Opcode PickCompare(const CompareOps& ops, const Value& lhs, bool ordered, Location location) {
    // The two families differ when an operand is NaN: an ordered less-than of NaN and 1.0 is
    // false, the unordered one is true. For ordinary numbers they agree.
    return ordered ? ByFloatWidth(lhs, ops.ord32, ops.ord64, location)
                   : ByFloatWidth(lhs, ops.unord32, ops.unord64, location);
}
} // namespace

// Pastes the name into one method and four opcodes: LessThan defines FPLessThan with FPOrdLessThan
// and FPUnordLessThan, both in 32 and 64 bits. The table is constexpr, so choosing an opcode costs
// no setup at run time.
#define KS_FLOAT_COMPARE(name)                                                                     \
    U1 IREmitter::FP##name(const F32F64& lhs, const F32F64& rhs, bool ordered) {                   \
        CheckEqual(lhs, rhs);                                                                      \
        static constexpr CompareOps OPS{Opcode::FPOrd##name##32, Opcode::FPOrd##name##64,          \
                                        Opcode::FPUnord##name##32, Opcode::FPUnord##name##64};     \
        return Inst<U1>(PickCompare(OPS, lhs, ordered, Location::current()), lhs, rhs);            \
    }
KS_FLOAT_COMPARE(Equal)
KS_FLOAT_COMPARE(NotEqual)
KS_FLOAT_COMPARE(LessThan)
KS_FLOAT_COMPARE(GreaterThan)
KS_FLOAT_COMPARE(LessThanEqual)
KS_FLOAT_COMPARE(GreaterThanEqual)
#undef KS_FLOAT_COMPARE

U1 IREmitter::FPIsNan(const F32F64& value) {
    return Inst<U1>(ByFloatWidth(value, Opcode::FPIsNan32, Opcode::FPIsNan64,
                                 Location::current()), value);
}

U1 IREmitter::FPIsInf(const F32F64& value) {
    return Inst<U1>(ByFloatWidth(value, Opcode::FPIsInf32, Opcode::FPIsInf64,
                                 Location::current()), value);
}

U1 IREmitter::FPCmpClass32(const F32& value, const U32& op) {
    return Inst<U1>(Opcode::FPCmpClass32, value, op);
}

U1 IREmitter::FPOrdered(const F32F64& lhs, const F32F64& rhs) {
    // Checked here because the two NaN tests below look at one operand apiece and would accept an
    // F32 beside an F64.
    CheckEqual(lhs, rhs);
    // True when neither operand is NaN, built from five instructions. The named locals fix their
    // order: as nested call arguments, the two sides could be emitted in either order, because C++
    // leaves the evaluation order of arguments open.
    const U1 lhs_number = LogicalNot(FPIsNan(lhs));
    const U1 rhs_number = LogicalNot(FPIsNan(rhs));
    return LogicalAnd(lhs_number, rhs_number);
}

U1 IREmitter::FPUnordered(const F32F64& lhs, const F32F64& rhs) {
    CheckEqual(lhs, rhs);
    // One NaN is enough to make the pair unordered. This needs three instructions and is the exact
    // opposite of FPOrdered: for NaN and 1.0 it gives true where the other gives false.
    const U1 lhs_nan = FPIsNan(lhs);
    const U1 rhs_nan = FPIsNan(rhs);
    return LogicalOr(lhs_nan, rhs_nan);
}

// Integer arithmetic and bits.

// Two-operand integer operations on operands of one type.
#define KS_INT_BINARY(name)                                                                        \
    U32U64 IREmitter::name(const U32U64& a, const U32U64& b) {                                     \
        CheckEqual(a, b);                                                                          \
        return Inst<U32U64>(ByIntWidth(a, Opcode::name##32, Opcode::name##64,                      \
                                       Location::current()), a, b);                                \
    }
// None of these needs a signedness argument: in two's complement the result bits are the same for
// both readings, including the low half of a product kept by IMul.
KS_INT_BINARY(IAdd)
KS_INT_BINARY(ISub)
KS_INT_BINARY(IMul)
KS_INT_BINARY(BitwiseAnd)
KS_INT_BINARY(BitwiseOr)
KS_INT_BINARY(BitwiseXor)
#undef KS_INT_BINARY

U32 IREmitter::IMulHi(const U32& a, const U32& b, bool is_signed) {
    // Signedness selects between two opcodes here because the upper half of a product differs
    // between the readings.
    return Inst<U32>(is_signed ? Opcode::SMulHi : Opcode::UMulHi, a, b);
}

U32 IREmitter::IDiv(const U32& a, const U32& b, bool is_signed) {
    return Inst<U32>(is_signed ? Opcode::SDiv32 : Opcode::UDiv32, a, b);
}

U32 IREmitter::IMod(const U32& a, const U32& b, bool is_signed) {
    // The reading matters for the remainder too: 0xFFFFFFFF modulo 2 is 1 when unsigned, whereas
    // the signed opcode sees -1.
    return Inst<U32>(is_signed ? Opcode::SMod32 : Opcode::UMod32, a, b);
}

U32U64 IREmitter::INeg(const U32U64& value) {
    return Inst<U32U64>(ByIntWidth(value, Opcode::INeg32, Opcode::INeg64,
                                   Location::current()), value);
}

U32 IREmitter::IAbs(const U32& value) {
    return Inst<U32>(Opcode::IAbs32, value);
}

U32U64 IREmitter::ShiftLeftLogical(const U32U64& base, const Value& shift) {
    // Returns the caller's own value, so no instruction exists for this shift and a caller must
    // not expect a new one. The type of base is not examined on this path.
    if (IsImmediateZero(shift)) {
        return base;
    }
    // The width of base alone selects the opcode, so a 64-bit base may be shifted by a U32 amount.
    return Inst<U32U64>(ByIntWidth(base, Opcode::ShiftLeftLogical32, Opcode::ShiftLeftLogical64,
                                   Location::current()),
                        base, shift);
}

U32U64 IREmitter::ShiftRightLogical(const U32U64& base, const Value& shift) {
    if (IsImmediateZero(shift)) {
        return base;
    }
    return Inst<U32U64>(
        ByIntWidth(base, Opcode::ShiftRightLogical32, Opcode::ShiftRightLogical64,
                   Location::current()), base, shift);
}

U32U64 IREmitter::ShiftRightArithmetic(const U32U64& base, const Value& shift) {
    if (IsImmediateZero(shift)) {
        return base;
    }
    // Reached for any shift that is not a literal zero. The signedness lies in the method chosen
    // by the caller, since U32U64 does not carry it.
    return Inst<U32U64>(
        ByIntWidth(base, Opcode::ShiftRightArithmetic32, Opcode::ShiftRightArithmetic64,
                   Location::current()), base,
        shift);
}

U32U64 IREmitter::BitwiseNot(const U32U64& value) {
    return Inst<U32U64>(ByIntWidth(value, Opcode::BitwiseNot32, Opcode::BitwiseNot64,
                                   Location::current()), value);
}

U32U64 IREmitter::BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset,
                                 const U32& count) {
    // Base and insert must have the same width, since one opcode handles both. Putting 0xA into
    // 0xFFFF at offset 4 with count 4 replaces the second hex digit and gives 0xFFAF.
    CheckEqual(base, insert);
    return Inst<U32U64>(ByIntWidth(base, Opcode::BitFieldInsert32, Opcode::BitFieldInsert64,
                                   Location::current()),
                        base, insert, offset, count);
}

U32 IREmitter::BitFieldExtract(const U32& base, const U32& offset, const U32& count,
                               bool is_signed) {
    // The signed form repeats the top bit of the field upwards: from 0xF0 at offset 4 with count 4
    // it gives 0xFFFFFFFF, the unsigned form 0xF.
    return Inst<U32>(is_signed ? Opcode::BitFieldSExtract : Opcode::BitFieldUExtract, base,
                     offset, count);
}

U32 IREmitter::BitReverse(const U32& value) {
    // Bit 0 trades places with bit 31, so 1 becomes 0x80000000.
    return Inst<U32>(Opcode::BitReverse32, value);
}

U32 IREmitter::BitCount(const U32U64& value) {
    return Inst<U32>(ByIntWidth(value, Opcode::BitCount32, Opcode::BitCount64,
                                Location::current()), value);
}

U32 IREmitter::MaskedBitCount(const U32& a, const U32& b, bool flag) {
    // The flag goes in as the third operand and not as the flags word, because it is passed
    // without the Flags wrapper.
    return Inst<U32>(Opcode::MaskedBitCount32, a, b, flag);
}

U32 IREmitter::FindSMsb(const U32& value) {
    return Inst<U32>(Opcode::FindSMsb32, value);
}

U32 IREmitter::FindUMsb(const U32U64& value) {
    // Finds the highest set bit, counted from bit 0: 0x50 has bits 6 and 4 set, so the result is
    // 6.
    return Inst<U32>(ByIntWidth(value, Opcode::FindUMsb32, Opcode::FindUMsb64,
                                Location::current()), value);
}

U32 IREmitter::FindILsb(const U32U64& value) {
    // Finds the lowest set bit, 4 for 0x50. Signedness plays no part in that search, so there is a
    // single form.
    return Inst<U32>(ByIntWidth(value, Opcode::FindILsb32, Opcode::FindILsb64,
                                Location::current()), value);
}

// Integer minimum, maximum and clamp.

U32 IREmitter::SMin(const U32& a, const U32& b) {
    return Inst<U32>(Opcode::SMin32, a, b);
}

U32 IREmitter::UMin(const U32& a, const U32& b) {
    return Inst<U32>(Opcode::UMin32, a, b);
}

U32 IREmitter::IMin(const U32& a, const U32& b, bool is_signed) {
    // The choice shows with a set top bit: for 0xFFFFFFFF and 1 the signed form gives 0xFFFFFFFF,
    // as it reads -1, and the unsigned form gives 1.
    return is_signed ? SMin(a, b) : UMin(a, b);
}

U32 IREmitter::SMax(const U32& a, const U32& b) {
    return Inst<U32>(Opcode::SMax32, a, b);
}

U32 IREmitter::UMax(const U32& a, const U32& b) {
    return Inst<U32>(Opcode::UMax32, a, b);
}

U32 IREmitter::IMax(const U32& a, const U32& b, bool is_signed) {
    // The mirror image of IMin: for 0xFFFFFFFF and 1 the signed form gives 1 and the unsigned form
    // 0xFFFFFFFF.
    return is_signed ? SMax(a, b) : UMax(a, b);
}

U32 IREmitter::SMinTri(const U32& a, const U32& b, const U32& c) {
    return Inst<U32>(Opcode::SMinTri32, a, b, c);
}

U32 IREmitter::UMinTri(const U32& a, const U32& b, const U32& c) {
    return Inst<U32>(Opcode::UMinTri32, a, b, c);
}

U32 IREmitter::IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    // Forwards to one three-operand instruction and does not chain two IMin calls.
    return is_signed ? SMinTri(a, b, c) : UMinTri(a, b, c);
}

U32 IREmitter::SMaxTri(const U32& a, const U32& b, const U32& c) {
    return Inst<U32>(Opcode::SMaxTri32, a, b, c);
}

U32 IREmitter::UMaxTri(const U32& a, const U32& b, const U32& c) {
    return Inst<U32>(Opcode::UMaxTri32, a, b, c);
}

U32 IREmitter::IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMaxTri(a, b, c) : UMaxTri(a, b, c);
}

U32 IREmitter::SMedTri(const U32& a, const U32& b, const U32& c) {
    return Inst<U32>(Opcode::SMedTri32, a, b, c);
}

U32 IREmitter::UMedTri(const U32& a, const U32& b, const U32& c) {
    return Inst<U32>(Opcode::UMedTri32, a, b, c);
}

U32 IREmitter::IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    // For 0xFFFFFFFF, 1 and 2 the signed order is -1, 1, 2 with the middle 1; the unsigned order
    // is 1, 2, 0xFFFFFFFF with the middle 2.
    return is_signed ? SMedTri(a, b, c) : UMedTri(a, b, c);
}

U32 IREmitter::SClamp(const U32& value, const U32& min, const U32& max) {
    return Inst<U32>(Opcode::SClamp32, value, min, max);
}

U32 IREmitter::UClamp(const U32& value, const U32& min, const U32& max) {
    return Inst<U32>(Opcode::UClamp32, value, min, max);
}

// Integer comparisons.

U1 IREmitter::IEqual(const U32U64& lhs, const U32U64& rhs) {
    // Both sides must have one width: comparing a U64 with a 32-bit literal stops, so the literal
    // has to be made with Imm64.
    CheckEqual(lhs, rhs);
    return Inst<U1>(ByIntWidth(lhs, Opcode::IEqual32, Opcode::IEqual64,
                               Location::current()), lhs, rhs);
}

U1 IREmitter::INotEqual(const U32U64& lhs, const U32U64& rhs) {
    CheckEqual(lhs, rhs);
    return Inst<U1>(ByIntWidth(lhs, Opcode::INotEqual32, Opcode::INotEqual64,
                               Location::current()), lhs, rhs);
}

// One name yields one method and four opcodes: LessThan defines ILessThan with SLessThan and
// ULessThan in 32 and 64 bits. With 0xFFFFFFFF and 1 the signed test is true and the unsigned one
// false. The location is taken in the method itself, so a stop names it.
#define KS_INT_COMPARE(name)                                                                       \
    U1 IREmitter::I##name(const U32U64& lhs, const U32U64& rhs, bool is_signed) {                 \
        CheckEqual(lhs, rhs);                                                                      \
        const Opcode op = is_signed ? ByIntWidth(lhs, Opcode::S##name##32, Opcode::S##name##64,    \
                                                 Location::current())                              \
                                    : ByIntWidth(lhs, Opcode::U##name##32, Opcode::U##name##64,    \
                                                 Location::current());                             \
        return Inst<U1>(op, lhs, rhs);                                                             \
    }
KS_INT_COMPARE(LessThan)
KS_INT_COMPARE(LessThanEqual)
KS_INT_COMPARE(GreaterThan)
KS_INT_COMPARE(GreaterThanEqual)
#undef KS_INT_COMPARE

// Boolean logic.

U1 IREmitter::LogicalOr(const U1& a, const U1& b) {
    return Inst<U1>(Opcode::LogicalOr, a, b);
}

U1 IREmitter::LogicalAnd(const U1& a, const U1& b) {
    return Inst<U1>(Opcode::LogicalAnd, a, b);
}

U1 IREmitter::LogicalXor(const U1& a, const U1& b) {
    // True when the two differ, which makes it an inequality test for booleans.
    return Inst<U1>(Opcode::LogicalXor, a, b);
}

U1 IREmitter::LogicalNot(const U1& value) {
    return Inst<U1>(Opcode::LogicalNot, value);
}

// Conversions.

U32U64 IREmitter::ConvertFToS(size_t bitsize, const F32F64& value) {
    // The size is tested before the operand's type, so a call wrong in both reports the size.
    if (bitsize != 32) {
        UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    }
    // Both float widths lead to a 32-bit result. The opcode names put the destination first:
    // ConvertS32F64 goes from F64 to a signed 32-bit integer.
    return Inst<U32>(ByFloatWidth(value, Opcode::ConvertS32F32, Opcode::ConvertS32F64,
                                  Location::current()), value);
}

U32U64 IREmitter::ConvertFToU(size_t bitsize, const F32F64& value) {
    if (bitsize != 32) {
        UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    }
    // There is one opcode for the unsigned case, so an F64 source stops here although the signed
    // conversion takes it.
    if (value.Type() != Type::F32) {
        ThrowInvalidType(value.Type(), Location::current());
    }
    return Inst<U32>(Opcode::ConvertU32F32, value);
}

U32U64 IREmitter::ConvertFToI(size_t bitsize, bool is_signed, const F32F64& value) {
    // The two branches accept different sources: an F64 passes when is_signed is true and stops
    // when it is false.
    return is_signed ? ConvertFToS(bitsize, value) : ConvertFToU(bitsize, value);
}

F32F64 IREmitter::ConvertSToF(size_t dest_bitsize, size_t src_bitsize, const Value& value) {
    // The sizes alone select the opcode; the type of value is not looked at, so the caller vouches
    // that it is a 32-bit integer.
    if (dest_bitsize == 32 && src_bitsize == 32) {
        return Inst<F32>(Opcode::ConvertF32S32, value);
    }
    if (dest_bitsize == 64 && src_bitsize == 32) {
        return Inst<F64>(Opcode::ConvertF64S32, value);
    }
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

F32F64 IREmitter::ConvertUToF(size_t dest_bitsize, size_t src_bitsize, const Value& value) {
    if (dest_bitsize == 32 && src_bitsize == 32) {
        return Inst<F32>(Opcode::ConvertF32U32, value);
    }
    // The 16-bit source is an extra of the unsigned form, and it leads to F32 alone; a 16-bit
    // source with a 64-bit destination reaches the stop below.
    if (dest_bitsize == 32 && src_bitsize == 16) {
        return Inst<F32>(Opcode::ConvertF32U16, value);
    }
    if (dest_bitsize == 64 && src_bitsize == 32) {
        return Inst<F64>(Opcode::ConvertF64U32, value);
    }
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

F32F64 IREmitter::ConvertIToF(size_t dest_bitsize, size_t src_bitsize, bool is_signed,
                              const Value& value) {
    // Because of that extra, sizes 32 and 16 work with is_signed false and stop with true. A
    // signed 16-bit value can be widened with SConvert first.
    return is_signed ? ConvertSToF(dest_bitsize, src_bitsize, value)
                     : ConvertUToF(dest_bitsize, src_bitsize, value);
}

U8U16U32U64 IREmitter::UConvert(size_t result_bitsize, const U8U16U32U64& value) {
    const Type type = value.Type();
    // The pairs accepted are U32 to 8, 16 or 64 bits, and U8 or U16 to 32 bits. A U8 gets to 64
    // bits in two calls, through 32.
    switch (result_bitsize) {
    case 8:
        if (type == Type::U32) {
            return Inst<U8>(Opcode::ConvertU8U32, value);
        }
        // A known size with an unsuitable source leaves the switch here and meets the same stop as
        // an unknown size.
        break;
    case 16:
        if (type == Type::U32) {
            return Inst<U16>(Opcode::ConvertU16U32, value);
        }
        break;
    case 32:
        if (type == Type::U16) {
            return Inst<U32>(Opcode::ConvertU32U16, value);
        }
        if (type == Type::U8) {
            return Inst<U32>(Opcode::ConvertU32U8, value);
        }
        break;
    case 64:
        if (type == Type::U32) {
            return Inst<U64>(Opcode::ConvertU64U32, value);
        }
        break;
    default:
        break;
    }
    UNREACHABLE_MSG("Conversion from {} to {} bits", type, result_bitsize);
}

U8U16U32U64 IREmitter::SConvert(size_t result_bitsize, const U8U16U32U64& value) {
    const Type type = value.Type();
    // Widens to 32 bits with the sign repeated: a U8 of 0x80 becomes 0xFFFFFF80, where UConvert
    // gives 0x80. There is no signed narrowing, as dropping upper bits does not depend on the
    // sign; UConvert does that.
    if (result_bitsize == 32 && type == Type::U16) {
        return Inst<U32>(Opcode::ConvertS32S16, value);
    }
    if (result_bitsize == 32 && type == Type::U8) {
        return Inst<U32>(Opcode::ConvertS32S8, value);
    }
    UNREACHABLE_MSG("Signed Conversion from {} to {} bits", type, result_bitsize);
}

F16F32F64 IREmitter::FPConvert(size_t result_bitsize, const F16F32F64& value) {
    const Type type = value.Type();
    // F32 is the hub of these conversions: F16 and F64 convert to and from it but not directly
    // into each other, and F32 to 32 bits stops as well.
    switch (result_bitsize) {
    case 16:
        if (type == Type::F32) {
            return Inst<F16>(Opcode::ConvertF16F32, value);
        }
        break;
    case 32:
        // Narrowing from F64 can lose precision, widening from F16 below cannot; both share the
        // 32-bit destination and differ in the source type alone.
        if (type == Type::F64) {
            return Inst<F32>(Opcode::ConvertF32F64, value);
        }
        if (type == Type::F16) {
            return Inst<F32>(Opcode::ConvertF32F16, value);
        }
        break;
    case 64:
        if (type == Type::F32) {
            return Inst<F64>(Opcode::ConvertF64F32, value);
        }
        break;
    default:
        break;
    }
    UNREACHABLE_MSG("Conversion from {} to {} bits", type, result_bitsize);
}

} // namespace Shader::IR
