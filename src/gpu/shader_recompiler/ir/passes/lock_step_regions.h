#pragma once

// Per-lane control flow run in the order of the console's wave. A 64-lane
// wave runs a per-lane if's body for all its lanes at once under EXEC, and a
// loop whose lanes leave one by one while any lane is still in it; a read
// after a write (a write after a read, an atomic beside either) in there is
// ordered by the lock step. Host subgroups of one wave run that code one
// after another, and no barrier may go where only some invocations run.
// So where such accesses meet under per-lane control flow entered from code
// the whole group runs, that code is rebuilt for the whole group: the
// body runs as segments, each an if on the lanes' saved conditions, with a
// workgroup barrier between segments where the accesses meet; a loop runs
// while any lane of the group is still in it, each lane's rounds under its
// own condition.

#include <optional>
#include <unordered_set>

#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"
#include "gpu/shader_recompiler/ir/pools.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

/// Rebuilds, in the group's lock step, each per-lane if and each loop whose
/// lanes leave one by one that is entered from a block in `uniform` (the
/// blocks the whole group runs) and holds accesses of `memory` (shared
/// memory, or the buffers lanes exchange through) that meet with no barrier
/// between. A construct that
/// some lanes return from is left as it is. The loops' counters of lanes
/// still in them go in shared memory after the program's own, `bookkeeping` gets
/// their accesses; a host that cannot alias them beside shared memory of
/// other widths fails the shader (Gcn::ShaderCodeError). Leaves the program
/// in SSA form with its block lists up to date; returns whether it changed
/// anything.
bool RunPerLaneCodeInLockStep(IR::Program& program, Pools& pools,
                              const std::unordered_set<const IR::Block*>& uniform,
                              const ExchangedMemory& memory, const RuntimeInfo& runtime_info,
                              const Profile& profile,
                              std::unordered_set<const IR::Inst*>& bookkeeping);

} // namespace Shader::Optimization
