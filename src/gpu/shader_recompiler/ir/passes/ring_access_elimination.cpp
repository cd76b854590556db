// Ring and LDS outputs of the stages that feed a geometry or hull stage
// become attribute reads and writes: the export stage's ES-to-GS ring
// stores, the local stage's LDS writes, and the geometry stage's ring loads
// (its input vertices) and GS-to-VS ring stores (its emitted vertices, laid
// out as the copy shader reads them back).

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/copy_shader.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/export_position.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/stage_passes.h"
#include "gpu/shim/log.h"

namespace Shader::Optimization {

namespace {

using Gcn::ShaderCodeError;
using IR::Opcode;

// Slots are turned into attributes by adding to this number, so the code relies on the 32 Param
// enumerators being consecutive.
constexpr u32 kParam0 = static_cast<u32>(IR::Attribute::Param0);
constexpr u32 kNumParams = 32;
/// A local-stage vertex leaves 32 slots of 16 bytes in LDS.
constexpr u32 kLastLdsOutputByte = kNumParams * 16 - 1;

[[noreturn]] void Overflow() {
    throw ShaderCodeError("Overflow on register arithmetic");
}

// A buffer access counts as a ring access when both flag bits are set; with just one of them it
// stays an ordinary buffer access and is left alone.
bool IsRingAccess(const IR::Inst& inst) {
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    return flags.glc != 0 && flags.slc != 0;
}

// The bound is tested before the cast because slot 32 would otherwise name whatever enumerator
// follows the last Param.
IR::Attribute Param(u32 slot) {
    if (slot >= kNumParams) {
        Overflow();
    }
    return static_cast<IR::Attribute>(kParam0 + slot);
}

// New instructions go directly ahead of `inst`, where its operands are already defined and its
// users come later.
IR::IREmitter EmitterBefore(IR::Inst& inst) {
    return IR::IREmitter{*inst.GetParent(), IR::Block::InstructionList::s_iterator_to(inst)};
}

/// Rewrites `inst` in place into SetAttribute(attribute, value, comp).
void RewriteIntoSetAttribute(IR::Inst& inst, IR::Attribute attribute, const IR::F32& value,
                             u32 comp) {
    inst.ReplaceOpcode(Opcode::SetAttribute);
    inst.ClearArgs();
    inst.SetArg(0, IR::Value{attribute});
    inst.SetArg(1, value);
    inst.SetArg(2, IR::Value{comp});
}

// The first 16 bytes of an item are the position, and each following 16 bytes are one Param.
// Offset 36 gives slot 36 / 16 - 1 = 1 and component (36 / 4) % 4 = 1, so it becomes Param1.y.
void ExportStageStore(IR::Inst& inst, const RuntimeInfo& runtime_info) {
    const u32 offset = inst.Flags<IR::BufferInstInfo>().imm_offset;
    // Widened to 64 bits before multiplying, so a large dword count cannot wrap and make the range
    // check below pass or fail wrongly.
    const u64 item_bytes = u64{runtime_info.es.vertex_data_size} * 4;
    if (offset >= item_bytes) {
        throw ShaderCodeError(fmt::format("Export ring store at offset {} past the {}-byte item",
                                          offset, item_bytes));
    }
    IR::IREmitter ir = EmitterBefore(inst);
    // Operand 2 has to be captured here, since the rewrite below clears the arguments of `inst`.
    const IR::F32 value = ir.BitCast<IR::F32>(IR::U32{inst.Arg(2)});
    // Position is chosen apart because offset / 16 - 1 would wrap around for offsets below 16.
    const IR::Attribute attribute =
        offset < 16 ? IR::Attribute::Position0 : Param(offset / 16 - 1);
    RewriteIntoSetAttribute(inst, attribute, value, (offset / 4) % 4);
}

// Here there is no position slot: byte 0 is already Param0.x, and address 20 is Param1.y (20 / 16
// = 1, 20 / 4 % 4 = 1). A 64-bit write becomes two attribute writes, low word first.
void LocalStageWrite(IR::Inst& inst) {
    const IR::Value address = inst.Arg(0);
    if (!address.IsImmediate()) {
        throw ShaderCodeError("Local stage LDS write with a non-constant address");
    }
    const u32 base = address.U32();
    IR::IREmitter ir = EmitterBefore(inst);
    const auto write_word = [&](u32 byte, const IR::U32& word) {
        if (byte > kLastLdsOutputByte) {
            Overflow();
        }
        ir.SetAttribute(Param(byte / 16), ir.BitCast<IR::F32>(word), (byte / 4) % 4);
    };
    if (inst.GetOpcode() == Opcode::WriteSharedU32) {
        write_word(base, IR::U32{inst.Arg(1)});
    } else {
        // Tested before base + 4 is formed, so that sum can neither wrap nor pass the last byte.
        // The limit is 511 - 4 = 507: base 504 writes the words at 504 and 508, the final two.
        if (base > kLastLdsOutputByte - 4) {
            Overflow();
        }
        const IR::Value words = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
        write_word(base, IR::U32{ir.CompositeExtract(words, 0)});
        write_word(base + 4, IR::U32{ir.CompositeExtract(words, 1)});
    }
    inst.Invalidate();
}

// Reads one part of the (index, offset, scalar offset) address. The type is checked as well
// because an immediate of another type cannot be read as a U32; `what` serves the error text.
u32 ImmediateComponent(const IR::Value& address, u32 index, std::string_view what) {
    const IR::Value component = IR::GetBufferAddressComponent(address, index);
    if (!component.IsImmediate() || component.Type() != IR::Type::U32) {
        throw ShaderCodeError(fmt::format("Geometry ring load with a non-constant {}", what));
    }
    return component.U32();
}

// The scalar offset picks the attribute in steps of 1024 and its component in steps of 256, and
// the vertex offset counts dwords per input vertex. Scalar offset 2304 with vertex offset 8 reads
// Param1 (2304 / 1024 - 1), component 1 (9 % 4), of vertex 2.
void GeometryRingLoad(IR::Inst& inst) {
    const IR::Value address = inst.Arg(1);
    const bool indexed = inst.Flags<IR::BufferInstInfo>().idxen != 0;
    // An indexed access carries the vertex offset in the index part of the address, any other in
    // the offset part.
    const u32 vertex_offset =
        ImmediateComponent(address, indexed ? 0 : 1, "vertex offset");
    const u32 scalar_offset = ImmediateComponent(address, 2, "scalar offset");
    IR::Attribute attribute = IR::Attribute::Position0;
    if (scalar_offset >= 1024) {
        attribute = Param(scalar_offset / 1024 - 1);
    }
    IR::IREmitter ir = EmitterBefore(inst);
    const IR::F32 value =
        ir.GetAttribute(attribute, (scalar_offset / 256) % 4, vertex_offset / 4);
    // The load itself turns into the bit cast, so its existing users keep their operand and still
    // receive a U32.
    inst.ReplaceOpcode(Opcode::BitCastU32F32);
    inst.ClearArgs();
    inst.SetArg(0, value);
}

/// The GS-to-VS ring's shape: the copy shader's vertex stride, the output
/// vertices of one invocation and the dwords of one vertex.
struct GsRingLayout {
    // In dwords; the store code multiplies it by 4.
    u32 vertex_stride;
    u32 output_vertices;
    u32 item_dwords;
};

// Rounds the offset down to a multiple of the vertex stride, wraps it at the stream size and looks
// up 16 times the result. With stride 4, 4 vertices and 8 dwords, the stride is 16 bytes and the
// stream 128: offset 148 rounds to 144, wraps to 16 and finds key 256. Both sizes must be nonzero,
// which CheckStoreLayout ensures.
void GeometryRingStore(IR::Inst& inst, const CopyShaderData& copy, const GsRingLayout& layout,
                       const HwGeometryRuntimeInfo& gs) {
    const u64 offset = inst.Flags<IR::BufferInstInfo>().imm_offset;
    const u64 stride_bytes = u64{layout.vertex_stride} * 4;
    const u64 stream_bytes = u64{layout.output_vertices} * layout.item_dwords * 4;
    const u64 within = offset >= stride_bytes ? offset % stride_bytes : offset;
    u64 ring_offset = offset - within;
    if (ring_offset >= stream_bytes) {
        ring_offset %= stream_bytes;
    }
    const auto entry = copy.attr_map.find(static_cast<u32>(ring_offset * 16));
    if (entry == copy.attr_map.end()) {
        throw ShaderCodeError(fmt::format(
            "Geometry ring store at offset {}: the copy shader reads nothing at {}", offset,
            ring_offset * 16));
    }
    const auto [attribute, comp] = entry->second;
    IR::IREmitter ir = EmitterBefore(inst);
    const IR::F32 value = ir.BitCast<IR::F32>(IR::U32{inst.Arg(2)});
    // The stored operand already lives in `value`, so the store can be dropped before its
    // replacement is emitted.
    inst.Invalidate();
    if (attribute >= IR::Attribute::Position0 && attribute <= IR::Attribute::Position3) {
        IR::ExportPosition(ir, gs, false, attribute, comp, value);
    } else {
        ir.SetAttribute(attribute, value, comp);
    }
}

// Besides returning the layout, this fills info.copy_shader_data, whose attribute map the ring
// stores look up, so it has to run before the instruction sweep.
GsRingLayout GeometryLayout(Info& info, const HwGeometryRuntimeInfo& gs) {
    const std::vector<u32> code = ReadCopyShaderCode(info.guest_memory, gs.vs_copy, gs.vs_copy_size);
    info.copy_shader_data = ParseCopyShader(code);
    const CopyShaderData& copy = info.copy_shader_data;
    u32 item_dwords = gs.out_vertex_data_size;
    // The larger count wins: 8 declared dwords with 12 read by the copy shader give 12, as too
    // small a stream would wrap distinct offsets together. A count of zero leaves the declared
    // size.
    if (copy.num_comps != 0 && copy.num_comps > item_dwords) {
        LOG_WARNING(Render_Vulkan, "VERT_ITEMSIZE {} is different than actual number of dwords per vertex {}",
                    item_dwords, copy.num_comps);
        item_dwords = copy.num_comps;
    }
    return {copy.vertex_stride, gs.output_vertices, item_dwords};
}

// Stride and stream size are divisors in GeometryRingStore. The check is made at a store, so a
// geometry shader without ring stores is not rejected for an empty layout.
void CheckStoreLayout(const GsRingLayout& layout) {
    if (layout.vertex_stride == 0) {
        throw ShaderCodeError("Copy shader has no vertex stride (fewer than two ring offsets)");
    }
    if (layout.output_vertices == 0) {
        throw ShaderCodeError("Geometry shader with ring stores emits no vertices");
    }
    if (layout.item_dwords == 0) {
        throw ShaderCodeError("Geometry shader with ring stores has an empty vertex item");
    }
}

} // namespace

// An error thrown midway leaves the instructions before it already rewritten, so the program
// cannot be used after a failure.
void RingAccessElimination(IR::Program& program, const RuntimeInfo& runtime_info) {
    Info& info = program.info;
    const HwStage stage = info.stage;
    if (stage != HwStage::Geometry && stage != HwStage::Export && stage != HwStage::Local) {
        return;
    }
    GsRingLayout layout{};
    if (stage == HwStage::Geometry) {
        layout = GeometryLayout(info, runtime_info.gs);
    }
    for (IR::Block* block : program.blocks) {
        // Replacements are inserted before the current instruction, behind the iterator, so the
        // sweep does not visit what it has just emitted.
        for (IR::Inst& inst : block->Instructions()) {
            const Opcode opcode = inst.GetOpcode();
            switch (stage) {
            case HwStage::Export:
                if (opcode == Opcode::StoreBufferU32 && IsRingAccess(inst)) {
                    ExportStageStore(inst, runtime_info);
                }
                break;
            case HwStage::Local:
                if (opcode == Opcode::WriteSharedU32 || opcode == Opcode::WriteSharedU64) {
                    LocalStageWrite(inst);
                }
                break;
            // The early return leaves Geometry as the one stage that gets here.
            default:
                if (opcode == Opcode::LoadBufferU32 && IsRingAccess(inst)) {
                    GeometryRingLoad(inst);
                } else if (opcode == Opcode::StoreBufferU32 && IsRingAccess(inst)) {
                    CheckStoreLayout(layout);
                    GeometryRingStore(inst, info.copy_shader_data, layout, runtime_info.gs);
                }
                break;
            }
        }
    }
}

} // namespace Shader::Optimization
