#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"

namespace Shader::Optimization {

using IR::Opcode;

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
    return op >= Opcode::SharedAtomicIAdd32 && op <= Opcode::SharedAtomicCmpSwap64 &&
           (inst.Flags<u32>() & 1) == 0;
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
    if (IsSharedLoadOp(op)) {
        return SharedAccess::Read;
    }
    if (IsSharedStoreInst(inst)) {
        return SharedAccess::Write;
    }
    const bool atomic = op >= Opcode::BufferAtomicIAdd32 && op <= Opcode::BufferAtomicFCmpSwap32;
    const SharedAccess access = IsBufferLoadOp(op)                  ? SharedAccess::Read
                                : IsBufferStoreOp(op) || atomic ? SharedAccess::Write
                                                                : SharedAccess::None;
    if (access == SharedAccess::None || !moved_binding) {
        return SharedAccess::None;
    }
    const IR::Value binding = inst.Arg(0);
    return binding.IsImmediate() && binding.Type() == IR::Type::U32 &&
                   binding.U32() == *moved_binding
               ? access
               : SharedAccess::None;
}

} // namespace Shader::Optimization
