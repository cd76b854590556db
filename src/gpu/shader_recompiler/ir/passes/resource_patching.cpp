/*
 * Turns discovered resource uses into binding records and rewrites the instructions to use them. A
 * first loop builds a BufferResource for each buffer operation, merges it with an equal one
 * through Descriptors::Add, and stores the binding index in argument 0. A second loop reads that
 * index back, loads the actual descriptor and replaces the address triple with one computed
 * address, counted in units of the access size. Images and data-ring operations go through their
 * own patch functions in the same loops. A descriptor that cannot be located in the user data
 * fails the shader.
 */
#include "gpu/shader_recompiler/ir/passes/resource_patching.h"

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shim/log.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// The range runs on through the buffer atomics, so an atomic also marks its binding as written.
bool IsBufferStore(Opcode op) {
    return static_cast<u32>(op) >= static_cast<u32>(Opcode::StoreBufferU8) &&
           static_cast<u32>(op) <= static_cast<u32>(Opcode::BufferAtomicFCmpSwap32);
}

bool Is64BitAccess(Opcode op) {
    switch (op) {
    case Opcode::LoadBufferU64:
    case Opcode::StoreBufferU64:
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        return true;
    default:
        return false;
    }
}

bool IsFormatAccess(Opcode op) {
    return op == Opcode::LoadBufferFormatF32 || op == Opcode::StoreBufferFormatF32;
}

// The result is a mask that Descriptors::Add can OR together across accesses. Formatted accesses
// claim several types at once, and float min/max atomics fall back to U32 when the profile lacks
// support for them.
IR::Type BufferDataType(const IR::Inst& inst, const Profile& profile) {
    switch (inst.GetOpcode()) {
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        return IR::Type::U8;
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        return IR::Type::U16;
    case Opcode::LoadBufferFormatF32:
    case Opcode::StoreBufferFormatF32:
        return IR::Type::U8 | IR::Type::U16 | IR::Type::U32 | IR::Type::F32;
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        return profile.supports_buffer_fp32_atomic_min_max ? IR::Type::F32 : IR::Type::U32;
    case Opcode::LoadBufferF32:
    case Opcode::LoadBufferF32x2:
    case Opcode::LoadBufferF32x3:
    case Opcode::LoadBufferF32x4:
    case Opcode::StoreBufferF32:
    case Opcode::StoreBufferF32x2:
    case Opcode::StoreBufferF32x3:
    case Opcode::StoreBufferF32x4:
        // Raw float accesses come from format lowering, which runs later
        // and widens the record itself; a translated one reads floats.
        return IR::Type::F32;
    default:
        return Is64BitAccess(inst.GetOpcode()) ? IR::Type::U64 : IR::Type::U32;
    }
}

/// Data format 7 is handled as 6, 8 as 9.
u32 RemapDataFormat(u32 format) {
    return format == 7 ? 6 : (format == 8 ? 9 : format);
}

// The fetch is built first, so an unresolvable descriptor throws before a binding is added. The
// record's adjust number is cast directly, so BufferAdjust must keep the numbering used by
// discovery. One value fills both adjust_value and adjust_shift: it holds the ORed bits for adjust
// 1 and the shift count for adjust 3.
void PatchBufferSharp(const ResourceDiscovery& record, Descriptors& descriptors,
                      const Profile& profile) {
    IR::Inst& inst = *record.inst;
    BufferResource buffer{};
    buffer.sharp = FollowedSharpFetch<4>(record.sharp, inst);
    buffer.used_types = BufferDataType(inst, profile);
    buffer.buffer_type = BufferType::Guest;
    buffer.is_written = IsBufferStore(inst.GetOpcode());
    buffer.is_formatted = IsFormatAccess(inst.GetOpcode());
    buffer.adjust = static_cast<BufferAdjust>(record.adjust);
    buffer.adjust_value = record.adjust_value;
    buffer.adjust_shift = record.adjust_value;
    const u32 index = descriptors.Add(buffer);
    inst.SetArg(0, IR::Value{index});
}

IR::Inst* AddressComposite(const IR::Inst& inst) {
    IR::Inst* address = inst.Arg(1).TryInst();
    if (address == nullptr || address->GetOpcode() != Opcode::CompositeConstructU32x3) {
        throw Gcn::ShaderCodeError(
            fmt::format("Buffer address of {} is not an (index, offset, scalar offset) triple",
                        IR::NameOf(inst.GetOpcode())));
    }
    return address;
}

void PatchBufferArgs(IR::Inst& inst, const Info& info) {
    // Its address argument is left as it stands and need not be a triple.
    if (inst.GetOpcode() == Opcode::ReadConstBuffer) {
        return;
    }
    const BufferResource& record = info.buffers[inst.Arg(0).U32()];
    // Stride, swizzle and format are taken from the descriptor now and become constants in the
    // emitted arithmetic, so the resulting code holds only for descriptors that agree on them.
    const AmdGpu::Buffer buffer = record.GetSharp(info);
    IR::Block& block = *inst.GetParent();
    IR::IREmitter ir{block, IR::Block::InstructionList::s_iterator_to(inst)};
    inst.SetArg(1, CalculateBufferAddress(ir, inst, info, buffer, buffer.Stride()));
}

} // namespace

// Returns the index of an equal record or appends a new one; existing entries are not moved, so
// indices already written into instructions stay valid. Usage is merged rather than compared: a
// load and a store through the same descriptor share one binding, with is_written set and both
// types in used_types. Exceeding the capacity fails the shader.
u32 Descriptors::Add(const BufferResource& record) {
    for (u32 index = 0; index < buffers.size(); ++index) {
        BufferResource& existing = buffers[index];
        const bool same = existing.sharp.kind == record.sharp.kind &&
                          existing.sharp.constants == record.sharp.constants &&
                          existing.sharp.indices == record.sharp.indices &&
                          existing.sharp.mask == record.sharp.mask &&
                          existing.direct == record.direct &&
                          existing.buffer_type == record.buffer_type &&
                          existing.adjust == record.adjust &&
                          existing.adjust_value == record.adjust_value;
        if (same) {
            existing.used_types = existing.used_types | record.used_types;
            existing.is_written |= record.is_written;
            existing.is_formatted |= record.is_formatted;
            return index;
        }
    }
    if (!buffers.push_back(record)) {
        throw Gcn::ShaderCodeError(
            fmt::format("More than {} buffer bindings", InfoPersistent::MAX_BUFFERS));
    }
    return static_cast<u32>(buffers.size() - 1);
}

u16 SharpLocationFromSource(const IR::Inst& inst) {
    u32 location = 0;
    switch (inst.GetOpcode()) {
    case Opcode::GetUserData:
        // Returned directly because register 0 is a valid location, whereas 0 means "not
        // flattened" for the two memory reads below.
        return static_cast<u16>(inst.Arg(0).ScalarReg());
    case Opcode::ReadConstBuffer:
        // Flags of 0x0012000001000000 give location 0x12; the sharp-source mark in bit 24 is
        // shifted out.
        location = static_cast<u32>(inst.Flags<u64>() >> READ_CONST_BUFFER_FLAT_SHIFT);
        break;
    case Opcode::ReadConst:
        location = static_cast<u32>(inst.Flags<u64>() & 0xFFFF);
        break;
    default:
        break;
    }
    if (location == 0) {
        LOG_WARNING(Render_Recompiler, "Sharp source was not flatenned");
        return NO_UD_INDEX;
    }
    return static_cast<u16>(location);
}

template <size_t N>
SharpFetch<N> ConstructSharpFetch(const SharpReference& sharp) {
    // Instruction dwords set a mask bit and a location, U32 immediates go to constants. A single
    // unlocated dword makes the whole fetch None. An empty reference returns Direct with an empty
    // mask.
    SharpFetch<N> fetch{};
    fetch.kind = SharpFetchKind::Direct;
    if (sharp.count == 0) {
        return fetch;
    }
    bool all_instructions = true;
    bool missing = false;
    for (u32 k = 0; k < N && k < sharp.count; ++k) {
        const IR::Value& value = sharp.values[k];
        if (const IR::Inst* inst = value.TryInst()) {
            fetch.mask |= static_cast<u8>(1u << k);
            fetch.indices[k] = SharpLocationFromSource(*inst);
            missing |= fetch.indices[k] == NO_UD_INDEX;
        } else {
            all_instructions = false;
            if (value.IsImmediate() && value.Type() == IR::Type::U32) {
                fetch.constants[k] = value.U32();
            }
        }
    }
    if (missing) {
        fetch.kind = SharpFetchKind::None;
        return fetch;
    }
    // Direct requires all N dwords to come from adjacent locations: for N = 4, locations 8, 9, 10,
    // 11 are Direct, while 8, 9, 12, 13 are Assembled. An immediate or a count below N also gives
    // Assembled.
    bool consecutive = all_instructions && sharp.count >= N;
    for (u32 k = 1; consecutive && k < N; ++k) {
        consecutive = fetch.indices[k] == fetch.indices[0] + k;
    }
    fetch.kind = consecutive ? SharpFetchKind::Direct : SharpFetchKind::Assembled;
    return fetch;
}

// The template bodies live in this source file, so another width needs its own instantiation here
// to link elsewhere.
template SharpFetch<4> ConstructSharpFetch<4>(const SharpReference&);
template SharpFetch<8> ConstructSharpFetch<8>(const SharpReference&);

template <size_t N>
SharpFetch<N> FollowedSharpFetch(const SharpReference& sharp, const IR::Inst& access) {
    const SharpFetch<N> fetch = ConstructSharpFetch<N>(sharp);
    if (fetch.kind == SharpFetchKind::None) {
        // Bound as a null descriptor, its loads would read 0 and its stores
        // vanish, and two such descriptors would share one binding.
        throw Gcn::ShaderCodeError(fmt::format(
            "The descriptor of {} is read through a pointer the user-data gather does not "
            "follow (a dword not flattened): no binding can stand for it",
            IR::NameOf(access.GetOpcode())));
    }
    return fetch;
}

template SharpFetch<4> FollowedSharpFetch<4>(const SharpReference&, const IR::Inst&);
template SharpFetch<8> FollowedSharpFetch<8>(const SharpReference&, const IR::Inst&);

// Gives log2 of the access unit in bytes: 0 for bytes, 1 for two bytes, 2 for four, 3 for eight.
// Vector float accesses also count in four-byte units. For formatted accesses the instruction's
// own format wins, and a zero there falls back to the descriptor's.
u32 BufferAddressShift(const IR::Inst& inst, const AmdGpu::Buffer& buffer) {
    const Opcode op = inst.GetOpcode();
    switch (op) {
    case Opcode::ReadConstBuffer:
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        return 0;
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        return 1;
    default:
        break;
    }
    if (Is64BitAccess(op)) {
        return 3;
    }
    if (!IsFormatAccess(op)) {
        return 2;
    }
    const IR::BufferInstInfo flags = inst.Flags<IR::BufferInstInfo>();
    const u32 format =
        RemapDataFormat(flags.dfmt != 0 ? flags.dfmt : static_cast<u32>(buffer.GetDataFmt()));
    switch (format) {
    case 4:
    case 5:
    case 6:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
        return 2;
    case 2:
    case 3:
        return 1;
    default:
        return 0;
    }
}

IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const AmdGpu::Buffer& buffer, u32 stride) {
    const IR::Inst* address = AddressComposite(inst);
    const IR::BufferInstInfo flags = inst.Flags<IR::BufferInstInfo>();
    const u32 shift = BufferAddressShift(inst, buffer);
    const u32 unit = 1u << shift;
    const IR::U32 index_arg{address->Arg(0)};
    const IR::U32 voffset_arg{address->Arg(1)};
    const IR::Value soffset = address->Arg(2);
    const bool swizzled = buffer.SwizzleEnable();
    const bool add_tid = buffer.AddTidEnable();
    const u32 imm_offset = flags.imm_offset;
    // Short form with the division done at compile time. Stride 16, offset 8 and shift 2 give
    // index * 4 + 2, so index 3 yields 14, which is byte 56. Stride and offset must each be
    // multiples of the unit, otherwise shifting them separately would lose bytes. The immediate
    // test also guards soffset.U32().
    if (flags.idxen && !flags.offen && soffset.IsImmediate() && !swizzled && !add_tid &&
        stride % unit == 0 && (imm_offset + soffset.U32()) % unit == 0) {
        const IR::U32 scaled{ir.IMul(index_arg, ir.Imm32(stride >> shift))};
        return IR::U32{ir.IAdd(scaled, ir.Imm32((imm_offset + soffset.U32()) >> shift))};
    }
    // Without idxen the index operand is ignored and counts as 0, though the lane number may still
    // be added to it.
    IR::U32 index = flags.idxen ? index_arg : ir.Imm32(0u);
    if (add_tid) {
        if (info.stage != HwStage::Compute) {
            throw Gcn::ShaderCodeError(
                "Thread ID buffer addressing is not supported outside of compute.");
        }
        index = IR::U32{ir.IAdd(index, ir.LaneId())};
    }
    IR::U32 offset{ir.IAdd(ir.Imm32(imm_offset), IR::U32{soffset})};
    if (flags.offen) {
        offset = IR::U32{ir.IAdd(offset, voffset_arg)};
    }
    IR::U32 result;
    // Swizzling interleaves elements of index_stride neighbouring records. With stride 16,
    // index_stride 8, element_size 4, index 10 and offset 6: row is 1 * 16 + 1 * 4 = 20, block is
    // 20 * 8 = 160, within is 2 * 4 + 2 = 10, so the result is byte 170. The linear form would
    // give 166.
    if (swizzled) {
        const u32 index_stride = 8u << buffer.IndexStride();
        const u32 element_size = 2u << buffer.ElementSize();
        const IR::U32 index_msb = ir.IDiv(index, ir.Imm32(index_stride));
        const IR::U32 index_lsb = ir.IMod(index, ir.Imm32(index_stride));
        const IR::U32 offset_msb = ir.IDiv(offset, ir.Imm32(element_size));
        const IR::U32 offset_lsb = ir.IMod(offset, ir.Imm32(element_size));
        const IR::U32 row{ir.IAdd(IR::U32{ir.IMul(index_msb, ir.Imm32(stride))},
                                  IR::U32{ir.IMul(offset_msb, ir.Imm32(element_size))})};
        const IR::U32 block{ir.IMul(row, ir.Imm32(index_stride))};
        const IR::U32 within{ir.IAdd(IR::U32{ir.IMul(index_lsb, ir.Imm32(element_size))}, offset_lsb)};
        result = IR::U32{ir.IAdd(block, within)};
    } else {
        result = IR::U32{ir.IAdd(IR::U32{ir.IMul(index, ir.Imm32(stride))}, offset)};
    }
    if (shift == 0) {
        return result;
    }
    // Converts bytes to units and rounds down: byte 170 with shift 2 becomes 42.
    return IR::U32{ir.ShiftRightLogical(result, ir.Imm32(shift))};
}

void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& list, const Profile& profile) {
    if (list.empty()) {
        return;
    }
    // Built over info.buffers, so records added in the first loop are the ones PatchBufferArgs
    // looks up in the second.
    Descriptors descriptors{info.buffers};
    for (const ResourceDiscovery& record : list) {
        if (IsBufferInstruction(*record.inst)) {
            PatchBufferSharp(record, descriptors, profile);
        } else if (IsImageInstruction(*record.inst)) {
            PatchImageSharp(record, info, profile);
        }
    }
    // Needs the first loop finished, since argument 0 of a buffer operation must already be a
    // binding index. Opcodes are tested again because the first loop may have changed an
    // instruction.
    for (const ResourceDiscovery& record : list) {
        IR::Inst& inst = *record.inst;
        if (IsBufferInstruction(inst)) {
            PatchBufferArgs(inst, info);
        } else if (IsDataRingInstruction(inst)) {
            PatchGlobalDataShareAccess(inst, descriptors);
        } else if (IsImageInstruction(inst)) {
            // FMask operations were answered by constants (now Void).
            PatchImageArgs(inst, info);
        }
    }
}

} // namespace Shader::Optimization
