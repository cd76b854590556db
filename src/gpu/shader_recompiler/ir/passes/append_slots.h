#pragma once

// The words of an append list that belong to one lane. An atomic add each
// host subgroup makes for its wave (HostWaveAdd) hands every lane a slot of
// its own: the counter's old value plus the lane's place. Counted from one
// counter word, no two lanes' slots are alike, in one add or in any two, so a
// lane's store or read at its own slot meets no access of another lane at
// its slot of the same list; nor does it meet the counter's adds, which only
// count. The lanes' order there is not one the program can see, and the
// lock-step order of buffers leaves it out. Any other access of the buffer
// (a read of another lane's slot, a store at any other word) keeps its order
// with them.

#include <span>
#include <unordered_map>

#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"
#include "gpu/shader_recompiler/ir/program.h"

namespace Shader::Optimization {

/// The adds of `adds` whose counter is a known word, and the single-word
/// buffer loads and stores whose word is the lane's own slot of one of
/// them: the slot (or a value that takes a slot from one of the counter's
/// adds in every lane that may hold it, a constant only where a condition
/// around the access rules it out) times and plus constants.
std::unordered_map<const IR::Inst*, SlotUse> FindAppendSlots(const IR::Program& program,
                                                             std::span<const HostWaveAdd> adds);

} // namespace Shader::Optimization
