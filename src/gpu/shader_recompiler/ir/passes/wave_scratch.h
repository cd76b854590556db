#pragma once

// The scratch words the wave-64 lowering places after a compute shader's own
// shared memory: one word per host subgroup for ballots and reads of a
// constant or the first lane, one per invocation for swizzles and reads of a
// lane chosen at run time. The move of shared memory to a storage buffer asks
// how many they may take before the lowering runs.

#include <algorithm>
#include <bit>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/passes/lane_sources.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

/// Whether a lowered lane operation goes through the per-invocation words.
inline bool UsesLaneWords(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case IR::Opcode::Shuffle:
    case IR::Opcode::ShuffleXor:
    case IR::Opcode::QuadBroadcast:
        return true;
    case IR::Opcode::ReadLane:
        return !inst.Arg(1).IsImmediate();
    default:
        return false;
    }
}

/// Whether a lowered lane operation goes through the per-subgroup words.
inline bool UsesSubgroupWords(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case IR::Opcode::Ballot:
    case IR::Opcode::ReadFirstLane:
        return true;
    case IR::Opcode::ReadLane:
        return inst.Arg(1).IsImmediate();
    default:
        return false;
    }
}

/// Where the scratch words go after `shared_size` bytes of the group's own
/// shared memory.
struct WaveScratch {
    u32 base = 0;           ///< the first word's byte offset (8-byte aligned)
    u64 subgroup_bytes = 0; ///< one word per host subgroup of the rounded-up waves
    u64 lane_bytes = 0;     ///< one word per invocation of the rounded-up waves
    u64 padding = 0;        ///< bytes between the group's shared memory and `base`

    u64 Bytes() const {
        return padding + subgroup_bytes + lane_bytes;
    }
};

inline WaveScratch PlaceWaveScratch(u32 shared_size, u64 invocations, u32 subgroup,
                                    bool subgroup_words, bool lane_words) {
    const u64 rounded = (invocations + kLanesPerWave - 1) / kLanesPerWave * kLanesPerWave;
    WaveScratch scratch;
    scratch.base = (shared_size + 7) & ~7u;
    scratch.subgroup_bytes = subgroup_words ? 4 * rounded / subgroup : 0;
    scratch.lane_bytes = lane_words ? 4 * rounded : 0;
    scratch.padding = subgroup_words || lane_words ? scratch.base - shared_size : 0;
    return scratch;
}

/// The most bytes the lowering's scratch words can take after `shared_size`
/// bytes of the group's own shared memory: the words every lane operation of
/// the program would use were it rebuilt for the wave (some stay host
/// operations, and then take none). 0 where the lowering rebuilds nothing:
/// outside compute, on 64-lane subgroups, in a group of one host subgroup.
inline u64 MostWaveScratchBytes(const IR::Program& program, const RuntimeInfo& runtime_info,
                                const Profile& profile, u32 shared_size) {
    const u32 subgroup = profile.subgroup_size;
    const u64 invocations = runtime_info.cs.Invocations();
    if (program.info.stage != HwStage::Compute || subgroup == 0 || subgroup >= kLanesPerWave ||
        !std::has_single_bit(subgroup) || invocations <= subgroup) {
        return 0;
    }
    bool subgroup_words = false;
    bool lane_words = false;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            subgroup_words = subgroup_words || UsesSubgroupWords(inst);
            lane_words = lane_words || UsesLaneWords(inst);
        }
    }
    return PlaceWaveScratch(shared_size, invocations, subgroup, subgroup_words, lane_words).Bytes();
}

} // namespace Shader::Optimization
