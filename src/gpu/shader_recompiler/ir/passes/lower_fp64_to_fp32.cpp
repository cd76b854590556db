// For devices without 64-bit floats: every F64 operation becomes its F32
// twin, conversions between the widths disappear, and the two operations
// that expose a double's bits are rebuilt so that code assembling or
// splitting doubles keeps working on single-precision values. The low 29
// fraction bits are dropped (no rounding); exponents outside the single
// range are not treated specially.

#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// The distance between the two exponent biases, 896. A double's exponent field of 1023 and a
// single's of 127 both mean a scale of one, so subtracting this narrows the field and adding it
// widens it.
constexpr u32 kExponentBiasDifference = 1023 - 127;

// Answers for operations where swapping the opcode in place is enough, because the twin takes the
// same arguments in the same order. An empty result means the caller must look further: the
// operation either needs rebuilding or has nothing to do with doubles.
std::optional<Opcode> SingleTwin(Opcode opcode) {
    switch (opcode) {
// Pastes the width onto the name, so TWIN(FPAdd) becomes the case FPAdd64 returning FPAdd32.
// Opcodes that don't follow this pattern, such as the integer conversions below, have to be
// written out as cases.
#define TWIN(name)                                                                                 \
    case Opcode::name##64:                                                                         \
        return Opcode::name##32;
        TWIN(FPAbs)
        TWIN(FPAdd)
        TWIN(FPFma)
        TWIN(FPMax)
        TWIN(FPMin)
        TWIN(FPMul)
        TWIN(FPDiv)
        TWIN(FPNeg)
        TWIN(FPRecip)
        TWIN(FPRecipSqrt)
        TWIN(FPSaturate)
        TWIN(FPClamp)
        TWIN(FPRoundEven)
        TWIN(FPFloor)
        TWIN(FPCeil)
        TWIN(FPTrunc)
        TWIN(FPFract)
        TWIN(FPFrexpSig)
        TWIN(FPFrexpExp)
        TWIN(FPOrdEqual)
        TWIN(FPUnordEqual)
        TWIN(FPOrdNotEqual)
        TWIN(FPUnordNotEqual)
        TWIN(FPOrdLessThan)
        TWIN(FPUnordLessThan)
        TWIN(FPOrdGreaterThan)
        TWIN(FPUnordGreaterThan)
        TWIN(FPOrdLessThanEqual)
        TWIN(FPUnordLessThanEqual)
        TWIN(FPOrdGreaterThanEqual)
        TWIN(FPUnordGreaterThanEqual)
        TWIN(FPIsNan)
        TWIN(FPIsInf)
#undef TWIN
    case Opcode::ConvertS32F64:
        return Opcode::ConvertS32F32;
    case Opcode::ConvertF64S32:
        return Opcode::ConvertF32S32;
    case Opcode::ConvertF64U32:
        return Opcode::ConvertF32U32;
    default:
        return std::nullopt;
    }
}

IR::U32 Field(IR::IREmitter& ir, const IR::U32& value, u32 offset, u32 count) {
    return ir.BitFieldExtract(value, ir.Imm32(offset), ir.Imm32(count));
}

/// The F32 of a double's two words: sign, rebiased exponent, top fraction bits.
IR::F32 PackedF64ToF32(IR::IREmitter& ir, const IR::Value& words) {
    // Word 0 is the low half of the double and word 1 the high half, which holds the sign, the
    // exponent and the top 20 fraction bits.
    const IR::U32 lo{ir.CompositeExtract(words, 0)};
    const IR::U32 hi{ir.CompositeExtract(words, 1)};
    const IR::U32 sign = Field(ir, hi, 31, 1);
    const IR::U32 exponent = Field(ir, hi, 20, 11);
    const IR::U32 fraction_hi = Field(ir, hi, 0, 20);
    // A single has 23 fraction bits: the 20 in the high word and the top three of the low word,
    // bits 29 to 31.
    const IR::U32 fraction_lo = Field(ir, lo, 29, 3);
    const IR::U32 fraction =
        ir.BitwiseOr(ir.ShiftLeftLogical(fraction_hi, ir.Imm32(3u)), fraction_lo);
    // A zero exponent stays zero. Subtracting 896 from it would wrap around and turn 0.0 into
    // garbage bits.
    const IR::U32 rebiased =
        IR::U32{ir.Select(ir.IEqual(exponent, ir.Imm32(0u)), ir.Imm32(0u),
                          ir.ISub(exponent, ir.Imm32(kExponentBiasDifference)))};
    // An exponent of all ones marks infinity and NaN in both formats, so 2047 has to become 255;
    // rebiasing would give 1151, which doesn't fit in eight bits. The test reads the original
    // exponent, not the rebiased one.
    const IR::U32 exponent32 =
        IR::U32{ir.Select(ir.IEqual(exponent, ir.Imm32(2047u)), ir.Imm32(255u), rebiased)};
    // For 1.0 the words are hi 0x3FF00000 and lo 0: exponent 1023 becomes 127, and 127 shifted
    // left by 23 gives 0x3F800000, which is 1.0 as a single.
    const IR::U32 bits = ir.BitwiseOr(ir.BitwiseOr(ir.ShiftLeftLogical(sign, ir.Imm32(31u)),
                                                   ir.ShiftLeftLogical(exponent32, ir.Imm32(23u))),
                                      fraction);
    return ir.BitCast<IR::F32>(bits);
}

} // namespace

// The reverse of PackedF64ToF32: spreads a single over the two words of a double, low word first.
// For 1.5 the bits are 0x3FC00000, with exponent 127 and fraction 0x400000; the exponent becomes
// 1023, the upper fraction 0x80000, and the words are lo 0 and hi 0x3FF80000.
IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::Value& value) {
    const IR::U32 bits = ir.BitCast<IR::U32>(IR::F32{value});
    const IR::U32 sign = Field(ir, bits, 31, 1);
    const IR::U32 exponent = Field(ir, bits, 23, 8);
    const IR::U32 fraction = Field(ir, bits, 0, 23);
    // The 23 fraction bits are split to suit the double's layout: the upper 20 go in the high
    // word, and the lowest three move to the top of the low word, whose other 29 bits stay zero.
    const IR::U32 fraction_hi = Field(ir, fraction, 3, 20);
    const IR::U32 fraction_lo = Field(ir, fraction, 0, 3);
    const IR::U32 rebiased =
        IR::U32{ir.Select(ir.IEqual(exponent, ir.Imm32(0u)), ir.Imm32(0u),
                          ir.IAdd(exponent, ir.Imm32(kExponentBiasDifference)))};
    const IR::U32 exponent64 =
        IR::U32{ir.Select(ir.IEqual(exponent, ir.Imm32(255u)), ir.Imm32(2047u), rebiased)};
    const IR::U32 lo = ir.ShiftLeftLogical(fraction_lo, ir.Imm32(29u));
    const IR::U32 hi =
        ir.BitwiseOr(ir.ShiftLeftLogical(sign, ir.Imm32(31u)),
                     ir.BitwiseOr(ir.ShiftLeftLogical(exponent64, ir.Imm32(20u)), fraction_hi));
    return ir.CompositeConstruct(lo, hi);
}

// Changes the program in place, one instruction at a time. Plain operations keep their instruction
// and get a new opcode, so their users need no change; the others have their uses pointed at a
// replacement value.
void LowerFp64ToFp32(IR::Program& program) {
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            const Opcode opcode = inst.GetOpcode();
            if (const std::optional<Opcode> twin = SingleTwin(opcode)) {
                inst.ReplaceOpcode(*twin);
                continue;
            }
            switch (opcode) {
            // Once doubles are carried as singles, source and result have the same type, so users
            // can read the argument directly.
            case Opcode::ConvertF32F64:
            case Opcode::ConvertF64F32:
                inst.ReplaceUsesWith(inst.Arg(0));
                break;
            case Opcode::PackDouble2x32: {
                // The replacement is emitted at the instruction it stands in for, where its
                // argument is already defined and its users are still to come.
                IR::IREmitter ir{*block, IR::Block::InstructionList::s_iterator_to(inst)};
                inst.ReplaceUsesWith(PackedF64ToF32(ir, inst.Arg(0)));
                break;
            }
            case Opcode::UnpackDouble2x32: {
                IR::IREmitter ir{*block, IR::Block::InstructionList::s_iterator_to(inst)};
                inst.ReplaceUsesWith(F32ToPackedF64(ir, inst.Arg(0)));
                break;
            }
            default:
                break;
            }
        }
    }
}

} // namespace Shader::Optimization
