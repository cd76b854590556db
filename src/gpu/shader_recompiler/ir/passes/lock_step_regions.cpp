// Per-lane code rebuilt to run in the group's lock step.
//
// A region is a per-lane if, or a loop whose lanes leave one by one,
// entered from a block the whole group runs. Its shared accesses are walked
// in the order the wave runs them (an if's body in line, a loop's rounds
// until they find nothing new); where an access meets one made since the
// last barrier (PendingAccesses), a cut goes before it. A region with a cut
// is rebuilt:
//   - the phis of its blocks and of the block it merges into become
//     virtual registers, written at the end of each predecessor, so that
//     code may move between blocks while each lane runs its blocks in the
//     same order;
//   - its code is emitted again as segments in code the whole group runs:
//     each segment reopens the ifs around it on the lanes' saved
//     conditions, and a cut closes them all and places a workgroup barrier
//     (the guest's own barriers in the region become such cuts);
//   - a loop with a cut in it runs while any lane of the group is still in
//     it: a register per lane says whether it is, each round's code is a
//     segment on it, a break clears it for the breaking lanes (and the rest
//     of the round is reopened on it), the repeat condition sets it at the
//     round's end; a word of shared memory after the program's own counts
//     the lanes still in it down from the group's size, and the round
//     repeats while it is not 0 (a host's partial last subgroup may test
//     it for invocations the group does not have, which read 0 and so
//     leave with the rest);
//   - ifs and loops without a cut stay whole inside their segment.
// The edges of the rebuilt code follow the structured list's rules, the
// definitions that no longer dominate their uses are carried through
// virtual registers, and SSA form is rebuilt.

#include "gpu/shader_recompiler/ir/passes/lock_step_regions.h"

#include <algorithm>
#include <set>
#include <span>
#include <vector>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_passes.h"
#include "gpu/shader_recompiler/ir/passes/syntax_tree.h"
#include "gpu/shader_recompiler/ir/post_order.h"
#include "gpu/shader_recompiler/ir/work_bound.h"
#include "gpu/shader_recompiler/workgroup_memory.h"
#include "gpu/shim/assert.h"

namespace Shader::Optimization {

namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;

bool IsHeaderOfNext(const SyntaxSeq& seq, size_t index) {
    return index + 1 < seq.size() && seq[index + 1].type == NodeType::Loop &&
           seq[index + 1].header == seq[index].block;
}

/// Where a region's accesses meet: the instructions a barrier must go in
/// front of, and the constructs that must be rebuilt around them.
class Plan {
public:
    explicit Plan(const ExchangedMemory& memory_) : memory{memory_} {}

    /// Walks the region from an empty state; true when some accesses meet.
    bool Find(const SyntaxSeq& region) {
        PendingAccesses pending;
        Walk(region, pending);
        if (cuts.empty()) {
            return false;
        }
        // The guest's barriers in a rebuilt region go where the group runs.
        cuts.insert(guest_barriers.begin(), guest_barriers.end());
        Mark(region, {});
        return true;
    }

    bool HasCut(const IR::Inst& inst) const {
        return cuts.contains(&inst);
    }
    bool Rebuilds(const SyntaxItem& item) const {
        return rebuilt.contains(&item);
    }
    bool ConvertsLoops() const {
        return converts_loops;
    }
    /// A return, or a break out of the region: lanes that leave would miss
    /// the barriers the others meet.
    bool Leaves(const SyntaxSeq& region) const {
        std::vector<const IR::Block*> merges;
        return Leaves(region, merges);
    }

private:
    void Walk(const SyntaxSeq& seq, PendingAccesses& pending) {
        for (size_t i = 0; i < seq.size(); ++i) {
            const SyntaxItem& item = seq[i];
            switch (item.type) {
            case NodeType::Block:
                if (!IsHeaderOfNext(seq, i)) {
                    WalkBlock(*item.block, pending);
                }
                break;
            case NodeType::If:
                Walk(item.body, pending);
                break;
            case NodeType::Loop:
                // A round's end meets the next round's start: rounds until
                // one after the first finds no new cut.
                for (size_t round = 0;; ++round) {
                    const size_t before = cuts.size();
                    WalkBlock(*item.header, pending);
                    Walk(item.body, pending);
                    if (round > 0 && cuts.size() == before) {
                        break;
                    }
                }
                break;
            default:
                break;
            }
        }
    }

    void WalkBlock(const IR::Block& block, PendingAccesses& pending) {
        for (const IR::Inst& inst : block.Instructions()) {
            IR::WorkBound::Charge("Shared memory order");
            if (inst.GetOpcode() == Opcode::Barrier) {
                guest_barriers.insert(&inst);
                pending = {};
                continue;
            }
            const SharedAccess access = SharedAccessOf(inst, memory);
            if (!access.Any()) {
                continue;
            }
            if (cuts.contains(&inst) || pending.Conflicts(access)) {
                cuts.insert(&inst);
                pending = {};
            }
            pending.Add(access);
        }
    }

    bool HasCuts(const IR::Block& block) const {
        return std::ranges::any_of(block.Instructions(),
                                   [this](const IR::Inst& inst) { return cuts.contains(&inst); });
    }

    bool HasCuts(const SyntaxSeq& seq) const {
        return std::ranges::any_of(seq, [this](const SyntaxItem& item) {
            return (item.type == NodeType::Block && HasCuts(*item.block)) || HasCuts(item.body);
        });
    }

    static bool BreaksTo(const SyntaxSeq& seq, const std::vector<const IR::Block*>& merges) {
        return std::ranges::any_of(seq, [&merges](const SyntaxItem& item) {
            return (item.type == NodeType::Break &&
                    std::ranges::find(merges, item.merge) != merges.end()) ||
                   BreaksTo(item.body, merges);
        });
    }

    /// Marks the ifs with a cut or a break out of a converted loop in them,
    /// and the loops with a cut or such a break in them (converted); true
    /// when `seq` holds either.
    bool Mark(const SyntaxSeq& seq, std::vector<const IR::Block*> converted) {
        bool any = false;
        for (size_t i = 0; i < seq.size(); ++i) {
            const SyntaxItem& item = seq[i];
            switch (item.type) {
            case NodeType::Block:
                any |= HasCuts(*item.block);
                break;
            case NodeType::If:
                if (Mark(item.body, converted)) {
                    rebuilt.insert(&item);
                    any = true;
                }
                break;
            case NodeType::Loop: {
                const bool convert =
                    HasCuts(*item.header) || HasCuts(item.body) || BreaksTo(item.body, converted);
                std::vector<const IR::Block*> inner = converted;
                if (convert) {
                    inner.push_back(item.merge);
                    rebuilt.insert(&item);
                    converts_loops = true;
                    any = true;
                }
                Mark(item.body, std::move(inner));
                break;
            }
            case NodeType::Break:
                any |= std::ranges::find(converted, item.merge) != converted.end();
                break;
            default:
                break;
            }
        }
        return any;
    }

    static bool Leaves(const SyntaxSeq& seq, std::vector<const IR::Block*>& merges) {
        for (const SyntaxItem& item : seq) {
            switch (item.type) {
            case NodeType::Return:
            case NodeType::Unreachable:
                return true;
            case NodeType::Break:
                if (std::ranges::find(merges, item.merge) == merges.end()) {
                    return true;
                }
                break;
            case NodeType::If:
                if (Leaves(item.body, merges)) {
                    return true;
                }
                break;
            case NodeType::Loop: {
                merges.push_back(item.merge);
                const bool leaves = Leaves(item.body, merges);
                merges.pop_back();
                if (leaves) {
                    return true;
                }
                break;
            }
            default:
                break;
            }
        }
        return false;
    }

    const ExchangedMemory& memory;
    std::unordered_set<const IR::Inst*> cuts;
    std::unordered_set<const IR::Inst*> guest_barriers;
    std::unordered_set<const SyntaxItem*> rebuilt;
    bool converts_loops = false;
};

/// What the rebuilt code needs of the program.
struct Target {
    IR::Program& program;
    Pools& pools;
    const ExchangedMemory& memory;
    u32 word_base;   ///< the first counter word's byte offset in shared memory
    u32 invocations; ///< of the group
    std::unordered_set<const IR::Inst*>& bookkeeping;
    u32 loop_depth = 0; ///< counter words in use
};

/// The value a syntax node's condition reads: the argument of its
/// ConditionRef, which goes (the rebuilt nodes get their own).
IR::U1 TakeCondition(const IR::U1& cond) {
    IR::Inst* const ref = cond.TryInst();
    if (ref == nullptr || ref->GetOpcode() != Opcode::ConditionRef) {
        return cond;
    }
    const IR::U1 value{ref->Arg(0)};
    IR::Block* const block = ref->GetParent();
    ref->Invalidate();
    block->Instructions().erase(IR::Block::InstructionList::s_iterator_to(*ref));
    return value;
}

/// Emits a region again as segments in code the whole group runs.
class LockStepEmitter {
public:
    LockStepEmitter(Target& target_, const Plan& plan_) : target{target_}, plan{plan_} {}

    IR::AbstractSyntaxList Emit(const SyntaxSeq& region) {
        levels.emplace_back();
        EmitSeq(region);
        CloseAll();
        return std::move(out);
    }

private:
    /// A condition the lanes of a segment meet: an if's, or whether the
    /// lane is still in a converted loop.
    struct Guard {
        IR::U1 cond{};
        std::optional<IR::VirtualReg> live;
    };
    /// Code the whole group runs (the region, or a converted loop's round)
    /// with the guards around the current place and the ifs of `out` open
    /// for them.
    struct Level {
        std::vector<Guard> guards;
        std::vector<size_t> open;
    };
    struct LoopFrame {
        const IR::Block* merge;
        IR::VirtualReg live;
    };

    void EmitSeq(const SyntaxSeq& seq) {
        for (size_t i = 0; i < seq.size(); ++i) {
            const SyntaxItem& item = seq[i];
            switch (item.type) {
            case NodeType::Block:
                if (IsHeaderOfNext(seq, i)) {
                    break; // the loop's own: each round runs it
                }
                EmitBlock(item.block);
                break;
            case NodeType::If:
                EmitIf(item);
                break;
            case NodeType::Loop:
                if (plan.Rebuilds(item)) {
                    EmitLoop(item);
                } else {
                    EmitWhole(item);
                }
                break;
            case NodeType::Break:
                EmitBreak(item);
                break;
            default:
                // Regions that return are not rebuilt.
                break;
            }
        }
    }

    /// The block in pieces at its cuts, a barrier where the group runs
    /// between them; a guest barrier cut there goes.
    void EmitBlock(IR::Block* block) {
        std::vector<IR::Inst*> cuts;
        for (IR::Inst& inst : block->Instructions()) {
            if (plan.HasCut(inst)) {
                cuts.push_back(&inst);
            }
        }
        std::vector<IR::Block*> pieces{block};
        for (IR::Inst* cut : cuts) {
            IR::Block* const from = pieces.back();
            IR::Block* const piece = NewBlock();
            for (auto it = IR::Block::InstructionList::s_iterator_to(*cut); it != from->end();) {
                IR::Inst& inst = *it++;
                from->Instructions().erase(IR::Block::InstructionList::s_iterator_to(inst));
                piece->Instructions().push_back(inst);
                inst.SetParent(piece);
            }
            if (cut->GetOpcode() == Opcode::Barrier) {
                cut->Invalidate();
                piece->Instructions().erase(IR::Block::InstructionList::s_iterator_to(*cut));
            }
            pieces.push_back(piece);
        }
        for (size_t k = 0; k < pieces.size(); ++k) {
            if (k > 0) {
                CloseAll();
                IR::Block* const at = CurrentBlock();
                IR::IREmitter{*at, at->end()}.Barrier(target.memory.OnBuffers());
            }
            EnsureOpen();
            Append(pieces[k]);
        }
    }

    void EmitIf(const SyntaxItem& item) {
        const IR::U1 source = TakeCondition(item.cond);
        EnsureOpen();
        if (!plan.Rebuilds(item)) {
            // Whole inside the current segment, on a condition read there.
            IR::Block* const before = CurrentBlock();
            SyntaxSeq whole{item};
            whole.front().cond = IR::IREmitter{*before, before->end()}.ConditionRef(source);
            WriteSyntaxTree(whole, out);
            return;
        }
        Level& level = levels.back();
        level.guards.push_back({.cond = source});
        // Its first segment starts in its own first block, as the if did.
        OpenIf(level.guards.back(), item.body.front().block);
        EmitSeq(item.body);
        if (levels.back().open.size() == levels.back().guards.size()) {
            CloseIf(item.merge);
        }
        levels.back().guards.pop_back();
    }

    /// A loop without cuts, whole inside the current segment.
    void EmitWhole(const SyntaxItem& loop) {
        EnsureOpen();
        Append(loop.header);
        WriteSyntaxTree(SyntaxSeq{loop}, out);
    }

    void EmitLoop(const SyntaxItem& loop) {
        CloseAll();
        const u32 word = target.word_base + 4 * static_cast<u32>(frames.size());
        target.loop_depth = std::max(target.loop_depth, static_cast<u32>(frames.size()) + 1);
        const IR::VirtualReg live{target.program.virtual_reg_count++, IR::Type::U1};
        const IR::VirtualReg counted{target.program.virtual_reg_count++, IR::Type::U1};
        const bool guarded = !levels.back().guards.empty();
        IR::Block* const before = CurrentBlock();
        {
            IR::IREmitter ir{*before, before->end()};
            ir.SetVirtualReg(live, IR::Value{!guarded});
            ir.SetVirtualReg(counted, IR::Value{false});
            ir.WriteShared(32, ir.Imm32(target.invocations), ir.Imm32(word));
            target.bookkeeping.insert(&before->back());
        }
        if (guarded) {
            // The lanes the guards around the loop hold enter it.
            EnsureOpen();
            IR::Block* const at = CurrentBlock();
            IR::IREmitter{*at, at->end()}.SetVirtualReg(live, IR::Value{true});
            CloseAll();
        }
        IR::Block* const ready = CurrentBlock();
        IR::IREmitter{*ready, ready->end()}.Barrier(target.memory.OnBuffers());
        IR::Block* const header = NewBlock();
        Append(header);
        const size_t loop_node = out.size();
        out.push_back(Node(NodeType::Loop));
        IR::Block* const first = NewBlock();
        out[loop_node].data.loop.body = first;
        Append(first);

        levels.push_back({.guards = {Guard{.live = live}}});
        frames.push_back({loop.merge, live});
        EmitBlock(loop.header);
        EmitSeq(loop.body);
        const IR::U1 repeat = TakeCondition(loop.cond);
        EnsureOpen();
        IR::Block* const end = CurrentBlock();
        IR::IREmitter{*end, end->end()}.SetVirtualReg(live, repeat);
        CloseAll();
        frames.pop_back();
        levels.pop_back();

        IR::Block* const cont = NewBlock();
        Append(cont);
        IR::IREmitter ir{*cont};
        const IR::U1 in_loop{ir.GetVirtualReg(live)};
        const IR::U1 was_counted{ir.GetVirtualReg(counted)};
        // A lane takes itself off the count once, in the round it leaves.
        const IR::U32 leaves{ir.Select(ir.LogicalOr(in_loop, was_counted), ir.Imm32(0u), ir.Imm32(~0u))};
        ir.SharedAtomicIAdd(ir.Imm32(word), leaves, false);
        target.bookkeeping.insert(&cont->back());
        ir.SetVirtualReg(counted, ir.LogicalOr(was_counted, ir.LogicalNot(in_loop)));
        ir.Barrier(target.memory.OnBuffers());
        const IR::U32 still_in{ir.LoadShared(32, false, ir.Imm32(word))};
        target.bookkeeping.insert(&cont->back());
        ir.Barrier(target.memory.OnBuffers());
        const IR::U1 again = ir.ConditionRef(ir.INotEqual(still_in, ir.Imm32(0u)));
        IR::Block* const merge = NewBlock();
        out[loop_node].data.loop.continue_block = cont;
        out[loop_node].data.loop.merge = merge;
        AbstractSyntaxNode repeat_node = Node(NodeType::Repeat);
        repeat_node.data.repeat.cond = again;
        repeat_node.data.repeat.loop_header = header;
        repeat_node.data.repeat.merge = merge;
        out.push_back(repeat_node);
        Append(merge);
    }

    /// The breaking lanes leave the converted loops up to the one the
    /// break ends; the rest of the round reopens on them.
    void EmitBreak(const SyntaxItem& item) {
        const IR::U1 source = TakeCondition(item.cond);
        EnsureOpen();
        IR::Block* const at = CurrentBlock();
        IR::IREmitter ir{*at, at->end()};
        const IR::U1 stays = ir.LogicalNot(source);
        for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
            ir.SetVirtualReg(frame->live,
                             ir.LogicalAnd(IR::U1{ir.GetVirtualReg(frame->live)}, stays));
            if (frame->merge == item.merge) {
                break;
            }
        }
        CloseAll();
    }

    /// Opens an if on `guard` whose body starts in `first` (which the
    /// caller appends next), or in a new block.
    void OpenIf(const Guard& guard, IR::Block* first = nullptr) {
        IR::Block* const before = CurrentBlock();
        IR::IREmitter ir{*before, before->end()};
        const IR::U1 value = guard.live ? IR::U1{ir.GetVirtualReg(*guard.live)} : guard.cond;
        AbstractSyntaxNode node = Node(NodeType::If);
        node.data.if_node.cond = ir.ConditionRef(value);
        node.data.if_node.body = first != nullptr ? first : NewBlock();
        out.push_back(node);
        levels.back().open.push_back(out.size() - 1);
        if (first == nullptr) {
            Append(node.data.if_node.body);
        }
    }

    /// Closes the innermost open if into `merge`, or into a new block.
    void CloseIf(IR::Block* merge) {
        Level& level = levels.back();
        const size_t node = level.open.back();
        level.open.pop_back();
        const bool own = merge == nullptr;
        if (own) {
            merge = NewBlock();
        }
        out[node].data.if_node.merge = merge;
        AbstractSyntaxNode end = Node(NodeType::EndIf);
        end.data.end_if.merge = merge;
        out.push_back(end);
        if (own) {
            Append(merge);
        }
    }

    void EnsureOpen() {
        Level& level = levels.back();
        while (level.open.size() < level.guards.size()) {
            OpenIf(level.guards[level.open.size()]);
        }
    }

    void CloseAll() {
        while (!levels.back().open.empty()) {
            CloseIf(nullptr);
        }
    }

    /// The block control is in at the end of `out`, a new one after a
    /// construct's end.
    IR::Block* CurrentBlock() {
        if (out.empty() || out.back().type != NodeType::Block) {
            Append(NewBlock());
        }
        return out.back().data.block;
    }

    void Append(IR::Block* block) {
        AbstractSyntaxNode node = Node(NodeType::Block);
        node.data.block = block;
        out.push_back(node);
    }

    static AbstractSyntaxNode Node(NodeType type) {
        AbstractSyntaxNode node{};
        node.type = type;
        return node;
    }

    IR::Block* NewBlock() {
        return target.pools.block_pool.Create(target.pools.inst_pool);
    }

    Target& target;
    const Plan& plan;
    IR::AbstractSyntaxList out;
    std::vector<Level> levels;
    std::vector<LoopFrame> frames;
};

/// The phis of `block` as virtual registers written at the end of each
/// predecessor.
void LowerPhis(IR::Program& program, IR::Block& block) {
    for (auto it = block.begin(); it != block.end() && it->IsPhi();) {
        IR::Inst& phi = *it++;
        const IR::VirtualReg reg{program.virtual_reg_count++, phi.Type()};
        for (const auto& [pred, value] : phi.PhiArgs()) {
            IR::IREmitter{*pred, pred->end()}.SetVirtualReg(reg, value);
        }
        const IR::Value read = IR::IREmitter{block, IR::Block::InstructionList::s_iterator_to(phi)}
                                   .GetVirtualReg(reg);
        phi.ReplaceUsesWith(read);
        block.Instructions().erase(IR::Block::InstructionList::s_iterator_to(phi));
    }
}

std::vector<ControlEdge> Sorted(std::vector<ControlEdge> edges) {
    std::ranges::sort(edges);
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

/// The edges out of `entry` and into and out of `blocks`.
std::vector<ControlEdge> EdgesOf(IR::Block* entry, std::span<IR::Block* const> blocks) {
    std::vector<ControlEdge> edges;
    for (IR::Block* succ : entry->ImmSuccessors()) {
        edges.emplace_back(entry, succ);
    }
    for (IR::Block* block : blocks) {
        for (IR::Block* succ : block->ImmSuccessors()) {
            edges.emplace_back(block, succ);
        }
        for (IR::Block* pred : block->ImmPredecessors()) {
            edges.emplace_back(pred, block);
        }
    }
    return Sorted(std::move(edges));
}

/// A region of the list: nodes [begin, end) between the block it is
/// entered from and the block it merges into.
struct Region {
    size_t begin;
    size_t end;
};

std::vector<Region> FindRegions(const IR::AbstractSyntaxList& list,
                                const std::unordered_set<const IR::Block*>& uniform) {
    std::vector<Region> regions;
    const auto after_uniform = [&](size_t index) {
        return index > 0 && list[index - 1].type == NodeType::Block &&
               uniform.contains(list[index - 1].data.block);
    };
    for (size_t i = 0; i < list.size(); ++i) {
        const AbstractSyntaxNode& node = list[i];
        const bool per_lane_if = node.type == NodeType::If && after_uniform(i) &&
                                 !uniform.contains(node.data.if_node.body);
        const bool per_lane_loop = node.type == NodeType::Block && after_uniform(i) &&
                                   !uniform.contains(node.data.block) && i + 1 < list.size() &&
                                   list[i + 1].type == NodeType::Loop;
        if (!per_lane_if && !per_lane_loop) {
            continue;
        }
        // To the construct's end: its EndIf or Repeat at this depth.
        size_t depth = 0;
        size_t j = per_lane_if ? i : i + 1;
        for (; j < list.size(); ++j) {
            const NodeType type = list[j].type;
            depth += type == NodeType::If || type == NodeType::Loop ? 1 : 0;
            if (type == NodeType::EndIf || type == NodeType::Repeat) {
                if (--depth == 0) {
                    break;
                }
            }
        }
        if (j + 1 < list.size() && list[j + 1].type == NodeType::Block) {
            regions.push_back({i, j + 1});
        }
        i = j;
    }
    return regions;
}

/// Rebuilds one region; false when it is left as it is.
bool Rebuild(Target& target, const Region& region, bool counters) {
    IR::AbstractSyntaxList& list = target.program.syntax_list;
    bool ok = false;
    const SyntaxSeq seq = ReadSyntaxTree(
        std::span{list}.subspan(region.begin, region.end - region.begin), ok);
    if (!ok) {
        return false;
    }
    Plan plan{target.memory};
    if (!plan.Find(seq) || plan.Leaves(seq)) {
        return false;
    }
    if (plan.ConvertsLoops() && !counters) {
        throw Gcn::ShaderCodeError(
            "A loop whose lanes leave one by one, with shared memory accesses that meet in it, "
            "needs a 32-bit word of shared memory to count the lanes still in it, beside shared "
            "memory of other widths this host cannot alias");
    }
    IR::Block* const entry = list[region.begin - 1].data.block;
    IR::Block* const merge = list[region.end].data.block;
    std::vector<IR::Block*> blocks;
    CollectBlocks(seq, blocks);
    // The edges the list's rules give must be the program's, or the
    // rebuilt edges would not stand for them.
    std::vector<ControlEdge> expected;
    CollectEdges(seq, entry, merge, expected);
    ASSERT_MSG(Sorted(std::move(expected)) == EdgesOf(entry, blocks),
               "The control-flow edges of per-lane code are not those of its structured list");
    for (IR::Block* block : blocks) {
        LowerPhis(target.program, *block);
    }
    LowerPhis(target.program, *merge);
    for (const auto& [from, to] : EdgesOf(entry, blocks)) {
        from->RemoveBranch(to);
    }
    LockStepEmitter emitter{target, plan};
    IR::AbstractSyntaxList rebuilt = emitter.Emit(seq);
    const SyntaxSeq rebuilt_seq = ReadSyntaxTree(rebuilt, ok);
    ASSERT_MSG(ok, "The rebuilt per-lane code does not nest");
    // In the list's order, each edge once: the blocks' post order follows it.
    std::vector<ControlEdge> edges;
    CollectEdges(rebuilt_seq, entry, merge, edges);
    std::set<ControlEdge> added;
    for (const ControlEdge& edge : edges) {
        if (added.insert(edge).second) {
            edge.first->AddBranch(edge.second);
        }
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(region.begin),
               list.begin() + static_cast<std::ptrdiff_t>(region.end));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(region.begin), rebuilt.begin(),
                rebuilt.end());
    return true;
}

/// Whether a word of shared memory can go beside the program's own: it is
/// read as 32-bit words, or the host aliases widths, or it moved away.
bool TakesCounterWords(IR::Program& program, const Profile& profile, std::optional<u32> moved) {
    const IR::Type types = CalculateSharedMemoryTypes(program);
    return moved.has_value() || profile.supports_shared_memory_aliasing ||
           types == IR::Type::Void || types == IR::Type::U32;
}

} // namespace

bool RunPerLaneCodeInLockStep(IR::Program& program, Pools& pools,
                              const std::unordered_set<const IR::Block*>& uniform,
                              const ExchangedMemory& memory, const RuntimeInfo& runtime_info,
                              const Profile& profile,
                              std::unordered_set<const IR::Inst*>& bookkeeping) {
    const std::vector<Region> regions = FindRegions(program.syntax_list, uniform);
    if (regions.empty()) {
        return false;
    }
    const u32 guest_shared = GuestSharedMemoryInWorkgroup(program.info, runtime_info);
    Target target{.program = program,
                  .pools = pools,
                  .memory = memory,
                  .word_base = (guest_shared + 3) & ~3u,
                  .invocations = static_cast<u32>(runtime_info.cs.Invocations()),
                  .bookkeeping = bookkeeping};
    const bool counters = TakesCounterWords(program, profile, memory.moved);
    bool changed = false;
    // From the last region: rebuilding one leaves the places of those
    // before it as they are.
    for (auto region = regions.rbegin(); region != regions.rend(); ++region) {
        changed |= Rebuild(target, *region, counters);
    }
    if (!changed) {
        return false;
    }
    if (target.loop_depth != 0) {
        const u32 end = target.word_base + 4 * target.loop_depth;
        program.info.extra_shared_memory = std::max(program.info.extra_shared_memory, end - guest_shared);
    }
    program.blocks.clear();
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        if (node.type == NodeType::Block) {
            program.blocks.push_back(node.data.block);
        }
    }
    program.post_order_blocks = IR::PostOrder(program.blocks.front());
    SsaRepairPass(program);
    SsaRewritePass(program);
    return true;
}

} // namespace Shader::Optimization
