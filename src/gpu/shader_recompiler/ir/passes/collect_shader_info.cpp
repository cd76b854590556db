// The last pass: what the back end and the pipeline cache need to know of the
// shader as a whole (features, attribute and patch use, the flattened
// user-data buffer, direct memory access).

#include <fmt/format.h>

#include "gpu/common/settings.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shim/log.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Appends a binding at the end of info.buffers, which keeps the indices of earlier bindings valid;
// instructions may already hold them as immediates, as the clip plane loads do. A full list fails
// the shader instead of dropping the binding.
void AddBuffer(Info& info, BufferType type, IR::Type used_types, bool is_written) {
    BufferResource buffer{};
    buffer.sharp.kind = SharpFetchKind::Assembled;
    buffer.used_types = used_types;
    buffer.buffer_type = type;
    buffer.is_written = is_written;
    if (!info.buffers.push_back(buffer)) {
        throw Gcn::ShaderCodeError(
            fmt::format("No room for buffer type {} among {} buffers", static_cast<u32>(type),
                        InfoPersistent::MAX_BUFFERS));
    }
}

// ReadConst and GetUserData both need this buffer and may occur many times, so the flag also
// guards against a second binding. If it is already set when the pass starts, no binding is added
// here.
void AddFlatbuf(Info& info) {
    if (info.has_flattened_ud_buf) {
        return;
    }
    info.has_flattened_ud_buf = true;
    AddBuffer(info, BufferType::Flatbuf, IR::Type::U32, false);
}

// Lists the conversions and pack operations by name, because they lie outside the arithmetic range
// tested in the default branch or would not be recognized by its type test.
bool UsesFp64(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::PackDouble2x32:
    case Opcode::UnpackDouble2x32:
    case Opcode::ConvertS32F64:
    case Opcode::ConvertF32F64:
    case Opcode::ConvertF64F32:
    case Opcode::ConvertF64S32:
    case Opcode::ConvertF64U32:
        return true;
    default:
        // Position in the enumeration is not enough, so a type must be F64 as well. The first
        // argument is checked besides the result because a test such as FPIsInf64 takes a double
        // but does not return one.
        return static_cast<u32>(inst.GetOpcode()) >= static_cast<u32>(Opcode::FPAbs64) &&
               static_cast<u32>(inst.GetOpcode()) <= static_cast<u32>(Opcode::FPIsInf64) &&
               (IR::TypeOf(inst.GetOpcode()) == IR::Type::F64 ||
                IR::ArgTypeOf(inst.GetOpcode(), 0) == IR::Type::F64);
    }
}

// Records what one instruction demands of the back end. It only sets flags and mask bits or adds
// the flat buffer, so the order of instructions does not affect the flags. Cases that return skip
// the shared-atomic and double checks at the end; an opcode that needs those checks must reach the
// break.
void Visit(Info& info, const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    const u32 raw = static_cast<u32>(op);
    const auto in = [raw](Opcode first, Opcode last) {
        return raw >= static_cast<u32>(first) && raw <= static_cast<u32>(last);
    };
    switch (op) {
    case Opcode::Discard:
    case Opcode::DiscardCond:
        info.has_discard = true;
        return;
    case Opcode::ReadConst:
        AddFlatbuf(info);
        // Zero flags mark a constant read that was not flattened. It has to go through direct
        // memory access, which CollectShaderInfoPass either sets up or rejects.
        if (inst.Flags<u64>() == 0) {
            info.dma_types |= 3;
            info.uses_dma = true;
        }
        return;
    case Opcode::GetUserData:
        AddFlatbuf(info);
        return;
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        info.shared_types = info.shared_types | IR::Type::U16;
        return;
    case Opcode::LoadSharedU32:
    case Opcode::WriteSharedU32:
        info.shared_types = info.shared_types | IR::Type::U32;
        return;
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
        info.shared_types = info.shared_types | IR::Type::U64;
        return;
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU1:
    case Opcode::GetAttributeU32: {
        const u32 attribute = static_cast<u32>(inst.Arg(0).Attribute());
        // A component that is absent or not an immediate is recorded as component 0.
        const u32 component = inst.NumArgs() > 1 && inst.Arg(1).IsImmediate()
                                  ? (inst.Arg(1).U32() & 0xFF) : 0;
        // Each attribute has an eight-bit mask, one bit per component: reading component 2 sets
        // 0x04. The bounds check keeps both the array index and the shift within range.
        if (attribute < info.loads.size() && component < 8) {
            info.loads[attribute] |= static_cast<u8>(1u << component);
        }
        return;
    }
    case Opcode::SetAttribute: {
        const u32 attribute = static_cast<u32>(inst.Arg(0).Attribute());
        // Unlike in the read case, the component must be an immediate here. The distances written
        // by LowerUserClipPlanes pass through this case too, with the plane number as component.
        const u32 component = inst.Arg(2).U32();
        if (attribute < info.stores.size() && component < 8) {
            info.stores[attribute] |= static_cast<u8>(1u << component);
        }
        return;
    }
    case Opcode::GetPatch: {
        const u32 patch = static_cast<u32>(inst.Arg(0).Patch());
        // Reads of the tessellation levels, values 0 to 5, leave no trace; only the values above
        // them count towards the mask.
        if (patch >= 6) {
            info.patch_mask |= 1u << (((patch - 6) / 4) % 32);
        }
        return;
    }
    case Opcode::SetPatch: {
        const u32 patch = static_cast<u32>(inst.Arg(0).Patch());
        if (patch <= 3) {
            info.stores_tess_level_outer = true;
        } else if (patch <= 5) {
            info.stores_tess_level_inner = true;
        } else {
            // Four consecutive values share one bit: patch 13 gives (13 - 6) / 4 = 1 and sets bit
            // 1. Reads and writes go into the same mask.
            info.patch_mask |= 1u << (((patch - 6) / 4) % 32);
        }
        return;
    }
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        info.uses_buffer_int64_atomics = true;
        return;
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        info.uses_buffer_atomic_float_min_max = true;
        return;
    case Opcode::ImageAtomicFMax32:
    case Opcode::ImageAtomicFMin32:
        info.uses_image_atomic_float_min_max = true;
        return;
    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
    case Opcode::ConvertF16F32:
    case Opcode::ConvertF32F16:
        info.uses_fp16 = true;
        return;
    case Opcode::PackUfloat10_11_11:
        info.uses_pack_10_11_11 = true;
        return;
    case Opcode::UnpackUfloat10_11_11:
        info.uses_unpack_10_11_11 = true;
        return;
    case Opcode::BitwiseXor32:
        info.has_bitwise_xor = true;
        return;
    case Opcode::ImageGather:
    case Opcode::ImageGatherDref:
        info.has_image_gather = true;
        return;
    case Opcode::ImageQueryDimensions:
    case Opcode::ImageQueryLod:
        info.has_image_query = true;
        return;
    case Opcode::ImageWrite:
        info.has_image_write = true;
        return;
    case Opcode::LaneId:
        info.uses_lane_id = true;
        return;
    case Opcode::QuadBroadcast:
        info.uses_group_quad = true;
        return;
    case Opcode::Shuffle:
    case Opcode::ShuffleXor:
        info.uses_group_shuffle = true;
        return;
    case Opcode::ReadFirstLane:
    case Opcode::ReadLane:
        info.uses_group_lane_ops = true;
        return;
    case Opcode::WriteLane:
        // Each lane compares its own index with the written lane.
        info.uses_group_lane_ops = true;
        info.uses_lane_id = true;
        return;
    case Opcode::Ballot:
    case Opcode::BallotFindLsb:
    case Opcode::InverseBallot:
    case Opcode::DataAppend:
    case Opcode::DataConsume:
        info.uses_group_lane_ops = true;
        info.uses_lane_id = true;
        return;
    case Opcode::Memtime:
        info.uses_clock = true;
        return;
    default:
        break;
    }
    // The shared atomics are matched as a range, so a new one has to be placed between these two
    // enumerators to be noticed. The result type tells the 64-bit forms from the 32-bit ones.
    if (in(Opcode::SharedAtomicIAdd32, Opcode::SharedAtomicCmpSwap64)) {
        if (IR::TypeOf(op) == IR::Type::U64) {
            info.uses_shared_int64_atomics = true;
            info.shared_types = info.shared_types | IR::Type::U64;
        } else {
            info.shared_types = info.shared_types | IR::Type::U32;
        }
    }
    if (UsesFp64(inst)) {
        info.uses_fp64 = true;
    }
}

} // namespace

// Visits each instruction first and settles direct memory access afterwards, since only the
// complete walk tells whether some constant read needs it.
void CollectShaderInfoPass(IR::Program& program, const Profile&) {
    Info& info = program.info;
    for (IR::Block* block : program.post_order_blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            Visit(info, inst);
        }
    }
    // Read once, on the first call, and kept for the life of the process; changing the setting
    // later has no effect here.
    static const bool direct_memory_access =
        EmulatorSettingsImpl::GetInstance().IsDirectMemoryAccessEnabled();
    if (!direct_memory_access) {
        if (info.uses_dma) {
            // Without direct memory access an unflattened constant read has
            // nothing to read from: the shader cannot be run as written.
            throw Gcn::ShaderCodeError(fmt::format(
                "Shader {:#x} reads constant memory that was not flattened", info.pgm_hash));
        }
        info.uses_dma = false;
        info.dma_types = 0;
        return;
    }
    if (info.uses_dma) {
        // Both buffers are appended after the walk, so they follow the flat buffer in the list,
        // and they are declared as written.
        AddBuffer(info, BufferType::BdaPagetable, IR::Type::U64, true);
        AddBuffer(info, BufferType::FaultBuffer, IR::Type::U32, true);
        LOG_ERROR(Render, "Enabling DMA for shader {:#x}", info.pgm_hash);
    }
}

} // namespace Shader::Optimization
