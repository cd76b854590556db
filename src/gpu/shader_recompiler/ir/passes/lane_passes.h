#pragma once

// The passes over lanes, ballots and the phis they leave: constant-lane
// reads resolved to the written value, inverse ballots pushed back to their
// per-lane conditions, phi webs simplified, and 64-lane ballots, masked bit
// counts and lane reads rebuilt for narrower host subgroups.

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gpu/shader_recompiler/ir/passes/lane_uniformity.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

/// The value lane `lane` holds in the vector value produced by `start`,
/// through WriteLane chains and phis (new phis are recorded in `phis`).
IR::Value GetRealValue(std::unordered_map<IR::Inst*, IR::Value>& phis, IR::Inst* start, u32 lane);
/// Fails the shader (Gcn::ShaderCodeError) at a save-and-mask of EXEC that
/// may turn on a lane the translation does not run there.
void ExecTurnOnCheckPass(IR::Program& program, const RuntimeInfo& runtime_info);
/// Replaces ReadLane of a constant lane by the value written to that lane.
void ReadLaneEliminationPass(IR::Program& program);
/// Pushes InverseBallot through 64-bit selects, bit operations and phis to
/// the Ballot whose condition it recovers.
void InverseBallotEliminationPass(IR::Program& program);
/// Hoists a conversion shared by all inputs of a phi web out through the
/// phis, and merges structurally identical webs.
void PhiSimplificationPass(IR::Program& program);
/// Within the block, a bit cast, 64-bit unpack or ballot repeating an earlier
/// one of the same operand gives way to the earlier one.
void MergeRepeatedCasts(IR::Block* block);
/// An atomic add aggregated per wave under per-lane control flow that
/// LowerWave64BallotPass leaves to each host subgroup as a wave of its own
/// (or refuses): its old value reaches the lanes only as their places.
struct HostWaveAdd {
    const IR::Inst* atomic;
    const IR::Inst* place;  ///< the lane's place among the add's lanes
    const IR::Block* merge; ///< where the old value leaves the elected lane's if
    bool stepped;           ///< each lane takes more than one of the added units
};
/// The host subgroups' adds of `program`; `short_wave`: the group's last
/// wave is short.
std::vector<HostWaveAdd> FindHostWaveAtomicAdds(IR::Program& program, bool short_wave);
/// Gives 64-lane ballots, masked bit counts and constant-lane reads their
/// wave-64 results on narrower host subgroups, through a scratch area of
/// shared memory after the shader's own. Throws Gcn::ShaderCodeError when the
/// host subgroup size does not divide 64.
void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile);

} // namespace Shader::Optimization
