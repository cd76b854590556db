#pragma once

// The reads of a step some lanes of a wave take under a per-lane if, moved
// to where the whole group still runs, so that a barrier can put every
// lane's reads before any lane's writes as the lock-step wave does.

#include <optional>
#include <unordered_set>

#include "gpu/shader_recompiler/ir/program.h"

namespace Shader::Optimization {

/// For each per-lane if entered from a block the whole group runs (in
/// `uniform`): the shared reads its body makes before its first shared
/// write, barrier, loop or exit, with the pure instructions their addresses
/// come from, move to the end of that block. Reads whose address comes
/// from anything else stay, as do all the body's reads after the first
/// that cannot move. A shared read may be taken by any lane: an address
/// past shared memory reads its spill word.
void HoistPerLaneStepReads(IR::Program& program,
                           const std::unordered_set<const IR::Block*>& uniform,
                           std::optional<u32> moved_binding);

} // namespace Shader::Optimization
