// Which values and blocks the lanes of a workgroup share. A value is
// per-lane when it reaches the lane's place (LaneId, a masked bit count, the
// local invocation id or index, and so the wave's place in its group), a
// value with one lane written, an atomic's result,
// the wave's clock, a lane mask in a group whose last wave is short, a
// lane's own bit of a mask whose bits may differ, or a phi where lanes that
// took other paths meet: the merges of per-lane ifs, the headers and merges
// of loops whose lanes leave one by one. EXEC restored after an if is as
// per-lane as the mask saved in front of it. The barrier placement and the
// wave-64 lowering ask this one rule. The walks over the structured list
// keep what each question found, so a value is walked once for each set of
// joins.

#include "gpu/shader_recompiler/ir/passes/lane_uniformity.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shim/assert.h"

namespace Shader::Optimization {

namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;

constexpr u32 kImplicationSteps = 256;

/// Whether `value` can be true only where `bound` is: `bound` itself, false,
/// a LogicalAnd with an operand that implies it, or a phi whose operands all
/// do, none over a back edge (a phi met again on the way answers no). Needs
/// the blocks' post-order numbers. Gives up, answering no, after
/// kImplicationSteps instructions.
bool Implies(const IR::Value& value, const IR::Value& bound, std::vector<IR::Inst*>& path,
             u32& steps) {
    if (value == bound) {
        return true;
    }
    if (value.IsImmediate()) {
        return value.Type() == IR::Type::U1 && !value.U1();
    }
    IR::Inst* inst = value.TryInst();
    if (inst == nullptr || ++steps > kImplicationSteps) {
        return false;
    }
    if (inst->GetOpcode() == Opcode::LogicalAnd) {
        return Implies(inst->Arg(0), bound, path, steps) ||
               Implies(inst->Arg(1), bound, path, steps);
    }
    if (!inst->IsPhi() || std::find(path.begin(), path.end(), inst) != path.end()) {
        return false;
    }
    // Over a back edge (from a block not numbered after the phi's in post
    // order) an operand holds the previous pass's values, which need not
    // imply the current `bound`.
    const u32 number = inst->GetParent()->PostOrderNumber();
    for (const auto& operand : inst->PhiArgs()) {
        if (operand.first->PostOrderNumber() <= number) {
            return false;
        }
    }
    path.push_back(inst);
    bool all = !inst->PhiArgs().empty();
    for (const auto& operand : inst->PhiArgs()) {
        all = all && Implies(operand.second, bound, path, steps);
    }
    path.pop_back();
    return all;
}

/// The operand a LogicalOr equals when the other one implies it, as the
/// restore of EXEC after an if (the mask narrowed inside, or'ed with the mask
/// saved in front of it) equals the saved mask; none otherwise.
std::optional<IR::Value> AbsorbingOperand(const IR::Inst& inst) {
    if (inst.GetOpcode() != Opcode::LogicalOr) {
        return std::nullopt;
    }
    for (size_t i = 0; i < 2; ++i) {
        std::vector<IR::Inst*> path;
        u32 steps = 0;
        if (Implies(inst.Arg(1 - i), inst.Arg(i), path, steps)) {
            return inst.Arg(i);
        }
    }
    return std::nullopt;
}

/// Whether a per-lane condition is true for every lane that runs: EXEC as
/// it is restored after ifs (the lanes the if ran or'ed back with the lanes
/// it saved), through phis that only ever see such values.
bool IsWholeExec(const IR::Value& value, std::unordered_set<const IR::Inst*>& assumed,
                 u32& budget) {
    if (value.IsImmediate()) {
        return value.Type() == IR::Type::U1 && value.U1();
    }
    const IR::Inst* inst = value.TryInst();
    if (inst == nullptr || budget == 0) {
        return false; // past the budget: not known to be every lane
    }
    --budget;
    switch (inst->GetOpcode()) {
    case Opcode::Phi:
        if (!assumed.insert(inst).second) {
            return true; // the phi's other operands decide
        }
        for (size_t k = 0; k < inst->NumArgs(); ++k) {
            if (!IsWholeExec(inst->Arg(k), assumed, budget)) {
                return false;
            }
        }
        return true;
    case Opcode::LogicalOr:
        return IsWholeExec(inst->Arg(0), assumed, budget) ||
               IsWholeExec(inst->Arg(1), assumed, budget);
    case Opcode::LogicalAnd:
        return IsWholeExec(inst->Arg(0), assumed, budget) &&
               IsWholeExec(inst->Arg(1), assumed, budget);
    default:
        return false;
    }
}

bool IsWholeExec(const IR::Value& value) {
    std::unordered_set<const IR::Inst*> assumed;
    u32 budget = 1024;
    return IsWholeExec(value, assumed, budget);
}


/// A constant lane mask, or a half of one, whose bits are all alike.
bool IsNoneOrAllImmediate(const IR::Value& value) {
    switch (value.Type()) {
    case IR::Type::U64:
        return value.U64() == 0 || value.U64() == ~u64{0};
    case IR::Type::U32:
        return value.U32() == 0 || value.U32() == ~0u;
    default:
        return false;
    }
}

} // namespace

namespace {

/// What earlier questions of one walk found, asked with no read place and
/// one set of joins: a value found alike (or a mask whose own bits are) is
/// not walked again, a value found per-lane is answered at once. More joins
/// can only make more values per-lane: `JoinsGrew` forgets what was alike.
struct LaneAnswers {
    std::unordered_set<const IR::Inst*> alike;
    std::unordered_set<const IR::Inst*> alike_bits;
    std::unordered_set<const IR::Inst*> per_lane;

    void JoinsGrew() {
        alike.clear();
        alike_bits.clear();
    }
};

/// The walk of IsLaneDependent from `start`: `seen` and `seen_bits` get
/// every value and mask it met.
bool WalkToPerLaneSource(IR::Inst* start, const std::unordered_set<const IR::Block*>& joins,
                         const ReadPlace* read, bool short_wave, LaneAnswers* answers,
                         std::unordered_set<IR::Inst*>& seen,
                         std::unordered_set<IR::Inst*>& seen_bits) {
    // Each entry is a value, or a lane mask of which only each lane's own
    // bit is asked (an InverseBallot's argument): a ballot of a condition
    // every lane meets alike, carried through bit operations and phis,
    // gives every lane the same bit.
    struct Entry {
        IR::Inst* inst;
        bool own_bit;
    };
    std::vector<Entry> queue{{start, false}};
    seen.insert(start);
    bool per_lane_found = false;
    for (size_t next = 0; next < queue.size(); ++next) {
        if (per_lane_found) {
            return true;
        }
        const auto [inst, own_bit] = queue[next];
        // An immediate argument of a mask must have its bits alike.
        const auto visit = [&](const IR::Value& arg, bool bits) {
            IR::Inst* producer = arg.TryInst();
            if (producer == nullptr) {
                return !bits || IsNoneOrAllImmediate(arg);
            }
            if (answers != nullptr &&
                (bits ? answers->alike_bits : answers->alike).contains(producer)) {
                return true; // walked before: nothing per-lane behind it
            }
            if (!bits && answers != nullptr && answers->per_lane.contains(producer)) {
                per_lane_found = true;
                return true;
            }
            if ((bits ? seen_bits : seen).insert(producer).second) {
                queue.push_back({producer, bits});
            }
            return true;
        };
        if (inst->IsPhi()) {
            const IR::Block* block = inst->GetParent();
            const bool join = joins.contains(block) &&
                              (read == nullptr || read->same_round == nullptr ||
                               !read->same_round->contains(block));
            size_t brought = 0;
            for (const auto& [pred, operand] : inst->PhiArgs()) {
                if (join && read != nullptr && read->unread && read->unread(*inst, pred)) {
                    continue;
                }
                ++brought;
                if (!visit(operand, own_bit)) {
                    return true;
                }
            }
            if (join && brought > 1) {
                return true; // lanes that took other paths meet here
            }
            continue;
        }
        if (own_bit) {
            switch (inst->GetOpcode()) {
            case Opcode::Ballot:
                visit(inst->Arg(0), false);
                continue;
            case Opcode::SelectU32:
            case Opcode::SelectU64:
                visit(inst->Arg(0), false);
                if (!visit(inst->Arg(1), true) || !visit(inst->Arg(2), true)) {
                    return true;
                }
                continue;
            default:
                if (!CarriesMask(inst->GetOpcode())) {
                    return true; // a mask made some other way: bits may differ
                }
                // An extract's element index is no mask.
                const bool extract = inst->GetOpcode() == Opcode::CompositeExtractU32x2;
                for (size_t i = 0; i < (extract ? 1 : inst->NumArgs()); ++i) {
                    if (!visit(inst->Arg(i), true)) {
                        return true;
                    }
                }
                continue;
            }
        }
        if (inst->GetOpcode() == Opcode::LaneId || inst->GetOpcode() == Opcode::MaskedBitCount32 ||
            inst->GetOpcode() == Opcode::WriteLane) {
            return true; // the lane's place, the lanes of a mask below it, one lane written
        }
        if (inst->GetOpcode() == Opcode::Memtime) {
            return true; // each wave's own clock (the host's: each subgroup's)
        }
        if (short_wave && inst->GetOpcode() == Opcode::Ballot) {
            return true; // the short wave's mask lacks the lanes it does not hold
        }
        if (inst->MayHaveSideEffects() && inst->GetOpcode() != Opcode::ConditionRef) {
            return true; // an atomic's result differs from lane to lane
        }
        if (inst->GetOpcode() == Opcode::GetAttributeU32 &&
            inst->Arg(0).Type() == IR::Type::Attribute &&
            (inst->Arg(0).Attribute() == IR::Attribute::LocalInvocationId ||
             inst->Arg(0).Attribute() == IR::Attribute::LocalInvocationIndex)) {
            // Also the wave's place in its group (TG_SIZE, made of the
            // index): alike in a wave, but not in the group's other waves.
            return true;
        }
        if (inst->GetOpcode() == Opcode::InverseBallot) {
            if (!visit(inst->Arg(0), true)) {
                return true; // a constant mask with some lanes' bits set
            }
            continue;
        }
        if (inst->Type() == IR::Type::U1 && IsWholeExec(IR::Value{inst})) {
            continue;
        }
        if (const auto absorbing = AbsorbingOperand(*inst)) {
            visit(*absorbing, false); // EXEC restored after an if: the saved mask
            continue;
        }
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            visit(inst->Arg(i), false);
        }
    }
    return per_lane_found;
    return per_lane_found;
}

bool IsLaneDependent(const IR::Value& value, const std::unordered_set<const IR::Block*>& joins,
                     const ReadPlace* read, bool short_wave, LaneAnswers* answers) {
    IR::Inst* start = value.TryInst();
    if (start == nullptr) {
        return false;
    }
    if (answers != nullptr) {
        if (answers->alike.contains(start)) {
            return false;
        }
        if (answers->per_lane.contains(start)) {
            return true;
        }
    }
    std::unordered_set<IR::Inst*> seen;
    std::unordered_set<IR::Inst*> seen_bits;
    const bool found =
        WalkToPerLaneSource(start, joins, read, short_wave, answers, seen, seen_bits);
    if (answers != nullptr) {
        if (found) {
            answers->per_lane.insert(start);
        } else {
            // Everything the walk met reaches nothing per-lane either.
            answers->alike.insert(seen.begin(), seen.end());
            answers->alike_bits.insert(seen_bits.begin(), seen_bits.end());
        }
    }
    return found;
}

} // namespace

bool IsLaneDependent(const IR::Value& value, const std::unordered_set<const IR::Block*>& joins,
                     const ReadPlace* read, bool short_wave) {
    return IsLaneDependent(value, joins, read, short_wave, nullptr);
}


namespace {

/// Loops (by their merge block) whose lanes all run the same iterations:
/// no repeat or break condition depends on the lane, and no break or
/// return sits under a per-lane if. `joins` gets the merges of per-lane ifs
/// and the headers and merges of the other loops.
std::unordered_set<const IR::Block*> FindUniformLoops(const IR::Program& program,
                                                      std::unordered_set<const IR::Block*>& joins,
                                                      bool short_wave, LaneAnswers& answers) {
    struct OpenLoop {
        const IR::Block* merge;
        bool uniform;
    };
    std::vector<OpenLoop> loops;
    std::vector<bool> ifs; // divergent
    u32 divergent_ifs = 0;
    std::unordered_set<const IR::Block*> uniform;
    const auto join = [&](const IR::Block* block) {
        if (joins.insert(block).second) {
            answers.JoinsGrew();
        }
    };
    const auto all_diverge = [&] {
        for (OpenLoop& loop : loops) {
            loop.uniform = false;
        }
    };
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case NodeType::If: {
            const bool divergent =
                IsLaneDependent(node.data.if_node.cond, joins, nullptr, short_wave, &answers);
            ifs.push_back(divergent);
            divergent_ifs += divergent ? 1 : 0;
            if (divergent) {
                join(node.data.if_node.merge);
            }
            break;
        }
        case NodeType::EndIf:
            if (!ifs.empty()) {
                divergent_ifs -= ifs.back() ? 1 : 0;
                ifs.pop_back();
            }
            break;
        case NodeType::Loop:
            loops.push_back({node.data.loop.merge, true});
            break;
        case NodeType::Break:
            if (divergent_ifs != 0 ||
                IsLaneDependent(node.data.break_node.cond, joins, nullptr, short_wave, &answers)) {
                all_diverge();
            }
            break;
        case NodeType::Return:
        case NodeType::Unreachable:
            if (divergent_ifs != 0) {
                all_diverge();
            }
            break;
        case NodeType::Repeat:
            if (loops.empty() || loops.back().merge != node.data.repeat.merge) {
                all_diverge();
                break;
            }
            if (divergent_ifs != 0 ||
                IsLaneDependent(node.data.repeat.cond, joins, nullptr, short_wave, &answers)) {
                loops.back().uniform = false;
            }
            if (loops.back().uniform) {
                uniform.insert(loops.back().merge);
            } else {
                join(node.data.repeat.loop_header);
                join(node.data.repeat.merge);
            }
            loops.pop_back();
            break;
        default:
            break;
        }
    }
    return uniform;
}

/// The loops every lane runs alike and the blocks where lanes from other
/// paths meet, repeated until no more joins are found (a phi at a join can
/// make a later condition per-lane).
std::unordered_set<const IR::Block*> FindUniformLoops(
    const IR::Program& program, std::unordered_set<const IR::Block*>* joins_out, bool short_wave,
    LaneAnswers& answers) {
    std::unordered_set<const IR::Block*> joins;
    std::unordered_set<const IR::Block*> uniform;
    for (size_t before = ~size_t{0}; before != joins.size();) {
        before = joins.size();
        uniform = FindUniformLoops(program, joins, short_wave, answers);
    }
    *joins_out = std::move(joins);
    return uniform;
}

} // namespace

WaveUniformity FindWaveUniformity(IR::Program& program, bool short_wave) {
    struct OpenIf {
        const IR::Block* merge;
        bool divergent;
    };
    std::unordered_set<const IR::Block*> joins;
    // The conditions' answers, each walked once for the joins found last.
    LaneAnswers answers;
    const std::unordered_set<const IR::Block*> uniform_loops =
        FindUniformLoops(program, &joins, short_wave, answers);
    std::vector<OpenIf> ifs;
    std::vector<bool> loops; // whether each open loop runs alike for every lane
    u32 divergent_ifs = 0;
    u32 divergent_loops = 0;
    bool lanes_left = false; // some lanes returned under a per-lane condition
    bool nests = true;
    WaveUniformity result;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case NodeType::Block:
            if (divergent_ifs == 0 && divergent_loops == 0 && !lanes_left) {
                result.uniform.push_back(node.data.block);
            }
            break;
        case NodeType::If: {
            const bool divergent =
                IsLaneDependent(node.data.if_node.cond, joins, nullptr, short_wave, &answers);
            ifs.push_back({node.data.if_node.merge, divergent});
            divergent_ifs += divergent ? 1 : 0;
            break;
        }
        case NodeType::EndIf:
            if (nests) {
                ASSERT(!ifs.empty() && ifs.back().merge == node.data.end_if.merge);
            }
            if (!ifs.empty()) {
                divergent_ifs -= ifs.back().divergent ? 1 : 0;
                ifs.pop_back();
            }
            break;
        case NodeType::Loop: {
            const bool uniform = uniform_loops.contains(node.data.loop.merge);
            loops.push_back(uniform);
            divergent_loops += uniform ? 0 : 1;
            break;
        }
        case NodeType::Return:
        case NodeType::Unreachable:
            if (divergent_ifs != 0 || divergent_loops != 0) {
                lanes_left = true;
            }
            break;
        case NodeType::Repeat:
            if (loops.empty()) {
                nests = false;
            } else {
                divergent_loops -= loops.back() ? 0 : 1;
                loops.pop_back();
            }
            break;
        default:
            break;
        }
    }
    if (!nests || !ifs.empty() || !loops.empty()) {
        result.uniform.clear();
    }
    result.joins = std::move(joins);
    return result;
}

} // namespace Shader::Optimization
