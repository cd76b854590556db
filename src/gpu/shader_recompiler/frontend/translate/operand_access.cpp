// Reading and writing GCN operands as IR values: registers, VCC, M0, EXEC,
// SCC, inline constants and literals, with the input modifiers applied on
// reads and the output modifiers on writes.

#include <bit>
#include <optional>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "gpu/shim/log.h"

namespace Shader::Gcn {

namespace {

// Source numbers from 240 up to 248 name float constants. Both tables below are indexed by the
// field number minus 240, so their entries must stay in source-number order.
constexpr u32 kFirstInlineFloat = 240;
constexpr u32 kInvTwoPiCode = 248;

constexpr std::array<u32, 9> kInlineFloatBits32{
    0x3F000000, 0xBF000000, 0x3F800000, 0xBF800000, 0x40000000,
    0xC0000000, 0x40800000, 0xC0800000, 0x3E22F983,
};
// One entry shorter than the 32-bit table: 248 has no 64-bit pattern here, which is why
// InlineBits64 stops before kInvTwoPiCode.
constexpr std::array<u64, 8> kInlineFloatBits64{
    0x3FE0000000000000, 0xBFE0000000000000, 0x3FF0000000000000, 0xBFF0000000000000,
    0x4000000000000000, 0xC000000000000000, 0x4010000000000000, 0xC010000000000000,
};

// The inline constants are matched by numeric range rather than by enumerator, so the range checks
// and the error messages work on the raw number.
u32 FieldNumber(const InstOperand& operand) {
    return static_cast<u32>(operand.field);
}

// Being noreturn, this can end a switch in a function that must return a value, as in
// GetHalfSource, and no reader carries on with an unset value. SDWA and DPP get messages of their
// own because they mark an encoding rather than a place to read from.
[[noreturn]] void RejectOperand(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::Sdwa:
        throw ShaderCodeError("unhandled SDWA");
    case OperandField::Dpp:
        throw ShaderCodeError("unhandled DPP");
    default:
        throw ShaderCodeError(fmt::format("Unexpected operand: {}", FieldNumber(operand)));
    }
}

/// The 32 bits of an inline constant or literal; none for other fields.
std::optional<u32> ConstantBits32(const InstOperand& operand) {
    const u32 field = FieldNumber(operand);
    if (operand.field == OperandField::InlineZero) {
        return 0u;
    }
    // The field picks the range while the value comes from code, so both must hold the same source
    // number for inline constants. Source 129 yields 1 and source 192 yields 64.
    if (field >= 129 && field <= 192) {
        return operand.code - 128;
    }
    // Negative integers count downwards from -1. The unsigned subtraction wraps to two's
    // complement: code 193 gives 0xFFFFFFFF, and code 208 gives 0xFFFFFFF0, which is -16.
    if (field >= 193 && field <= 208) {
        return 192 - operand.code;
    }
    // The upper bound is inclusive, as the 32-bit table does have an entry for 248. Source 242
    // picks index 2, 0x3F800000, which is 1.0f.
    if (field >= kFirstInlineFloat && field <= kInvTwoPiCode) {
        return kInlineFloatBits32[field - kFirstInlineFloat];
    }
    if (operand.field == OperandField::Literal) {
        return operand.code;
    }
    // An empty result means the operand is not a constant. Callers then go on to their register
    // switch, and it is there that bad fields are rejected.
    return std::nullopt;
}

/// The 64 bits of an inline constant read by a 64-bit integer reader; the
/// literal separately, as the integer and float readers extend it differently.
std::optional<u64> InlineBits64(const InstOperand& operand) {
    const u32 field = FieldNumber(operand);
    if (operand.field == OperandField::InlineZero) {
        return 0u;
    }
    if (field >= 129 && field <= 192) {
        return u64{operand.code - 128};
    }
    if (field >= 193 && field <= 208) {
        // The subtraction is done in signed 64 bits so that the sign fills the upper half. Code
        // 193 gives 0xFFFFFFFFFFFFFFFF, whereas a 32-bit subtraction widened afterwards would give
        // 0x00000000FFFFFFFF.
        return static_cast<u64>(static_cast<s64>(192) - static_cast<s64>(operand.code));
    }
    // The bound is exclusive here. Source 248 drops through to the empty result, and the 64-bit
    // readers then reject it.
    if (field >= kFirstInlineFloat && field < kInvTwoPiCode) {
        return kInlineFloatBits64[field - kFirstInlineFloat];
    }
    return std::nullopt;
}

/// Register `code + offset` of a file of `count` registers; guest code naming
/// a range past the file is rejected.
u32 RegisterAt(const InstOperand& operand, u32 offset, u32 count) {
    // The sum is taken in 64 bits so that a large code plus the offset can't wrap back into the
    // valid range. For the second half of a pair the offset is 1, so a pair starting at the last
    // register of the file throws.
    const u64 index = u64{operand.code} + offset;
    if (index >= count) {
        throw ShaderCodeError(fmt::format("Overflow on register arithmetic: register {} of {}",
                                          index, count));
    }
    return static_cast<u32>(index);
}

IR::ScalarReg Sgpr(const InstOperand& operand, u32 offset = 0) {
    return IR::ScalarReg{RegisterAt(operand, offset, IR::NUM_SCALAR_REGS)};
}

IR::VectorReg Vgpr(const InstOperand& operand, u32 offset = 0) {
    return IR::VectorReg{RegisterAt(operand, offset, IR::NUM_VECTOR_REGS)};
}

/// The two halves of a 64-bit register operand, low read first.
// Integer reads of float operands apply |x| and -x to the sign bit alone.
IR::U32 ApplySignModifiers(IR::IREmitter& ir, const InstOperand& operand, IR::U32 value) {
    // The absolute value comes before the negation, so an operand with both modifiers reads as
    // -|x|: the sign bit is cleared first and then flipped to 1.
    if (operand.input_modifier.abs) {
        value = IR::U32{ir.BitwiseAnd(value, ir.Imm32(0x7FFFFFFFu))};
    }
    if (operand.input_modifier.neg) {
        value = IR::U32{ir.BitwiseXor(value, ir.Imm32(0x80000000u))};
    }
    return value;
}

// Gives the two words as a composite with the low word at index 0, the order in which the callers
// pack them into a U64 or F64. The default case is VCC, so callers must filter the field first:
// only Sgpr, Vgpr and VccLo may get here.
IR::Value ReadPair(IR::IREmitter& ir, const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::Sgpr: {
        const IR::U32 low = ir.GetScalarReg(Sgpr(operand));
        const IR::U32 high = ir.GetScalarReg(Sgpr(operand, 1));
        return ir.CompositeConstruct(low, high);
    }
    case OperandField::Vgpr: {
        const IR::U32 low = ir.GetVectorReg(Vgpr(operand));
        const IR::U32 high = ir.GetVectorReg(Vgpr(operand, 1));
        return ir.CompositeConstruct(low, high);
    }
    default: {
        const IR::U32 low = ir.GetVccLo();
        const IR::U32 high = ir.GetVccHi();
        return ir.CompositeConstruct(low, high);
    }
    }
}

} // namespace

// Constants are tried first and become immediates, and the switch handles what has to be read at
// run time. Both paths meet at the sign modifiers, so a constant can be negated just like a
// register.
IR::U32 Translator::GetSrcU32(const InstOperand& operand) {
    IR::U32 value;
    if (const auto bits = ConstantBits32(operand)) {
        value = ir.Imm32(*bits);
    } else {
        switch (operand.field) {
        case OperandField::Sgpr:
            value = ir.GetScalarReg(Sgpr(operand));
            break;
        case OperandField::Vgpr:
            value = ir.GetVectorReg(Vgpr(operand));
            break;
        case OperandField::VccLo:
            value = ir.GetVccLo();
            break;
        case OperandField::VccHi:
            value = ir.GetVccHi();
            break;
        case OperandField::M0:
            value = ir.GetM0();
            break;
        case OperandField::ExecLo:
        case OperandField::ExecHi: {
            // EXEC is held as a per-invocation boolean, so a guest reading it as a number needs
            // the ballot, which gathers the lanes into a 64-bit mask. ExecLo takes the word for
            // lanes 0-31 and ExecHi the one for lanes 32-63.
            const IR::Value halves = ir.UnpackUint2x32(ir.Ballot(ir.GetExec()));
            value = IR::U32{
                ir.CompositeExtract(halves, operand.field == OperandField::ExecLo ? 0 : 1)};
            break;
        }
        case OperandField::Scc:
            // SCC is a boolean in the IR, so it is turned into the integer 1 or 0.
            value = IR::U32{ir.Select(ir.GetScc(), ir.Imm32(1u), ir.Imm32(0u))};
            break;
        default:
            RejectOperand(operand);
        }
    }
    return ApplySignModifiers(ir, operand, value);
}

// Sgprs and Vgprs are read directly as F32, while the special registers go through the integer
// reader and a bit cast. The modifiers are applied once, at the end, as float operations.
IR::F32 Translator::GetSrcF32(const InstOperand& operand) {
    IR::F32 value;
    if (const auto bits = ConstantBits32(operand)) {
        value = ir.Imm32(std::bit_cast<f32>(*bits));
    } else {
        switch (operand.field) {
        case OperandField::Sgpr:
            value = ir.GetScalarReg<IR::F32>(Sgpr(operand));
            break;
        case OperandField::Vgpr:
            value = ir.GetVectorReg<IR::F32>(Vgpr(operand));
            break;
        case OperandField::VccLo:
        case OperandField::VccHi:
        case OperandField::M0:
        case OperandField::ExecLo:
        case OperandField::ExecHi: {
            // The copy drops the input modifiers because GetSrcU32 would apply them to the sign
            // bit and the FPAbsNeg below would apply them again. With neg set, the two negations
            // would cancel out and -x would read as x.
            InstOperand plain = operand;
            plain.input_modifier = {};
            value = ir.BitCast<IR::F32>(GetSrcU32(plain));
            break;
        }
        case OperandField::Scc:
            throw ShaderCodeError("SCC read as a float");
        default:
            RejectOperand(operand);
        }
    }
    return IR::F32{ir.FPAbsNeg(value, operand.input_modifier.abs, operand.input_modifier.neg)};
}

// Inline constants come from InlineBits64, and register pairs are read as two words and packed.
// The 64-bit forms of VCC and EXEC are named by their low halves, so VccHi and ExecHi are rejected
// here.
IR::U64 Translator::GetSrc64U64(const InstOperand& operand) {
    IR::U64 value;
    if (const auto bits = InlineBits64(operand)) {
        value = ir.Imm64(*bits);
    } else {
        switch (operand.field) {
        case OperandField::Literal:
            // An integer read zero-extends the 32-bit literal: 0xFFFFFFFF becomes
            // 0x00000000FFFFFFFF, not -1.
            value = ir.Imm64(u64{operand.code});
            break;
        case OperandField::Sgpr:
        case OperandField::Vgpr:
        case OperandField::VccLo:
            value = ir.PackUint2x32(ReadPair(ir, operand));
            break;
        case OperandField::ExecLo:
            // The ballot already yields the 64-bit mask, so there are no halves to pack.
            value = ir.Ballot(ir.GetExec());
            break;
        default:
            RejectOperand(operand);
        }
    }
    // The sign of a 64-bit value is bit 31 of its high word. The value is therefore split, only
    // the high word is changed, and the low word is packed back untouched. Without modifiers the
    // split is skipped and no extra instructions are emitted.
    if (operand.input_modifier.abs || operand.input_modifier.neg) {
        const IR::Value halves = ir.UnpackUint2x32(value);
        IR::U32 high{ir.CompositeExtract(halves, 1)};
        if (operand.input_modifier.abs) {
            high = IR::U32{ir.BitwiseAnd(high, ir.Imm32(0x7FFFFFFFu))};
        }
        if (operand.input_modifier.neg) {
            high = IR::U32{ir.BitwiseXor(high, ir.Imm32(0x80000000u))};
        }
        value = ir.PackUint2x32(ir.CompositeConstruct(ir.CompositeExtract(halves, 0), high));
    }
    return value;
}

IR::F64 Translator::GetSrc64F64(const InstOperand& operand) {
    IR::F64 value;
    if (const auto bits = InlineBits64(operand)) {
        value = ir.Imm64(std::bit_cast<f64>(*bits));
    } else {
        switch (operand.field) {
        case OperandField::Literal:
            // A float read takes the literal as the high word of the double, with a zero low word.
            // Literal 0x3FF00000 becomes 0x3FF0000000000000, which is 1.0; zero-extending it as
            // the integer reader does would give a tiny denormal.
            value = ir.Imm64(std::bit_cast<f64>(u64{operand.code} << 32));
            break;
        case OperandField::Sgpr:
        case OperandField::Vgpr:
        case OperandField::VccLo:
            // Uses the same pair of words as the integer reader but packs them as a double, so the
            // modifiers below act on an F64.
            value = ir.PackDouble2x32(ReadPair(ir, operand));
            break;
        case OperandField::ExecLo:
            throw ShaderCodeError("EXEC read as a double");
        default:
            RejectOperand(operand);
        }
    }
    return IR::F64{ir.FPAbsNeg(value, operand.input_modifier.abs, operand.input_modifier.neg)};
}

// Fetches the whole 32-bit register from which the 16-bit, packed and mixed readers pick a half.
// No modifiers are applied here, since they belong to the chosen half, and each caller applies
// them after its selection.
IR::U32 Translator::GetHalfSource(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::Sgpr:
        return ir.GetScalarReg(Sgpr(operand));
    case OperandField::Vgpr:
        return ir.GetVectorReg(Vgpr(operand));
    case OperandField::VccLo:
        return ir.GetVccLo();
    default:
        RejectOperand(operand);
    }
}

namespace {

/// The 16-bit reader's stand-in for an SDWA or DPP operand: 0 after a log line.
bool IsUnhandledMarker(const InstOperand& operand) {
    // The order of tests in the callers matters: GetSrc16F32 and GetSrc16U32 ask this before
    // GetHalfSource, which would throw on the same two fields. The packed and mixed readers don't
    // ask, so for them these markers end in an exception.
    if (operand.field == OperandField::Sdwa) {
        LOG_ERROR(Render_Recompiler, "unhandled SDWA");
        return true;
    }
    if (operand.field == OperandField::Dpp) {
        LOG_ERROR(Render_Recompiler, "unhandled DPP");
        return true;
    }
    return false;
}

} // namespace

// Returns the half widened to F32, so later arithmetic runs at 32 bits; SetDst16 converts back to
// 16 bits on the way out. A constant is used as a full F32 immediate, without regard to op_sel.
IR::F32 Translator::GetSrc16F32(const InstOperand& operand) {
    IR::F32 value;
    if (const auto bits = ConstantBits32(operand)) {
        value = ir.Imm32(std::bit_cast<f32>(*bits));
    } else if (IsUnhandledMarker(operand)) {
        value = ir.Imm32(0.0f);
    } else {
        const IR::Value halves = ir.Unpack2x16(AmdGpu::NumberFormat::Float, GetHalfSource(operand));
        // op_sel picks the upper half of the register (index 1) when set, otherwise the lower one.
        value = IR::F32{ir.CompositeExtract(halves, operand.op_sel ? 1 : 0)};
    }
    return IR::F32{ir.FPAbsNeg(value, operand.input_modifier.abs, operand.input_modifier.neg)};
}

IR::U32 Translator::GetSrc16U32(const InstOperand& operand, bool is_signed) {
    IR::U32 value;
    if (const auto bits = ConstantBits32(operand)) {
        value = ir.Imm32(*bits);
    } else if (IsUnhandledMarker(operand)) {
        value = ir.Imm32(0u);
    } else {
        const IR::Value halves = ir.Unpack2x16(AmdGpu::NumberFormat::Uint, GetHalfSource(operand));
        // The unpacked halves are typed F32 even for the Uint format, so the bits are cast back to
        // U32 before any integer work.
        const IR::U32 half =
            ir.BitCast<IR::U32>(IR::F32{ir.CompositeExtract(halves, operand.op_sel ? 1 : 0)});
        // Extracting bits 0-15 also does the extension to 32 bits. A half of 0xFFFE becomes
        // 0xFFFFFFFE, or -2, when is_signed is set, and 0x0000FFFE, or 65534, otherwise.
        value = ir.BitFieldExtract(half, ir.Imm32(0u), ir.Imm32(16u), is_signed);
    }
    return ApplySignModifiers(ir, operand, value);
}

// Both lanes come from one 32-bit source: op_sel chooses the half for the low lane and op_sel_hi
// the half for the high lane. With op_sel clear and op_sel_hi set the lanes keep their places; the
// opposite setting swaps them.
std::pair<IR::F32, IR::F32> Translator::GetSrcPkF32(const InstOperand& operand) {
    IR::F32 low;
    IR::F32 high;
    if (const auto bits = ConstantBits32(operand)) {
        const IR::F32 constant = ir.Imm32(std::bit_cast<f32>(*bits));
        // A constant is treated as sitting in the lower half with zero above it, so a lane that
        // selects the upper half reads 0.
        low = operand.op_sel ? ir.Imm32(0.0f) : constant;
        high = operand.op_sel_hi ? ir.Imm32(0.0f) : constant;
    } else {
        const IR::Value halves = ir.Unpack2x16(AmdGpu::NumberFormat::Float, GetHalfSource(operand));
        low = IR::F32{ir.CompositeExtract(halves, operand.op_sel ? 1 : 0)};
        high = IR::F32{ir.CompositeExtract(halves, operand.op_sel_hi ? 1 : 0)};
    }
    // Each lane has its own negate flag: neg for the low lane, neg_hi for the high one. The abs
    // flag is not consulted for packed operands.
    if (operand.input_modifier.neg) {
        low = IR::F32{ir.FPNeg(low)};
    }
    if (operand.input_modifier.neg_hi) {
        high = IR::F32{ir.FPNeg(high)};
    }
    return {low, high};
}

std::pair<IR::U32, IR::U32> Translator::GetSrcPkU32(const InstOperand& operand, bool is_signed) {
    IR::U32 low;
    IR::U32 high;
    if (const auto bits = ConstantBits32(operand)) {
        const IR::U32 constant = ir.Imm32(*bits);
        low = operand.op_sel ? ir.Imm32(0u) : constant;
        high = operand.op_sel_hi ? ir.Imm32(0u) : constant;
    } else {
        const IR::Value halves = ir.Unpack2x16(AmdGpu::NumberFormat::Uint, GetHalfSource(operand));
        // The bool doubles as the composite index, false for half 0 and true for half 1. Both
        // lanes share one unpack of the register.
        const auto extend = [&](bool upper) {
            const IR::U32 half = ir.BitCast<IR::U32>(IR::F32{ir.CompositeExtract(halves, upper)});
            return ir.BitFieldExtract(half, ir.Imm32(0u), ir.Imm32(16u), is_signed);
        };
        low = extend(operand.op_sel);
        high = extend(operand.op_sel_hi);
    }
    // Packed integers are negated arithmetically after extension, so 5 becomes -5. This differs
    // from GetSrc16U32, where neg only flips the sign bit.
    if (operand.input_modifier.neg) {
        low = IR::U32{ir.INeg(low)};
    }
    if (operand.input_modifier.neg_hi) {
        high = IR::U32{ir.INeg(high)};
    }
    return {low, high};
}

// Here op_sel_hi tells the width of the source and not a lane: set, the operand is a 16-bit float
// in the half named by op_sel; clear, it is a full 32-bit float and op_sel is ignored. Constants
// are 32-bit floats in either case.
IR::F32 Translator::GetSrcMix(const InstOperand& operand) {
    IR::F32 value;
    if (const auto bits = ConstantBits32(operand)) {
        value = ir.Imm32(std::bit_cast<f32>(*bits));
    } else {
        switch (operand.field) {
        case OperandField::Sgpr:
        case OperandField::Vgpr:
        case OperandField::VccLo:
            if (operand.op_sel_hi) {
                const IR::Value halves =
                    ir.Unpack2x16(AmdGpu::NumberFormat::Float, GetHalfSource(operand));
                value = IR::F32{ir.CompositeExtract(halves, operand.op_sel ? 1 : 0)};
            } else {
                value = ir.BitCast<IR::F32>(GetHalfSource(operand));
            }
            break;
        default:
            RejectOperand(operand);
        }
    }
    // For mixed operands neg_hi acts as the absolute-value flag. It is handled before neg, so with
    // both set the result is -|x|.
    if (operand.input_modifier.neg_hi) {
        value = IR::F32{ir.FPAbs(value)};
    }
    if (operand.input_modifier.neg) {
        value = IR::F32{ir.FPNeg(value)};
    }
    return value;
}

// Scales first and clamps second, so the clamp sees the scaled value: 0.75 with a multiplier of 2
// becomes 1.5 and is then clamped to 1.0. The type of the value is kept, and the immediates must
// match it, hence the separate F64 cases.
IR::F32F64 Translator::ApplyOutputModifiers(const InstOperand& operand, const IR::F32F64& value) {
    const bool is_f64 = value.Type() == IR::Type::F64;
    IR::F32F64 result = value;
    const float multiplier = operand.output_modifier.multiplier;
    // Zero stands for no multiplier, so the multiplication is left out rather than zeroing the
    // result. SetDstPk relies on this to ask for a clamp alone.
    if (multiplier != 0.0f) { // a NaN multiplier is applied as well
        result = is_f64 ? ir.FPMul(result, ir.Imm64(f64{multiplier}))
                        : ir.FPMul(result, ir.Imm32(multiplier));
    }
    if (operand.output_modifier.clamp) {
        // The shader's program word chooses between a saturate and an explicit clamp to the range
        // 0 to 1.
        if (runtime_info.program_word.Dx10Clamp()) {
            result = ir.FPSaturate(result);
        } else if (is_f64) {
            result = ir.FPClamp(result, ir.Imm64(0.0), ir.Imm64(1.0));
        } else {
            result = ir.FPClamp(result, ir.Imm32(0.0f), ir.Imm32(1.0f));
        }
    }
    return result;
}

// The limits are those of a 16-bit result held in 32 bits. With clamp set, a signed 40000 is
// stored as 32767 and an unsigned 70000 as 65535; without it the value passes unchanged.
IR::U32 Translator::ApplyIntegerClamp(const InstOperand& operand, const IR::U32& value,
                                      bool is_signed) {
    if (!operand.output_modifier.clamp) {
        return value;
    }
    if (is_signed) {
        return ir.SClamp(value, ir.Imm32(static_cast<s32>(-0x8000)), ir.Imm32(0x7FFF));
    }
    return ir.UMin(value, ir.Imm32(0xFFFFu));
}

void Translator::SetDst(const InstOperand& operand, const IR::U32F32& value) {
    IR::U32F32 result = value;
    // Only F32 results take output modifiers. A U32 is written as it is, even if the operand
    // carries a multiplier or clamp, so integer callers must clamp beforehand.
    if (value.Type() == IR::Type::F32) {
        result = IR::U32F32{ApplyOutputModifiers(operand, IR::F32{value})};
    }
    switch (operand.field) {
    case OperandField::Sgpr:
        return ir.SetScalarReg(Sgpr(operand), result);
    case OperandField::Vgpr:
        return ir.SetVectorReg(Vgpr(operand), result);
    case OperandField::VccLo:
        // The setters for VCC and M0 take a U32, so a float result is reinterpreted bit for bit,
        // not converted. Both arms are wrapped in IR::Value to give the conditional a single type.
        return ir.SetVccLo(IR::U32{result.Type() == IR::Type::F32
                                       ? IR::Value{ir.BitCast<IR::U32>(IR::F32{result})}
                                       : IR::Value{result}});
    case OperandField::VccHi:
        return ir.SetVccHi(IR::U32{result.Type() == IR::Type::F32
                                       ? IR::Value{ir.BitCast<IR::U32>(IR::F32{result})}
                                       : IR::Value{result}});
    case OperandField::M0:
        return ir.SetM0(IR::U32{result.Type() == IR::Type::F32
                                    ? IR::Value{ir.BitCast<IR::U32>(IR::F32{result})}
                                    : IR::Value{result}});
    default:
        // EXEC halves and SCC are not accepted as 32-bit destinations and end up here. A full EXEC
        // write goes through SetDst64.
        throw ShaderCodeError(fmt::format("Unknown field {}", FieldNumber(operand)));
    }
}

void Translator::SetDst64(const InstOperand& operand, const IR::U64F64& value) {
    const bool is_f64 = value.Type() == IR::Type::F64;
    IR::U64F64 result = value;
    if (is_f64) {
        result = IR::U64F64{ApplyOutputModifiers(operand, IR::F64{value})};
    }
    // EXEC is handled before the split into halves because it isn't stored as two words.
    // InverseBallot turns the 64-bit mask back into the per-invocation boolean, the reverse of the
    // Ballot used by the readers.
    if (operand.field == OperandField::ExecLo) {
        if (is_f64) {
            throw ShaderCodeError("EXEC written as a double");
        }
        return ir.SetExec(ir.InverseBallot(IR::U64{result}));
    }
    // The final switch treats whatever is not an Sgpr or Vgpr as VCC, so other fields have to be
    // turned away here.
    if (operand.field != OperandField::Sgpr && operand.field != OperandField::Vgpr &&
        operand.field != OperandField::VccLo) {
        RejectOperand(operand);
    }
    const IR::Value halves =
        is_f64 ? ir.UnpackDouble2x32(IR::F64{result}) : ir.UnpackUint2x32(IR::U64{result});
    const IR::U32 low{ir.CompositeExtract(halves, 0)};
    const IR::U32 high{ir.CompositeExtract(halves, 1)};
    switch (operand.field) {
    case OperandField::Sgpr:
        // The register for the high word is checked and written first. If the pair runs past the
        // end of the file, this throws before a write of the low word has been emitted.
        ir.SetScalarReg(Sgpr(operand, 1), high);
        return ir.SetScalarReg(Sgpr(operand), low);
    case OperandField::Vgpr:
        ir.SetVectorReg(Vgpr(operand, 1), high);
        return ir.SetVectorReg(Vgpr(operand), low);
    default:
        ir.SetVccLo(low);
        return ir.SetVccHi(high);
    }
}

// Writes one half of a register and keeps the other by reading the old value, inserting 16 bits
// and writing it back. Only Vgpr and Sgpr destinations are supported.
void Translator::SetDst16(const InstOperand& operand, const IR::U32F32& value, bool is_signed) {
    IR::U32 bits;
    if (value.Type() == IR::Type::F32) {
        // The modifiers run on the 32-bit value and the narrowing comes last, so a result that is
        // too large for 16 bits but is scaled back into range still survives.
        const IR::F32 result{ApplyOutputModifiers(operand, IR::F32{value})};
        const IR::F16 half{ir.FPConvert(16, result)};
        bits = IR::U32{ir.UConvert(32, ir.BitCast<IR::U16>(half))};
    } else {
        // The insert below takes just the low 16 bits. Without the clamp flag an integer therefore
        // wraps: 0x12345 is stored as 0x2345.
        bits = ApplyIntegerClamp(operand, IR::U32{value}, is_signed);
    }
    // op_sel names the half to write: bits 16-31 when set, bits 0-15 when clear.
    const IR::U32 offset = ir.Imm32(operand.op_sel ? 16u : 0u);
    switch (operand.field) {
    case OperandField::Vgpr: {
        const IR::VectorReg reg = Vgpr(operand);
        const IR::U32 old = ir.GetVectorReg(reg);
        return ir.SetVectorReg(reg, IR::U32{ir.BitFieldInsert(old, bits, offset, ir.Imm32(16u))});
    }
    case OperandField::Sgpr: {
        const IR::ScalarReg reg = Sgpr(operand);
        const IR::U32 old = ir.GetScalarReg(reg);
        return ir.SetScalarReg(reg, IR::U32{ir.BitFieldInsert(old, bits, offset, ir.Imm32(16u))});
    }
    default:
        RejectOperand(operand);
    }
}

void Translator::SetDstPk(const InstOperand& operand, const std::pair<IR::F32, IR::F32>& value) {
    IR::F32 low = value.first;
    IR::F32 high = value.second;
    if (operand.output_modifier.clamp) {
        // Packed floats honour the clamp but not the multiplier, so the copy sets the multiplier
        // to 0, the value that skips scaling.
        InstOperand clamp_only = operand;
        clamp_only.output_modifier.multiplier = 0.0f;
        low = IR::F32{ApplyOutputModifiers(clamp_only, low)};
        high = IR::F32{ApplyOutputModifiers(clamp_only, high)};
    }
    // The lanes already have their modifiers. The packed word is two halves and not one number, so
    // it is passed to SetDst with an operand that asks for no further scaling or clamping.
    InstOperand plain = operand;
    plain.output_modifier = {};
    SetDst(plain, ir.Pack2x16(AmdGpu::NumberFormat::Float, ir.CompositeConstruct(low, high)));
}

void Translator::SetDstPk(const InstOperand& operand, const std::pair<IR::U32, IR::U32>& value,
                          bool is_signed) {
    // Each lane is clamped by itself before packing, because once the two share a word a 32-bit
    // clamp would mix them.
    const IR::U32 low = ApplyIntegerClamp(operand, value.first, is_signed);
    const IR::U32 high = ApplyIntegerClamp(operand, value.second, is_signed);
    InstOperand plain = operand;
    plain.output_modifier = {};
    // The lanes are passed to Pack2x16 as F32 even for the Uint format, matching what Unpack2x16
    // gives on the read side. The casts leave the bits alone.
    const IR::F32 low_bits = ir.BitCast<IR::F32>(low);
    const IR::F32 high_bits = ir.BitCast<IR::F32>(high);
    SetDst(plain, ir.Pack2x16(AmdGpu::NumberFormat::Uint,
                              ir.CompositeConstruct(low_bits, high_bits)));
}

} // namespace Shader::Gcn
