// Fits a compute shader's LDS to what the host declares. Without explicit
// workgroup layouts one shared block takes one element width: 16-bit accesses
// become 32-bit ones (writes as an atomic AND clearing the half and an atomic
// OR of the new half, so two lanes writing the two halves of one word both
// land), and 64-bit loads and writes become word pairs unless a 64-bit atomic
// needs the 64-bit view. LDS above the host's limit, or still of several
// widths, moves into a storage buffer with one slice per workgroup, indexed
// by element like every buffer view.

#include <bit>

#include <fmt/format.h>
#include <vector>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_passes.h"
#include "gpu/shader_recompiler/ir/passes/wave_scratch.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

bool IsSharedAtomic64(Opcode op) {
    switch (op) {
    case Opcode::SharedAtomicIAdd64:
    case Opcode::SharedAtomicISub64:
    case Opcode::SharedAtomicSMin64:
    case Opcode::SharedAtomicUMin64:
    case Opcode::SharedAtomicSMax64:
    case Opcode::SharedAtomicUMax64:
    case Opcode::SharedAtomicInc64:
    case Opcode::SharedAtomicDec64:
    case Opcode::SharedAtomicAnd64:
    case Opcode::SharedAtomicOr64:
    case Opcode::SharedAtomicXor64:
    case Opcode::SharedAtomicCmpSwap64:
        return true;
    default:
        return false;
    }
}

IR::Type SharedAccessType(Opcode op) {
    switch (op) {
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        return IR::Type::U16;
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
        return IR::Type::U64;
    default:
        if (IsSharedAtomic64(op)) {
            return IR::Type::U64;
        }
        return IsSharedMemoryInst(op) ? IR::Type::U32 : IR::Type::Void;
    }
}

/// log2 of the element size: buffer views are indexed by element.
u32 ElementShift(const IR::Inst& inst) {
    const IR::Type type = SharedAccessType(inst.GetOpcode());
    return type == IR::Type::U16 ? 1 : (type == IR::Type::U64 ? 3 : 2);
}

IR::IREmitter EmitterAt(IR::Inst& inst) {
    return IR::IREmitter{*inst.GetParent(), IR::Block::InstructionList::s_iterator_to(inst)};
}

void SimplifyInst(IR::Inst& inst, bool keep_64bit) {
    IR::IREmitter ir = EmitterAt(inst);
    switch (inst.GetOpcode()) {
    case Opcode::LoadSharedU16: {
        const IR::U32 address{inst.Arg(0)};
        const IR::U32 aligned = ir.BitwiseAnd(address, ir.Imm32(0xFFFFFFFCu));
        const IR::U32 offset =
            ir.ShiftLeftLogical(ir.BitwiseAnd(address, ir.Imm32(2u)), ir.Imm32(3u));
        const IR::U32 word{ir.LoadShared(32, false, aligned)};
        const IR::Value half = ir.UConvert(16, ir.BitFieldExtract(word, offset, ir.Imm32(16u)));
        inst.ReplaceUsesWith(half);
        return;
    }
    case Opcode::WriteSharedU16: {
        const IR::U32 address{inst.Arg(0)};
        const IR::U32 value{ir.UConvert(32, IR::U16{inst.Arg(1)})};
        const IR::U32 aligned = ir.BitwiseAnd(address, ir.Imm32(0xFFFFFFFCu));
        const IR::U32 offset =
            ir.ShiftLeftLogical(ir.BitwiseAnd(address, ir.Imm32(2u)), ir.Imm32(3u));
        const IR::U32 keep = ir.BitwiseNot(ir.ShiftLeftLogical(ir.Imm32(0xFFFFu), offset));
        ir.SharedAtomicAnd(aligned, keep, false);
        ir.SharedAtomicOr(aligned, ir.ShiftLeftLogical(value, offset), false);
        inst.Invalidate();
        return;
    }
    case Opcode::LoadSharedU64: {
        if (keep_64bit) {
            return;
        }
        const IR::U32 address{inst.Arg(0)};
        const IR::Value low = ir.LoadShared(32, false, address);
        const IR::Value high = ir.LoadShared(32, false, ir.IAdd(address, ir.Imm32(4u)));
        inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
        return;
    }
    case Opcode::WriteSharedU64: {
        if (keep_64bit) {
            return;
        }
        const IR::U32 address{inst.Arg(0)};
        const IR::Value halves = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
        ir.WriteShared(32, ir.CompositeExtract(halves, 0), address);
        ir.WriteShared(32, ir.CompositeExtract(halves, 1), ir.IAdd(address, ir.Imm32(4u)));
        inst.Invalidate();
        return;
    }
    default:
        return;
    }
}

/// The buffer form of one shared access at element address `index`.
void MoveToStorage(IR::Inst& inst, const IR::Value& handle, const IR::U32& index) {
    IR::IREmitter ir = EmitterAt(inst);
    const IR::BufferInstInfo info{};
    const auto replace = [&inst](const IR::Value& value) { inst.ReplaceUsesWith(value); };
    switch (inst.GetOpcode()) {
    case Opcode::LoadSharedU16:
        return replace(ir.LoadBufferU16(handle, index, info));
    case Opcode::LoadSharedU32:
        return replace(ir.LoadBufferU32(1, handle, index, info));
    case Opcode::LoadSharedU64:
        return replace(ir.LoadBufferU64(handle, index, info));
    case Opcode::WriteSharedU16:
        ir.StoreBufferU16(handle, index, IR::U16{inst.Arg(1)}, info);
        return inst.Invalidate();
    case Opcode::WriteSharedU32:
        ir.StoreBufferU32(1, handle, index, inst.Arg(1), info);
        return inst.Invalidate();
    case Opcode::WriteSharedU64:
        ir.StoreBufferU64(handle, index, IR::U64{inst.Arg(1)}, info);
        return inst.Invalidate();
    case Opcode::SharedAtomicIAdd32:
    case Opcode::SharedAtomicIAdd64:
        return replace(ir.BufferAtomicIAdd(handle, index, inst.Arg(1), info));
    case Opcode::SharedAtomicISub32:
    case Opcode::SharedAtomicISub64:
        return replace(ir.BufferAtomicISub(handle, index, inst.Arg(1), info));
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicSMin64:
    case Opcode::SharedAtomicUMin32:
    case Opcode::SharedAtomicUMin64: {
        const bool is_signed = inst.GetOpcode() == Opcode::SharedAtomicSMin32 ||
                               inst.GetOpcode() == Opcode::SharedAtomicSMin64;
        return replace(ir.BufferAtomicIMin(handle, index, inst.Arg(1), is_signed, info));
    }
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicSMax64:
    case Opcode::SharedAtomicUMax32:
    case Opcode::SharedAtomicUMax64: {
        const bool is_signed = inst.GetOpcode() == Opcode::SharedAtomicSMax32 ||
                               inst.GetOpcode() == Opcode::SharedAtomicSMax64;
        return replace(ir.BufferAtomicIMax(handle, index, inst.Arg(1), is_signed, info));
    }
    case Opcode::SharedAtomicInc32:
        return replace(ir.BufferAtomicInc(handle, index, info));
    case Opcode::SharedAtomicDec32:
        return replace(ir.BufferAtomicDec(handle, index, info));
    case Opcode::SharedAtomicAnd32:
    case Opcode::SharedAtomicAnd64:
        return replace(ir.BufferAtomicAnd(handle, index, inst.Arg(1), info));
    case Opcode::SharedAtomicOr32:
    case Opcode::SharedAtomicOr64:
        return replace(ir.BufferAtomicOr(handle, index, inst.Arg(1), info));
    case Opcode::SharedAtomicXor32:
    case Opcode::SharedAtomicXor64:
        return replace(ir.BufferAtomicXor(handle, index, inst.Arg(1), info));
    case Opcode::SharedAtomicCmpSwap32:
        return replace(ir.BufferAtomicCmpSwap(handle, index, inst.Arg(1), inst.Arg(2), info));
    default:
        throw Gcn::ShaderCodeError(
            fmt::format("Shared memory operation {} has no storage buffer form", inst.GetOpcode()));
    }
}

} // namespace

bool IsSharedMemoryInst(IR::Opcode op) {
    const auto first = static_cast<u32>(Opcode::LoadSharedU16);
    const auto last = static_cast<u32>(Opcode::SharedAtomicCmpSwap64);
    const auto value = static_cast<u32>(op);
    return value >= first && value <= last;
}

IR::Type CalculateSharedMemoryTypes(IR::Program& program) {
    IR::Type types = IR::Type::Void;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            types = types | SharedAccessType(inst.GetOpcode());
        }
    }
    return types;
}

IR::Type CalculateSpecialSharedAtomicTypes(IR::Program& program) {
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            if (IsSharedAtomic64(inst.GetOpcode())) {
                return IR::Type::U64;
            }
        }
    }
    return IR::Type::Void;
}

void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile) {
    if (program.info.stage != HwStage::Compute || profile.supports_shared_memory_aliasing) {
        return;
    }
    const bool keep_64bit = CalculateSpecialSharedAtomicTypes(program) != IR::Type::Void;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            SimplifyInst(inst, keep_64bit);
        }
    }
}

void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info,
                               const Profile& profile) {
    if (program.info.stage != HwStage::Compute || program.blocks.empty()) {
        return;
    }
    const u32 size = runtime_info.cs.shared_memory_size;
    const IR::Type types = CalculateSharedMemoryTypes(program);
    if (types == IR::Type::Void) {
        return;
    }
    const int widths = std::popcount(static_cast<u32>(types));
    // The lowering of lane operations for the wave places its words after
    // the group's shared memory: both must fit the device.
    const u64 scratch = MostWaveScratchBytes(program, runtime_info, profile, size);
    if (size + scratch <= profile.max_shared_memory_size &&
        (profile.supports_shared_memory_aliasing || widths < 2)) {
        return;
    }
    Info& info = program.info;
    if (info.buffers.size() >= Info::MAX_BUFFERS) {
        throw Gcn::ShaderCodeError("No buffer binding is left for shared memory in storage");
    }
    std::vector<IR::Inst*> accesses;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            if (!IsSharedMemoryInst(inst.GetOpcode())) {
                continue;
            }
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::SharedAtomicCmpSwap64 || op == Opcode::SharedAtomicInc64 ||
                op == Opcode::SharedAtomicDec64) {
                throw Gcn::ShaderCodeError(fmt::format(
                    "Shared memory operation {} cannot move to a storage buffer", op));
            }
            accesses.push_back(&inst);
        }
    }
    BufferResource record{};
    record.sharp.kind = SharpFetchKind::Assembled;
    record.used_types = types;
    record.buffer_type = BufferType::SharedMemory;
    record.is_written = true;
    const u32 binding = static_cast<u32>(info.buffers.size());
    // Room for it was checked before any instruction was looked at.
    (void)info.buffers.push_back(record);
    const IR::Value handle{binding};
    for (IR::Inst* inst : accesses) {
        IR::IREmitter ir = EmitterAt(*inst);
        const IR::U32 slice =
            ir.IMul(ir.GetAttributeU32(IR::Attribute::WorkgroupIndex), ir.Imm32(size));
        const IR::U32 address = ir.IAdd(IR::U32{inst->Arg(0)}, slice);
        const IR::U32 index = ir.ShiftRightLogical(address, ir.Imm32(ElementShift(*inst)));
        MoveToStorage(*inst, handle, index);
    }
    // Barriers now order the buffer that holds the workgroup's shared data.
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == Opcode::Barrier) {
                inst.SetFlags<u32>(1);
            }
        }
    }
}

} // namespace Shader::Optimization
