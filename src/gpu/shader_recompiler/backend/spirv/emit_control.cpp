// Phis, identities, markers, barriers, context reads and undefined values.

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/value.h"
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

Id EmitEpilogue(EmitContext&) {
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

Id EmitBarrier(EmitContext& ctx) {
    const Id workgroup = ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Workgroup));
    const Id semantics = ctx.Constant(
        ctx.U32[1], static_cast<u32>(spv::MemorySemanticsMask::AcquireRelease |
                                     spv::MemorySemanticsMask::WorkgroupMemory));
    ctx.OpControlBarrier(workgroup, workgroup, semantics);
    return {};
}

Id EmitWorkgroupMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Workgroup, spv::MemorySemanticsMask::WorkgroupMemory);
    return {};
}

Id EmitDeviceMemoryBarrier(EmitContext& ctx) {
    MemoryBarrier(ctx, spv::Scope::Device,
                  spv::MemorySemanticsMask::UniformMemory | spv::MemorySemanticsMask::ImageMemory);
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
Id EmitUndefF32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.F32[1]);
}

} // namespace Shader::Backend::SPIRV
