#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"

namespace Shader::Optimization {

using IR::Opcode;

namespace {

bool IsSharedAtomicOp(Opcode op) {
    return op >= Opcode::SharedAtomicIAdd32 && op <= Opcode::SharedAtomicCmpSwap64;
}

bool IsBufferAtomicOp(Opcode op) {
    return op >= Opcode::BufferAtomicIAdd32 && op <= Opcode::BufferAtomicFCmpSwap32;
}

/// The kind an atomic commutes with (Void: none). Additions and
/// subtractions of one width land alike in any order; minimum, maximum and
/// bit operations each with their own kind of their width. Increments and
/// decrements wrap at each lane's own bound, and exchanges keep the last.
Opcode CommutingKind(Opcode op) {
    switch (op) {
    case Opcode::SharedAtomicIAdd32:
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
        return op;
    default:
        return Opcode::Void;
    }
}

} // namespace

bool IsBufferLoadOp(Opcode op) {
    return (op >= Opcode::LoadBufferU8 && op <= Opcode::LoadBufferFormatF32) ||
           op == Opcode::ReadConstBuffer;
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
    return IsSharedAtomicOp(op) && (inst.Flags<u32>() & 1) == 0;
}

std::optional<u32> MovedSharedBinding(const Info& info) {
    for (u32 binding = 0; binding < info.buffers.size(); ++binding) {
        if (info.buffers[binding].buffer_type == BufferType::SharedMemory) {
            return binding;
        }
    }
    return std::nullopt;
}

SharedAccess SharedAccessOf(const IR::Inst& inst, std::optional<u32> moved_binding) {
    const Opcode op = inst.GetOpcode();
    const auto atomic = [&] {
        return SharedAccess{SharedAccess::Kind::Atomic, CommutingKind(op), inst.HasUses()};
    };
    if (IsSharedLoadOp(op)) {
        return {SharedAccess::Kind::Read};
    }
    if (IsSharedStoreInst(inst)) {
        return IsSharedAtomicOp(op) ? atomic() : SharedAccess{SharedAccess::Kind::Write};
    }
    const SharedAccess access = IsBufferLoadOp(op)     ? SharedAccess{SharedAccess::Kind::Read}
                                : IsBufferStoreOp(op)  ? SharedAccess{SharedAccess::Kind::Write}
                                : IsBufferAtomicOp(op) ? atomic()
                                                       : SharedAccess{};
    if (!access.Any() || !moved_binding) {
        return {};
    }
    const IR::Value binding = inst.Arg(0);
    return binding.IsImmediate() && binding.Type() == IR::Type::U32 &&
                   binding.U32() == *moved_binding
               ? access
               : SharedAccess{};
}

bool PendingAccesses::Conflicts(const SharedAccess& access) const {
    switch (access.kind) {
    case SharedAccess::Kind::None:
        return false;
    case SharedAccess::Kind::Read:
        return write || atomics != Atomics::None;
    case SharedAccess::Kind::Write:
        return Any();
    case SharedAccess::Kind::Atomic:
        if (read || write || atomics == Atomics::Ordered) {
            return true;
        }
        return atomics == Atomics::Commuting &&
               (access.returns || access.commutes == IR::Opcode::Void ||
                access.commutes != commutes);
    }
    return true;
}

bool PendingAccesses::Conflicts(const PendingAccesses& other) const {
    if (other.read && Conflicts(SharedAccess{SharedAccess::Kind::Read})) {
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
        return Conflicts(SharedAccess{SharedAccess::Kind::Atomic, IR::Opcode::Void, true});
    }
    return true;
}

void PendingAccesses::Add(const SharedAccess& access) {
    switch (access.kind) {
    case SharedAccess::Kind::None:
        return;
    case SharedAccess::Kind::Read:
        read = true;
        return;
    case SharedAccess::Kind::Write:
        write = true;
        return;
    case SharedAccess::Kind::Atomic: {
        const bool commuting = !access.returns && access.commutes != IR::Opcode::Void &&
                               (atomics == Atomics::None ||
                                (atomics == Atomics::Commuting && commutes == access.commutes));
        atomics = commuting ? Atomics::Commuting : Atomics::Ordered;
        commutes = commuting ? access.commutes : IR::Opcode::Void;
        return;
    }
    }
}

void PendingAccesses::Add(const PendingAccesses& other) {
    read |= other.read;
    write |= other.write;
    switch (other.atomics) {
    case Atomics::None:
        break;
    case Atomics::Commuting:
        Add(SharedAccess{SharedAccess::Kind::Atomic, other.commutes, false});
        break;
    case Atomics::Ordered:
        Add(SharedAccess{SharedAccess::Kind::Atomic, IR::Opcode::Void, true});
        break;
    }
}

} // namespace Shader::Optimization
