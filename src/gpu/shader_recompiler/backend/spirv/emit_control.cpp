// Phis, identities, markers, barriers, context reads and undefined values.

#include <array>
#include <span>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/value.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {
namespace {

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

void MemoryBarrier(EmitContext& ctx, spv::Scope scope, spv::MemorySemanticsMask storage) {
    ctx.OpMemoryBarrier(ctx.Constant(ctx.U32[1], static_cast<u32>(scope)),
                        ctx.Constant(ctx.U32[1], static_cast<u32>(
                                                     storage | spv::MemorySemanticsMask::AcquireRelease)));
}

// Uniform, workgroup, atomic-counter and image memory.
constexpr auto ALL_MEMORY = static_cast<spv::MemorySemanticsMask>(0x40 | 0x100 | 0x400 | 0x800);

} // namespace

Id EmitPhi(EmitContext& ctx, IR::Inst* inst) {
    const std::size_t count = inst->NumArgs();
    boost::container::small_vector<Id, 32> parents;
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

Id EmitConditionRef(EmitContext& ctx, const IR::Value& value) {
    return Identity(ctx, value);
}

Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value) {
    return Identity(ctx, value);
}

Id EmitPrologue(EmitContext&) {
    return {};
}

// At each exit of a vertex shader on the hardware vertex stage: depth from
// the guest's -w..w range to the host's 0..w when the pipeline cannot say so.
Id EmitEpilogue(EmitContext& ctx) {
    if (ctx.hw_stage != HwStage::Vertex || ctx.stage != SwStage::Vertex ||
        !ctx.runtime_info.vs.emulate_depth_negative_one_to_one || !ctx.output_position) {
        return {};
    }
    const Id position = ctx.OpLoad(ctx.F32[4], ctx.output_position);
    const Id z = ctx.OpCompositeExtract(ctx.F32[1], position, 2u);
    const Id w = ctx.OpCompositeExtract(ctx.F32[1], position, 3u);
    const Id depth =
        ctx.OpFMul(ctx.F32[1], ctx.OpFAdd(ctx.F32[1], z, w), ctx.Constant(ctx.F32[1], 0.5f));
    ctx.OpStore(ctx.output_position, ctx.OpCompositeInsert(ctx.F32[4], depth, position, 2u));
    return {};
}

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
    const Id then_label = ctx.OpLabel();
    const Id merge_label = ctx.OpLabel();
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(condition, then_label, merge_label);
    ctx.current_label = ctx.AddLabel(then_label);
    ctx.OpDemoteToHelperInvocationEXT();
    ctx.OpBranch(merge_label);
    ctx.current_label = ctx.AddLabel(merge_label);
    return {};
}

Id EmitBarrier(EmitContext& ctx, IR::Inst* inst) {
    const Id workgroup = ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Workgroup));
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

Id EmitSubgroupBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Subgroup, spv::MemorySemanticsMask::WorkgroupMemory);
    return {};
}

Id EmitWorkgroupMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Workgroup, ALL_MEMORY);
    return {};
}

Id EmitDeviceMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Device, ALL_MEMORY);
    return {};
}

Id EmitMemtime(EmitContext& ctx) {
    if (!ctx.profile.support_shader_clock) {
        return ctx.u64_one_value;
    }
    ctx.AddCapability(spv::Capability::ShaderClockKHR);
    ctx.AddExtension("SPV_KHR_shader_clock");
    return ctx.OpReadClockKHR(ctx.u64_id,
                              ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Subgroup)));
}

Id EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2, Id arg3) {
    const u32 count = inst->Flags<u32>();
    if (count > 4) {
        throw EmitError(fmt::format("DebugPrint with {} arguments", count));
    }
    const std::array<Id, 4> args{arg0, arg1, arg2, arg3};
    ctx.OpDebugPrintf(ctx.void_id, format, std::span<const Id>{args.data(), count});
    return {};
}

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
