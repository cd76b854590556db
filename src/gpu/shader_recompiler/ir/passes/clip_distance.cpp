// Clipping the guest describes outside the shader code: the distances of the
// user clip planes its rasterizer state enables (computed in the vertex
// stage from the exported position and a buffer of plane equations), and
// clip distances read back and tested in the fragment shader when the
// pipeline emulates clipping there.

#include <array>
#include <iterator>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/stage_passes.h"
#include "gpu/shim/log.h"

namespace Shader::Optimization {

namespace {

// Matches the six low bits of ucp_mask that LowerUserClipPlanes tests with 0x3F.
constexpr u32 kNumUserClipPlanes = 6;

// Compares only the two ends of the range, so it relies on ClipDist0 to ClipDist7 being
// consecutive enumerators.
bool IsClipDistanceOutput(Output output) {
    const u32 value = static_cast<u32>(output);
    return value >= static_cast<u32>(Output::ClipDist0) &&
           value <= static_cast<u32>(Output::ClipDist7);
}

} // namespace

// Claims the next unused fragment parameter as a vector of four clip distances and discards the
// fragment when a component is negative. It does not check for an earlier run: a second call would
// claim another parameter and inject the tests again.
void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info) {
    if (program.info.l_stage != SwStage::Fragment ||
        (runtime_info.fs.flags & HwFragmentRuntimeInfo::CLIP_DISTANCE_EMULATION) == 0) {
        return;
    }
    IR::Block& block = *program.blocks.front();
    auto it = block.Instructions().begin();
    while (it != block.Instructions().end() && it->GetOpcode() != IR::Opcode::Prologue) {
        ++it;
    }
    // The insertion point lies two steps past the prologue, so one instruction must follow it;
    // otherwise std::next(it, 2) would step beyond the end of the list.
    if (it == block.Instructions().end() || std::next(it) == block.Instructions().end()) {
        throw Gcn::ShaderCodeError("The first block has no prologue to inject clip distances after");
    }
    const u32 input = runtime_info.fs.num_inputs;
    // With 31 inputs the new one is parameter 31, the last that fits; with 32 the shader fails.
    if (input >= 32) {
        throw Gcn::ShaderCodeError(
            fmt::format("Overflow on register arithmetic: parameter {} of 32", input));
    }
    IR::IREmitter ir{block, std::next(it, 2)};
    const IR::Attribute attribute = IR::Attribute::Param0 + static_cast<int>(input);
    // The comparison is strict: a distance of 0.0 keeps the fragment, -0.5 discards it.
    for (u32 component = 0; component < 4; ++component) {
        ir.Discard(ir.FPLessThan(ir.GetAttribute(attribute, component), ir.Imm32(0.0f)));
    }
    // Counts the injected parameter as a real input, so whatever reads num_inputs afterwards sees
    // it.
    ++runtime_info.fs.num_inputs;
}

// Gathers the final value of each position component, then emits one dot product with the plane
// equation per enabled plane. The early returns below leave the instructions untouched, but the
// buffer binding has been added by then.
void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info) {
    Info& info = program.info;
    if (info.stage != HwStage::Vertex) {
        return;
    }
    BufferResource planes{};
    planes.sharp.kind = SharpFetchKind::Assembled;
    planes.used_types = IR::Type::F32;
    planes.buffer_type = BufferType::ClipPlanes;
    if (!info.buffers.push_back(planes)) {
        throw Gcn::ShaderCodeError(
            fmt::format("More than {} buffer bindings", InfoPersistent::MAX_BUFFERS));
    }
    // The index of the entry just appended; the loads below carry it as an immediate, so the list
    // must not be reordered later.
    const u32 binding = static_cast<u32>(info.buffers.size() - 1);
    const HwVertexRuntimeInfo& vs = runtime_info.vs;
    if ((vs.ucp_mask & 0x3F) == 0) {
        return;
    }
    for (u32 group = 0; group < vs.num_outputs && group < vs.outputs.size(); ++group) {
        for (const Output output : vs.outputs[group]) {
            if (IsClipDistanceOutput(output)) {
                LOG_WARNING(Render_Recompiler,
                            "Skipping user clip plane lowering: shader {:#x} exports its own clip "
                            "distances",
                            info.pgm_hash);
                return;
            }
        }
    }
    // Later writes overwrite earlier ones, so each slot ends up with the last value met in block
    // order. A slot that stays empty means the component was never written.
    std::array<IR::Value, 4> position{};
    IR::Inst* last_write = nullptr;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == IR::Opcode::SetAttribute &&
                inst.Arg(0).Attribute() == IR::Attribute::Position0) {
                const u32 component = inst.Arg(2).U32();
                if (component < position.size()) {
                    position[component] = inst.Arg(1);
                    last_write = &inst;
                }
            }
        }
    }
    // A dot product needs all four components; with one missing, no distance is emitted.
    for (const IR::Value& component : position) {
        if (component.IsEmpty()) {
            return;
        }
    }
    // Stepping past last_write places the new arithmetic after that write and in the same block.
    IR::Block& block = *last_write->GetParent();
    IR::IREmitter ir{block, std::next(IR::Block::InstructionList::s_iterator_to(*last_write))};
    const IR::F32 x{position[0]}, y{position[1]}, z{position[2]}, w{position[3]};
    for (u32 plane = 0; plane < kNumUserClipPlanes; ++plane) {
        if ((vs.ucp_mask & (1u << plane)) == 0) {
            continue;
        }
        // Each plane takes four consecutive values, so plane 2 is loaded from offset 8.
        const IR::Value equation =
            ir.LoadBufferF32(4, ir.Imm32(binding), ir.Imm32(4 * plane), IR::BufferInstInfo{});
        const auto p = [&](u32 k) { return IR::F32{ir.CompositeExtract(equation, k)}; };
        // Builds x*p0 + y*p1 + z*p2 + w*p3. Position (1, 2, 3, 1) and plane (0, 1, 0, -1) give 0 +
        // 2 + 0 - 1 = 1.
        IR::F32 distance{ir.FPMul(x, p(0))};
        distance = IR::F32{ir.FPFma(y, p(1), distance)};
        distance = IR::F32{ir.FPFma(z, p(2), distance)};
        distance = IR::F32{ir.FPFma(w, p(3), distance)};
        // The component is the plane number, not a running count: mask 0b101 writes components 0
        // and 2.
        ir.SetAttribute(IR::Attribute::ClipDistance, distance, plane);
    }
}

} // namespace Shader::Optimization
