// Shapes of the machine code in which the console's wave runs code for all
// its lanes together where the translation runs each lane on its own path:
// the wave decides a branch on EXEC once for the whole wave, and ends for
// all its lanes at a program end any of them reaches. Where that shows in a
// value, the reason the shader fails for, naming the instructions.

#pragma once

#include <optional>
#include <string>

#include "gpu/shader_recompiler/frontend/control_flow_graph.h"

namespace Shader::Gcn {

/// S_CBRANCH_EXECZ (or S_CBRANCH_EXECNZ) forward over a scalar write (any
/// register but EXEC and lane masks: pairs, loads of several registers, M0,
/// VCC's halves, SCC) read on a path from where the skip lands, into the
/// next round of a loop every lane runs alike as well: the wave skips the
/// write only when no lane of it is on, the translation in each lane that is
/// off.
std::optional<std::string> FindExecSkipOfLiveScalarWrite(const CFG& cfg);

/// A save-and-mask whose saved EXEC is restored, where the lanes it leaves on
/// can come to a program end without passing the restore: the wave ends there
/// for the lanes left off too, which the translation runs on to the restore.
std::optional<std::string> FindEndBeforeRestore(const CFG& cfg);

/// A lane mask a vector compare wrote while EXEC held fewer lanes, read
/// after an if's restore brought lanes back: the wave's mask has the bits of
/// the lanes the compare left off cleared, the translation's lanes that did
/// not run it keep theirs.
std::optional<std::string> FindCompareMaskReadWider(const CFG& cfg);

/// A scalar register (as for the skip) written in a loop lanes leave one by
/// one (a branch on EXEC, or on SCC of a write of EXEC taken lane by lane,
/// leaves it) and read after the loop: the wave writes it in every round any of its
/// lanes runs, the translation's lanes each in their own rounds. Looked for
/// once the blocks are translated (`Block::scc_branch_by_lane`).
std::optional<std::string> FindLaneLoopScalarReadAfter(const CFG& cfg);

} // namespace Shader::Gcn
