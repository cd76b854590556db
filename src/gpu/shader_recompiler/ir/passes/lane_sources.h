#pragma once

// Which lane of the 64-lane wave each lane reads in a swizzle (Shuffle,
// ShuffleXor, QuadBroadcast), known at translation time when the index is
// made of the lane's own place and constants, as DS_SWIZZLE_B32's patterns
// are. The wave-64 lowering decides from it whether a host subgroup holds
// every source.

#include <array>
#include <optional>

#include "gpu/shader_recompiler/ir/value.h"

namespace Shader::Optimization {

inline constexpr u32 kLanesPerWave = 64;

using LaneSources = std::array<u32, kLanesPerWave>;

/// The value `value` takes in lane `lane` when it is made of LaneId (read
/// as the lane's place in the wave) and constants through integer and bit
/// operations; nothing otherwise.
std::optional<u32> ValueAtLane(const IR::Value& value, u32 lane);

/// The source lane of each lane of the wave for a swizzle; nothing for
/// another opcode, for a source not known at translation time, or for one
/// outside the wave.
std::optional<LaneSources> SwizzleSources(const IR::Inst& swizzle);

/// Whether every source of a swizzle lies in its reader's own group of
/// `subgroup` lanes (a host subgroup).
bool SourcesStayInSubgroup(const LaneSources& sources, u32 subgroup);

/// The farthest any lane reads, in lanes.
u32 FarthestSource(const LaneSources& sources);

} // namespace Shader::Optimization
