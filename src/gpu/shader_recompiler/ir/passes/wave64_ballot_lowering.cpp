// Wave-64 results on host subgroups of S < 64 lanes. A guest wave is the
// 64 / S host subgroups of 64 consecutive invocations. Masked bit counts,
// lane indices and lane writes take the lane's place in the wave; ballots and
// reads of a constant lane go through one scratch word per host subgroup,
// placed after the shader's own shared memory, between two workgroup
// barriers; a read of the first lane reads the wave's first host subgroup the
// same way. Swizzles whose sources all lie in the reader's host subgroup stay
// host operations; other swizzles and reads of a lane chosen at run time go
// through one scratch word per invocation between two barriers. A host
// swizzle whose source lane may not run reads 0 there, as the console's
// does (the host leaves that read undefined).
// A group's last wave may be short: a ballot leaves out the scratch words of
// the host subgroups past the group's end, which nothing writes, and a lane
// that does not exist reads as 0.
// Barriers need every invocation, so ballots, lane reads and swizzles across
// host subgroups are rebuilt only in blocks the whole workgroup runs: under
// no per-lane if and in no loop whose lanes leave one by one (in a group
// whose last wave is short, a branch on a lane mask counts as per-lane: the
// waves' masks differ). Elsewhere a
// lane read of a value every lane holds alike is the value itself, and any
// other is refused with the instruction's name. Ballots whose masks meet are one web: when
// any use reads the web's mask as the whole wave's (a bit count, a compare,
// a first bit, a vector operand, a store), every ballot of the web is
// rebuilt and each lane's own bit is then read at its place in the wave; a
// web with a ballot outside those blocks fails the shader instead of giving
// a host subgroup's answer. Masks that only come back as each lane's own
// bit (EXEC and VCC arithmetic, as loops keep their exit lanes) translate
// as they are, and so does an atomic add aggregated per wave whose mask,
// count, election and broadcast are read nowhere else: the host subgroup
// does it as a wave of its own (MatchHostWaveAtomic). Where the lanes part
// is asked only of shaders with a ballot, lane read, lane write or swizzle.

#include <algorithm>
#include <bit>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/workgroup_memory.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "gpu/shader_recompiler/ir/passes/lane_sources.h"
#include "gpu/shader_recompiler/ir/passes/lane_uniformity.h"
#include "gpu/shader_recompiler/ir/passes/wave_scratch.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Shader::Optimization {

namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;

constexpr u32 kWaveSize = kLanesPerWave;

/// A value every lane of the wave holds alike without a lane read: a
/// constant, user data or a scalar load.
bool IsWaveUniformSource(const IR::Value& value) {
    if (value.IsImmediate()) {
        return true;
    }
    const IR::Inst* inst = value.TryInst();
    return inst != nullptr && (inst->GetOpcode() == Opcode::GetUserData ||
                               inst->GetOpcode() == Opcode::ReadConstBuffer);
}

/// The invocation's place in its 64-lane wave.
IR::U32 WaveLane(IR::IREmitter& ir) {
    return ir.BitwiseAnd(ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex),
                         ir.Imm32(kWaveSize - 1));
}

/// The lane a swizzle reads from, for a reader whose lane `reader_lane()`
/// emits (only for the modes that read relative to it).
template <typename ReaderLane>
IR::U32 SourceLane(IR::IREmitter& ir, const IR::Inst& swizzle, ReaderLane&& reader_lane) {
    const IR::U32 arg{swizzle.Arg(1)};
    switch (swizzle.GetOpcode()) {
    case Opcode::ShuffleXor:
        return ir.BitwiseXor(reader_lane(), arg);
    case Opcode::QuadBroadcast:
        return ir.BitwiseOr(ir.BitwiseAnd(reader_lane(), ir.Imm32(~3u)),
                            ir.BitwiseAnd(arg, ir.Imm32(3u)));
    default:
        return arg;
    }
}

struct Lowering {
    IR::IREmitter& ir;
    u32 base;        ///< first scratch byte: one word per host subgroup
    u32 lane_base;   ///< first byte of the words, one per invocation, of exchanges
    u32 shift;       ///< log2 of the host subgroup size
    u32 per_wave_log;///< log2 of host subgroups per wave
    u32 invocations; ///< of the workgroup

    IR::U32 Index() {
        return ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex);
    }
    /// The scratch word of this invocation's host subgroup.
    IR::U32 OwnSlot(const IR::U32& index) {
        return ir.IAdd(ir.Imm32(base),
                       ir.ShiftLeftLogical(ir.ShiftRightLogical(index, ir.Imm32(shift)),
                                           ir.Imm32(2u)));
    }
    /// The scratch word of host subgroup `sub` of this invocation's wave.
    IR::U32 WaveSlot(const IR::U32& index, u32 sub) {
        const IR::U32 first_sub = ir.ShiftLeftLogical(
            ir.ShiftRightLogical(index, ir.Imm32(6u)), ir.Imm32(per_wave_log));
        return ir.IAdd(ir.Imm32(base + 4 * sub), ir.ShiftLeftLogical(first_sub, ir.Imm32(2u)));
    }

    IR::Value MaskedBitCount(IR::Inst& inst) {
        const IR::U32 lane = WaveLane(ir);
        const IR::U64 below =
            ir.ISub(ir.ShiftLeftLogical(ir.Imm64(u64{1}), lane), ir.Imm64(u64{1}));
        const bool high = inst.Arg(2).U1();
        const IR::U32 mask{ir.CompositeExtract(ir.UnpackUint2x32(below), high ? 1 : 0)};
        return ir.IAdd(ir.BitCount(ir.BitwiseAnd(IR::U32{inst.Arg(0)}, mask)),
                       IR::U32{inst.Arg(1)});
    }

    IR::Value Ballot(IR::Inst& inst) {
        const IR::U32 index = Index();
        const IR::U64 own = ir.Ballot(IR::U1{inst.Arg(0)});
        const IR::U32 low{ir.CompositeExtract(ir.UnpackUint2x32(own), 0)};
        ir.WriteShared(32, low, OwnSlot(index));
        ir.Barrier();
        IR::U64 mask = ir.Imm64(u64{0});
        const u32 subgroups = 1u << per_wave_log;
        const IR::U32 wave_first = ir.BitwiseAnd(index, ir.Imm32(~(kWaveSize - 1)));
        for (u32 sub = 0; sub < subgroups; ++sub) {
            IR::U32 word{ir.LoadShared(32, false, WaveSlot(index, sub))};
            if (invocations % kWaveSize != 0) {
                // The group's last wave is short: the host subgroups past its
                // end do not exist and never write their scratch words.
                const IR::U1 exists = ir.ILessThan(ir.IAdd(wave_first, ir.Imm32(sub << shift)),
                                                   ir.Imm32(invocations), false);
                word = IR::U32{ir.Select(exists, word, ir.Imm32(0u))};
            }
            const IR::U64 wide{ir.UConvert(64, word)};
            mask = ir.BitwiseOr(mask, ir.ShiftLeftLogical(wide, ir.Imm32(sub << shift)));
        }
        ir.Barrier();
        return mask;
    }

    IR::Value ReadLane(IR::Inst& inst) {
        const IR::U32 index = Index();
        const u32 lane = inst.Arg(1).U32() & (kWaveSize - 1);
        const u32 lane_mask = (1u << shift) - 1;
        const IR::U32 value = ir.ReadLane(IR::U32{inst.Arg(0)}, ir.Imm32(lane & lane_mask));
        ir.WriteShared(32, value, OwnSlot(index));
        ir.Barrier();
        const IR::U32 result{ir.LoadShared(32, false, WaveSlot(index, lane >> shift))};
        ir.Barrier();
        return result;
    }

    /// The first active lane of the wave: every invocation runs the blocks
    /// this pass rebuilds, so the first host subgroup of the wave holds it.
    IR::Value ReadFirstLane(IR::Inst& inst) {
        const IR::U32 index = Index();
        ir.WriteShared(32, ir.ReadFirstLane(IR::U32{inst.Arg(0)}), OwnSlot(index));
        ir.Barrier();
        const IR::U32 result{ir.LoadShared(32, false, WaveSlot(index, 0))};
        ir.Barrier();
        return result;
    }

    /// Every lane's `value` as lane `source` of its wave holds it: each
    /// invocation leaves its value in its own word, and reads the word of
    /// the source after a barrier. A lane past the group's end reads 0.
    IR::U32 Exchange(const IR::U32& value, const IR::U32& source) {
        const IR::U32 index = Index();
        ir.WriteShared(32, value,
                       ir.IAdd(ir.Imm32(lane_base), ir.ShiftLeftLogical(index, ir.Imm32(2u))));
        ir.Barrier();
        const IR::U32 from = ir.BitwiseOr(ir.BitwiseAnd(index, ir.Imm32(~(kWaveSize - 1))),
                                          ir.BitwiseAnd(source, ir.Imm32(kWaveSize - 1)));
        IR::U32 result{ir.LoadShared(
            32, false, ir.IAdd(ir.Imm32(lane_base), ir.ShiftLeftLogical(from, ir.Imm32(2u))))};
        if (invocations % kWaveSize != 0) {
            const IR::U1 exists = ir.ILessThan(from, ir.Imm32(invocations), false);
            result = IR::U32{ir.Select(exists, result, ir.Imm32(0u))};
        }
        ir.Barrier();
        return result;
    }

    /// A swizzle across host subgroups: the source lane from the lane's
    /// place in the wave. The index of a Shuffle is made of LaneId, which
    /// the pass turns into that place afterwards.
    IR::Value Swizzle(IR::Inst& inst) {
        return Exchange(IR::U32{inst.Arg(0)}, SourceLane(ir, inst, [&] { return WaveLane(ir); }));
    }

    /// The lane the write names takes the value: the lane's place in the
    /// wave, not in its host subgroup.
    IR::Value WriteLane(IR::Inst& inst) {
        const IR::U32 lane = ir.BitwiseAnd(IR::U32{inst.Arg(2)}, ir.Imm32(kWaveSize - 1));
        return ir.Select(ir.IEqual(WaveLane(ir), lane), IR::U32{inst.Arg(1)}, IR::U32{inst.Arg(0)});
    }
};

bool IsSwizzle(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    return op == Opcode::Shuffle || op == Opcode::ShuffleXor || op == Opcode::QuadBroadcast;
}

/// How a use of a lane mask treats its bits.
enum class MaskUse {
    /// Carries the mask on as a mask: bitwise logic, moves between halves,
    /// phis, a selection between masks.
    Carries,
    /// Turns it back into this lane's bit (InverseBallot): EXEC and VCC
    /// arithmetic ends there. A host subgroup's mask gives each lane the
    /// same answer as the wave's.
    LaneBit,
    /// Reads the mask as the whole wave's: a bit count, a compare, a first
    /// set bit, a vector operand, a lane-indexed read, a store. A host
    /// subgroup's mask answers for its own lanes only.
    WaveWide,
};

MaskUse ClassifyMaskUse(const IR::Inst& user, u32 operand) {
    if (user.GetOpcode() == Opcode::Phi || CarriesMask(user.GetOpcode())) {
        return MaskUse::Carries;
    }
    switch (user.GetOpcode()) {
    case Opcode::SelectU32:
    case Opcode::SelectU64:
        // Operand 0 is the condition; the mask is one of the two choices.
        return operand == 0 ? MaskUse::WaveWide : MaskUse::Carries;
    case Opcode::InverseBallot:
    case Opcode::SetVccLo:
    case Opcode::SetVccHi:
        return MaskUse::LaneBit;
    default:
        return MaskUse::WaveWide;
    }
}

/// An if inside a loop, seen from its merge: the lanes that skip the body
/// arrive from `header` with `cond` false; `exit` is the loop's first break
/// after the merge outside any further if.
struct SkippedIf {
    const IR::Block* header = nullptr;
    IR::Value cond;
    IR::Value exit;
    const IR::Block* loop_header = nullptr;
    const IR::Block* loop_continue = nullptr;
};

std::unordered_map<const IR::Block*, SkippedIf> FindSkippedIfs(const IR::Program& program) {
    std::unordered_map<const IR::Block*, SkippedIf> result;
    const IR::AbstractSyntaxList& list = program.syntax_list;
    struct OpenLoop {
        const IR::Block* header;
        const IR::Block* continue_block;
        const IR::Block* merge;
    };
    std::vector<OpenLoop> loops;
    std::vector<std::pair<const IR::Block*, IR::Value>> ifs; // header, cond
    const IR::Block* last_block = nullptr;
    for (size_t at = 0; at < list.size(); ++at) {
        const AbstractSyntaxNode& node = list[at];
        switch (node.type) {
        case NodeType::Block:
            last_block = node.data.block;
            break;
        case NodeType::Loop:
            loops.push_back({last_block, node.data.loop.continue_block, node.data.loop.merge});
            break;
        case NodeType::Repeat:
            if (!loops.empty()) {
                loops.pop_back();
            }
            break;
        case NodeType::If:
            ifs.emplace_back(last_block, IR::Value{node.data.if_node.cond});
            break;
        case NodeType::EndIf: {
            if (ifs.empty()) {
                break;
            }
            const auto [header, cond] = ifs.back();
            ifs.pop_back();
            if (loops.empty()) {
                break;
            }
            // The first break of this loop after the merge that every lane
            // coming out of the if reaches.
            for (size_t next = at + 1; next < list.size(); ++next) {
                const AbstractSyntaxNode& later = list[next];
                if (later.type == NodeType::Break && later.data.break_node.merge == loops.back().merge) {
                    result[node.data.end_if.merge] = {header, cond,
                                                      IR::Value{later.data.break_node.cond},
                                                      loops.back().header,
                                                      loops.back().continue_block};
                    break;
                }
                if (later.type != NodeType::Block) {
                    break;
                }
            }
            break;
        }
        default:
            break;
        }
    }
    return result;
}

/// A three-valued truth: known true, known false, or either.
enum class Truth { False, True, Unknown };

struct TruthEvaluator {
    std::unordered_map<const IR::Inst*, Truth> known;
    std::unordered_map<const IR::Inst*, IR::Value> replaced;
    u32 budget = 4096;

    Truth Eval(const IR::Value& value) {
        if (value.IsImmediate()) {
            return value.Type() == IR::Type::U1 ? (value.U1() ? Truth::True : Truth::False)
                                                : Truth::Unknown;
        }
        const IR::Inst* inst = value.TryInst();
        if (inst == nullptr || budget == 0) {
            return Truth::Unknown;
        }
        --budget;
        if (const auto it = known.find(inst); it != known.end()) {
            return it->second;
        }
        if (const auto it = replaced.find(inst); it != replaced.end()) {
            return Eval(it->second);
        }
        switch (inst->GetOpcode()) {
        case Opcode::ConditionRef:
            return Eval(inst->Arg(0));
        case Opcode::LogicalNot: {
            const Truth t = Eval(inst->Arg(0));
            return t == Truth::Unknown ? t : (t == Truth::True ? Truth::False : Truth::True);
        }
        case Opcode::LogicalAnd: {
            const Truth a = Eval(inst->Arg(0));
            const Truth b = Eval(inst->Arg(1));
            if (a == Truth::False || b == Truth::False) {
                return Truth::False;
            }
            return a == Truth::True && b == Truth::True ? Truth::True : Truth::Unknown;
        }
        case Opcode::LogicalOr: {
            const Truth a = Eval(inst->Arg(0));
            const Truth b = Eval(inst->Arg(1));
            if (a == Truth::True || b == Truth::True) {
                return Truth::True;
            }
            return a == Truth::False && b == Truth::False ? Truth::False : Truth::Unknown;
        }
        case Opcode::LogicalXor: {
            const Truth a = Eval(inst->Arg(0));
            const Truth b = Eval(inst->Arg(1));
            if (a == Truth::Unknown || b == Truth::Unknown) {
                return Truth::Unknown;
            }
            return a != b ? Truth::True : Truth::False;
        }
        default:
            return Truth::Unknown;
        }
    }

    /// Records a condition's value, and the values it forces: behind its
    /// negations, both sides of a true and, both sides of a false or.
    void Assume(const IR::Value& value, bool truth) {
        std::vector<std::pair<const IR::Inst*, bool>> pending;
        if (const IR::Inst* inst = value.TryInst()) {
            pending.emplace_back(inst, truth);
        }
        while (!pending.empty() && budget != 0) {
            --budget;
            const auto [inst, is_true] = pending.back();
            pending.pop_back();
            known[inst] = is_true ? Truth::True : Truth::False;
            const auto push = [&](const IR::Value& arg, bool arg_true) {
                if (const IR::Inst* inner = arg.TryInst()) {
                    pending.emplace_back(inner, arg_true);
                }
            };
            switch (inst->GetOpcode()) {
            case Opcode::ConditionRef:
                push(inst->Arg(0), is_true);
                break;
            case Opcode::LogicalNot:
                push(inst->Arg(0), !is_true);
                break;
            case Opcode::LogicalAnd:
            case Opcode::LogicalOr:
                if (is_true == (inst->GetOpcode() == Opcode::LogicalAnd)) {
                    push(inst->Arg(0), is_true);
                    push(inst->Arg(1), is_true);
                }
                break;
            default:
                break;
            }
        }
    }
};

/// Where each block sits among the ifs and loops of the syntax list: the
/// conditions of the ifs around it, each of which every lane that runs the
/// block found true, and its place in the list.
class BlockGuards {
public:
    explicit BlockGuards(const IR::Program& program) : list{&program.syntax_list} {
        std::vector<IR::Value> open;
        for (size_t at = 0; at < list->size(); ++at) {
            const AbstractSyntaxNode& node = (*list)[at];
            switch (node.type) {
            case NodeType::Block:
                conds.emplace(node.data.block, open);
                position.emplace(node.data.block, at);
                break;
            case NodeType::If:
                open.emplace_back(node.data.if_node.cond);
                break;
            case NodeType::EndIf:
                if (!open.empty()) {
                    open.pop_back();
                }
                break;
            default:
                break;
            }
        }
    }

    /// Whether `value` is true for every lane that runs `block`: the EXEC
    /// of the lanes there, as the mask of a ballot of it.
    bool TrueWhereRuns(const IR::Value& value, const IR::Block* block) const {
        const auto found = conds.find(block);
        if (found == conds.end()) {
            return false;
        }
        TruthEvaluator eval;
        for (const IR::Value& cond : found->second) {
            eval.Assume(cond, true);
        }
        return eval.Eval(value) == Truth::True;
    }

    /// Whether no lane that enters `merge` from `pred` runs `later` before
    /// it comes back to `merge`: `pred` comes before `merge` and `later`
    /// after it in the same round of every loop around `merge`, and one of
    /// the ifs around `later` is false for those lanes, given the ifs around
    /// `pred` and the values `merge`'s phis take from `pred`.
    bool NoLaneGoesOn(const IR::Block* pred, const IR::Block* merge,
                      const IR::Block* later) const {
        const auto before = position.find(pred);
        const auto from = position.find(merge);
        const auto to = position.find(later);
        if (before == position.end() || from == position.end() || to == position.end() ||
            before->second >= from->second || to->second <= from->second) {
            return false; // a loop's back edge: the conditions of another round
        }
        u32 inner_loops = 0;
        for (size_t at = from->second; at < to->second; ++at) {
            if ((*list)[at].type == NodeType::Loop) {
                ++inner_loops;
            } else if ((*list)[at].type == NodeType::Repeat && inner_loops-- == 0) {
                return false; // back to a loop around `merge`: a later round
            }
        }
        TruthEvaluator eval;
        for (const IR::Value& cond : conds.at(pred)) {
            eval.Assume(cond, true);
        }
        for (const IR::Inst& inst : merge->Instructions()) {
            if (!inst.IsPhi()) {
                break;
            }
            for (size_t k = 0; k < inst.NumArgs(); ++k) {
                if (inst.PhiBlock(k) == pred) {
                    eval.replaced[&inst] = inst.Arg(k);
                }
            }
        }
        return std::ranges::any_of(conds.at(later), [&](const IR::Value& cond) {
            return eval.Eval(cond) == Truth::False;
        });
    }

private:
    const IR::AbstractSyntaxList* list;
    std::unordered_map<const IR::Block*, std::vector<IR::Value>> conds;
    std::unordered_map<const IR::Block*, size_t> position;
};

/// Whether no lane that holds the phi's operand from `pred` ever reads the
/// phi: the phi is read only by the loop's next iteration, and every lane
/// that skipped the if through `pred` takes the loop's break first, with
/// EXEC on or off at the iteration's start.
bool NoLaneReadsOperand(const IR::Inst& phi, const IR::Block* pred,
                        const std::unordered_map<const IR::Block*, SkippedIf>& skipped) {
    const auto found = skipped.find(phi.GetParent());
    if (found == skipped.end() || found->second.header != pred) {
        return false;
    }
    const SkippedIf& skip = found->second;
    for (const IR::Use& use : phi.Uses()) {
        if (!use.user->IsPhi() || use.user->GetParent() != skip.loop_header ||
            use.user->PhiBlock(use.operand) != skip.loop_continue) {
            return false;
        }
    }
    std::vector<const IR::Inst*> exec_phis;
    for (const IR::Inst& inst : skip.loop_header->Instructions()) {
        if (inst.IsPhi() && inst.Tag().kind == IR::RegTagKind::Exec) {
            exec_phis.push_back(&inst);
        }
    }
    if (exec_phis.size() > 4) {
        return false;
    }
    for (u32 assignment = 0; assignment < (1u << exec_phis.size()); ++assignment) {
        TruthEvaluator eval;
        eval.Assume(skip.cond, false);
        for (size_t k = 0; k < exec_phis.size(); ++k) {
            eval.known[exec_phis[k]] = (assignment >> k & 1) != 0 ? Truth::True : Truth::False;
        }
        for (const IR::Inst& inst : phi.GetParent()->Instructions()) {
            if (!inst.IsPhi()) {
                break;
            }
            for (size_t k = 0; k < inst.NumArgs(); ++k) {
                if (inst.PhiBlock(k) == pred) {
                    eval.replaced[&inst] = inst.Arg(k);
                }
            }
        }
        if (eval.Eval(skip.exit) != Truth::True) {
            return false;
        }
    }
    return true;
}

/// What a ballot's mask reaches through the values that carry it on.
struct MaskReach {
    /// Every instruction holding the mask (the ballot, carriers, lane bits).
    std::vector<IR::Inst*> carriers;
    std::vector<IR::Inst*> lane_bits;
    /// The first use that reads it as the wave's mask, if any.
    IR::Inst* wave_wide = nullptr;
};

/// Follows the mask by value, not by register: a phi operand that no lane
/// reading the phi can bring does not carry it into the phi.
MaskReach FollowMask(IR::Inst& ballot,
                     const std::unordered_map<const IR::Block*, SkippedIf>& skipped) {
    MaskReach reach;
    std::vector<IR::Inst*>& queue = reach.carriers;
    queue.push_back(&ballot);
    std::unordered_set<IR::Inst*> seen{&ballot};
    for (size_t next = 0; next < queue.size(); ++next) {
        IR::Inst* value = queue[next];
        for (const IR::Use& use : value->Uses()) {
            IR::Inst* user = use.user;
            switch (ClassifyMaskUse(*user, use.operand)) {
            case MaskUse::Carries:
                if (user->IsPhi() &&
                    NoLaneReadsOperand(*user, user->PhiBlock(use.operand), skipped)) {
                    break;
                }
                if (seen.insert(user).second) {
                    queue.push_back(user);
                }
                break;
            case MaskUse::LaneBit:
                if (seen.insert(user).second) {
                    reach.lane_bits.push_back(user);
                }
                break;
            case MaskUse::WaveWide:
                if (reach.wave_wide == nullptr) {
                    reach.wave_wide = user;
                }
                break;
            }
        }
    }
    return reach;
}

/// A lane operation's GCN instruction for a refusal.
std::string Origin(const IR::Program& program, const IR::Inst& inst, std::string_view fallback) {
    const auto origin = program.lane_origins.find(&inst);
    return origin == program.lane_origins.end()
               ? std::string{fallback}
               : fmt::format("{} at {:#x}", origin->second.first, origin->second.second);
}

/// Ballots joined by the values that carry their masks: one decision for
/// all of them, so a mask is never a mix of wave and host lanes.
struct MaskWeb {
    std::vector<IR::Inst*> ballots;
    std::vector<IR::Inst*> lane_bits;
    IR::Inst* wave_wide_ballot = nullptr; ///< a ballot whose mask is read wave-wide
    IR::Inst* host_ballot = nullptr;      ///< a ballot outside the blocks a wave runs whole
};

std::vector<MaskWeb> FindMaskWebs(
    IR::Program& program, const std::unordered_set<IR::Block*>& uniform,
    const std::unordered_map<const IR::Block*, SkippedIf>& skipped) {
    std::vector<IR::Inst*> ballots;
    std::vector<MaskReach> reaches;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == Opcode::Ballot) {
                ballots.push_back(&inst);
                reaches.push_back(FollowMask(inst, skipped));
            }
        }
    }
    std::vector<size_t> parent(ballots.size());
    for (size_t i = 0; i < parent.size(); ++i) {
        parent[i] = i;
    }
    const auto root = [&](size_t i) {
        while (parent[i] != i) {
            i = parent[i] = parent[parent[i]];
        }
        return i;
    };
    std::unordered_map<IR::Inst*, size_t> owner;
    for (size_t i = 0; i < ballots.size(); ++i) {
        for (IR::Inst* carrier : reaches[i].carriers) {
            const auto [it, inserted] = owner.emplace(carrier, i);
            if (!inserted) {
                parent[root(i)] = root(it->second);
            }
        }
        for (IR::Inst* bit : reaches[i].lane_bits) {
            const auto [it, inserted] = owner.emplace(bit, i);
            if (!inserted) {
                parent[root(i)] = root(it->second);
            }
        }
    }
    std::unordered_map<size_t, size_t> web_of_root;
    std::vector<MaskWeb> webs;
    for (size_t i = 0; i < ballots.size(); ++i) {
        const auto [it, inserted] = web_of_root.emplace(root(i), webs.size());
        if (inserted) {
            webs.emplace_back();
        }
        MaskWeb& web = webs[it->second];
        web.ballots.push_back(ballots[i]);
        web.lane_bits.insert(web.lane_bits.end(), reaches[i].lane_bits.begin(),
                             reaches[i].lane_bits.end());
        if (reaches[i].wave_wide != nullptr && web.wave_wide_ballot == nullptr) {
            web.wave_wide_ballot = ballots[i];
        }
        if (!uniform.contains(ballots[i]->GetParent()) &&
            (web.host_ballot == nullptr || reaches[i].wave_wide != nullptr)) {
            web.host_ballot = ballots[i];
        }
    }
    for (MaskWeb& web : webs) {
        std::sort(web.lane_bits.begin(), web.lane_bits.end());
        web.lane_bits.erase(std::unique(web.lane_bits.begin(), web.lane_bits.end()),
                            web.lane_bits.end());
    }
    return webs;
}

/// A condition without its ConditionRef wrappers and double negations.
const IR::Inst* StripCondition(const IR::Value& value) {
    const IR::Inst* inst = value.TryInst();
    while (inst != nullptr) {
        if (inst->GetOpcode() == Opcode::ConditionRef) {
            inst = inst->Arg(0).TryInst();
        } else if (const IR::Inst* inner = inst->GetOpcode() == Opcode::LogicalNot
                                               ? inst->Arg(0).TryInst()
                                               : nullptr;
                   inner != nullptr && inner->GetOpcode() == Opcode::LogicalNot) {
            inst = inner->Arg(0).TryInst();
        } else {
            break;
        }
    }
    return inst;
}

/// A branch of the syntax list: an if (header, body, merge), or a break or
/// repeat (no blocks, only its condition).
struct IfNode {
    const IR::Block* header;
    const IR::Inst* cond; ///< stripped
    const IR::Block* body;
    const IR::Block* merge;
};

std::vector<IfNode> ListBranches(const IR::Program& program) {
    std::vector<IfNode> branches;
    const IR::Block* last_block = nullptr;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case NodeType::Block:
            last_block = node.data.block;
            break;
        case NodeType::If:
            branches.push_back({last_block, StripCondition(IR::Value{node.data.if_node.cond}),
                                node.data.if_node.body, node.data.if_node.merge});
            break;
        case NodeType::Break:
            branches.push_back(
                {nullptr, StripCondition(IR::Value{node.data.break_node.cond}), nullptr, nullptr});
            break;
        case NodeType::Repeat:
            branches.push_back(
                {nullptr, StripCondition(IR::Value{node.data.repeat.cond}), nullptr, nullptr});
            break;
        default:
            break;
        }
    }
    return branches;
}

/// Whether every use of a per-lane condition only steers the if `elect`
/// (through wrappers and negations) or restores the EXEC it came from
/// (`cond OR exec`, which is `exec` for every lane that ran the ballot): the
/// lane's election reaches no value and no other if, break or repeat.
bool OnlySteersIf(const IR::Inst& cond, const IR::Inst* exec, const IfNode& elect,
                  const std::vector<IfNode>& ifs) {
    std::vector<const IR::Inst*> queue{&cond};
    std::unordered_set<const IR::Inst*> seen{&cond};
    for (size_t next = 0; next < queue.size(); ++next) {
        const IR::Inst* value = queue[next];
        for (const IfNode& node : ifs) {
            if (node.cond == value && &node != &elect) {
                return false;
            }
        }
        for (const IR::Use& use : value->Uses()) {
            const IR::Inst* user = use.user;
            switch (user->GetOpcode()) {
            case Opcode::ConditionRef:
            case Opcode::LogicalNot:
                break;
            case Opcode::LogicalAnd:
                if (value != &cond || StripCondition(user->Arg(1 - use.operand)) != exec) {
                    return false;
                }
                break;
            case Opcode::LogicalOr:
                if (StripCondition(user->Arg(1 - use.operand)) != exec) {
                    return false;
                }
                continue; // lane by lane the EXEC it restores
            default:
                return false;
            }
            if (seen.insert(user).second) {
                queue.push_back(user);
            }
        }
    }
    return true;
}

/// The one use of `inst`, when it has exactly one.
IR::Inst* SoleUser(const IR::Inst& inst) {
    return inst.UseCount() == 1 ? inst.Uses().front().user : nullptr;
}

/// `block` and the blocks after it in the syntax list up to the next
/// branch, if or loop header: the lanes that run `block` run them next,
/// and no other lanes.
std::unordered_set<const IR::Block*> StraightRun(const IR::Program& program,
                                                 const IR::Block* block) {
    const IR::AbstractSyntaxList& list = program.syntax_list;
    std::unordered_set<const IR::Block*> run;
    for (size_t at = 0; at < list.size(); ++at) {
        if (list[at].type != NodeType::Block || list[at].data.block != block) {
            continue;
        }
        run.insert(block);
        // A loop's header is the block in front of its Loop node: lanes
        // come back to it from the loop's end.
        for (size_t next = at + 1; next < list.size() && list[next].type == NodeType::Block &&
                                   (next + 1 == list.size() ||
                                    list[next + 1].type != NodeType::Loop);
             ++next) {
            run.insert(list[next].data.block);
        }
        break;
    }
    return run;
}

/// Whether `value` holds the same for every lane that runs `block` there.
using AlikeAt = std::function<bool(const IR::Value& value, const IR::Block* block)>;

/// Whether the broadcasts of an aggregated add's old value and the lane's
/// place reach the lanes only in sums that hold each of them once, with
/// values every lane holds alike added in any order and grouping: LLVM adds
/// an offset to the broadcast on the scalar unit before the place. A sum of
/// one of them and such values goes only into further adds; a sum of both
/// is the lane's result of the add, which may go anywhere.
bool AddsBroadcastToPlace(const std::vector<IR::Inst*>& reads,
                          const std::vector<IR::Inst*>& offsets, const IR::Inst& first,
                          const AlikeAt& alike) {
    struct Holds {
        u32 reads = 0;
        u32 places = 0;
        bool alike = true;
    };
    u32 budget = 256; // adds looked into; past it a sum is asked as a whole
    const std::function<Holds(const IR::Value&, const IR::Block*)> holds =
        [&](const IR::Value& value, const IR::Block* block) -> Holds {
        IR::Inst* inst = value.TryInst();
        if (inst != nullptr && std::ranges::find(offsets, inst) != offsets.end()) {
            return {0, 1, true};
        }
        if (inst != nullptr && std::ranges::find(reads, inst) != reads.end()) {
            return {1, 0, true};
        }
        if (inst != nullptr && inst->GetOpcode() == Opcode::IAdd32 && budget != 0) {
            --budget;
            const Holds a = holds(inst->Arg(0), block);
            const Holds b = holds(inst->Arg(1), block);
            return {a.reads + b.reads, a.places + b.places, a.alike && b.alike};
        }
        return {0, 0, alike(value, block)};
    };
    std::vector<IR::Inst*> parts(reads.begin(), reads.end());
    parts.insert(parts.end(), offsets.begin(), offsets.end());
    std::unordered_set<const IR::Inst*> seen(parts.begin(), parts.end());
    for (size_t next = 0; next < parts.size(); ++next) {
        IR::Inst* part = parts[next];
        for (const IR::Use& use : part->Uses()) {
            IR::Inst* sum = use.user;
            if (sum == &first) {
                continue;
            }
            if (sum->GetOpcode() != Opcode::IAdd32) {
                return false;
            }
            if (!seen.insert(sum).second) {
                continue;
            }
            const Holds held = holds(IR::Value{sum}, sum->GetParent());
            if (!held.alike || held.reads > 1 || held.places > 1) {
                return false; // a per-lane value between them, or one of them twice
            }
            if (held.reads == 0 || held.places == 0) {
                parts.push_back(sum);
            }
        }
    }
    return true;
}

/// The lane operations of a wave-aggregated atomic add, which a host
/// subgroup computes for its own lanes: an atomic add (on a buffer or on
/// shared memory) under a per-lane if compiled as one add per wave.
/// `mask` = Ballot(EXEC) of a condition true for every lane that runs its
/// block (the if's lanes, or the EXEC restored after another add's
/// election); `place` = MaskedBitCount of its halves (the lane's place
/// among them); the lanes with place 0 (the first one) add BitCount64(mask),
/// or that times a step every lane holds alike; each lane's result is
/// ReadFirstLane(the old value) + place (times the same step), to which
/// values every lane holds alike may be added anywhere
/// (AddsBroadcastToPlace); in a loop the phis of the loop carry the old
/// value's register on, and a phi that carries it is read per lane only
/// where no lane that brought the value runs. With the mask, the
/// count, the election and the place all of one host subgroup, that subgroup
/// acts as a wave of its own and every lane gets the value one order of the
/// adds gives it. Any other use of these values is not this idiom.
struct AggregatedAdd {
    IR::Inst* place_low; ///< the masked bit count of the low half
    IR::Inst* place;     ///< ... and of the high half on top: the lane's place
    IR::Inst* first;     ///< place == 0
    IfNode elect;        ///< the if `first` steers, holding the atomic
    IR::Inst* atomic;
    /// What each lane adds to the broadcast: its place, or its place times
    /// the step every lane adds (the count times it is the wave's add).
    std::vector<IR::Inst*> offsets;
    IR::Value step; ///< empty for a step of 1
};

/// Whether `a` and `b` are one value: the same instruction or immediate, or
/// two reads of the same user data or constant buffer word.
bool SameUniform(const IR::Value& a, const IR::Value& b) {
    if (a == b) {
        return true;
    }
    const IR::Inst* x = a.TryInst();
    const IR::Inst* y = b.TryInst();
    if (x == nullptr || y == nullptr || x->GetOpcode() != y->GetOpcode() ||
        (x->GetOpcode() != Opcode::GetUserData && x->GetOpcode() != Opcode::ReadConstBuffer) ||
        x->NumArgs() != y->NumArgs()) {
        return false;
    }
    for (size_t k = 0; k < x->NumArgs(); ++k) {
        if (x->Arg(k) != y->Arg(k)) {
            return false;
        }
    }
    return x->Flags<u64>() == y->Flags<u64>();
}

/// The step `scaled` multiplies `value` by (IMul32 in either order, or a
/// left shift of it), or an empty value when it is no such product.
IR::Value StepOf(const IR::Inst& scaled, const IR::Inst& value) {
    switch (scaled.GetOpcode()) {
    case Opcode::IMul32:
        if (scaled.Arg(0).TryInst() == &value) {
            return scaled.Arg(1);
        }
        return scaled.Arg(1).TryInst() == &value ? scaled.Arg(0) : IR::Value{};
    case Opcode::ShiftLeftLogical32:
        return scaled.Arg(0).TryInst() == &value ? scaled.Arg(1) : IR::Value{};
    default:
        return {};
    }
}

/// The shape of an aggregated add around `ballot`, up to its atomic.
std::optional<AggregatedAdd> FindAggregatedAdd(const std::vector<IfNode>& ifs,
                                               const BlockGuards& guards, IR::Inst& ballot) {
    const IR::Block* block = ballot.GetParent();
    const IR::Inst* exec = StripCondition(ballot.Arg(0));
    if (exec == nullptr || !guards.TrueWhereRuns(ballot.Arg(0), block)) {
        return std::nullopt; // not the EXEC of the lanes that run it
    }
    IR::Inst* count = nullptr;
    IR::Inst* halves = nullptr;
    for (const IR::Use& use : ballot.Uses()) {
        IR::Inst*& slot = use.user->GetOpcode() == Opcode::BitCount64       ? count
                          : use.user->GetOpcode() == Opcode::UnpackUint2x32 ? halves
                                                                            : count;
        if (slot != nullptr || (use.user->GetOpcode() != Opcode::BitCount64 &&
                                use.user->GetOpcode() != Opcode::UnpackUint2x32)) {
            return std::nullopt;
        }
        slot = use.user;
    }
    if (count == nullptr || halves == nullptr || halves->UseCount() != 2) {
        return std::nullopt;
    }
    IR::Inst* low = nullptr;
    IR::Inst* high = nullptr;
    for (const IR::Use& use : halves->Uses()) {
        IR::Inst* extract = use.user;
        if (extract->GetOpcode() != Opcode::CompositeExtractU32x2 || !extract->Arg(1).IsImmediate() ||
            extract->Arg(1).U32() > 1) {
            return std::nullopt;
        }
        (extract->Arg(1).U32() == 0 ? low : high) = extract;
    }
    if (low == nullptr || high == nullptr) {
        return std::nullopt;
    }
    IR::Inst* place_low = SoleUser(*low);
    IR::Inst* place = SoleUser(*high);
    if (place_low == nullptr || place == nullptr || SoleUser(*place_low) != place ||
        place_low->GetOpcode() != Opcode::MaskedBitCount32 ||
        place->GetOpcode() != Opcode::MaskedBitCount32 || place_low->Arg(0).TryInst() != low ||
        place_low->Arg(1) != IR::Value{0u} || place_low->Arg(2) != IR::Value{false} ||
        place->Arg(0).TryInst() != high || place->Arg(1).TryInst() != place_low ||
        place->Arg(2) != IR::Value{true} || place_low->GetParent() != block ||
        place->GetParent() != block) {
        return std::nullopt;
    }
    // The count goes to the elected lane's atomic add, on its own or times
    // a step.
    IR::Inst* added = SoleUser(*count);
    if (added == nullptr) {
        return std::nullopt;
    }
    const IR::Value step = StepOf(*added, *count);
    IR::Inst* atomic = step.IsEmpty() ? added : SoleUser(*added);
    // The election: place == 0, steering the if that holds the atomic; the
    // place goes on to the lanes' sums, times the same step.
    // LLVM multiplies the place by a step in 24 bits: a field of its low
    // bits from bit 0 holding all it can be (below 64) stands for it.
    std::vector<IR::Inst*> places{place};
    for (const IR::Use& use : place->Uses()) {
        IR::Inst* user = use.user;
        if (user->GetOpcode() == Opcode::BitFieldUExtract && use.operand == 0 &&
            user->Arg(1) == IR::Value{0u} && user->Arg(2).IsImmediate() &&
            user->Arg(2).Type() == IR::Type::U32 && user->Arg(2).U32() >= 6 &&
            std::ranges::find(places, user) == places.end()) {
            places.push_back(user);
        }
    }
    IR::Inst* first = nullptr;
    std::vector<IR::Inst*> offsets;
    for (IR::Inst* lanes_place : places) {
        for (const IR::Use& use : lanes_place->Uses()) {
            IR::Inst* user = use.user;
            if (std::ranges::find(places, user) != places.end()) {
                continue;
            }
            if (lanes_place == place && user->GetOpcode() == Opcode::IEqual32 &&
                user->Arg(1 - use.operand) == IR::Value{0u} && first == nullptr) {
                first = user;
            } else if (step.IsEmpty() ? user->GetOpcode() != Opcode::IAdd32
                                      : user->GetOpcode() != added->GetOpcode() ||
                                            !SameUniform(StepOf(*user, *lanes_place), step)) {
                return std::nullopt;
            } else if (!step.IsEmpty() && std::ranges::find(offsets, user) == offsets.end()) {
                offsets.push_back(user);
            }
        }
    }
    if (first == nullptr) {
        return std::nullopt;
    }
    if (step.IsEmpty()) {
        offsets.insert(offsets.end(), places.begin(), places.end());
    }
    const IfNode* elect = nullptr;
    for (const IfNode& node : ifs) {
        if (node.header == nullptr || node.header != block || node.cond == nullptr) {
            continue;
        }
        const IR::Inst* cond = node.cond;
        const bool direct = cond == first;
        const bool with_exec = cond->GetOpcode() == Opcode::LogicalAnd &&
                               ((StripCondition(cond->Arg(0)) == exec && cond->Arg(1).TryInst() == first) ||
                                (StripCondition(cond->Arg(1)) == exec && cond->Arg(0).TryInst() == first));
        if (direct || with_exec) {
            elect = &node;
            break;
        }
    }
    if (elect == nullptr || !OnlySteersIf(*first, exec, *elect, ifs)) {
        return std::nullopt;
    }
    // The count goes only to the elected lane's atomic add, on a buffer or
    // on shared memory.
    if (atomic == nullptr || atomic->GetParent() != elect->body) {
        return std::nullopt;
    }
    const IR::Value operand = atomic->GetOpcode() == Opcode::BufferAtomicIAdd32   ? atomic->Arg(2)
                              : atomic->GetOpcode() == Opcode::SharedAtomicIAdd32 ? atomic->Arg(1)
                                                                                  : IR::Value{};
    if (operand.IsEmpty() || operand.TryInst() != (step.IsEmpty() ? count : added)) {
        return std::nullopt;
    }
    return AggregatedAdd{place_low, place, first, *elect, atomic, std::move(offsets), step};
}

/// Whether `phi` is where another aggregated add's old value comes out of
/// its elected lane's if: from there on its broadcast is that add's.
bool IsMergeOfOther(const IR::Inst& phi, const AggregatedAdd& add,
                    std::span<const AggregatedAdd> all) {
    return std::ranges::any_of(all, [&](const AggregatedAdd& other) {
        if (other.atomic == add.atomic || phi.GetParent() != other.elect.merge) {
            return false;
        }
        for (size_t k = 0; k < phi.NumArgs(); ++k) {
            if (phi.Arg(k).TryInst() == other.atomic) {
                return true;
            }
        }
        return false;
    });
}

struct HostWaveAtomic {
    std::vector<IR::Inst*> places;      ///< the two masked bit counts
    std::vector<IR::Inst*> first_reads; ///< the broadcasts of the old value
};

/// The old value of `add` reaches the lanes only through the merge's phis
/// (and the phis that carry its register round a loop) and their broadcast
/// from the first lane, read in the merge. RADV keeps the old values of
/// several adds in one register: a phi where another add of `all` comes out
/// of its elected lane's if holds that add's value in the lane its merge
/// reads, and the walk leaves it to that add (which must match as well, or
/// the shader fails).
std::optional<HostWaveAtomic> MatchHostWaveAtomic(const IR::Program& program,
                                                  const BlockGuards& guards,
                                                  const AggregatedAdd& add,
                                                  std::span<const AggregatedAdd> all,
                                                  const AlikeAt& alike, std::string& leak) {
    HostWaveAtomic result{{add.place_low, add.place}, {}};
    const std::unordered_set<const IR::Block*> merge_run = StraightRun(program, add.elect.merge);
    std::vector<IR::Inst*> carriers;
    std::unordered_set<const IR::Inst*> carried;
    for (const IR::Use& use : add.atomic->Uses()) {
        IR::Inst* phi = use.user;
        if (!phi->IsPhi() || phi->GetParent() != add.elect.merge) {
            leak = "is read in the elected lane before its lanes meet again";
            return std::nullopt;
        }
        if (carried.insert(phi).second) {
            carriers.push_back(phi);
        }
    }
    for (size_t next = 0; next < carriers.size(); ++next) {
        for (const IR::Use& phi_use : carriers[next]->Uses()) {
            IR::Inst* user = phi_use.user;
            if (user->IsPhi() && !IsMergeOfOther(*user, add, all) && carried.insert(user).second) {
                carriers.push_back(user);
            }
        }
    }
    // Whether a lane may hold the add's value in `phi` where `user` reads
    // it: some lane that came in through an operand carrying it runs there.
    const auto brought_to = [&](const IR::Inst& phi, const IR::Inst& user) {
        for (size_t k = 0; k < phi.NumArgs(); ++k) {
            const IR::Inst* operand = phi.Arg(k).TryInst();
            if ((operand == add.atomic || carried.contains(operand)) &&
                !guards.NoLaneGoesOn(phi.PhiBlock(k), phi.GetParent(), user.GetParent())) {
                return true;
            }
        }
        return false;
    };
    for (IR::Inst* phi : carriers) {
        for (const IR::Use& phi_use : phi->Uses()) {
            IR::Inst* user = phi_use.user;
            if (user->IsPhi()) {
                continue;
            }
            // The first lane at the merge, and in the blocks the same lanes
            // run straight after it, is the elected one, which took the
            // atomic's path into the phi.
            if (user->GetOpcode() != Opcode::ReadFirstLane || phi->GetParent() != add.elect.merge ||
                !merge_run.contains(user->GetParent())) {
                if (!brought_to(*phi, *user)) {
                    continue; // the register holds another value there
                }
                leak = user->GetOpcode() == Opcode::ReadFirstLane
                           ? "is broadcast from the first lane of other lanes than the add's"
                           : "is read as each lane's own value, not only as the first lane's "
                             "broadcast where the add's lanes meet again";
                return std::nullopt;
            }
            if (std::ranges::find(result.first_reads, user) == result.first_reads.end()) {
                result.first_reads.push_back(user);
            }
        }
    }
    if (!add.step.IsEmpty() &&
        (!alike(add.step, add.atomic->GetParent()) ||
         std::ranges::any_of(add.offsets, [&](const IR::Inst* offset) {
             return !alike(add.step, offset->GetParent());
         }))) {
        leak = "is added in steps that lanes of the wave may hold differently";
        return std::nullopt;
    }
    if (!AddsBroadcastToPlace(result.first_reads, add.offsets, *add.first, alike)) {
        leak = "is broadcast into sums other than the lane's place plus values every lane holds "
               "alike";
        return std::nullopt;
    }
    return result;
}
} // namespace

namespace {

/// A swizzle the host answers, whose source may be a lane that does not run
/// there: an idle lane (`idle_lanes`: under per-lane control flow, past the
/// group's end) or one past the host subgroup. The console's swizzle reads 0
/// from a lane that does not run; the host's result is undefined there.
void GuardSourceLane(IR::Inst& swizzle, u32 subgroup, bool idle_lanes) {
    IR::IREmitter ir{*swizzle.GetParent(), IR::Block::InstructionList::s_iterator_to(swizzle)};
    const IR::U32 source = ir.BitwiseAnd(SourceLane(ir, swizzle, [&] { return ir.LaneId(); }),
                                         ir.Imm32(kWaveSize - 1));
    const IR::U64 present = idle_lanes ? ir.Ballot(ir.Imm1(true))
                                       : ir.Imm64((u64{1} << subgroup) - 1);
    const IR::U1 runs = ir.INotEqual(
        ir.BitwiseAnd(IR::U64{ir.ShiftRightLogical(present, source)}, ir.Imm64(u64{1})),
        ir.Imm64(u64{0}));
    IR::U32 value;
    const IR::U32 data{swizzle.Arg(0)};
    const IR::U32 arg{swizzle.Arg(1)};
    switch (swizzle.GetOpcode()) {
    case Opcode::ShuffleXor:
        value = ir.ShuffleXor(data, arg);
        break;
    case Opcode::QuadBroadcast:
        value = ir.QuadBroadcast(data, arg);
        break;
    default:
        value = ir.Shuffle(data, arg);
        break;
    }
    swizzle.ReplaceUsesWith(ir.Select(runs, value, ir.Imm32(0u)));
}

/// Every swizzle of the program, where the host answers them all; without
/// `idle_lanes` only those whose sources may lie past the host subgroup.
void GuardAllSourceLanes(IR::Program& program, u32 subgroup, bool idle_lanes) {
    std::vector<IR::Inst*> swizzles;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            if (!IsSwizzle(inst)) {
                continue;
            }
            const std::optional<LaneSources> sources = SwizzleSources(inst);
            if (idle_lanes || !sources || !SourcesStayInSubgroup(*sources, subgroup)) {
                swizzles.push_back(&inst);
            }
        }
    }
    for (IR::Inst* swizzle : swizzles) {
        GuardSourceLane(*swizzle, subgroup, idle_lanes);
    }
}

/// For every block inside a loop, the headers of the loops around it (a
/// header counts as inside its own loop): the lanes that run the block run
/// the same round of each.
std::unordered_map<const IR::Block*, std::unordered_set<const IR::Block*>> LoopRounds(
    const IR::Program& program) {
    std::unordered_map<const IR::Block*, std::unordered_set<const IR::Block*>> rounds;
    std::vector<const IR::Block*> headers;
    const IR::Block* last_block = nullptr;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case NodeType::Block:
            last_block = node.data.block;
            if (!headers.empty()) {
                rounds[last_block].insert(headers.begin(), headers.end());
            }
            break;
        case NodeType::Loop:
            if (last_block != nullptr) {
                headers.push_back(last_block);
                rounds[last_block].insert(last_block);
            }
            break;
        case NodeType::Repeat:
            if (!headers.empty()) {
                headers.pop_back();
            }
            break;
        default:
            break;
        }
    }
    return rounds;
}

/// Whether the program holds a lane operation whose answer depends on
/// where the wave's lanes part: a ballot, a lane read (but of the first
/// lane of a value every lane holds alike), a lane write or a swizzle.
/// Masked bit counts and lane indices take the lane's place anywhere.
bool AsksWhereLanesPart(const IR::Program& program) {
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            switch (inst.GetOpcode()) {
            case Opcode::Ballot:
            case Opcode::ReadLane:
            case Opcode::WriteLane:
            case Opcode::Shuffle:
            case Opcode::ShuffleXor:
            case Opcode::QuadBroadcast:
                return true;
            case Opcode::ReadFirstLane:
                if (!IsWaveUniformSource(inst.Arg(0))) {
                    return true;
                }
                break;
            default:
                break;
            }
        }
    }
    return false;
}

/// How the pass answers one lane operation.
enum class LaneAnswer {
    Host,     ///< the host operation gives the wave's answer as it stands
    HostLane, ///< a host Shuffle whose index becomes the source's host lane
    Rebuilt,  ///< rebuilt for the wave (scratch words, or the lane's place)
    Alike,    ///< every lane holds the value: the read is the value
};

} // namespace

std::vector<HostWaveAdd> FindHostWaveAtomicAdds(IR::Program& program, bool short_wave) {
    std::vector<HostWaveAdd> atomics;
    if (!AsksWhereLanesPart(program)) {
        return atomics;
    }
    // The webs LowerWave64BallotPass hands to MatchHostWaveAtomic: one
    // ballot, read wave-wide, outside the blocks the wave runs whole.
    const WaveUniformity uniformity = FindWaveUniformity(program, short_wave);
    const std::unordered_set<IR::Block*> uniform(uniformity.uniform.begin(),
                                                 uniformity.uniform.end());
    const std::vector<MaskWeb> webs = FindMaskWebs(program, uniform, FindSkippedIfs(program));
    const std::vector<IfNode> branches = ListBranches(program);
    const BlockGuards guards{program};
    for (const MaskWeb& web : webs) {
        if (web.wave_wide_ballot != nullptr && web.host_ballot != nullptr &&
            web.ballots.size() == 1) {
            if (const auto add = FindAggregatedAdd(branches, guards, *web.ballots.front())) {
                atomics.push_back(
                    {add->atomic, add->place, add->elect.merge, !add->step.IsEmpty()});
            }
        }
    }
    return atomics;
}

void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile) {
    const u32 subgroup = profile.subgroup_size;
    if (subgroup == 0 || subgroup >= kWaveSize) {
        return;
    }
    if (program.info.stage != HwStage::Compute) {
        // Which vertices or pixels share a wave is the hardware's choice, and
        // a wave with only a host subgroup's lanes live answers as the host
        // does; a swizzle past those lanes reads 0 there. Idle lanes are left
        // alone: whether helper pixels take part is the host's choice.
        GuardAllSourceLanes(program, subgroup, false);
        return;
    }
    const u64 invocations = runtime_info.cs.Invocations();
    if (invocations <= subgroup) {
        // The group is one host subgroup and one wave.
        GuardAllSourceLanes(program, subgroup, true);
        return;
    }
    if (!std::has_single_bit(subgroup)) {
        throw Gcn::ShaderCodeError(fmt::format(
            "A host subgroup of {} lanes does not divide the 64-lane wave", subgroup));
    }
    // Where the wave's lanes part matters only to ballots, lane reads and
    // writes and swizzles: a shader without them is not walked for it.
    const bool asks = AsksWhereLanesPart(program);
    // A branch on a lane mask in a group whose last wave is short may be
    // taken by some waves only: no barrier goes under it.
    const WaveUniformity uniformity =
        asks ? FindWaveUniformity(program, invocations % kWaveSize != 0) : WaveUniformity{};
    const std::unordered_set<IR::Block*> uniform(uniformity.uniform.begin(),
                                                 uniformity.uniform.end());
    using Rounds = std::unordered_map<const IR::Block*, std::unordered_set<const IR::Block*>>;
    const Rounds rounds = asks ? LoopRounds(program) : Rounds{};
    const auto skipped =
        asks ? FindSkippedIfs(program) : std::unordered_map<const IR::Block*, SkippedIf>{};
    // Whether lanes of the wave may hold different values of `value` where
    // `block` reads it: the lanes running there ran the same round of the
    // loops around it, and none of them skipped an if of the loop that the
    // lanes leaving it skip.
    const auto differs = [&](const IR::Value& value, const IR::Block* block) {
        const auto round = rounds.find(block);
        const ReadPlace place{round == rounds.end() ? nullptr : &round->second,
                              [&](const IR::Inst& phi, const IR::Block* pred) {
                                  return NoLaneReadsOperand(phi, pred, skipped);
                              }};
        return IsLaneDependent(value, uniformity.joins, &place);
    };
    const AlikeAt holds_alike = [&](const IR::Value& value, const IR::Block* block) {
        return !differs(value, block);
    };
    std::vector<IR::Inst*> selected;
    std::vector<IR::Inst*> lane_bits;
    std::unordered_set<const IR::Inst*> host_wave;
    const std::vector<MaskWeb> webs =
        asks ? FindMaskWebs(program, uniform, skipped) : std::vector<MaskWeb>{};
    // The aggregated adds a host subgroup may do as a wave of its own, all
    // found before any is matched: each leaves the others' registers to them.
    const std::vector<IfNode> branches = asks ? ListBranches(program) : std::vector<IfNode>{};
    const std::optional<BlockGuards> guards =
        asks ? std::optional<BlockGuards>{std::in_place, program} : std::nullopt;
    std::vector<AggregatedAdd> adds;
    std::unordered_map<const MaskWeb*, size_t> add_of_web;
    for (const MaskWeb& web : webs) {
        if (web.wave_wide_ballot != nullptr && web.host_ballot != nullptr &&
            web.ballots.size() == 1) {
            if (auto add = FindAggregatedAdd(branches, *guards, *web.ballots.front())) {
                add_of_web.emplace(&web, adds.size());
                adds.push_back(*add);
            }
        }
    }
    for (const MaskWeb& web : webs) {
        if (web.wave_wide_ballot == nullptr) {
            continue; // each lane reads only its own bit: the host's mask answers alike
        }
        if (web.host_ballot != nullptr) {
            std::string leak;
            if (const auto found = add_of_web.find(&web); found != add_of_web.end()) {
                if (const auto atomic = MatchHostWaveAtomic(program, *guards, adds[found->second], adds,
                                                            holds_alike, leak)) {
                    // The host subgroup is the wave of this add: its lanes
                    // keep the host's place and first lane.
                    host_wave.insert(atomic->places.begin(), atomic->places.end());
                    host_wave.insert(atomic->first_reads.begin(), atomic->first_reads.end());
                    continue;
                }
            }
            const std::string origin = Origin(program, *web.host_ballot, "A lane mask");
            if (!leak.empty()) {
                throw Gcn::ShaderCodeError(fmt::format(
                    "{} is the lane mask of an atomic add aggregated per wave under per-lane "
                    "control flow whose old value {}, which {}-lane host subgroups cannot give",
                    origin, leak, subgroup));
            }
            throw Gcn::ShaderCodeError(fmt::format(
                "{} is read as a 64-lane mask under per-lane control flow, which {}-lane host "
                "subgroups cannot give",
                origin, subgroup));
        }
        selected.insert(selected.end(), web.ballots.begin(), web.ballots.end());
        lane_bits.insert(lane_bits.end(), web.lane_bits.begin(), web.lane_bits.end());
    }
    const auto refusal = [&](const IR::Inst& inst, std::string_view what) {
        return Gcn::ShaderCodeError(fmt::format(
            "{} {}, which {}-lane host subgroups cannot give",
            Origin(program, inst, fmt::format("{}", inst.GetOpcode())), what, subgroup));
    };
    // What a lane operation in `block` becomes.
    const auto answer = [&](IR::Inst& inst, bool is_uniform) -> LaneAnswer {
        switch (inst.GetOpcode()) {
        case Opcode::MaskedBitCount32:
            // The lanes below this one: the lane's place in the wave, anywhere.
            return LaneAnswer::Rebuilt;
        case Opcode::WriteLane:
            // The wave writes the lane whether it runs or not; a host lane
            // that does not run here keeps its old value.
            if (!is_uniform) {
                throw refusal(inst, "writes a lane of the 64-lane wave under per-lane control "
                                    "flow, where the lane written may not run");
            }
            return LaneAnswer::Rebuilt;
        case Opcode::ReadLane:
        case Opcode::ReadFirstLane: {
            const bool first = inst.GetOpcode() == Opcode::ReadFirstLane;
            if (first && IsWaveUniformSource(inst.Arg(0))) {
                return LaneAnswer::Host;
            }
            if (is_uniform) {
                return LaneAnswer::Rebuilt;
            }
            if (differs(inst.Arg(0), inst.GetParent())) {
                throw refusal(inst, fmt::format("reads a lane of the 64-lane wave {}",
                                         first || inst.Arg(1).IsImmediate()
                                             ? "under per-lane control flow"
                                             : "chosen at run time under per-lane control flow"));
            }
            // Every lane that runs here holds the same value.
            return first ? LaneAnswer::Host : LaneAnswer::Alike;
        }
        case Opcode::Shuffle:
        case Opcode::ShuffleXor:
        case Opcode::QuadBroadcast: {
            const std::optional<LaneSources> sources = SwizzleSources(inst);
            if (sources && SourcesStayInSubgroup(*sources, subgroup)) {
                return inst.GetOpcode() == Opcode::Shuffle ? LaneAnswer::HostLane : LaneAnswer::Host;
            }
            if (!sources) {
                throw refusal(inst, "reads lanes that are not known at translation time");
            }
            if (!is_uniform) {
                throw refusal(inst, fmt::format("reads lanes up to {} lanes away under per-lane "
                                                "control flow",
                                                FarthestSource(*sources)));
            }
            return LaneAnswer::Rebuilt;
        }
        default:
            return LaneAnswer::Host;
        }
    };
    std::vector<IR::Inst*> host_lanes;
    std::vector<IR::Inst*> guarded;
    std::vector<IR::Inst*> alike;
    std::vector<IR::Inst*> lane_ids;
    for (IR::Block* block : program.blocks) {
        const bool is_uniform = uniform.contains(block);
        for (IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == Opcode::LaneId) {
                lane_ids.push_back(&inst);
            }
            if (host_wave.contains(&inst)) {
                continue;
            }
            const LaneAnswer kind = answer(inst, is_uniform);
            if ((kind == LaneAnswer::Host || kind == LaneAnswer::HostLane) && IsSwizzle(inst) &&
                (!is_uniform || invocations % subgroup != 0)) {
                // A source may idle: under per-lane control flow, or past the
                // group's end in its last host subgroup.
                guarded.push_back(&inst);
            }
            switch (kind) {
            case LaneAnswer::Host:
                break;
            case LaneAnswer::HostLane:
                host_lanes.push_back(&inst);
                break;
            case LaneAnswer::Rebuilt:
                selected.push_back(&inst);
                break;
            case LaneAnswer::Alike:
                alike.push_back(&inst);
                break;
            }
        }
    }
    for (IR::Inst* read : alike) {
        read->ReplaceUsesWith(read->Arg(0));
    }
    const bool subgroup_words = std::ranges::any_of(selected, [](const IR::Inst* inst) {
        return UsesSubgroupWords(*inst);
    });
    const bool lane_words = std::ranges::any_of(selected, [](const IR::Inst* inst) {
        return UsesLaneWords(*inst);
    });
    // After the group's own shared memory and the words the barrier pass
    // took for its loops.
    const u32 shared_size =
        GuestSharedMemoryInWorkgroup(program.info, runtime_info) + program.info.extra_shared_memory;
    const WaveScratch words =
        PlaceWaveScratch(shared_size, invocations, subgroup, subgroup_words, lane_words);
    const u32 base = words.base;
    const u32 shift = static_cast<u32>(std::countr_zero(subgroup));
    const u64 subgroup_bytes = words.subgroup_bytes;
    if (subgroup_words || lane_words) {
        const u64 scratch = words.Bytes();
        if (shared_size + scratch > profile.max_shared_memory_size) {
            // The workgroup's own shared memory with the scratch words after
            // it would not fit the device: the shader fails here, not in the
            // back end.
            throw Gcn::ShaderCodeError(fmt::format(
                "Shared memory of {} bytes with the {} bytes wave-wide lane operations use is "
                "above the device's {} bytes",
                shared_size, scratch, profile.max_shared_memory_size));
        }
        program.info.extra_shared_memory += static_cast<u32>(scratch);
    }
    for (IR::Inst* inst : selected) {
        LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64", inst->GetOpcode());
        IR::IREmitter ir{*inst->GetParent(), IR::Block::InstructionList::s_iterator_to(*inst)};
        Lowering lowering{ir,        base, base + static_cast<u32>(subgroup_bytes), shift,
                          6 - shift, static_cast<u32>(invocations)};
        IR::Value result;
        switch (inst->GetOpcode()) {
        case Opcode::MaskedBitCount32:
            result = lowering.MaskedBitCount(*inst);
            break;
        case Opcode::Ballot:
            result = lowering.Ballot(*inst);
            break;
        case Opcode::ReadFirstLane:
            result = lowering.ReadFirstLane(*inst);
            break;
        case Opcode::ReadLane:
            result = inst->Arg(1).IsImmediate()
                         ? lowering.ReadLane(*inst)
                         : lowering.Exchange(IR::U32{inst->Arg(0)}, IR::U32{inst->Arg(1)});
            break;
        case Opcode::WriteLane:
            result = lowering.WriteLane(*inst);
            break;
        default:
            result = lowering.Swizzle(*inst);
            break;
        }
        inst->ReplaceUsesWith(result);
    }
    for (IR::Inst* shuffle : host_lanes) {
        // Every source lies in the reader's host subgroup: its place there.
        IR::IREmitter ir{*shuffle->GetParent(), IR::Block::InstructionList::s_iterator_to(*shuffle)};
        shuffle->SetArg(1, ir.BitwiseAnd(IR::U32{shuffle->Arg(1)}, ir.Imm32(subgroup - 1)));
    }
    for (IR::Inst* lane_id : lane_ids) {
        // The lane's place in the wave (swizzle indices included: they name
        // wave lanes, and host ones keep only the bits inside the subgroup).
        IR::IREmitter ir{*lane_id->GetParent(), IR::Block::InstructionList::s_iterator_to(*lane_id)};
        lane_id->ReplaceUsesWith(WaveLane(ir));
    }
    for (IR::Inst* swizzle : guarded) {
        GuardSourceLane(*swizzle, subgroup, true);
    }
    for (IR::Inst* bit : lane_bits) {
        // The mask now holds the wave's lanes: this lane's bit is at its
        // place in the wave.
        if (bit->GetOpcode() != Opcode::InverseBallot) {
            continue; // a VCC write carries the mask on
        }
        IR::IREmitter ir{*bit->GetParent(), IR::Block::InstructionList::s_iterator_to(*bit)};
        const IR::U32 lane = ir.BitwiseAnd(ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex),
                                           ir.Imm32(kWaveSize - 1));
        const IR::U64 shifted{ir.ShiftRightLogical(IR::U64{bit->Arg(0)}, lane)};
        bit->ReplaceUsesWith(
            ir.INotEqual(ir.BitwiseAnd(shifted, ir.Imm64(u64{1})), ir.Imm64(u64{0})));
    }
}

} // namespace Shader::Optimization
