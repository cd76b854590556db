// Folds instructions whose result follows from immediate arguments or from a
// simple pattern of their defining instructions, and removes pairs of
// inverse operations. One walk in reverse post order; folds cascade because
// uses are rewritten at once. A folded instruction becomes Void (dead-code
// elimination removes it). A fold the hardware leaves undefined, or a zero
// divisor, fails the shader rather than the process.

#include <bit>
#include <optional>

#include <fmt/format.h>

#include "gpu/shader_recompiler/ir/work_bound.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Being noreturn, it lets callers such as BitFieldInsert carry on after the check without a return
// value for the failing path.
[[noreturn]] void FoldFails(std::string message) {
    throw Gcn::ShaderCodeError(std::move(message));
}

// An immediate has no defining instruction, so it matches no opcode.
bool IsOpcode(const IR::Value& value, Opcode opcode) {
    const IR::Inst* inst = value.TryInst();
    return inst != nullptr && inst->GetOpcode() == opcode;
}

/// Replaces `inst` with `rule(args...)` when every argument is an immediate.
template <typename Rule>
void FoldWhenAllImmediates(IR::Inst& inst, Rule&& rule) {
    if (!inst.AreAllArgsImmediates()) {
        return;
    }
    inst.ReplaceUsesWith(rule(inst));
}

// These four accessors expect an immediate of the matching width; the rules passed to
// FoldWhenAllImmediates meet that.
u32 U32Arg(const IR::Inst& inst, size_t index) {
    return inst.Arg(index).U32();
}
u64 U64Arg(const IR::Inst& inst, size_t index) {
    return inst.Arg(index).U64();
}
// Reinterprets the same 32 bits as signed: 0xFFFFFFFF becomes -1. The signed comparisons and the
// arithmetic shift depend on it.
s32 S32Arg(const IR::Inst& inst, size_t index) {
    return static_cast<s32>(inst.Arg(index).U32());
}
s64 S64Arg(const IR::Inst& inst, size_t index) {
    return static_cast<s64>(inst.Arg(index).U64());
}

/// Rewrites a commutative, associative operation so its immediate stands
/// second, merging an immediate into an inner instruction of the same opcode.
/// True when the instruction was replaced by a folded immediate.
template <typename T, typename Op>
bool FoldCommutative(IR::Inst& inst, Op&& op) {
    const IR::Value lhs = inst.Arg(0);
    const IR::Value rhs = inst.Arg(1);
    const auto payload = [](const IR::Value& value) {
        if constexpr (std::is_same_v<T, bool>) {
            return value.U1();
        } else {
            return value.U32();
        }
    };
    // Two immediates give the result directly: 2 + 3 replaces the uses with 5.
    if (lhs.IsImmediate() && rhs.IsImmediate()) {
        inst.ReplaceUsesWith(IR::Value{op(payload(lhs), payload(rhs))});
        return true;
    }
    const Opcode opcode = inst.GetOpcode();
    if (lhs.IsImmediate() && !rhs.IsImmediate()) {
        IR::Inst* const rhs_inst = rhs.Inst();
        // Turns 5 + (x + 3) into x + 8. The inner instruction is left alone, since others may
        // still use it. Looking only at its second argument is enough where it was visited
        // earlier, because that visit moved its immediate there.
        if (rhs_inst->GetOpcode() == opcode && rhs_inst->Arg(1).IsImmediate()) {
            const T combined = op(payload(lhs), payload(rhs_inst->Arg(1)));
            inst.SetArg(0, rhs_inst->Arg(0));
            inst.SetArg(1, IR::Value{combined});
        } else {
            // Nothing to merge, so the operands only swap: 5 + x becomes x + 5, and the callers
            // need to test just the second argument for an immediate.
            inst.SetArg(0, rhs);
            inst.SetArg(1, lhs);
        }
    }
    if (!lhs.IsImmediate() && rhs.IsImmediate()) {
        IR::Inst* const lhs_inst = lhs.Inst();
        // The mirrored case, (x + 3) + 5. The two branches cannot both run, since lhs and rhs
        // still hold the arguments as they were on entry.
        if (lhs_inst->GetOpcode() == opcode && lhs_inst->Arg(1).IsImmediate()) {
            const T combined = op(payload(lhs_inst->Arg(1)), payload(rhs));
            inst.SetArg(0, lhs_inst->Arg(0));
            inst.SetArg(1, IR::Value{combined});
        }
    }
    return false;
}

// Unsigned addition wraps, so merged immediates stay correct on overflow: adding 0xFFFFFFFF and
// then 1 merges to adding 0, and the test below removes the addition altogether.
void FoldAdd(IR::Inst& inst) {
    if (FoldCommutative<u32>(inst, [](u32 a, u32 b) { return a + b; })) {
        return;
    }
    const IR::Value rhs = inst.Arg(1);
    if (rhs.IsImmediate() && rhs.U32() == 0) {
        inst.ReplaceUsesWith(inst.Arg(0));
    }
}

// After the swap an immediate can only stand second, so one test each covers the factors 0 and 1
// on either side.
void FoldMul(IR::Inst& inst) {
    if (FoldCommutative<u32>(inst, [](u32 a, u32 b) { return a * b; })) {
        return;
    }
    const IR::Value rhs = inst.Arg(1);
    if (!rhs.IsImmediate()) {
        return;
    }
    if (rhs.U32() == 0) {
        inst.ReplaceUsesWith(IR::Value{0u});
    } else if (rhs.U32() == 1) {
        inst.ReplaceUsesWith(inst.Arg(0));
    }
}

// Subtraction does not commute, so nothing is swapped or merged. The difference wraps: 3 - 5 gives
// 0xFFFFFFFE. Only a zero on the right can be dropped, as 0 - x is a negation.
void FoldSub(IR::Inst& inst) {
    const IR::Value lhs = inst.Arg(0);
    const IR::Value rhs = inst.Arg(1);
    if (lhs.IsImmediate() && rhs.IsImmediate()) {
        inst.ReplaceUsesWith(IR::Value{lhs.U32() - rhs.U32()});
    } else if (rhs.IsImmediate() && rhs.U32() == 0) {
        inst.ReplaceUsesWith(lhs);
    }
}

// Serves both operations. FoldCommutative has already moved a lone immediate to the second place,
// which is why only that side is examined.
void FoldLogical(IR::Inst& inst, bool is_and) {
    if (FoldCommutative<bool>(inst,
                              [is_and](bool a, bool b) { return is_and ? a && b : a || b; })) {
        return;
    }
    const IR::Value rhs = inst.Arg(1);
    if (!rhs.IsImmediate()) {
        return;
    }
    // And: true keeps the other side, false wins. Or: the reverse.
    if (rhs.U1() == is_and) {
        inst.ReplaceUsesWith(inst.Arg(0));
    } else {
        inst.ReplaceUsesWith(IR::Value{!is_and});
    }
}

// Folds a constant, or cancels a double negation by going back to the operand of the inner one.
void FoldLogicalNot(IR::Inst& inst) {
    const IR::U1 value{inst.Arg(0)};
    if (value.IsImmediate()) {
        inst.ReplaceUsesWith(IR::Value{!value.U1()});
    } else if (IsOpcode(value, Opcode::LogicalNot)) {
        inst.ReplaceUsesWith(value.Inst()->Arg(0));
    }
}

// A constant condition picks a side even when the sides themselves are not constant.
void FoldSelect(IR::Inst& inst) {
    const IR::Value cond = inst.Arg(0);
    if (cond.IsImmediate()) {
        inst.ReplaceUsesWith(cond.U1() ? inst.Arg(1) : inst.Arg(2));
        return;
    }
    // Selecting true when the condition holds and false otherwise is the condition itself. The
    // reverse pair, false and true, would need a negation and is left alone.
    if (inst.GetOpcode() == Opcode::SelectU1 && inst.Arg(1).IsImmediate() &&
        inst.Arg(2).IsImmediate() && inst.Arg(1).U1() && !inst.Arg(2).U1()) {
        inst.ReplaceUsesWith(cond);
    }
}

// Handles both cast directions. The bits are reinterpreted, not converted: 1.0f becomes
// 0x3F800000. A cast of the opposite cast yields the original value.
void FoldBitCast(IR::Inst& inst, Opcode inverse) {
    const IR::Value arg = inst.Arg(0);
    if (arg.IsImmediate()) {
        if (inst.GetOpcode() == Opcode::BitCastU32F32) {
            inst.ReplaceUsesWith(IR::Value{std::bit_cast<u32>(arg.F32())});
        } else {
            inst.ReplaceUsesWith(IR::Value{std::bit_cast<f32>(arg.U32())});
        }
    } else if (arg.Inst()->GetOpcode() == inverse) {
        inst.ReplaceUsesWith(arg.Inst()->Arg(0));
    }
}

// Replaces f(g(x)) by x when g is the given inverse. Only the direct operand is examined, and
// immediates stay as they are.
void FoldInverseFunc(IR::Inst& inst, Opcode inverse) {
    const IR::Value arg = inst.Arg(0);
    if (IsOpcode(arg, inverse)) {
        inst.ReplaceUsesWith(arg.Inst()->Arg(0));
    }
}

// A pair of halves cannot be expressed as one immediate, so a constant argument is replaced by a
// new composite of two immediates. Extracts visited later can then fold through that composite to
// a plain constant.
void FoldUnpack32x2(IR::Block& block, IR::Inst& inst, Opcode inverse) {
    const IR::Value arg = inst.Arg(0);
    if (!arg.IsImmediate()) {
        FoldInverseFunc(inst, inverse);
        return;
    }
    // The same function serves the integer and the double form, so a double is first turned into
    // its bit pattern.
    const u64 bits = arg.Type() == IR::Type::F64 ? std::bit_cast<u64>(arg.F64()) : arg.U64();
    // Inserts before the current instruction: the composite is defined ahead of the uses it takes
    // over, and the forward walk over the block does not visit it.
    IR::IREmitter ir{block, IR::Block::InstructionList::s_iterator_to(inst)};
    // The low half comes first: 0x0000000100000002 becomes (2, 1).
    const IR::Value halves = ir.CompositeConstruct(ir.Imm32(static_cast<u32>(bits)),
                                                   ir.Imm32(static_cast<u32>(bits >> 32)));
    inst.ReplaceUsesWith(halves);
}

// Testing a lane's own bit in a ballot gives back the condition that lane voted with. Of the
// constant masks only all ones and zero fold, because with any other the answer differs between
// lanes.
void FoldInverseBallot(IR::Inst& inst) {
    const IR::Value arg = inst.Arg(0);
    if (IsOpcode(arg, Opcode::Ballot)) {
        inst.ReplaceUsesWith(arg.Inst()->Arg(0));
    } else if (arg.IsImmediate() && arg.U64() == ~u64{0}) {
        inst.ReplaceUsesWith(IR::Value{true});
    } else if (arg.IsImmediate() && arg.U64() == 0) {
        inst.ReplaceUsesWith(IR::Value{false});
    }
}

// A discard is an effect and yields no value, so instead of rewriting uses this changes the
// instruction itself: true makes it unconditional, false removes it.
void FoldDiscardCond(IR::Inst& inst) {
    const IR::Value cond = inst.Arg(0);
    if (!cond.IsImmediate()) {
        return;
    }
    if (cond.U1()) {
        inst.ReplaceOpcode(Opcode::Discard);
    } else {
        inst.Invalidate();
    }
}

// Follows a chain of inserts back to whatever last set the wanted element, and returns nullopt
// when that cannot be determined. Note that insert precedes construct here, while
// FoldCompositeExtract takes them the other way round; both are plain opcodes, so the compiler
// would not notice a swap.
std::optional<IR::Value> FoldCompositeExtractImpl(const IR::Value& value, Opcode insert,
                                                  Opcode construct, u32 index) {
    IR::Inst* const inst = value.TryInst();
    if (inst == nullptr) {
        return std::nullopt;
    }
    if (inst->GetOpcode() == construct) {
        return inst->Arg(index);
    }
    if (inst->GetOpcode() != insert) {
        return std::nullopt;
    }
    // An insert at an unknown position might have overwritten the wanted element, so the search
    // has to stop there.
    const IR::Value position = inst->Arg(2);
    if (!position.IsImmediate()) {
        return std::nullopt;
    }
    if (position.U32() == index) {
        return inst->Arg(1);
    }
    // This insert touched another element, so the wanted one comes from the composite beneath.
    // Extracting 1 from insert(insert(c, a, 1), b, 0) skips the outer insert and finds a.
    return FoldCompositeExtractImpl(inst->Arg(0), insert, construct, index);
}

void FoldCompositeExtract(IR::Inst& inst, Opcode construct, Opcode insert) {
    const IR::Value composite = inst.Arg(0);
    const IR::Value index = inst.Arg(1);
    if (composite.IsImmediate() || !index.IsImmediate()) {
        return;
    }
    if (const auto element = FoldCompositeExtractImpl(composite, insert, construct, index.U32())) {
        inst.ReplaceUsesWith(*element);
    }
}

// Recognizes a vector taken apart and rebuilt unchanged. Each argument must extract element k of
// the same source, in order; (v.y, v.x) or a mix of two sources stays. The extract opcode names
// the width as well, so the source has as many elements as the result.
void FoldCompositeConstruct(IR::Inst& inst, Opcode extract) {
    IR::Value source;
    for (size_t k = 0; k < inst.NumArgs(); ++k) {
        const IR::Value arg = inst.Arg(k);
        if (!IsOpcode(arg, extract)) {
            return;
        }
        const IR::Inst* const element = arg.Inst();
        const IR::Value index = element->Arg(1);
        if (!index.IsImmediate() || index.U32() != k) {
            return;
        }
        if (k == 0) {
            source = element->Arg(0);
        } else if (element->Arg(0) != source) {
            return;
        }
    }
    inst.ReplaceUsesWith(source);
}

// Shifts the field down and masks it: base 0xABCD, offset 4, count 8 gives 0xABC & 0xFF = 0xBC.
IR::Value BitFieldUExtract(const IR::Inst& inst) {
    const u32 base = U32Arg(inst, 0);
    const u32 offset = U32Arg(inst, 1);
    const u32 count = U32Arg(inst, 2);
    // The sum is taken in 64 bits, since a huge offset plus count could wrap in 32 and pass the
    // test.
    if (u64{offset} + count > 32) {
        FoldFails(
            fmt::format("Undefined result in BitFieldUExtract({}, {}, {})", base, offset, count));
    }
    // Must come before the shift: offset 32 with count 0 passes the range check, and shifting a
    // u32 by 32 is undefined in C++.
    if (count == 0) {
        return IR::Value{0u};
    }
    // The full width needs its own case, because 1u << 32 is undefined.
    const u32 mask = count == 32 ? ~0u : (1u << count) - 1;
    return IR::Value{(base >> offset) & mask};
}

IR::Value BitFieldSExtract(const IR::Inst& inst) {
    const u32 base = U32Arg(inst, 0);
    const u32 offset = U32Arg(inst, 1);
    const u32 count = U32Arg(inst, 2);
    if (u64{offset} + count > 32) {
        FoldFails(
            fmt::format("Undefined result in BitFieldSExtract({}, {}, {})", base, offset, count));
    }
    if (count == 0) {
        // An empty field reads zero, as on the device.
        return IR::Value{0u};
    }
    // Moves the top bit of the field to bit 31, then shifts back arithmetically to copy the sign.
    // Base 0xF0, offset 4, count 4 becomes 0xF0000000 and then 0xFFFFFFFF, where the unsigned form
    // gives 0xF.
    const s32 field = static_cast<s32>(base << (32 - offset - count)) >> (32 - count);
    return IR::Value{static_cast<u32>(field)};
}

template <typename T>
T InsertBits(T base, T insert, u32 offset, u32 count) {
    constexpr u32 kBits = sizeof(T) * 8;
    // A zero count is set apart because the shift would then equal the full width of the type,
    // which is undefined.
    const T field_mask = count == 0 ? T{0} : static_cast<T>(~T{0} >> (kBits - count));
    const T mask = static_cast<T>(field_mask << offset);
    // Clears the field in the base and fills it from the low bits of insert: base 0xFFFFFFFF,
    // insert 0, offset 8, count 8 uses mask 0xFF00 and gives 0xFFFF00FF.
    return static_cast<T>((base & ~mask) | ((insert << offset) & mask));
}

IR::Value BitFieldInsert(const IR::Inst& inst, bool is_64) {
    const u32 offset = U32Arg(inst, 2);
    const u32 count = U32Arg(inst, 3);
    const u32 bits = is_64 ? 64 : 32;
    // Both values must be below the width, so a count of 32 in the 32-bit form fails the shader
    // too. The check also keeps the shift by offset in InsertBits defined.
    if (offset >= bits || count >= bits) {
        if (is_64) {
            FoldFails(fmt::format("Undefined result in BitFieldInsert64({}, {}, {}, {})",
                                  U64Arg(inst, 0), U64Arg(inst, 1), offset, count));
        }
        FoldFails(fmt::format("Undefined result in BitFieldInsert32({}, {}, {}, {})",
                              U32Arg(inst, 0), U32Arg(inst, 1), offset, count));
    }
    if (is_64) {
        return IR::Value{InsertBits<u64>(U64Arg(inst, 0), U64Arg(inst, 1), offset, count)};
    }
    return IR::Value{InsertBits<u32>(U32Arg(inst, 0), U32Arg(inst, 1), offset, count)};
}

// Bit i moves to bit 31 - i, so 0x00000006 becomes 0x60000000.
u32 ReverseBits(u32 value) {
    u32 result = 0;
    for (u32 i = 0; i < 32; ++i) {
        result |= ((value >> i) & 1) << (31 - i);
    }
    return result;
}

// Picks the fold for one instruction. Opcodes not listed stay unchanged, as do listed ones whose
// arguments do not fit the pattern. The block is needed only by the unpack folds, which insert a
// new instruction.
void ConstantPropagation(IR::Block& block, IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::DiscardCond:
        return FoldDiscardCond(inst);
    // The last argument is the extract opcode of the same width; a mismatched width here would let
    // a longer vector pass for a shorter one.
    case Opcode::CompositeConstructU32x2:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x2);
    case Opcode::CompositeConstructU32x3:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x3);
    case Opcode::CompositeConstructU32x4:
        return FoldCompositeConstruct(inst, Opcode::CompositeExtractU32x4);
    case Opcode::CompositeExtractU32x2:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x2,
                                    Opcode::CompositeInsertU32x2);
    case Opcode::CompositeExtractU32x3:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x3,
                                    Opcode::CompositeInsertU32x3);
    case Opcode::CompositeExtractU32x4:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x4,
                                    Opcode::CompositeInsertU32x4);
    case Opcode::CompositeExtractF32x2:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x2,
                                    Opcode::CompositeInsertF32x2);
    case Opcode::CompositeExtractF32x3:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x3,
                                    Opcode::CompositeInsertF32x3);
    case Opcode::CompositeExtractF32x4:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x4,
                                    Opcode::CompositeInsertF32x4);
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
        return FoldSelect(inst);
    case Opcode::BitCastU32F32:
        return FoldBitCast(inst, Opcode::BitCastF32U32);
    case Opcode::BitCastF32U32:
        return FoldBitCast(inst, Opcode::BitCastU32F32);
    case Opcode::PackUint2x32:
        return FoldInverseFunc(inst, Opcode::UnpackUint2x32);
    case Opcode::PackDouble2x32:
        return FoldInverseFunc(inst, Opcode::UnpackDouble2x32);
    // Unlike the pairs below, the two 64-bit unpacks also fold constants, hence their separate
    // function.
    case Opcode::UnpackUint2x32:
        return FoldUnpack32x2(block, inst, Opcode::PackUint2x32);
    case Opcode::UnpackDouble2x32:
        return FoldUnpack32x2(block, inst, Opcode::PackDouble2x32);
// Expands to two cases, so each line registers both opcodes, each with the other as its inverse.
// Constant arguments are not folded for these.
#define PACK_PAIR(pack, unpack)                                                                    \
    case Opcode::pack:                                                                             \
        return FoldInverseFunc(inst, Opcode::unpack);                                              \
    case Opcode::unpack:                                                                           \
        return FoldInverseFunc(inst, Opcode::pack);
        PACK_PAIR(PackUnorm2x16, UnpackUnorm2x16)
        PACK_PAIR(PackSnorm2x16, UnpackSnorm2x16)
        PACK_PAIR(PackUint2x16, UnpackUint2x16)
        PACK_PAIR(PackSint2x16, UnpackSint2x16)
        PACK_PAIR(PackHalf2x16, UnpackHalf2x16)
        PACK_PAIR(PackUnorm4x8, UnpackUnorm4x8)
        PACK_PAIR(PackSnorm4x8, UnpackSnorm4x8)
        PACK_PAIR(PackUint4x8, UnpackUint4x8)
        PACK_PAIR(PackSint4x8, UnpackSint4x8)
        PACK_PAIR(PackUfloat10_11_11, UnpackUfloat10_11_11)
        PACK_PAIR(PackUnorm2_10_10_10, UnpackUnorm2_10_10_10)
        PACK_PAIR(PackSnorm2_10_10_10, UnpackSnorm2_10_10_10)
        PACK_PAIR(PackUint2_10_10_10, UnpackUint2_10_10_10)
        PACK_PAIR(PackSint2_10_10_10, UnpackSint2_10_10_10)
        PACK_PAIR(ConvertF16F32, ConvertF32F16)
#undef PACK_PAIR
    case Opcode::IAdd32:
        return FoldAdd(inst);
    case Opcode::IMul32:
        return FoldMul(inst);
    case Opcode::ISub32:
        return FoldSub(inst);
    case Opcode::LogicalAnd:
        return FoldLogical(inst, true);
    case Opcode::LogicalOr:
        return FoldLogical(inst, false);
    case Opcode::LogicalNot:
        return FoldLogicalNot(inst);
    case Opcode::InverseBallot:
        return FoldInverseBallot(inst);
    // The destination type comes first in the name: this turns an unsigned integer into a float,
    // rounding where needed, so 16777217 becomes 16777216.0.
    case Opcode::ConvertF32U32:
        return FoldWhenAllImmediates(
            inst, [](const IR::Inst& i) { return IR::Value{static_cast<f32>(U32Arg(i, 0))}; });
    case Opcode::UDiv32:
    case Opcode::UMod32:
        return FoldWhenAllImmediates(inst, [](const IR::Inst& i) {
            const bool is_div = i.GetOpcode() == Opcode::UDiv32;
            // Dividing by zero would be undefined in the recompiler itself. Only a division with
            // two constants gets here; one with a variable dividend is left in the program.
            if (U32Arg(i, 1) == 0) {
                FoldFails(is_div ? "Folding UDiv32 with divisor 0"
                                 : "Folding UMod32 with modulo 0");
            }
            return IR::Value{is_div ? U32Arg(i, 0) / U32Arg(i, 1) : U32Arg(i, 0) % U32Arg(i, 1)};
        });
    // The amount is reduced modulo 32 in all three shifts, because C++ leaves larger ones
    // undefined: a shift by 33 acts like a shift by 1.
    case Opcode::ShiftLeftLogical32:
        return FoldWhenAllImmediates(
            inst, [](const IR::Inst& i) { return IR::Value{U32Arg(i, 0) << (U32Arg(i, 1) % 32)}; });
    case Opcode::ShiftRightLogical32:
        return FoldWhenAllImmediates(
            inst, [](const IR::Inst& i) { return IR::Value{U32Arg(i, 0) >> (U32Arg(i, 1) % 32)}; });
    case Opcode::ShiftRightArithmetic32:
        return FoldWhenAllImmediates(inst, [](const IR::Inst& i) {
            // The signed operand makes the shift copy the sign: 0x80000000 shifted by 4 gives
            // 0xF8000000.
            return IR::Value{static_cast<u32>(S32Arg(i, 0) >> (U32Arg(i, 1) % 32))};
        });
    case Opcode::FPNeg32:
        return FoldWhenAllImmediates(inst, [](const IR::Inst& i) {
            // Flips only the sign bit, so 0.0 becomes -0.0 and a NaN keeps its payload.
            return IR::Value{std::bit_cast<f32>(std::bit_cast<u32>(i.Arg(0).F32()) ^ 0x80000000u)};
        });
    case Opcode::UMin32:
        return FoldWhenAllImmediates(inst, [](const IR::Inst& i) {
            return IR::Value{std::min(U32Arg(i, 0), U32Arg(i, 1))};
        });
    case Opcode::UMax32:
        return FoldWhenAllImmediates(inst, [](const IR::Inst& i) {
            return IR::Value{std::max(U32Arg(i, 0), U32Arg(i, 1))};
        });
// Used for the comparisons and the bitwise operations alike. The operator decides the type of the
// immediate: bool for a comparison, the operand's own width for a bitwise one. The accessor
// decides signedness: 0xFFFFFFFF < 0 is true through S32Arg and false through U32Arg.
#define COMPARE(opcode, get, op)                                                                   \
    case Opcode::opcode:                                                                           \
        return FoldWhenAllImmediates(                                                              \
            inst, [](const IR::Inst& i) { return IR::Value{get(i, 0) op get(i, 1)}; });
        COMPARE(SLessThan32, S32Arg, <)
        COMPARE(SLessThanEqual32, S32Arg, <=)
        COMPARE(SGreaterThan32, S32Arg, >)
        COMPARE(SGreaterThanEqual32, S32Arg, >=)
        COMPARE(SLessThan64, S64Arg, <)
        COMPARE(SLessThanEqual64, S64Arg, <=)
        COMPARE(SGreaterThan64, S64Arg, >)
        COMPARE(SGreaterThanEqual64, S64Arg, >=)
        COMPARE(ULessThan32, U32Arg, <)
        COMPARE(ULessThanEqual32, U32Arg, <=)
        COMPARE(UGreaterThan32, U32Arg, >)
        COMPARE(UGreaterThanEqual32, U32Arg, >=)
        COMPARE(ULessThan64, U64Arg, <)
        COMPARE(ULessThanEqual64, U64Arg, <=)
        COMPARE(UGreaterThan64, U64Arg, >)
        COMPARE(UGreaterThanEqual64, U64Arg, >=)
        COMPARE(IEqual32, U32Arg, ==)
        COMPARE(INotEqual32, U32Arg, !=)
        COMPARE(IEqual64, U64Arg, ==)
        COMPARE(INotEqual64, U64Arg, !=)
        COMPARE(BitwiseAnd32, U32Arg, &)
        COMPARE(BitwiseOr32, U32Arg, |)
        COMPARE(BitwiseXor32, U32Arg, ^)
        COMPARE(BitwiseAnd64, U64Arg, &)
        COMPARE(BitwiseOr64, U64Arg, |)
#undef COMPARE
    case Opcode::BitwiseNot32:
        return FoldWhenAllImmediates(inst,
                                     [](const IR::Inst& i) { return IR::Value{~U32Arg(i, 0)}; });
    case Opcode::BitReverse32:
        return FoldWhenAllImmediates(
            inst, [](const IR::Inst& i) { return IR::Value{ReverseBits(U32Arg(i, 0))}; });
    case Opcode::BitCount32:
        return FoldWhenAllImmediates(inst, [](const IR::Inst& i) {
            return IR::Value{static_cast<u32>(std::popcount(U32Arg(i, 0)))};
        });
    case Opcode::BitCount64:
        return FoldWhenAllImmediates(inst, [](const IR::Inst& i) {
            // The count is narrowed to a 32-bit immediate although the operand has 64 bits.
            return IR::Value{static_cast<u32>(std::popcount(U64Arg(i, 0)))};
        });
    case Opcode::BitFieldUExtract:
        return FoldWhenAllImmediates(inst, BitFieldUExtract);
    case Opcode::BitFieldSExtract:
        return FoldWhenAllImmediates(inst, BitFieldSExtract);
    case Opcode::BitFieldInsert32:
        return FoldWhenAllImmediates(inst,
                                     [](const IR::Inst& i) { return BitFieldInsert(i, false); });
    case Opcode::BitFieldInsert64:
        return FoldWhenAllImmediates(inst,
                                     [](const IR::Inst& i) { return BitFieldInsert(i, true); });
    default:
        return;
    }
}

} // namespace

// The list is in post order, so walking it backwards meets a definition before its uses, apart
// from values that reach a phi over a loop's back edge. That order is what lets a fold feed the
// next within a single walk.
void ConstantPropagationPass(IR::BlockList& blocks) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        IR::Block* const block = *it;
        for (IR::Inst& inst : block->Instructions()) {
            IR::WorkBound::Charge("Constant propagation");
            ConstantPropagation(*block, inst);
        }
    }
}

} // namespace Shader::Optimization
