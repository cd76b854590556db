// Lane index, reads and writes of one lane's value, and the operations
// across the lanes of a subgroup: ballots, votes, quads and shuffles.

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"

namespace Shader::Backend::SPIRV {
namespace {

// SPIR-V takes the scope as the id of a constant, not as a literal, so the enumerator becomes a
// u32 constant first.
Id SubgroupScope(EmitContext& ctx) {
    return ctx.Constant(ctx.U32[1], static_cast<u32>(spv::Scope::Subgroup));
}

/// The wave's 64-bit mask as the four-word ballot SPIR-V takes.
Id BallotOf(EmitContext& ctx, Id mask) {
    // The bitcast puts the low-order bits in component 0, so lanes 0 to 31 land in the first word
    // and 32 to 63 in the second: mask bit 35 becomes bit 3 of word 1.
    const Id halves = ctx.OpBitcast(ctx.U32[2], mask);
    return ctx.OpCompositeConstruct(ctx.U32[4], ctx.OpCompositeExtract(ctx.U32[1], halves, 0u),
                                    ctx.OpCompositeExtract(ctx.U32[1], halves, 1u),
                                    ctx.u32_zero_value, ctx.u32_zero_value);
}

// The ballot, vote, quad and shuffle capabilities all build on GroupNonUniform, so it is declared
// along with the specific one.
void Require(EmitContext& ctx, spv::Capability capability) {
    ctx.AddCapability(spv::Capability::GroupNonUniform);
    ctx.AddCapability(capability);
}

} // namespace

Id EmitLaneId(EmitContext& ctx) {
    // The input variable has an id only when the shader's declared inputs include it; loading
    // through an unset id would give an invalid module.
    if (!ctx.subgroup_local_invocation_id) {
        throw EmitError("Lane index read by a shader that does not declare its use");
    }
    return ctx.OpLoad(ctx.U32[1], ctx.subgroup_local_invocation_id);
}

Id EmitReadFirstLane(EmitContext& ctx, Id value) {
    ctx.AddCapability(spv::Capability::GroupNonUniformBallot);
    // The value comes from the lowest-numbered active lane, and all active lanes receive it.
    return ctx.OpGroupNonUniformBroadcastFirst(ctx.U32[1], SubgroupScope(ctx), value);
}

Id EmitReadLane(EmitContext& ctx, Id value, Id lane) {
    ctx.AddCapability(spv::Capability::GroupNonUniformBallot);
    // The lane has to be the same for the whole subgroup, unlike the index of EmitShuffle, which
    // may differ per lane.
    return ctx.OpGroupNonUniformBroadcast(ctx.U32[1], SubgroupScope(ctx), value, lane);
}

// The lane named by `lane` takes `value`; every other lane keeps `previous`.
Id EmitWriteLane(EmitContext& ctx, Id previous, Id value, Id lane) {
    // Going through EmitLaneId keeps its check, so a lane write also throws when the lane index is
    // not declared.
    const Id is_target = ctx.OpIEqual(ctx.U1[1], EmitLaneId(ctx), lane);
    return ctx.OpSelect(ctx.U32[1], is_target, value, previous);
}

Id EmitWarpId(EmitContext&) {
    // No SPIR-V is produced for this opcode; it has to be replaced before emission.
    throw EmitError("WarpId reached the back end");
}

// Bit i of the result is lane i of the wave; lanes past the subgroup read 0.
Id EmitBallot(EmitContext& ctx, Id predicate) {
    Require(ctx, spv::Capability::GroupNonUniformBallot);
    const Id ballot = ctx.OpGroupNonUniformBallot(ctx.U32[4], SubgroupScope(ctx), predicate);
    // Only the first two ballot words are kept, so lanes above 63 are dropped. A predicate true in
    // lanes 0 and 33 gives words 1 and 2, hence 0x200000001.
    return ctx.OpBitcast(ctx.u64_id, ctx.OpVectorShuffle(ctx.U32[2], ballot, ballot, 0u, 1u));
}

Id EmitBallotFindLsb(EmitContext& ctx, Id mask) {
    Require(ctx, spv::Capability::GroupNonUniformBallot);
    // Mask 0x28 gives 3. With no bit set the result is undefined, so callers must handle an empty
    // mask themselves.
    return ctx.OpGroupNonUniformBallotFindLSB(ctx.U32[1], SubgroupScope(ctx), BallotOf(ctx, mask));
}

Id EmitInverseBallot(EmitContext& ctx, Id mask) {
    Require(ctx, spv::Capability::GroupNonUniformBallot);
    // Each lane reads its own bit: mask 5 gives true in lanes 0 and 2 and false elsewhere.
    return ctx.OpGroupNonUniformInverseBallot(ctx.U1[1], SubgroupScope(ctx), BallotOf(ctx, mask));
}

Id EmitGroupAny(EmitContext& ctx, Id predicate) {
    Require(ctx, spv::Capability::GroupNonUniformVote);
    return ctx.OpGroupNonUniformAny(ctx.U1[1], SubgroupScope(ctx), predicate);
}

Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index) {
    Require(ctx, spv::Capability::GroupNonUniformQuad);
    // The index counts within the quad, 0 to 3, not within the subgroup.
    return ctx.OpGroupNonUniformQuadBroadcast(ctx.U32[1], SubgroupScope(ctx), value, index);
}

Id EmitShuffle(EmitContext& ctx, Id value, Id index) {
    Require(ctx, spv::Capability::GroupNonUniformShuffle);
    return ctx.OpGroupNonUniformShuffle(ctx.U32[1], SubgroupScope(ctx), value, index);
}

Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask) {
    Require(ctx, spv::Capability::GroupNonUniformShuffle);
    // Lane i reads from lane i xor mask, so mask 1 swaps neighbours: 0 with 1, 2 with 3.
    return ctx.OpGroupNonUniformShuffleXor(ctx.U32[1], SubgroupScope(ctx), value, mask);
}

} // namespace Shader::Backend::SPIRV
