// Phis, identities, markers, barriers, context reads and undefined values.

#include <algorithm>
#include <array>
#include <span>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/value.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {
namespace {

// Appends SPIR-V for one IR instruction at a time to the module held by the shared EmitContext.
// Emitters that produce a value return its Id; those that only have an effect return an empty Id.
// Besides the module itself, they share the context's current block label, which a conditional
// discard moves on to its merge block, so code emitted afterwards lands there. Cases that cannot
// be expressed, such as an unlisted phi type or a discard outside a fragment shader, throw
// EmitError rather than emit something approximate.
Id PhiType(EmitContext& ctx, IR::Type type) {
    switch (type) {
    case IR::Type::U1:
        return ctx.U1[1];
    case IR::Type::U32:
        return ctx.U32[1];
    case IR::Type::U64:
        return ctx.u64_id;
    case IR::Type::F32:
        return ctx.F32[1];
    case IR::Type::U32x2:
        return ctx.U32[2];
    case IR::Type::U32x3:
        return ctx.U32[3];
    case IR::Type::U32x4:
        return ctx.U32[4];
    default:
        throw EmitError(fmt::format("Phi node type {}", type));
    }
}

Id Identity(EmitContext& ctx, const IR::Value& value) {
    return ctx.Def(value);
}

// Callers pass only the kinds of memory to order. The acquire-release bit is added here, because
// storage bits name memory without giving an ordering.
void MemoryBarrier(EmitContext& ctx, spv::Scope scope, spv::MemorySemanticsMask storage) {
    ctx.OpMemoryBarrier(ctx.Constant(ctx.U32[1], static_cast<u32>(scope)),
                        ctx.Constant(ctx.U32[1], static_cast<u32>(
                                                     storage | spv::MemorySemanticsMask::AcquireRelease)));
}

// Uniform, workgroup, atomic-counter and image memory.
constexpr auto ALL_MEMORY = static_cast<spv::MemorySemanticsMask>(0x40 | 0x100 | 0x400 | 0x800);

} // namespace

// Passes on only the predecessor blocks, not the incoming values: on a loop's back edge a value
// may come from an instruction that has not been emitted yet. The block definitions are read right
// here, so each predecessor must have its label assigned before the phi is emitted.
Id EmitPhi(EmitContext& ctx, IR::Inst* inst) {
    const std::size_t count = inst->NumArgs();
    boost::container::small_vector<Id, 32> parents;
    // Phis with up to 32 predecessors stay in the vector's inline storage; larger ones still work
    // but allocate.
    parents.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        parents.push_back(Id{inst->PhiBlock(i)->Definition()});
    }
    return ctx.DeferredOpPhi(PhiType(ctx, inst->Type()),
                             std::span<const Id>{parents.data(), parents.size()});
}

Id EmitVoid(EmitContext&) {
    return {};
}

// Takes the IR value rather than an Id, so the dispatcher hands it over unresolved and Identity
// looks up the definition.
Id EmitConditionRef(EmitContext& ctx, const IR::Value& value) {
    return Identity(ctx, value);
}

Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value) {
    return Identity(ctx, value);
}

Id EmitPrologue(EmitContext&) {
    return {};
}

// At each exit of a shader on the hardware vertex stage: depth from
// the guest's -w..w range to the host's 0..w when the pipeline cannot say so,
// then positions the guest gave in screen coordinates (clipping off, or
// rectangle lists) to clip space. The pipeline's viewport is then the
// device's largest (at most 16384 square), which the division undoes.
Id EmitEpilogue(EmitContext& ctx) {
    // Without a declared position output there is nothing to load or store, so such shaders get no
    // conversion code.
    if (ctx.hw_stage != HwStage::Vertex || !ctx.output_position) {
        return {};
    }
    const HwVertexRuntimeInfo& vs = ctx.runtime_info.vs;
    if (vs.convert_depth_range) {
        const Id position = ctx.OpLoad(ctx.F32[4], ctx.output_position);
        const Id z = ctx.OpCompositeExtract(ctx.F32[1], position, 2u);
        const Id w = ctx.OpCompositeExtract(ctx.F32[1], position, 3u);
        // Computes (z + w) / 2 and leaves w alone: z = -w becomes 0 and z = w stays w. With w = 2,
        // z = -1 becomes 0.5.
        const Id depth =
            ctx.OpFMul(ctx.F32[1], ctx.OpFAdd(ctx.F32[1], z, w), ctx.Constant(ctx.F32[1], 0.5f));
        ctx.OpStore(ctx.output_position, ctx.OpCompositeInsert(ctx.F32[4], depth, position, 2u));
    }
    if (vs.convert_to_clip_space) {
        // The push data holds a single offset and scale pair per axis, which cannot serve a shader
        // that selects among viewports.
        if (ctx.info.stores[static_cast<u32>(IR::Attribute::ViewportIndex)] != 0) {
            throw EmitError("Multi-viewport with shader clip space conversion not yet implemented.");
        }
        // Loaded afresh because the store below writes all four components back; a copy taken
        // before the depth step would undo the new z.
        const Id position = ctx.OpLoad(ctx.F32[4], ctx.output_position);
        const Id pointer = ctx.TypePointer(spv::StorageClass::PushConstant, ctx.F32[1]);
        // Members are addressed by index, so 0 to 3 must match the order in the push data block:
        // both offsets first, then both scales.
        const auto push = [&](u32 member) {
            return ctx.OpLoad(ctx.F32[1], ctx.OpAccessChain(pointer, ctx.push_data_block,
                                                            ctx.Constant(ctx.U32[1], member)));
        };
        const Id xoffset = push(0);
        const Id yoffset = push(1);
        const Id xscale = push(2);
        const Id yscale = push(3);
        // The halving is an integer division done before the cast, so an odd extent rounds down.
        // An extent of 32768 is capped to 16384 and gives 8192.0.
        const auto half = [&](u32 extent) {
            return ctx.Constant(ctx.F32[1], static_cast<float>(std::min(extent, 16384u) / 2));
        };
        const Id one = ctx.Constant(ctx.F32[1], 1.0f);
        // Applies the guest's scale and offset, then maps 0..2*half_extent to -1..1. With scale 1,
        // offset 0 and half extent 8192, an input of 0 gives -1, 8192 gives 0 and 16384 gives 1.
        const auto to_clip = [&](u32 component, Id scale, Id offset, Id half_extent) {
            const Id v = ctx.OpCompositeExtract(ctx.F32[1], position, component);
            const Id screen = ctx.OpFAdd(ctx.F32[1], ctx.OpFMul(ctx.F32[1], v, scale), offset);
            return ctx.OpFSub(ctx.F32[1], ctx.OpFDiv(ctx.F32[1], screen, half_extent), one);
        };
        const Id x = to_clip(0, xscale, xoffset, half(ctx.profile.max_viewport_width));
        const Id y = to_clip(1, yscale, yoffset, half(ctx.profile.max_viewport_height));
        // The inserts are nested so that y goes into the vector that already holds the new x; z
        // and w carry over.
        const Id moved = ctx.OpCompositeInsert(
            ctx.F32[4], y, ctx.OpCompositeInsert(ctx.F32[4], x, position, 0u), 1u);
        ctx.OpStore(ctx.output_position, moved);
    }
    return {};
}

// Demotion does not end the block: the invocation carries on as a helper, so following code can be
// emitted without a new label.
Id EmitDiscard(EmitContext& ctx) {
    if (ctx.stage != SwStage::Fragment) {
        throw EmitError("Discard outside a fragment shader");
    }
    ctx.OpDemoteToHelperInvocationEXT();
    return {};
}

// Splits the current block: the demotion gets a block of its own and code
// after it continues in the merge block, which becomes the current label.
Id EmitDiscardCond(EmitContext& ctx, Id condition) {
    if (ctx.stage != SwStage::Fragment) {
        throw EmitError("Discard outside a fragment shader");
    }
    // Both labels are only reserved here, since the branch has to name them before AddLabel places
    // their blocks.
    const Id then_label = ctx.OpLabel();
    const Id merge_label = ctx.OpLabel();
    // SPIR-V requires the merge instruction directly before the conditional branch, so nothing may
    // be emitted between the two.
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(condition, then_label, merge_label);
    ctx.current_label = ctx.AddLabel(then_label);
    ctx.OpDemoteToHelperInvocationEXT();
    // The demotion is not a terminator, so the block still needs an explicit branch.
    ctx.OpBranch(merge_label);
    ctx.current_label = ctx.AddLabel(merge_label);
    return {};
}

Id EmitBarrier(EmitContext& ctx, IR::Inst* inst) {
    const Id workgroup = ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Workgroup));
    // In this stage the barrier only makes invocations wait for each other: invocation scope with
    // zero semantics orders no memory.
    if (ctx.stage == SwStage::TessellationControl) {
        ctx.OpControlBarrier(workgroup,
                             ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Invocation)),
                             ctx.u32_zero_value);
        return {};
    }
    // Flag bit 0: the barrier also orders buffer memory.
    spv::MemorySemanticsMask semantics =
        spv::MemorySemanticsMask::AcquireRelease | spv::MemorySemanticsMask::WorkgroupMemory;
    if ((inst->Flags<u32>() & 1) != 0) {
        semantics = semantics | spv::MemorySemanticsMask::UniformMemory;
    }
    ctx.OpControlBarrier(workgroup, workgroup,
                         ctx.Constant(ctx.U32[1], static_cast<u32>(semantics)));
    return {};
}

// A memory barrier only; it orders workgroup memory accesses within the subgroup but makes no
// invocation wait.
Id EmitSubgroupBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Subgroup, spv::MemorySemanticsMask::WorkgroupMemory);
    return {};
}

Id EmitWorkgroupMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Workgroup, ALL_MEMORY);
    return {};
}

// Covers the same kinds of memory as the workgroup variant, with the ordering widened to the whole
// device.
Id EmitDeviceMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Device, ALL_MEMORY);
    return {};
}

Id EmitMemtime(EmitContext& ctx) {
    // Without clock support each read returns the same fixed value, so the difference between two
    // reads is zero.
    if (!ctx.profile.supports_shader_clock) {
        return ctx.u64_one_value;
    }
    // Requested only on this path, so shaders that never read the clock do not demand the feature
    // from the device.
    ctx.AddCapability(spv::Capability::ShaderClockKHR);
    ctx.AddExtension("SPV_KHR_shader_clock");
    return ctx.OpReadClockKHR(ctx.u64_id,
                              ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Subgroup)));
}

// The instruction's flags hold the number of arguments to print, while four Ids always arrive.
// With flags of 2, arg0 and arg1 are printed and the rest dropped.
Id EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2, Id arg3) {
    const u32 count = inst->Flags<u32>();
    // The span below takes its length from count, so a larger value would run past the
    // four-element array.
    if (count > 4) {
        throw EmitError(fmt::format("DebugPrint with {} arguments", count));
    }
    const std::array<Id, 4> args{arg0, arg1, arg2, arg3};
    ctx.OpDebugPrintf(ctx.void_id, format, std::span<const Id>{args.data(), count});
    return {};
}

// This and the emitters below differ only in result type. Each call emits its own OpUndef, so two
// undefined values need not compare equal.
Id EmitUndefU1(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U1[1]);
}
Id EmitUndefU32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[1]);
}
Id EmitUndefU32x2(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[2]);
}
Id EmitUndefU32x3(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[3]);
}
Id EmitUndefU32x4(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[4]);
}
Id EmitUndefU64(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u64_id);
}
Id EmitUndefF32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.F32[1]);
}

} // namespace Shader::Backend::SPIRV
