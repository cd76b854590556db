// Resource patching of the global data share: shared-memory operations with
// the GDS bit and the append/consume counters become operations on the one
// GDS buffer binding. An append or consume runs once per invocation here, so
// the per-lane offset GCN code adds to the returned base is removed.

#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/passes/resource_patching.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Throwing abandons the shader. Callers rely on this never returning: FindUniqueUser dereferences
// nothing null only because a failed search ends here.
[[noreturn]] void Mismatch(std::string_view what) {
    throw Gcn::ShaderCodeError(fmt::format("Append/consume result used as {}", what));
}

// Null covers both a value with no instruction behind it and one made by another opcode, so the
// matchers below can chain lookups with a single null test.
IR::Inst* Producer(const IR::Value& value, Opcode op) {
    IR::Inst* inst = value.TryInst();
    return inst != nullptr && inst->GetOpcode() == op ? inst : nullptr;
}

// The type is tested before U32() is read, so an immediate of another width is a plain mismatch
// even when its number is equal.
bool IsImm(const IR::Value& value, u32 expected) {
    return value.IsImmediate() && value.Type() == IR::Type::U32 && value.U32() == expected;
}

bool IsImmU1(const IR::Value& value, bool expected) {
    return value.IsImmediate() && value.Type() == IR::Type::U1 && value.U1() == expected;
}

/// CompositeExtractU32x2(UnpackUint2x32(Ballot(p)), word).
bool IsBallotWord(const IR::Value& value, const IR::Value& p, u32 word) {
    IR::Inst* extract = Producer(value, Opcode::CompositeExtractU32x2);
    if (extract == nullptr || !IsImm(extract->Arg(1), word)) {
        return false;
    }
    IR::Inst* unpack = Producer(extract->Arg(0), Opcode::UnpackUint2x32);
    IR::Inst* ballot = unpack != nullptr ? Producer(unpack->Arg(0), Opcode::Ballot) : nullptr;
    // The ballot must be taken of the very condition the append or consume carries; a count over
    // another set of lanes is not its offset.
    return ballot != nullptr && ballot->Arg(0) == p;
}

/// The count of active lanes below this one, as GCN code computes it.
bool IsLaneOffset(const IR::Value& value, const IR::Value& p) {
    // The match runs from the outside in: the outer count takes word 0 with flag false, and its
    // base operand must be the count of word 1 with flag true, which itself starts from 0. The two
    // counts chained the other way round do not match.
    IR::Inst* low = Producer(value, Opcode::MaskedBitCount32);
    if (low == nullptr || !IsBallotWord(low->Arg(0), p, 0) || !IsImmU1(low->Arg(2), false)) {
        return false;
    }
    IR::Inst* high = Producer(low->Arg(1), Opcode::MaskedBitCount32);
    return high != nullptr && IsBallotWord(high->Arg(0), p, 1) && IsImm(high->Arg(1), 0) &&
           IsImmU1(high->Arg(2), true);
}

/// The one use of `inst` whose user has one of the opcodes.
IR::Inst* FindUniqueUser(const IR::Inst& inst, std::initializer_list<Opcode> opcodes,
                         u32* operand = nullptr) {
    IR::Inst* found = nullptr;
    for (const IR::Use& use : inst.Uses()) {
        // Users with other opcodes are skipped rather than refused, so the adjusted value may also
        // be read elsewhere.
        if (std::find(opcodes.begin(), opcodes.end(), use.user->GetOpcode()) == opcodes.end()) {
            continue;
        }
        if (found != nullptr) {
            Mismatch("an operand of several adds");
        }
        found = use.user;
        if (operand != nullptr) {
            *operand = use.operand;
        }
    }
    // An adjustment no listed opcode consumes has no lane offset to remove, so the shader is
    // refused. Past this point the returned pointer is never null.
    if (found == nullptr) {
        Mismatch("a lone adjustment");
    }
    return found;
}

// Edits the users of the result in place while they still refer to `inst`. With a counter base of
// 5, the third active lane computes 5 + 2 on the console; here it must read its own atomic's
// result plus 0. Uses by opcodes other than those matched below are left as they are.
void RemoveAppendBufferLaneOffset(IR::Inst& inst) {
    const bool is_append = inst.GetOpcode() == Opcode::DataAppend;
    const IR::Value p = inst.Arg(1);
    // The uses are copied first because SetArg and ReplaceUsesWith below change use lists;
    // replacing the low count's uses with `inst` even adds to the list being walked.
    std::vector<std::pair<IR::Inst*, u32>> uses;
    for (const IR::Use& use : inst.Uses()) {
        uses.emplace_back(use.user, use.operand);
    }
    for (const auto& [user, position] : uses) {
        const Opcode op = user->GetOpcode();
        if (op == Opcode::IAdd32 || op == Opcode::ISub32) {
            // The other operand of a two-operand add or subtract: position 0 gives 1, position 1
            // gives 0.
            u32 t = 1 - position;
            IR::Inst* adder = user;
            const IR::Value other = user->Arg(t);
            // A constant here means the lane offset comes one add later, as in (base + 1) +
            // offset, so the search moves on to the add that uses this one.
            if (other.IsImmediate()) {
                // An immediate of another type counts as 0, which the next test refuses.
                const u32 c = other.Type() == IR::Type::U32 ? other.U32() : 0;
                // 1 passes for both operations, 0xFFFFFFFF (minus one) for a consume alone.
                if (c != 1 && !(c == 0xFFFFFFFF && !is_append)) {
                    throw Gcn::ShaderCodeError(
                        fmt::format("Unexpected constant offset {} to DataConsume result", c));
                }
                u32 operand = 0;
                adder = FindUniqueUser(*user, {Opcode::IAdd32, Opcode::ISub32}, &operand);
                // `operand` is where the adjusted value sits in the second add, so the lane offset
                // has to be in the opposite slot.
                t = 1 - operand;
            }
            if (!IsLaneOffset(adder->Arg(t), p)) {
                Mismatch("an add of something other than the lane offset");
            }
            // Only the offset operand becomes 0; the add stays, so its users and any constant
            // adjustment before it keep working.
            adder->SetArg(t, IR::Value{0u});
        } else if (op == Opcode::MaskedBitCount32 && is_append) {
            if (!IsBallotWord(user->Arg(0), p, 1) || position != 1 || !IsImmU1(user->Arg(2), true)) {
                Mismatch("a bit count other than the lane offset's");
            }
            u32 operand = 0;
            IR::Inst* low = FindUniqueUser(*user, {Opcode::MaskedBitCount32}, &operand);
            if (operand != 1 || !IsBallotWord(low->Arg(0), p, 0) || !IsImmU1(low->Arg(2), false)) {
                Mismatch("a bit count other than the lane offset's");
            }
            // The low count equals base plus lane offset, so its users now read the base directly.
            low->ReplaceUsesWith(IR::Value{&inst});
        }
    }
}

BufferResource GdsRecord() {
    BufferResource record{};
    record.sharp.kind = SharpFetchKind::Assembled;
    record.used_types = IR::Type::U32;
    record.buffer_type = BufferType::GdsBuffer;
    // Set for loads as well: the record does not depend on the direction of the access.
    record.is_written = true;
    return record;
}

} // namespace

void PatchGlobalDataShareAccess(IR::Inst& inst, Descriptors& descriptors) {
    const Opcode op = inst.GetOpcode();
    IR::Block& block = *inst.GetParent();
    // Replacements are emitted at the position of `inst`, ahead of the users of its result.
    IR::IREmitter ir{block, IR::Block::InstructionList::s_iterator_to(inst)};
    BufferResource record = GdsRecord();
    // U32 stays in the set in both cases; the narrower or wider type is added to it.
    if (op == Opcode::LoadSharedU16 || op == Opcode::WriteSharedU16) {
        record.used_types = IR::Type::U32 | IR::Type::U16;
    } else if (op == Opcode::LoadSharedU64 || op == Opcode::WriteSharedU64 ||
               op == Opcode::SharedAtomicIAdd64) {
        record.used_types = IR::Type::U32 | IR::Type::U64;
    }
    const IR::Value binding{descriptors.Add(record)};
    if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
        // Must come before ReplaceUsesWith below, since the matching starts from the uses of
        // `inst`.
        RemoveAppendBufferLaneOffset(inst);
        // Used as the element index unshifted, unlike the byte addresses below.
        const IR::Value counter = inst.Arg(0);
        const IR::Value result = op == Opcode::DataAppend
                                     ? ir.BufferAtomicIAdd(binding, counter, ir.Imm32(1u), {})
                                     : ir.BufferAtomicISub(binding, counter, ir.Imm32(1u), {});
        inst.ReplaceUsesWith(result);
        return;
    }
    const IR::U32 address{inst.Arg(0)};
    // Byte address to element index for each access width: address 24 gives half 12, word 6 and
    // qword 3. Low bits are dropped, so 26 also gives word 6.
    const IR::U32 half{ir.ShiftRightLogical(address, ir.Imm32(1u))};
    const IR::U32 word{ir.ShiftRightLogical(address, ir.Imm32(2u))};
    const IR::U32 qword{ir.ShiftRightLogical(address, ir.Imm32(3u))};
    const auto replace = [&](const IR::Value& value) { inst.ReplaceUsesWith(value); };
    switch (op) {
    case Opcode::LoadSharedU16:
        return replace(ir.LoadBufferU16(binding, half, {}));
    case Opcode::LoadSharedU32:
        return replace(ir.LoadBufferU32(1, binding, word, {}));
    case Opcode::LoadSharedU64:
        return replace(ir.LoadBufferU64(binding, qword, {}));
    case Opcode::WriteSharedU16:
        ir.StoreBufferU16(binding, half, IR::U16{inst.Arg(1)}, {});
        // A store has no result to hand on, so the old instruction is invalidated instead of
        // having its uses replaced.
        return inst.Invalidate();
    case Opcode::WriteSharedU32:
        ir.StoreBufferU32(1, binding, word, inst.Arg(1), {});
        return inst.Invalidate();
    case Opcode::WriteSharedU64:
        ir.StoreBufferU64(binding, qword, IR::U64{inst.Arg(1)}, {});
        return inst.Invalidate();
    case Opcode::SharedAtomicIAdd32:
        return replace(ir.BufferAtomicIAdd(binding, word, inst.Arg(1), {}));
    case Opcode::SharedAtomicIAdd64:
        return replace(ir.BufferAtomicIAdd(binding, qword, inst.Arg(1), {}));
    case Opcode::SharedAtomicISub32:
        return replace(ir.BufferAtomicISub(binding, word, inst.Arg(1), {}));
    // The signed and unsigned forms share one call; the comparison passes true for the signed one.
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicUMin32:
        return replace(ir.BufferAtomicIMin(binding, word, inst.Arg(1),
                                           op == Opcode::SharedAtomicSMin32, {}));
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicUMax32:
        return replace(ir.BufferAtomicIMax(binding, word, inst.Arg(1),
                                           op == Opcode::SharedAtomicSMax32, {}));
    case Opcode::SharedAtomicInc32:
        return replace(ir.BufferAtomicInc(binding, word, {}));
    case Opcode::SharedAtomicDec32:
        return replace(ir.BufferAtomicDec(binding, word, {}));
    case Opcode::SharedAtomicAnd32:
        return replace(ir.BufferAtomicAnd(binding, word, inst.Arg(1), {}));
    case Opcode::SharedAtomicOr32:
        return replace(ir.BufferAtomicOr(binding, word, inst.Arg(1), {}));
    case Opcode::SharedAtomicXor32:
        return replace(ir.BufferAtomicXor(binding, word, inst.Arg(1), {}));
    case Opcode::SharedAtomicCmpSwap32:
        return replace(ir.BufferAtomicCmpSwap(binding, word, inst.Arg(1), inst.Arg(2), {}));
    // An operation without a case stops the translation here instead of staying behind unpatched.
    default:
        throw Gcn::ShaderCodeError(
            fmt::format("Unexpected opcode {} on the global data share", IR::NameOf(op)));
    }
}

} // namespace Shader::Optimization
