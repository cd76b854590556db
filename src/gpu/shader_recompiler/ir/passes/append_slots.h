#pragma once

// The words of an append list that belong to one lane. An atomic add each
// host subgroup makes for its wave (HostWaveAdd) hands every lane a slot of
// its own: the counter's old value plus the lane's place; a lane's own add
// of a count that is not 0 on the same counter hands it its old value.
// Counted from one counter word that nothing but adds of counts writes, no
// two lanes' slots are alike, in one add or in any two, so a lane's store
// or read at its own slot (one form of it, away from every counter word)
// meets no access of another lane at its slot of the same list; nor does
// it meet the counter's adds, which only count, and whose old values the
// host subgroups' adds hand out in their own order anyway. The lanes'
// order there is not one the program can see, and the lock-step order of
// buffers leaves it out. Any other access of the buffer (a read of another
// lane's slot, another form, a store at any other word, a read of the
// counter) keeps its order with them.
//
// One rule says what may write a counter's word: an access at the lane's
// slot of a list when a bound does not keep that slot off the word, and
// any other store or atomic but an add of a count on the word itself when
// its binding may be the counter's buffer and its words are not known
// apart from the counter's. A counter so written hands out no slots of a
// lane's own; and an aggregated add keeps its order against every access
// that may write its word except the stores at its own slots, which a
// list only overruns by the program's own fault.

#include <array>
#include <bitset>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"
#include "gpu/shader_recompiler/ir/program.h"

namespace Shader::Optimization {

/// What the appends of a program leave out of the lock-step order of buffers.
struct AppendLists {
    /// The adds of the host subgroups (and the lanes' own adds beside them)
    /// whose counter is a known word only adds of counts write, and the
    /// single-word buffer loads and stores at the lane's own slot of one of
    /// them: the slot, or a phi of slots of the counter (a constant operand
    /// only where a condition around the access rules it out), times and
    /// plus constants, away from every counter word of its binding by a
    /// bound a condition puts on it.
    std::unordered_map<const IR::Inst*, SlotUse> slots;
    /// The host subgroups' adds whose counter word nothing writes but adds
    /// of counts on it and the stores at its own slots: their old values
    /// keep no order with other lanes' accesses. Any other access that
    /// writes or may write the word (a store, another atomic, an access of
    /// another binding of the same descriptor or of a binding not known)
    /// keeps its order with the add, before it and after it, as the wave's.
    std::unordered_set<const IR::Inst*> unordered_adds;
    /// The bindings of the other adds and of the accesses that may write
    /// their counters' words (and whether one of those is not known): they
    /// take part in the order even where atomics alone touch them.
    std::bitset<kExchangeBindings> ordered_bindings;
    bool ordered_unknown = false;
    /// The adds at a counter word (of a host subgroup's add), and the
    /// single-word loads no slot rule takes whose word a condition around
    /// them keeps off every counter word, as it keeps a slot: such a read
    /// and such an add meet no word of each other.
    std::unordered_set<const IR::Inst*> counter_adds;
    std::unordered_set<const IR::Inst*> reads_off_counters;
    /// The bindings the program stores but never reads where two stores
    /// write one word in two lanes: words of a lane's index in the group
    /// (or its slot of an add) times a stride, plus offsets another lane's
    /// words reach. A later store of another lane's word keeps the wave's
    /// order there. Stores whose words the rule cannot follow (a phi of
    /// addresses, a stepped slot) leave a binding out.
    std::bitset<kExchangeBindings> stores_meeting;
};

/// `group`: the workgroup's size.
AppendLists FindAppendLists(const IR::Program& program, std::span<const HostWaveAdd> adds,
                            const std::array<u32, 3>& group);

} // namespace Shader::Optimization
