// Rewrites the IR operations that mirror GCN hardware features without a
// host counterpart: the masked bit count of the lanes below this one, the
// float class test with a class mask, and the packed ancillary input of
// pixel shaders. The class test works on the value's bits (sign, exponent,
// fraction, quiet bit), so denormals and signalling NaNs classify right
// where the device flushes denormals; any mask, immediate or not, is the
// union of the tests of its set bits.

#include <array>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;
using IR::U1;
using IR::U32;

// Mask bits 0 to 9 select one class each. Higher bits are cleared from an immediate mask and not
// tested in a computed one.
constexpr u32 kNumFloatClasses = 10;
// Signalling and quiet NaN; both bits together mean any NaN, just as bits 2 and 9 below mean
// either infinity.
constexpr u32 kNanClasses = 0x003;
constexpr u32 kInfinityClasses = 0x204;

/// The class tests of one float, from its bits.
struct FloatBits {
    // Members are initialised in declaration order, so bits must stay ahead of the three values
    // taken from it. They are emitted once and shared by the class tests; 1.0, or 0x3F800000,
    // gives exponent 127 and fraction 0.
    IR::IREmitter& ir;
    U32 bits;
    U32 exponent;
    U32 fraction;
    U1 negative;

    FloatBits(IR::IREmitter& ir_, const IR::F32& value)
        : ir{ir_}, bits{ir.BitCast<U32>(value)}, exponent{ir.BitFieldExtract(bits, ir.Imm32(23u),
                                                                             ir.Imm32(8u))},
          fraction{ir.BitwiseAnd(bits, ir.Imm32(0x7FFFFFu))},
          negative{ir.INotEqual(ir.ShiftRightLogical(bits, ir.Imm32(31u)), ir.Imm32(0u))} {}

    U1 Signed(bool is_negative, const U1& test) {
        return ir.LogicalAnd(is_negative ? negative : ir.LogicalNot(negative), test);
    }
    U1 Normal() {
        return ir.LogicalAnd(ir.INotEqual(exponent, ir.Imm32(0u)),
                             ir.INotEqual(exponent, ir.Imm32(255u)));
    }
    U1 Denormal() {
        return ir.LogicalAnd(ir.IEqual(exponent, ir.Imm32(0u)),
                             ir.INotEqual(fraction, ir.Imm32(0u)));
    }
    U1 Nan(bool quiet) {
        // The nonzero fraction separates NaN from infinity, and its top bit marks the quiet kind:
        // 0x7FC00000 is quiet, 0x7F800001 signalling.
        const U1 nan = ir.LogicalAnd(ir.IEqual(exponent, ir.Imm32(255u)),
                                     ir.INotEqual(fraction, ir.Imm32(0u)));
        const U1 quiet_bit = ir.INotEqual(ir.BitwiseAnd(bits, ir.Imm32(0x400000u)), ir.Imm32(0u));
        return ir.LogicalAnd(nan, quiet ? quiet_bit : ir.LogicalNot(quiet_bit));
    }

    /// The test of class bit `k`.
    U1 Class(u32 k) {
        // After the two NaNs the classes run from negative to positive infinity. Infinities and
        // zeros have one bit pattern per sign, so comparing the whole word settles them and keeps
        // -0 apart from +0. The default stands for class 9, so k must stay below kNumFloatClasses.
        switch (k) {
        case 0:
            return Nan(false);
        case 1:
            return Nan(true);
        case 2:
            return ir.IEqual(bits, ir.Imm32(0xFF800000u));
        case 3:
            return Signed(true, Normal());
        case 4:
            return Signed(true, Denormal());
        case 5:
            return ir.IEqual(bits, ir.Imm32(0x80000000u));
        case 6:
            return ir.IEqual(bits, ir.Imm32(0u));
        case 7:
            return Signed(false, Denormal());
        case 8:
            return Signed(false, Normal());
        default:
            return ir.IEqual(bits, ir.Imm32(0x7F800000u));
        }
    }
};

U1 Union(IR::IREmitter& ir, std::optional<U1> acc, const U1& test) {
    return acc ? ir.LogicalOr(*acc, test) : test;
}

// An immediate mask emits tests only for what it selects: 0x207 becomes FPIsNan or FPIsInf, and
// 0x060 two compares with -0 and +0. A computed mask needs all ten tests, each joined with a
// runtime check of its bit.
U1 LowerCmpClass(IR::IREmitter& ir, const IR::F32& value, const U32& mask) {
    if (mask.IsImmediate()) {
        u32 remaining = mask.U32() & ((1u << kNumFloatClasses) - 1);
        std::optional<U1> result;
        // Whole families first, where a plain test gives the same answer.
        if ((remaining & kNanClasses) == kNanClasses) {
            result = ir.FPIsNan(value);
            remaining &= ~kNanClasses;
        }
        if ((remaining & kInfinityClasses) == kInfinityClasses) {
            result = Union(ir, result, ir.FPIsInf(value));
            remaining &= ~kInfinityClasses;
        }
        // The family tests covered the mask, or it selected nothing and the answer is false. Past
        // this point at least one bit is set, so the loop leaves a result to dereference.
        if (remaining == 0) {
            return result.value_or(ir.Imm1(false));
        }
        FloatBits classes{ir, value};
        for (u32 k = 0; k < kNumFloatClasses; ++k) {
            if ((remaining >> k) & 1) {
                result = Union(ir, result, classes.Class(k));
            }
        }
        return *result;
    }
    FloatBits classes{ir, value};
    std::optional<U1> result;
    for (u32 k = 0; k < kNumFloatClasses; ++k) {
        const U1 selected = ir.INotEqual(ir.BitwiseAnd(mask, ir.Imm32(1u << k)), ir.Imm32(0u));
        result = Union(ir, result, ir.LogicalAnd(selected, classes.Class(k)));
    }
    return *result;
}

void LowerPackedAncillary(IR::Block& block, IR::Inst& inst) {
    std::vector<IR::Inst*> extracts;
    for (const IR::Use& use : inst.Uses()) {
        IR::Inst* const user = use.user;
        if (user->GetOpcode() == Opcode::BitFieldUExtract && use.operand == 0 &&
            user->Arg(1).IsImmediate() && user->Arg(2).IsImmediate()) {
            extracts.push_back(user);
        }
    }
    for (IR::Inst* extract : extracts) {
        const u32 offset = extract->Arg(1).U32();
        const u32 count = extract->Arg(2).U32();
        IR::IREmitter ir{*extract->GetParent(),
                         IR::Block::InstructionList::s_iterator_to(*extract)};
        IR::Attribute attribute;
        u32 first;
        u32 width;
        // The extract must lie wholly inside one field, bits 8 to 11 or 16 to 26. One that crosses
        // a border or lies elsewhere throws, since neither attribute alone could supply it.
        if (offset >= 8 && offset + count <= 12) {
            attribute = IR::Attribute::SampleIndex;
            first = 8;
            width = 4;
        } else if (offset >= 16 && offset + count <= 27) {
            attribute = IR::Attribute::RenderTargetIndex;
            first = 16;
            width = 11;
        } else {
            throw Gcn::ShaderCodeError(
                fmt::format("Unhandled bitfield extract from ancillary VGPR offset={}, bits={}",
                            offset, count));
        }
        const U32 base = ir.GetAttributeU32(attribute);
        // The attribute is not packed, so the field's start is subtracted: 3 bits at offset 17
        // become 3 bits at offset 1. An extract of the full field is the attribute itself.
        if (offset == first && count == width) {
            extract->ReplaceUsesWith(base);
        } else {
            extract->ReplaceUsesWith(
                ir.BitFieldExtract(base, ir.Imm32(offset - first), ir.Imm32(count)));
        }
    }
    (void)block;
    inst.ReplaceUsesWith(IR::Value{0u});
}

} // namespace

void LowerHardwareIntrinsics(IR::Program& program) {
    for (IR::Block* block : program.blocks) {
        // Replacements go in ahead of the current instruction, so the loop does not meet them.
        // Those for ancillary extracts may lie further on, but they read other attributes and pass
        // through unchanged.
        for (auto it = block->Instructions().begin(); it != block->Instructions().end(); ++it) {
            IR::Inst& inst = *it;
            switch (inst.GetOpcode()) {
            case Opcode::MaskedBitCount32: {
                IR::IREmitter ir{*block, it};
                // The flag picks the second word of the mask, for lanes 32 to 63. In lane 5 the
                // low word is 0x1F, so an input of 0x35 leaves 0x15, three bits, and an addend of
                // 10 gives 13. The addend lets one half's count carry into the other's.
                const bool high = inst.Arg(2).IsImmediate() && inst.Arg(2).U1();
                const U32 lanes_below = ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, high);
                const U32 count = ir.BitCount(ir.BitwiseAnd(U32{inst.Arg(0)}, lanes_below));
                inst.ReplaceUsesWith(ir.IAdd(count, U32{inst.Arg(1)}));
                break;
            }
            case Opcode::FPCmpClass32: {
                IR::IREmitter ir{*block, it};
                inst.ReplaceUsesWith(LowerCmpClass(ir, IR::F32{inst.Arg(0)}, U32{inst.Arg(1)}));
                break;
            }
            case Opcode::GetAttributeU32:
                if (inst.Arg(0).Attribute() == IR::Attribute::PackedAncillary) {
                    LowerPackedAncillary(*block, inst);
                }
                break;
            default:
                break;
            }
        }
    }
}

} // namespace Shader::Optimization
