// Lane index and reads and writes of one lane's value.

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"

namespace Shader::Backend::SPIRV {
namespace {

Id SubgroupScope(EmitContext& ctx) {
    return ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Subgroup));
}

} // namespace

Id EmitLaneId(EmitContext& ctx) {
    if (!ctx.subgroup_local_invocation_id) {
        throw EmitError("Lane index read by a shader that does not declare its use");
    }
    return ctx.OpLoad(ctx.U32[1], ctx.subgroup_local_invocation_id);
}

Id EmitReadFirstLane(EmitContext& ctx, Id value) {
    ctx.AddCapability(spv::Capability::GroupNonUniformBallot);
    return ctx.OpGroupNonUniformBroadcastFirst(ctx.U32[1], SubgroupScope(ctx), value);
}

Id EmitReadLane(EmitContext& ctx, Id value, Id lane) {
    ctx.AddCapability(spv::Capability::GroupNonUniformBallot);
    return ctx.OpGroupNonUniformBroadcast(ctx.U32[1], SubgroupScope(ctx), value, lane);
}

// The lane named by `lane` takes `value`; every other lane keeps `previous`.
Id EmitWriteLane(EmitContext& ctx, Id previous, Id value, Id lane) {
    const Id is_target = ctx.OpIEqual(ctx.U1[1], EmitLaneId(ctx), lane);
    return ctx.OpSelect(ctx.U32[1], is_target, value, previous);
}

} // namespace Shader::Backend::SPIRV
