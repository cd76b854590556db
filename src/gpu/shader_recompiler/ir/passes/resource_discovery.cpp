/*
 * Walks a program once and records which IR values supply the descriptor dwords of its buffer,
 * image and data-ring operations. For buffers and images, ReadSlots copies the operands of the
 * instruction that builds the descriptor. Pattern matchers then peel off arithmetic applied to a
 * dword, note it in adjust or fixup, and put the underlying value back in the slot.
 * MarkSharpSources must run last, because it rejects dwords still produced by anything but a sharp
 * source. Records hold raw instruction pointers, so the instructions must outlive the list.
 */
#include "gpu/shader_recompiler/ir/passes/resource_discovery.h"

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Both ends are included, and the result rests on the declaration order of Opcode: an enumerator
// inserted between them joins the group.
bool InRange(Opcode op, Opcode first, Opcode last) {
    return static_cast<u32>(op) >= static_cast<u32>(first) &&
           static_cast<u32>(op) <= static_cast<u32>(last);
}

[[noreturn]] void Fail(std::string message) {
    throw Gcn::ShaderCodeError(message);
}

/// The instruction producing `value` when it has the opcode, else null.
IR::Inst* Producer(const IR::Value& value, Opcode op) {
    IR::Inst* inst = value.TryInst();
    return inst != nullptr && inst->GetOpcode() == op ? inst : nullptr;
}

bool IsImm(const IR::Value& value, u32 expected) {
    return value.IsImmediate() && value.Type() == IR::Type::U32 && value.U32() == expected;
}

bool IsU32Imm(const IR::Value& value) {
    return value.IsImmediate() && value.Type() == IR::Type::U32;
}

/// Arguments of the instruction producing a descriptor value, in order.
u32 ReadSlots(const IR::Value& handle, SharpReference& sharp, u32 first, bool see_through_lanes) {
    IR::Inst* producer = handle.TryInst();
    if (producer == nullptr) {
        Fail("Descriptor is not built by the shader");
    }
    const size_t count = producer->IsPhi() ? producer->PhiArgs().size() : producer->NumArgs();
    // Tested before the first write: four dwords placed from slot 4 end at 8 and fit, five would
    // overrun the array.
    if (first + count > sharp.values.size()) {
        Fail("Descriptor wider than eight dwords");
    }
    for (size_t i = 0; i < count; ++i) {
        IR::Value value = producer->IsPhi() ? producer->PhiArgs()[i].second : producer->Arg(i);
        if (see_through_lanes) {
            if (IR::Inst* lane = Producer(value, Opcode::ReadFirstLane)) {
                value = lane->Arg(0);
            }
        }
        sharp.values[first + i] = value;
    }
    // Set to the end of this run rather than accumulated, so an image's lower half must be read
    // before its upper half.
    sharp.count = first + static_cast<u32>(count);
    return static_cast<u32>(count);
}

// Immediates pass; a dword made by an instruction must come from a sharp source. Rewritten dwords
// have to be replaced beforehand, since a leftover IAdd32 or BitwiseOr32 fails the shader.
void MarkSharpSources(const SharpReference& sharp) {
    for (u32 i = 0; i < sharp.count; ++i) {
        IR::Inst* inst = sharp.values[i].TryInst();
        if (inst == nullptr) {
            continue;
        }
        if (!IsSharpSource(*inst)) {
            Fail(fmt::format("Descriptor dword {} comes from {}, not from user data or constants",
                             i, IR::NameOf(inst->GetOpcode())));
        }
        if (inst->GetOpcode() == Opcode::ReadConstBuffer) {
            // ORed in so the other flag bits survive, among them the flattened position in bits
            // 48-63 that patching reads.
            inst->SetFlags(inst->Flags<u64>() | READ_CONST_BUFFER_SHARP_SOURCE);
        }
    }
}

/// dword 0 = GetPcLo(pc) + c (either order): the constant pc + c.
bool MatchInlineConstantBuffer(const IR::Value& dword0, u32& address) {
    IR::Inst* add = Producer(dword0, Opcode::IAdd32);
    if (add == nullptr) {
        return false;
    }
    // Tries both operand orders. A program counter of 0x1000 plus 0x40 gives 0x1040; address is
    // written only on a match.
    for (u32 i = 0; i < 2; ++i) {
        IR::Inst* pc = Producer(add->Arg(i), Opcode::GetPcLo);
        const IR::Value other = add->Arg(1 - i);
        if (pc != nullptr && IsU32Imm(pc->Arg(0)) && IsU32Imm(other)) {
            address = pc->Arg(0).U32() + other.U32();
            return true;
        }
    }
    return false;
}

// Undoes at most one known rewrite, as the patterns form an if/else chain. The adjust code says
// which: 2 for a program-counter-relative address, 1 for bits ORed into dword 1, 3 for a masked
// dword 1 with a shifted dword 2, 0 for none.
void DiscoverBufferSharp(IR::Inst& inst, ResourceDiscoveryList& list) {
    ResourceDiscovery& record = list.emplace_back();
    record.inst = &inst;
    const IR::Value handle = inst.Arg(0);
    ReadSlots(handle, record.sharp, 0, true);
    // Not null here: ReadSlots has already failed for a handle without a producer.
    IR::Inst* producer = handle.TryInst();
    SharpReference& sharp = record.sharp;
    u32 address = 0;
    if (sharp.count >= 2 && MatchInlineConstantBuffer(sharp.values[0], address)) {
        record.adjust = 2;
        sharp.values[0] = IR::Value{address};
        sharp.values[1] = IR::Value{0u};
    } else if (sharp.count >= 3 && !producer->IsPhi()) {
        IR::Inst* or_inst = Producer(producer->Arg(1), Opcode::BitwiseOr32);
        IR::Inst* and_inst = Producer(producer->Arg(1), Opcode::BitwiseAnd32);
        IR::Inst* shift = Producer(producer->Arg(2), Opcode::ShiftLeftLogical32);
        if (or_inst != nullptr && IsU32Imm(or_inst->Arg(1))) {
            record.adjust = 1;
            sharp.values[1] = or_inst->Arg(0);
            record.adjust_value = or_inst->Arg(1).U32();
        } else if (and_inst != nullptr && IsImm(and_inst->Arg(1), 0xFFFF) && shift != nullptr &&
                   IsU32Imm(shift->Arg(1))) {
            // Dword 1 is x & 0xFFFF and dword 2 is y << n. The slots take x and y, adjust_value
            // takes n.
            record.adjust = 3;
            sharp.values[1] = and_inst->Arg(0);
            sharp.values[2] = shift->Arg(0);
            record.adjust_value = shift->Arg(1).U32();
        }
    }
    MarkSharpSources(sharp);
}

/// Sampler dword 0 patterns, tested in order 5, 6, 7, 8.
void MatchSamplerFixup(ResourceDiscovery& record) {
    // A reference into the record, so assigning word replaces dword 0 itself. Without a match
    // fixup stays 0 and the source check decides on the unchanged dword.
    IR::Value& word = record.sampler.values[0];
    // Pattern 5 tests whether bits 12-19 of a value x are zero, choosing between a dword with bits
    // 9-11 cleared and the kept dword. The choice depends on x as well, so x is saved in
    // fixup_value.
    if (IR::Inst* select = Producer(word, Opcode::SelectU32)) {
        IR::Inst* equal = Producer(select->Arg(0), Opcode::IEqual32);
        IR::Inst* masked = Producer(select->Arg(1), Opcode::BitwiseAnd32);
        IR::Inst* extract = equal != nullptr ? Producer(equal->Arg(0), Opcode::BitFieldUExtract)
                                             : nullptr;
        if (equal != nullptr && IsImm(equal->Arg(1), 0) && masked != nullptr &&
            IsImm(masked->Arg(1), 0xFFFFF1FF) && extract != nullptr &&
            IsImm(extract->Arg(1), 12) && IsImm(extract->Arg(2), 8)) {
            const IR::Value kept = select->Arg(2);
            if (kept.TryInst() != nullptr && kept.TryInst()->IsPhi()) {
                Fail("Sampler fixup through a phi");
            }
            record.fixup = 5;
            record.fixup_value = extract->Arg(0);
            word = kept;
            return;
        }
    }
    // Pattern 6 clears bits 0-8, so 0x12345678 would become 0x12345600. The mask must be the first
    // operand; pattern 8 wants it second.
    if (IR::Inst* masked = Producer(word, Opcode::BitwiseAnd32);
        masked != nullptr && IsImm(masked->Arg(0), 0xFFFFFE00)) {
        record.fixup = 6;
        word = masked->Arg(1);
        return;
    }
    // Pattern 7 also ORs 0x12 into the cleared bits: 0x12345678 would become 0x12345612.
    if (IR::Inst* ored = Producer(word, Opcode::BitwiseOr32);
        ored != nullptr && IsImm(ored->Arg(0), 0x12)) {
        if (IR::Inst* masked = Producer(ored->Arg(1), Opcode::BitwiseAnd32);
            masked != nullptr && IsImm(masked->Arg(0), 0xFFFFFE00)) {
            record.fixup = 7;
            word = masked->Arg(1);
            return;
        }
    }
    if (IR::Inst* masked = Producer(word, Opcode::BitwiseAnd32);
        masked != nullptr && IsImm(masked->Arg(1), 0xFFF8F1FF)) {
        record.fixup = 8;
        word = masked->Arg(0);
    }
}

void DiscoverImageSharp(IR::Inst& inst, ResourceDiscoveryList& list) {
    IR::Inst* handle = Producer(inst.Arg(0), Opcode::ImageHandle);
    if (handle == nullptr) {
        Fail("Image operation without an image handle");
    }
    ResourceDiscovery& record = list.emplace_back();
    record.inst = &inst;
    SharpReference& sharp = record.sharp;
    for (size_t i = 0; i < sharp.values.size(); ++i) {
        sharp.values[i] = IR::Value{};
    }
    const u32 low = ReadSlots(handle->Arg(0), sharp, 0, false);
    if (handle->Arg(1).TryInst() != nullptr) {
        ReadSlots(handle->Arg(1), sharp, low, false);
    }
    if (sharp.count == 8) {
        // Adjust 4 needs both dwords to match: dword 3 is 0xD0000000 | (x & 0x0FFFFFFF), and dword
        // 4 ORs an instruction's result with y & 0xFFFFE000. The slots then hold x and y.
        IR::Inst* or3 = Producer(sharp.values[3], Opcode::BitwiseOr32);
        IR::Inst* and3 = or3 != nullptr ? Producer(or3->Arg(1), Opcode::BitwiseAnd32) : nullptr;
        IR::Inst* or4 = Producer(sharp.values[4], Opcode::BitwiseOr32);
        IR::Inst* and4 = or4 != nullptr ? Producer(or4->Arg(1), Opcode::BitwiseAnd32) : nullptr;
        if (or3 != nullptr && IsImm(or3->Arg(0), 0xD0000000) && and3 != nullptr &&
            IsImm(and3->Arg(1), 0x0FFFFFFF) && and4 != nullptr &&
            or4->Arg(0).TryInst() != nullptr && IsImm(and4->Arg(1), 0xFFFFE000)) {
            record.adjust = 4;
            sharp.values[3] = and3->Arg(0);
            sharp.values[4] = and4->Arg(0);
        }
    }
    MarkSharpSources(sharp);
    if (inst.GetOpcode() == Opcode::ImageSampleRaw) {
        // The fixup is peeled off before the source check, which would reject a dword 0 made by a
        // select or mask.
        ReadSlots(inst.Arg(1), record.sampler, 0, false);
        MatchSamplerFixup(record);
        MarkSharpSources(record.sampler);
    }
}

} // namespace

bool IsBufferInstruction(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    return op == Opcode::ReadConstBuffer ||
           InRange(op, Opcode::LoadBufferU8, Opcode::StoreBufferFormatF32) ||
           InRange(op, Opcode::BufferAtomicIAdd32, Opcode::BufferAtomicFCmpSwap32);
}

bool IsImageAtomicInstruction(const IR::Inst& inst) {
    return InRange(inst.GetOpcode(), Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
}

bool IsImageInstruction(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::ImageSampleRaw:
    case Opcode::ImageQueryDimensions:
    case Opcode::ImageQueryLod:
    case Opcode::ImageRead:
    case Opcode::ImageWrite:
        return true;
    default:
        return IsImageAtomicInstruction(inst);
    }
}

// Appends and consumes qualify at once; shared-memory opcodes in the range need bit 0 of their
// flags set.
bool IsDataRingInstruction(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
        return true;
    }
    return InRange(op, Opcode::LoadSharedU16, Opcode::SharedAtomicCmpSwap64) &&
           (inst.Flags<u32>() & 1) != 0;
}

bool IsSharpSource(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
    case Opcode::ReadConstBuffer:
    case Opcode::GetUserData:
        return true;
    default:
        return false;
    }
}

// Patching numbers new buffer bindings in list order, so changing this walk can change binding
// numbers. An instruction gets at most one record.
ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile&) {
    ResourceDiscoveryList list;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            if (IsBufferInstruction(inst)) {
                DiscoverBufferSharp(inst, list);
            } else if (IsImageInstruction(inst)) {
                DiscoverImageSharp(inst, list);
            } else if (IsDataRingInstruction(inst)) {
                list.emplace_back().inst = &inst;
            }
        }
    }
    return list;
}

} // namespace Shader::Optimization
