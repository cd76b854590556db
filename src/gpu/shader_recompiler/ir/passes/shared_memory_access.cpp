/*
 * Classifies instructions by how they touch memory that lanes exchange, and keeps a summary of
 * earlier accesses to tell whether a later one may pass them. FindExchangedBuffers scans the
 * program for the buffer bindings that matter, and SharedAccessOf uses that result to turn an
 * instruction into an access record. A PendingAccesses set is asked with Conflicts and then
 * extended with Add; it holds shared memory and buffers in two spaces that are never compared with
 * each other. Unknown bindings and mixed atomics are resolved towards a conflict.
 */
#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"

#include <algorithm>
#include <optional>

namespace Shader::Optimization {

using IR::Opcode;

namespace {

// A range test over the enumerators: a shared atomic declared outside these two bounds would not
// be recognised.
bool IsSharedAtomicOp(Opcode op) {
    return op >= Opcode::SharedAtomicIAdd32 && op <= Opcode::SharedAtomicCmpSwap64;
}


/// The kind an atomic commutes with (Void: none). Additions and
/// subtractions of one width land alike in any order; minimum, maximum and
/// bit operations each with their own kind of their width. Increments and
/// decrements wrap at each lane's own bound, and exchanges keep the last.
Opcode CommutingKind(Opcode op) {
    switch (op) {
    case Opcode::SharedAtomicIAdd32:
    // Subtracting is adding the negated value modulo 2^32, so +5 and -3 leave the same word in
    // either order.
    case Opcode::SharedAtomicISub32:
        return Opcode::SharedAtomicIAdd32;
    case Opcode::SharedAtomicIAdd64:
    case Opcode::SharedAtomicISub64:
        return Opcode::SharedAtomicIAdd64;
    case Opcode::BufferAtomicIAdd32:
    case Opcode::BufferAtomicISub32:
        return Opcode::BufferAtomicIAdd32;
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicSMin64:
    case Opcode::SharedAtomicUMin32:
    case Opcode::SharedAtomicUMin64:
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicSMax64:
    case Opcode::SharedAtomicUMax32:
    case Opcode::SharedAtomicUMax64:
    case Opcode::SharedAtomicAnd32:
    case Opcode::SharedAtomicAnd64:
    case Opcode::SharedAtomicOr32:
    case Opcode::SharedAtomicOr64:
    case Opcode::SharedAtomicXor32:
    case Opcode::SharedAtomicXor64:
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin32:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin32:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax32:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax32:
    case Opcode::BufferAtomicUMax64:
    case Opcode::BufferAtomicAnd32:
    case Opcode::BufferAtomicOr32:
    case Opcode::BufferAtomicXor32:
        // Different operations do not share a kind: AND with 0 then OR with 1 leaves 1, while the
        // other order leaves 0.
        return op;
    default:
        return Opcode::Void;
    }
}

} // namespace

// Like the atomic and store tests below, this depends on the order of the opcode enumerators;
// ReadConstBuffer is named separately.
bool IsBufferLoadOp(Opcode op) {
    return (op >= Opcode::LoadBufferU8 && op <= Opcode::LoadBufferFormatF32) ||
           op == Opcode::ReadConstBuffer;
}

bool IsBufferAtomicOp(Opcode op) {
    return op >= Opcode::BufferAtomicIAdd32 && op <= Opcode::BufferAtomicFCmpSwap32;
}

bool IsBufferStoreOp(Opcode op) {
    return op >= Opcode::StoreBufferU8 && op <= Opcode::StoreBufferFormatF32;
}

bool IsSharedLoadOp(Opcode op) {
    return op == Opcode::LoadSharedU16 || op == Opcode::LoadSharedU32 ||
           op == Opcode::LoadSharedU64;
}

bool IsSharedStoreInst(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::WriteSharedU16 || op == Opcode::WriteSharedU32 ||
        op == Opcode::WriteSharedU64) {
        return true;
    }
    // An atomic with the bit set is neither a shared load nor a shared store here, so
    // SharedAccessOf reports no access for it.
    return IsSharedAtomicOp(op) && (inst.Flags<u32>() & 1) == 0;
}

// The first matching record decides; its index is what a buffer access carries as its binding
// operand.
std::optional<u32> MovedSharedBinding(const Info& info) {
    for (u32 binding = 0; binding < info.buffers.size(); ++binding) {
        if (info.buffers[binding].buffer_type == BufferType::SharedMemory) {
            return binding;
        }
    }
    return std::nullopt;
}

namespace {

/// The binding of a buffer access, if it names one the tables follow.
std::optional<u32> KnownBinding(const IR::Inst& inst) {
    const IR::Value binding = inst.Arg(0);
    // The bound also keeps the number a valid index into the bitsets; a binding of 56 or more is
    // handled as unknown rather than ignored.
    if (!binding.IsImmediate() || binding.Type() != IR::Type::U32 ||
        binding.U32() >= kExchangeBindings) {
        return std::nullopt;
    }
    return binding.U32();
}

// With no known binding, the answer is the one flag shared by all such accesses.
bool ExchangedBuffer(const IR::Inst& inst, const ExchangedMemory& memory) {
    const std::optional<u32> binding = KnownBinding(inst);
    return binding ? memory.buffers.test(*binding) : memory.unknown_buffer;
}

} // namespace

// One sweep notes per binding whether it is read, stored and touched by a non-atomic access, then
// the sets are combined. A binding loaded and stored is exchanged; one that is only stored becomes
// so when some read has an unknown binding. Just `buffers` and `unknown_buffer` are filled in, the
// other members keep their defaults.
ExchangedMemory FindExchangedBuffers(const IR::Program& program,
                                     const std::unordered_set<const IR::Inst*>& unordered_adds) {
    std::bitset<kExchangeBindings> read;
    std::bitset<kExchangeBindings> stored;
    std::bitset<kExchangeBindings> plain;
    bool unknown_read = false;
    bool unknown_store = false;
    bool unknown_plain = false;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            const Opcode op = inst.GetOpcode();
            const bool atomic = IsBufferAtomicOp(op);
            const bool loads = (atomic && !unordered_adds.contains(&inst)) || IsBufferLoadOp(op);
            const bool stores = atomic || IsBufferStoreOp(op);
            if (!loads && !stores) {
                continue;
            }
            const std::optional<u32> binding = KnownBinding(inst);
            if (!binding) {
                unknown_read |= loads;
                unknown_store |= stores;
                unknown_plain |= !atomic;
                continue;
            }
            // Flags accumulate over the whole program regardless of block order, since a read in
            // one lane can meet a store made anywhere in another.
            read[*binding] = read[*binding] || loads;
            stored[*binding] = stored[*binding] || stores;
            plain[*binding] = plain[*binding] || !atomic;
        }
    }
    // Atomics alone on a binding land in an order no lane's code depends
    // on beyond their old values, which the wave does not fix either.
    read &= plain;
    stored &= plain;
    // Accesses with unknown bindings are judged as one group, by the same rule: atomics alone do
    // not count.
    unknown_read = unknown_read && unknown_plain;
    unknown_store = unknown_store && unknown_plain;
    ExchangedMemory memory;
    memory.buffers = read & stored;
    // A store that could land on any binding makes each read binding exchanged; the next test is
    // the mirror case for an unknown read.
    if (unknown_store) {
        memory.buffers |= read;
    }
    if (unknown_read) {
        memory.buffers |= stored;
    }
    // An unknown access needs a partner of the opposite sort, known or unknown, before it has
    // anything to meet.
    memory.unknown_buffer = (unknown_store && (read.any() || unknown_read)) ||
                            (unknown_read && (stored.any() || unknown_store));
    return memory;
}

// Shared memory is tried first, then the buffer it moved to, then the exchanged buffers. An empty
// result means the access needs no ordering.
SharedAccess SharedAccessOf(const IR::Inst& inst, const ExchangedMemory& memory) {
    const Opcode op = inst.GetOpcode();
    const auto atomic = [&] {
        // The old value counts as read when the instruction has uses, so removing the last use of
        // an atomic can turn an ordering access into a commuting one.
        return SharedAccess{SharedAccess::Kind::Atomic, CommutingKind(op), inst.HasUses()};
    };
    if (IsSharedLoadOp(op)) {
        return memory.shared ? SharedAccess{SharedAccess::Kind::Read} : SharedAccess{};
    }
    if (IsSharedStoreInst(inst)) {
        if (!memory.shared) {
            return {};
        }
        return IsSharedAtomicOp(op) ? atomic() : SharedAccess{SharedAccess::Kind::Write};
    }
    SharedAccess access = IsBufferLoadOp(op)     ? SharedAccess{SharedAccess::Kind::Read}
                          : IsBufferStoreOp(op)  ? SharedAccess{SharedAccess::Kind::Write}
                          : IsBufferAtomicOp(op) ? atomic()
                                                 : SharedAccess{};
    if (!access.Any()) {
        return {};
    }
    const std::optional<u32> binding = KnownBinding(inst);
    // Returned with `buffer` still false, so the access is ordered together with shared memory.
    // This must come before the exchanged-buffer test, which would put it in the other space.
    // Testing `moved` first keeps an unknown binding from equalling an absent one.
    if (memory.shared && memory.moved && binding == memory.moved) {
        return access;
    }
    if (!ExchangedBuffer(inst, memory)) {
        return {};
    }
    access.buffer = true;
    // A nonzero counter sends the access down the slot rules in Space instead of the plain ones.
    if (const auto slot = memory.slots.find(&inst); slot != memory.slots.end()) {
        access.counter = slot->second.counter;
        access.slot_form = slot->second.form;
    }
    access.off_counters = memory.reads_off_counters.contains(&inst);
    access.at_counter = memory.counter_adds.contains(&inst);
    return access;
}

// Checks the ordinary accesses first, then the recorded slots. With counter 1, form 1 pending, a
// store at the same counter and form passes, one at form 2 conflicts, and so does one at counter
// 2. An add of counter 2 passes a pending add of counter 1 but not a pending store at its slots.
bool PendingAccesses::Space::SlotConflicts(const SharedAccess& access) const {
    const bool add = access.slot_form == 0;
    const bool reads = access.kind == SharedAccess::Kind::Read;
    // The append's add is judged as a 32-bit addition whose old value is unread, so it passes
    // pending additions of that kind and reads kept off the counters, but not other atomics.
    SharedAccess counter_add{SharedAccess::Kind::Atomic, IR::Opcode::BufferAtomicIAdd32, false};
    counter_add.at_counter = true;
    const bool others = add     ? PlainConflicts(counter_add)
                        : reads ? write || atomics != Atomics::None
                                : read || read_off || write || atomics != Atomics::None;
    // The same counter's adds and the same form of its slots are other
    // lanes' words, and adds commute; another counter's slots, or another
    // form of this one's, may be any word.
    const auto other_word = [&](const Slot& slot) {
        if (slot.first == access.counter) {
            return slot.second != 0 && !add && slot.second != access.slot_form;
        }
        return !(add && slot.second == 0);
    };
    // Reads meet no read; a store at a slot, or an add, meets the reads
    // at other words before it.
    return others || std::ranges::any_of(slots, other_word) ||
           (!reads && std::ranges::any_of(slot_reads, other_word));
}

// For an access that is no append's, a slot may be any word, so the slots lose their special
// standing in a copy: slot reads become reads, slot stores become writes.
PendingAccesses::Space PendingAccesses::Space::Plain() const {
    Space plain = *this;
    plain.slots.clear();
    plain.slot_reads.clear();
    plain.read = read || !slot_reads.empty();
    for (const Slot& slot : slots) {
        if (slot.second == 0) {
            // Going through Add merges the addition with the atomics already held: pending 32-bit
            // additions stay commuting, while a pending minimum makes the set ordered.
            plain.Add(SharedAccess{SharedAccess::Kind::Atomic, IR::Opcode::BufferAtomicIAdd32,
                                   false});
        } else {
            plain.write = true;
        }
    }
    return plain;
}

// The flattened copy is needed only if slots are recorded; otherwise the flags already tell
// everything.
bool PendingAccesses::Space::Conflicts(const SharedAccess& access) const {
    if (access.counter != 0) {
        return SlotConflicts(access);
    }
    return slots.empty() && slot_reads.empty() ? PlainConflicts(access)
                                               : Plain().PlainConflicts(access);
}

bool PendingAccesses::Space::PlainConflicts(const SharedAccess& access) const {
    switch (access.kind) {
    case SharedAccess::Kind::None:
        return false;
    case SharedAccess::Kind::Read:
        return write || atomics != Atomics::None;
    case SharedAccess::Kind::Write:
        return read || read_off || write || atomics != Atomics::None;
    case SharedAccess::Kind::Atomic:
        // Reads known to be off the counters do not hold back an add at a counter's word, though
        // they do hold back other atomics.
        if (read || (read_off && !access.at_counter) || write || atomics == Atomics::Ordered) {
            return true;
        }
        // Two 32-bit additions with unused results pass each other. An addition against an
        // unsigned maximum conflicts, as does an addition whose result is used.
        return atomics == Atomics::Commuting &&
               (access.returns || access.commutes == IR::Opcode::Void ||
                access.commutes != commutes);
    }
    return true;
}

// Replays the contents of `other` as single accesses against this set, with this set as the
// earlier one. A space does not remember which adds were at a counter, so they are tested here
// without that exemption, which can only report more conflicts.
bool PendingAccesses::Space::Conflicts(const Space& other) const {
    const auto slot_conflicts = [this](const Slot& slot, SharedAccess::Kind kind) {
        SharedAccess access{kind};
        access.buffer = true;
        access.counter = slot.first;
        access.slot_form = slot.second;
        return Conflicts(access);
    };
    for (const Slot& slot : other.slots) {
        if (slot_conflicts(slot, slot.second == 0 ? SharedAccess::Kind::Atomic
                                                  : SharedAccess::Kind::Write)) {
            return true;
        }
    }
    for (const Slot& slot : other.slot_reads) {
        if (slot_conflicts(slot, SharedAccess::Kind::Read)) {
            return true;
        }
    }
    if ((other.read || other.read_off) && Conflicts(SharedAccess{SharedAccess::Kind::Read})) {
        return true;
    }
    if (other.write && Conflicts(SharedAccess{SharedAccess::Kind::Write})) {
        return true;
    }
    switch (other.atomics) {
    case Atomics::None:
        return false;
    case Atomics::Commuting:
        return Conflicts(SharedAccess{SharedAccess::Kind::Atomic, other.commutes, false});
    case Atomics::Ordered:
        // No kind and a used result is the strictest atomic: it conflicts with any earlier access,
        // but not with an empty space.
        return Conflicts(SharedAccess{SharedAccess::Kind::Atomic, IR::Opcode::Void, true});
    }
    return true;
}

void PendingAccesses::Space::Add(const SharedAccess& access) {
    // Slots are kept apart from the flags so SlotConflicts can still tell words apart. Duplicates
    // are skipped, so the lists grow with distinct counter and form pairs, not with the number of
    // accesses.
    if (access.counter != 0) {
        const Slot slot{access.counter, access.slot_form};
        std::vector<Slot>& list = access.kind == SharedAccess::Kind::Read ? slot_reads : slots;
        if (std::ranges::find(list, slot) == list.end()) {
            list.push_back(slot);
        }
        return;
    }
    switch (access.kind) {
    case SharedAccess::Kind::None:
        return;
    case SharedAccess::Kind::Read:
        (access.off_counters ? read_off : read) = true;
        return;
    case SharedAccess::Kind::Write:
        write = true;
        return;
    case SharedAccess::Kind::Atomic: {
        // Commuting survives only while each atomic has the same kind and an unread result. An
        // addition followed by a maximum gives Ordered, and no later Add leads back from there.
        const bool commuting = !access.returns && access.commutes != IR::Opcode::Void &&
                               (atomics == Atomics::None ||
                                (atomics == Atomics::Commuting && commutes == access.commutes));
        atomics = commuting ? Atomics::Commuting : Atomics::Ordered;
        commutes = commuting ? access.commutes : IR::Opcode::Void;
        return;
    }
    }
}

// Forms the union of both sets; nothing already recorded is weakened.
void PendingAccesses::Space::Add(const Space& other) {
    for (const Slot& slot : other.slots) {
        if (std::ranges::find(slots, slot) == slots.end()) {
            slots.push_back(slot);
        }
    }
    for (const Slot& slot : other.slot_reads) {
        if (std::ranges::find(slot_reads, slot) == slot_reads.end()) {
            slot_reads.push_back(slot);
        }
    }
    read |= other.read;
    read_off |= other.read_off;
    write |= other.write;
    switch (other.atomics) {
    case Atomics::None:
        break;
    case Atomics::Commuting:
        // Replayed as one access so differing kinds are noticed: additions merged with minimums
        // become Ordered instead of keeping either kind.
        Add(SharedAccess{SharedAccess::Kind::Atomic, other.commutes, false});
        break;
    case Atomics::Ordered:
        Add(SharedAccess{SharedAccess::Kind::Atomic, IR::Opcode::Void, true});
        break;
    }
}

// The `buffer` flag must have been set by SharedAccessOf, as it alone picks the space to compare
// with.
bool PendingAccesses::Conflicts(const SharedAccess& access) const {
    return (access.buffer ? buffer : shared).Conflicts(access);
}

// The sets are not symmetric: this one holds the earlier accesses and `other` the later ones.
bool PendingAccesses::Conflicts(const PendingAccesses& other) const {
    return shared.Conflicts(other.shared) || buffer.Conflicts(other.buffer);
}

void PendingAccesses::Add(const SharedAccess& access) {
    (access.buffer ? buffer : shared).Add(access);
}

void PendingAccesses::Add(const PendingAccesses& other) {
    shared.Add(other.shared);
    buffer.Add(other.buffer);
}

} // namespace Shader::Optimization
