#pragma once

// Which values and blocks the lanes of a workgroup share: the one rule the
// barrier placement and the wave-64 lowering ask.

#include <functional>
#include <unordered_set>

#include "gpu/shader_recompiler/ir/program.h"

namespace Shader::Optimization {

/// Whether an operation carries a lane mask on, bit for bit: bit logic and
/// the moves between a mask and its 32-bit halves.
constexpr bool CarriesMask(IR::Opcode op) {
    switch (op) {
    case IR::Opcode::UnpackUint2x32:
    case IR::Opcode::PackUint2x32:
    case IR::Opcode::CompositeExtractU32x2:
    case IR::Opcode::CompositeConstructU32x2:
    case IR::Opcode::BitwiseAnd32:
    case IR::Opcode::BitwiseAnd64:
    case IR::Opcode::BitwiseOr32:
    case IR::Opcode::BitwiseOr64:
    case IR::Opcode::BitwiseXor32:
    case IR::Opcode::BitwiseXor64:
    case IR::Opcode::BitwiseNot32:
    case IR::Opcode::BitwiseNot64:
        return true;
    default:
        return false;
    }
}

/// Where a lane read asks: `same_round` holds the headers of the loops
/// around it (the lanes reading run the same round of those, so a header is
/// no join for them), and `unread` names the phi operands that only lanes
/// which never read the phi bring.
struct ReadPlace {
    const std::unordered_set<const IR::Block*>* same_round = nullptr;
    std::function<bool(const IR::Inst& phi, const IR::Block* pred)> unread;
};

/// Whether a value may differ between the lanes of a workgroup: it reaches
/// LaneId, a masked bit count (v_mbcnt: the lane's place in the wave), the
/// local invocation id or index (the wave's place in its group, TG_SIZE, is
/// made of the index: alike in a wave, it differs between the group's
/// waves), an atomic's result, the wave's clock, a lane's own
/// bit of a mask whose bits may differ, a value with one lane written, or a
/// phi in a block where lanes that took other paths meet (`joins`: the
/// merges of per-lane ifs, the headers and merges of loops whose lanes leave
/// one by one). EXEC restored after an if counts as the mask saved in front
/// of it. With `short_wave` (the group's last wave holds fewer than 64
/// lanes) a lane mask is per-wave even of a condition every lane meets
/// alike: EXEC itself differs between the waves.
bool IsLaneDependent(const IR::Value& value, const std::unordered_set<const IR::Block*>& joins,
                     const ReadPlace* read = nullptr, bool short_wave = false);

/// Which blocks of the structured program a whole wave runs together.
struct WaveUniformity {
    /// Blocks under no divergent if, in no loop whose lanes leave one by one
    /// and after no return some lanes took alone; empty when the structured
    /// list does not nest.
    IR::BlockList uniform;
    /// Blocks where lanes from other paths meet: the merges of divergent
    /// ifs, the headers and merges of loops whose lanes leave one by one.
    std::unordered_set<const IR::Block*> joins;
};
/// One walk of the structured list gives both sets. `short_wave`: the
/// group's last wave holds fewer than 64 lanes (see IsLaneDependent): a
/// branch on a lane mask is then taken by some waves only.
WaveUniformity FindWaveUniformity(IR::Program& program, bool short_wave = false);

} // namespace Shader::Optimization
