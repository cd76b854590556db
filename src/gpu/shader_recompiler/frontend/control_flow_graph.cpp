// Building the control-flow graph, in this order: labels at every branch
// target and after every branch and program end; one block per pair of
// consecutive labels; edges from each block's last instruction; vector runs
// under a narrowed EXEC mask split into blocks entered only when EXEC is not
// zero; blocks without predecessors dropped.

#include "gpu/shader_recompiler/frontend/control_flow_graph.h"

#include <algorithm>
#include <unordered_map>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/scalar_registers.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shim/log.h"

namespace Shader::Gcn {
namespace {

using IR::Condition;

bool IsBranchOnCondition(Opcode opcode) {
    return opcode >= Opcode::S_CBRANCH_SCC0 && opcode <= Opcode::S_CBRANCH_EXECNZ;
}

Condition BranchCondition(Opcode opcode) {
    switch (opcode) {
    case Opcode::S_CBRANCH_SCC0:
        return Condition::Scc0;
    case Opcode::S_CBRANCH_SCC1:
        return Condition::Scc1;
    case Opcode::S_CBRANCH_VCCZ:
        return Condition::Vccz;
    case Opcode::S_CBRANCH_VCCNZ:
        return Condition::Vccnz;
    case Opcode::S_CBRANCH_EXECZ:
        return Condition::Execz;
    case Opcode::S_CBRANCH_EXECNZ:
        return Condition::Execnz;
    default:
        return Condition::True;
    }
}

bool IsScalarLike(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
    case InstCategory::ScalarMemory:
    case InstCategory::FlowControl:
        return true;
    default:
        return inst.opcode == Opcode::V_READLANE_B32 || inst.opcode == Opcode::V_WRITELANE_B32 ||
               inst.opcode == Opcode::V_READFIRSTLANE_B32;
    }
}

/// Code the wave runs once whatever EXEC holds, even none: scalar code and
/// V_READLANE / V_WRITELANE, which name their lane. V_READFIRSTLANE reads
/// the first lane EXEC leaves on, so it depends on the mask.
bool RunsForTheWholeWave(const GcnInst& inst) {
    return IsScalarLike(inst) && inst.opcode != Opcode::V_READFIRSTLANE_B32;
}

/// Every write of EXEC: as a destination (S_MOV_B64, S_OR_B64, S_AND_B64,
/// S_ANDN2_B64, S_XOR_B64, ... exec), the save-and-mask family and V_CMPX.
bool WritesExec(const GcnInst& inst) {
    return inst.dst[0].field == OperandField::ExecLo || inst.dst[1].field == OperandField::ExecLo ||
           inst.IsSaveExec() || inst.IsCmpx();
}

/// A restore of the mask saved in front of an if (S_OR_B64 exec, exec, s or
/// S_MOV_B64 exec, s): the lanes the region left out come back.
bool RestoresExec(const GcnInst& inst) {
    return (inst.opcode == Opcode::S_OR_B64 || inst.opcode == Opcode::S_MOV_B64) &&
           inst.dst[0].field == OperandField::ExecLo;
}

/// S_MOV_B64 exec, -1 (the inline -1 is code 193).
bool MovesEveryLane(const GcnInst& inst) {
    return inst.opcode == Opcode::S_MOV_B64 && inst.dst[0].field == OperandField::ExecLo &&
           inst.src[0].field == OperandField::InlineIntNeg && inst.src[0].code == 193;
}

/// S_NOT_B64 exec, exec: the lanes that were off, a second time the lanes
/// that were on.
bool ComplementsExec(const GcnInst& inst) {
    return inst.opcode == Opcode::S_NOT_B64 && inst.dst[0].field == OperandField::ExecLo &&
           inst.src[0].field == OperandField::ExecLo;
}

/// The scalar pair a restore gives EXEC back from: S_MOV_B64 exec, s, or
/// S_OR_B64 exec, exec, s in either order.
std::optional<std::uint32_t> RestoredPair(const GcnInst& inst) {
    if (!RestoresExec(inst)) {
        return std::nullopt;
    }
    if (inst.opcode == Opcode::S_MOV_B64) {
        return inst.src[0].field == OperandField::Sgpr ? std::optional{inst.src[0].code}
                                                       : std::nullopt;
    }
    for (std::uint32_t k = 0; k < 2; ++k) {
        if (inst.src[k].field == OperandField::Sgpr &&
            inst.src[1 - k].field == OperandField::ExecLo) {
            return inst.src[k].code;
        }
    }
    return std::nullopt;
}

/// The pair an else arm's lanes are made from: S_XOR_B64 d, exec, s in
/// either order, d holding the lanes of the copy s that EXEC does not.
std::optional<std::uint32_t> MaskFromCopyPair(const GcnInst& inst) {
    if (inst.opcode != Opcode::S_XOR_B64 || inst.dst[0].field != OperandField::Sgpr) {
        return std::nullopt;
    }
    for (std::uint32_t k = 0; k < 2; ++k) {
        if (inst.src[k].field == OperandField::Sgpr &&
            inst.src[1 - k].field == OperandField::ExecLo) {
            return inst.src[k].code;
        }
    }
    return std::nullopt;
}

/// The pair S_MOV_B64 d, s copies from.
std::optional<std::uint32_t> CopiedPair(const GcnInst& inst) {
    if (inst.opcode != Opcode::S_MOV_B64 || inst.dst[0].field != OperandField::Sgpr ||
        inst.src[0].field != OperandField::Sgpr) {
        return std::nullopt;
    }
    return inst.src[0].code;
}

/// A copy of EXEC into the pair at `reg`: a save-and-mask form's old EXEC,
/// S_MOV_B64 s, exec, an else arm's lanes made from a copy, or a copy of
/// another pair (which holds a copy of EXEC when that pair does).
bool CopiesExecInto(const GcnInst& inst, std::uint32_t reg) {
    if (inst.dst[0].field != OperandField::Sgpr || inst.dst[0].code != reg) {
        return false;
    }
    return inst.IsSaveExec() ||
           (inst.opcode == Opcode::S_MOV_B64 && inst.src[0].field == OperandField::ExecLo) ||
           MaskFromCopyPair(inst).has_value() || CopiedPair(inst).has_value();
}

/// The level of two copies that may both reach a restore.
ExecLevel JoinLevels(ExecLevel a, ExecLevel b) {
    if (a == ExecLevel::Unknown || b == ExecLevel::Unknown) {
        return ExecLevel::Unknown;
    }
    return a == b ? a : ExecLevel::Narrowed;
}

/// A scalar write of EXEC ends the masked region in front of it: it runs for
/// the whole wave, and may bring back lanes the region left out.
bool ClosesScope(const GcnInst& inst) {
    return (WritesExec(inst) && IsScalarLike(inst)) || inst.opcode == Opcode::S_ENDPGM ||
           inst.opcode == Opcode::S_CBRANCH_EXECZ;
}

/// A vector write of EXEC (V_CMPX, a compare into EXEC) inside a region runs
/// only in the region's lanes and leaves the others off: the region's vector
/// block takes it, and the code after it gets a guard of its own inside that
/// block when the block is walked in turn.
bool NarrowsInsideScope(const GcnInst& inst) {
    return WritesExec(inst) && !IsScalarLike(inst);
}

std::string_view ConditionName(Condition condition) {
    switch (condition) {
#define GCN_CONDITION_NAME(name)                                                                   \
    case Condition::name:                                                                          \
        return #name;
        KS_IR_CONDITIONS(GCN_CONDITION_NAME)
#undef GCN_CONDITION_NAME
    }
    throw ShaderCodeError("Unreachable code!");
}

std::string DotName(const Block& block) {
    return fmt::format("\"{:#x}\"", block.begin);
}

} // namespace

std::optional<std::uint32_t> ResolveSetPcTarget(std::span<const GcnInst> inst_list,
                                                std::uint32_t index,
                                                std::span<const std::uint32_t> index_to_pc) {
    if (index < 3 || index >= inst_list.size() || index - 3 >= index_to_pc.size()) {
        return std::nullopt;
    }
    const GcnInst& getpc = inst_list[index - 3];
    const GcnInst& add = inst_list[index - 2];
    const GcnInst& setpc = inst_list[index];
    if (getpc.opcode != Opcode::S_GETPC_B64 || setpc.opcode != Opcode::S_SETPC_B64 ||
        (add.opcode != Opcode::S_ADD_U32 && add.opcode != Opcode::S_SUB_U32)) {
        return std::nullopt;
    }
    const std::uint32_t reg = getpc.dst[0].code;
    if (add.dst[0].code != reg || setpc.src[0].code != reg || add.src_count < 2 ||
        add.src[1].field != OperandField::Literal) {
        return std::nullopt;
    }
    const std::uint32_t base = index_to_pc[index - 3] + getpc.length;
    const auto offset = static_cast<std::int32_t>(add.src[1].code);
    const std::uint32_t literal = add.src[1].code;
    const std::uint32_t target =
        (add.opcode == Opcode::S_ADD_U32 ? base + literal : base - literal) & ~3u;
    LOG_DEBUG(Render_Recompiler, "SetPC target: {} + {} = {}", base,
              add.opcode == Opcode::S_ADD_U32 ? offset : -offset, target);
    return target;
}

CFG::CFG(Common::ObjectPool<Block>& block_pool_, std::span<const GcnInst> inst_list_)
    : block_pool{block_pool_}, inst_list{inst_list_} {
    index_to_pc.resize(inst_list.size() + 1);
    EmitLabels();
    EmitBlocks();
    LinkBlocks();
    JoinSkipsBeforeTheirTarget();
    CarryOpenScopes();
    SplitDivergenceScopes();
    RemoveUnreachableBlocks();
}

CFG::~CFG() {
    blocks.clear();
}

void CFG::AddLabel(std::uint32_t pc) {
    if (std::find(labels.begin(), labels.end(), pc) == labels.end()) {
        labels.push_back(pc);
    }
}

std::uint32_t CFG::SetPcTarget(std::uint32_t index) const {
    const auto target = ResolveSetPcTarget(inst_list, index, index_to_pc);
    if (!target) {
        throw ShaderCodeError(fmt::format(
            "S_SETPC_B64 without a resolvable offset at PC {:#x} (Index {}): Involved instructions "
            "not recognized or invalid pattern",
            index_to_pc[index], index));
    }
    return *target;
}

void CFG::EmitLabels() {
    AddLabel(0);
    std::uint32_t pc = 0;
    for (std::uint32_t index = 0; index < inst_list.size(); ++index) {
        const GcnInst& inst = inst_list[index];
        index_to_pc[index] = pc;
        const std::uint32_t next = pc + inst.length;
        if (inst.opcode == Opcode::S_BRANCH) {
            AddLabel(inst.BranchTarget(pc));
            AddLabel(next);
        } else if (inst.opcode == Opcode::S_SETPC_B64) {
            AddLabel(SetPcTarget(index));
            AddLabel(next);
        } else if (IsBranchOnCondition(inst.opcode)) {
            const std::uint32_t target = inst.BranchTarget(pc);
            if (target != next) {
                AddLabel(target);
                AddLabel(next);
            }
        } else if (inst.opcode == Opcode::S_ENDPGM) {
            AddLabel(next);
        }
        pc = next;
    }
    index_to_pc.back() = pc;
    std::sort(labels.begin(), labels.end());
}

std::uint32_t CFG::GetIndex(std::uint32_t pc) const {
    const auto it = std::lower_bound(index_to_pc.begin(), index_to_pc.end(), pc);
    if (it == index_to_pc.end()) {
        throw ShaderCodeError(fmt::format("branch target {:#x} lies past the end of the code", pc));
    }
    if (*it != pc) {
        throw ShaderCodeError(
            fmt::format("branch target {:#x} is not the start of an instruction", pc));
    }
    return static_cast<std::uint32_t>(it - index_to_pc.begin());
}

void CFG::EmitBlocks() {
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
        const std::uint32_t begin = labels[i];
        const std::uint32_t end = labels[i + 1];
        Block* block = block_pool.Create();
        block->begin = begin;
        block->end = end;
        block->begin_index = GetIndex(begin);
        block->end_index = GetIndex(end) - 1;
        block->end_inst = inst_list[block->end_index];
        // A block that does not end in a branch ends with True, also after a
        // V_CMPX (it narrows EXEC but does not branch): every condition other
        // than True comes with two successors.
        block->end_condition = BranchCondition(block->end_inst.opcode);
        blocks.insert(*block);
    }
}

Block& CFG::BlockAt(std::uint32_t pc) {
    struct ByBegin {
        bool operator()(std::uint32_t pc, const Block& block) const { return pc < block.begin; }
        bool operator()(const Block& block, std::uint32_t pc) const { return block.begin < pc; }
    };
    const auto it = blocks.find(pc, ByBegin{});
    if (it == blocks.end()) {
        throw ShaderCodeError(fmt::format("no block starts at {:#x}", pc));
    }
    return *it;
}

void CFG::LinkBlocks() {
    for (Block& block : blocks) {
        const GcnInst& inst = block.end_inst;
        block.end_class = EndClass::Branch;
        if (!inst.IsTerminateInstruction()) {
            Block& next = BlockAt(block.end);
            block.branch_true = &next;
            ++next.num_predecessors;
            continue;
        }
        const std::uint32_t pc = block.end - inst.length;
        if (inst.opcode == Opcode::S_ENDPGM) {
            block.end_class = EndClass::End;
        } else if (inst.IsUnconditionalBranch()) {
            const std::uint32_t target = inst.opcode == Opcode::S_SETPC_B64
                                             ? SetPcTarget(block.end_index)
                                             : inst.BranchTarget(pc);
            Block& target_block = BlockAt(target);
            block.branch_true = &target_block;
            ++target_block.num_predecessors;
        } else if (inst.IsConditionalBranch()) {
            const std::uint32_t target = inst.BranchTarget(pc);
            Block& fall = BlockAt(block.end);
            if (target == block.end) {
                block.branch_true = &fall;
                block.end_condition = Condition::True;
            } else {
                Block& target_block = BlockAt(target);
                block.branch_true = &target_block;
                block.branch_false = &fall;
                ++target_block.num_predecessors;
            }
            ++fall.num_predecessors;
        } else {
            // Forks and joins: never produced by the compilers of this console.
            throw ShaderCodeError(fmt::format("unsupported branch {} at {:#x}", inst.opcode, pc));
        }
    }
}

namespace {

constexpr std::size_t kMaxSkippedBlocks = 64;

/// The one block through which every path from `body` reaches `join`: the
/// body's blocks (those reachable from it before the join) form no loop, end
/// nowhere else and enter the join from that block only, by an S_BRANCH.
/// None when the body is otherwise or larger than kMaxSkippedBlocks.
Block* SingleBranchToJoin(Block* skip, Block* body, Block* join) {
    std::vector<std::pair<Block*, bool>> state; // visited block, still on the path
    Block* exit = nullptr;
    const auto find = [&](Block* block) {
        return std::find_if(state.begin(), state.end(),
                            [block](const auto& entry) { return entry.first == block; });
    };
    // Depth first, with the path marked so that a loop in the body shows.
    const auto visit = [&](auto& self, Block* block) -> bool {
        if (block == nullptr || block == skip || block->end_class == EndClass::End) {
            return false;
        }
        if (const auto seen = find(block); seen != state.end()) {
            return !seen->second;
        }
        if (state.size() == kMaxSkippedBlocks) {
            return false;
        }
        state.emplace_back(block, true);
        const std::size_t at = state.size() - 1;
        const bool taken[2] = {block->end_condition != Condition::False,
                               block->end_condition != Condition::True};
        Block* const successors[2] = {block->branch_true, block->branch_false};
        for (int i = 0; i < 2; ++i) {
            Block* next = successors[i];
            if (!taken[i]) {
                continue;
            }
            if (next == nullptr) {
                return false;
            }
            if (next == join) {
                if ((exit != nullptr && exit != block) ||
                    block->end_inst.opcode != Opcode::S_BRANCH) {
                    return false;
                }
                exit = block;
                continue;
            }
            if (!self(self, next)) {
                return false;
            }
        }
        state[at].second = false;
        return true;
    };
    return visit(visit, body) ? exit : nullptr;
}

} // namespace

/// A skip over an if's body (S_CBRANCH_EXECZ) is taken lane by lane here:
/// the lanes EXEC leaves out go to the join at once, the others after the
/// body. When the body leaves by an S_BRANCH to the join, the two would reach
/// the join through different gotos (a join before the skip becomes a loop
/// over a per-lane variable), and a workgroup barrier at the join would run
/// under a per-lane condition. Such a skip lands on the body's closing
/// S_BRANCH instead, split into a block of its own: both paths meet there,
/// and one unconditional branch goes on to the join.
void CFG::JoinSkipsBeforeTheirTarget() {
    // Later skips first: a skip inside another's body is moved before the
    // enclosing one looks for the single branch of its body.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        Block& skip = *it;
        if (skip.end_inst.opcode != Opcode::S_CBRANCH_EXECZ ||
            skip.end_condition != Condition::Execz || skip.branch_false == nullptr) {
            continue;
        }
        Block* join = skip.branch_true;
        Block* exit = SingleBranchToJoin(&skip, skip.branch_false, join);
        if (exit == nullptr || (exit == skip.branch_false && exit->begin_index == exit->end_index)) {
            // No single closing branch, or the body is nothing else: both
            // paths already meet there.
            continue;
        }
        Block* landing = exit;
        if (exit->begin_index < exit->end_index) {
            // The body's closing S_BRANCH becomes a block of its own.
            landing = block_pool.Create();
            landing->begin_index = exit->end_index;
            landing->end_index = exit->end_index;
            landing->begin = index_to_pc[exit->end_index];
            landing->end = exit->end;
            landing->end_inst = exit->end_inst;
            landing->end_condition = Condition::True;
            landing->end_class = EndClass::Branch;
            landing->branch_true = join;
            landing->num_predecessors = 1;
            exit->end_index -= 1;
            exit->end = landing->begin;
            exit->end_inst = inst_list[exit->end_index];
            exit->branch_true = landing;
            blocks.insert(*landing);
        }
        skip.branch_true = landing;
        --join->num_predecessors;
        ++landing->num_predecessors;
    }
}

/// The copies of EXEC the pair at `reg` holds at the instruction at `index`:
/// the last write of the pair on every path to it, when each is such a copy.
/// None when a path meets another write of either register, or comes from
/// the program's start without one.
std::optional<std::vector<std::uint32_t>> CFG::CopiesOfExecReaching(std::uint32_t index,
                                                                    std::uint32_t reg) const {
    std::unordered_map<const Block*, std::vector<const Block*>> predecessors;
    const Block* holding = nullptr;
    for (const Block& block : blocks) {
        for (const Block* next : {block.branch_true, block.branch_false}) {
            if (next != nullptr) {
                predecessors[next].push_back(&block);
            }
        }
        if (block.begin_index <= index && index <= block.end_index) {
            holding = &block;
        }
    }
    const Block* const entry = &*blocks.begin();
    std::vector<std::uint32_t> copies;
    // Each block with the end of the part still to look at (exclusive).
    std::vector<std::pair<const Block*, std::uint32_t>> stack{{holding, index}};
    std::unordered_set<const Block*> seen;
    while (!stack.empty()) {
        const auto [block, end] = stack.back();
        stack.pop_back();
        bool written = false;
        for (std::uint32_t k = end; k-- > block->begin_index;) {
            const GcnInst& inst = inst_list[k];
            if (WritesScalar(inst, reg) || WritesScalar(inst, reg + 1)) {
                if (!CopiesExecInto(inst, reg)) {
                    return std::nullopt;
                }
                copies.push_back(k);
                written = true;
                break;
            }
        }
        if (written) {
            continue;
        }
        const auto preds = predecessors.find(block);
        if (block == entry || preds == predecessors.end()) {
            return std::nullopt;
        }
        for (const Block* pred : preds->second) {
            if (seen.insert(pred).second) {
                stack.emplace_back(pred, pred->end_index + 1);
            }
        }
    }
    return copies;
}

/// The EXEC the pair at `reg` holds at the instruction at `index`, as each
/// copy of EXEC on the paths to it found EXEC: a copy of another pair holds
/// what that pair held there, through any chain of copies; a copy taken by
/// S_OR_SAVEEXEC_B64 d, s (an else arm's start: its restore gives back the
/// then arm's lanes with the else arm's in s) and an else arm's lanes
/// (S_XOR_B64 d, exec, s) also hold the lanes of the copy s they are made
/// from. None when the pair is not such a copy on every path, or the chains
/// are too many to follow; `Unknown` when a copy's EXEC is not worked out
/// yet (round a loop).
std::optional<ExecLevel> CFG::LevelHeldBy(std::uint32_t index, std::uint32_t reg) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> path;
    std::uint32_t budget = 256;
    const auto held = LevelHeldBy(index, reg, path, budget);
    if (!held) {
        return std::nullopt;
    }
    // Only copies round a loop of copies reach: nothing known of them.
    return held->value_or(ExecLevel::Unknown);
}

/// One step of the walk above: none when a path meets no copy; an empty
/// level when only pairs already on `path` reach (copies going round a loop
/// of copies, which add no lanes of their own). `budget` bounds the steps.
std::optional<std::optional<ExecLevel>> CFG::LevelHeldBy(
    std::uint32_t index, std::uint32_t reg,
    std::vector<std::pair<std::uint32_t, std::uint32_t>>& path, std::uint32_t& budget) const {
    if (budget == 0) {
        return std::nullopt;
    }
    --budget;
    const auto copies = CopiesOfExecReaching(index, reg);
    if (!copies) {
        return std::nullopt;
    }
    std::optional<ExecLevel> held;
    for (const std::uint32_t copy : *copies) {
        const GcnInst& inst = inst_list[copy];
        ExecLevel level = exec_level_in_front[copy];
        std::optional<std::uint32_t> made_from = MaskFromCopyPair(inst);
        const std::optional<std::uint32_t> copied = CopiedPair(inst);
        if (made_from) {
            level = ExecLevel::Whole;
        } else if (copied) {
            made_from = copied;
        } else if (inst.opcode == Opcode::S_OR_SAVEEXEC_B64 &&
                   inst.src[0].field == OperandField::Sgpr) {
            made_from = inst.src[0].code;
        }
        if (made_from) {
            const std::pair step{copy, *made_from};
            if (std::ranges::find(path, step) != path.end()) {
                continue;
            }
            path.push_back(step);
            const auto from = LevelHeldBy(copy, *made_from, path, budget);
            path.pop_back();
            if (!from) {
                return std::nullopt;
            }
            if (!*from) {
                continue;
            }
            level = copied ? **from : JoinLevels(level, **from);
        }
        held = held ? JoinLevels(*held, level) : level;
    }
    return held;
}

/// EXEC after the instruction at `index`, from EXEC in front of it (kept in
/// `exec_level_in_front`). A restore gives EXEC back as the copy it restores
/// found it (`LevelHeldBy`): a whole-wave section's S_MOV_B64 exec, s gives
/// back the lanes of the code around it, an inner if's restore those of the
/// outer if, an if's restore in a loop's narrowed round that round's lanes
/// (its join block is entered as if by every lane, the copy knows better).
/// A pair not known as a copy of EXEC, or a copy not worked out yet:
/// S_OR_B64 is taken to give back every lane when EXEC in front is whole,
/// S_MOV_B64 to narrow.
ExecLevel CFG::ExecLevelAfter(std::uint32_t index, ExecLevel in_front) {
    const GcnInst& inst = inst_list[index];
    exec_level_in_front[index] = in_front;
    if (!WritesExec(inst)) {
        return ClosesScope(inst) ? ExecLevel::Whole : in_front;
    }
    ExecLevel after = ExecLevel::Narrowed;
    if (MovesEveryLane(inst)) {
        after = ExecLevel::Whole;
    } else if (ComplementsExec(inst)) {
        after = in_front == ExecLevel::Whole        ? ExecLevel::Complement
                : in_front == ExecLevel::Complement ? ExecLevel::Whole
                                                    : ExecLevel::Narrowed;
    } else if (RestoresExec(inst)) {
        const bool widens = inst.opcode == Opcode::S_OR_B64;
        const auto pair = RestoredPair(inst);
        const auto held = pair ? LevelHeldBy(index, *pair) : std::nullopt;
        if (!held) {
            after = widens ? ExecLevel::Whole : ExecLevel::Narrowed;
        } else if (*held == ExecLevel::Unknown) {
            after = widens && in_front == ExecLevel::Whole ? ExecLevel::Whole
                                                           : ExecLevel::Narrowed;
        } else {
            after = *held;
            if (widens && after == ExecLevel::Complement) {
                after = ExecLevel::Narrowed;
            }
        }
    }
    opens_region[index] = after != ExecLevel::Whole;
    return after;
}

/// EXEC narrowed in a block and not given back there stays narrowed in the
/// blocks it goes on to: the lanes it left off run none of their vector code
/// until a scalar write of EXEC. Where the block ends in a branch on EXEC,
/// the translation builds an if on it (the lanes go on by their own bit);
/// otherwise (a fall into the next block, S_BRANCH, a branch on SCC or VCC)
/// the blocks it goes on to go on with the region, a loop's head too when the
/// branch goes back to it: the head is then entered under the whole EXEC the
/// first time and under the narrowed one in the rounds after, and its vector
/// code runs under each lane's bit of the round's EXEC. Until nothing changes:
/// a head carries the region on to the blocks after it.
/// A region carried from `block` to the program's first instruction, vector
/// code, is refused: its guard would be an empty block in front of that
/// instruction, which has no index.
void CFG::RefuseRegionAtFirstInstruction(const Block& block, const Block& next) const {
    if (next.begin_index == 0 && !IsScalarLike(inst_list[0])) {
        const GcnInst& branch = block.end_inst;
        throw ShaderCodeError(fmt::format(
            "{} at {:#x} goes back to the program's first instruction, vector code, "
            "with EXEC narrowed: its lanes left off would run it",
            branch.opcode, block.end - branch.length));
    }
}

void CFG::CarryOpenScopes() {
    exec_level_in_front.assign(inst_list.size(), ExecLevel::Unknown);
    opens_region.assign(inst_list.size(), false);
    // Each pass works EXEC out again from the copies the last one reached,
    // until neither the regions carried nor EXEC anywhere changes.
    const std::size_t max_passes = 2 * blocks.size() + 4;
    bool changed = true;
    for (std::size_t pass = 0; changed; ++pass) {
        if (pass == max_passes) {
            throw ShaderCodeError(fmt::format(
                "EXEC given back round loops does not settle after {} passes", max_passes));
        }
        const std::vector<ExecLevel> levels_before = exec_level_in_front;
        changed = false;
        for (Block& block : blocks) {
            ExecLevel level =
                block.continues_exec_region ? ExecLevel::Narrowed : ExecLevel::Whole;
            for (std::uint32_t k = block.begin_index; k <= block.end_index; ++k) {
                level = ExecLevelAfter(k, level);
            }
            const bool open = level != ExecLevel::Whole;
            const bool exec_branch = block.end_condition == Condition::Execz ||
                                     block.end_condition == Condition::Execnz;
            if (!open || exec_branch) {
                continue;
            }
            for (Block* next : {block.branch_true, block.branch_false}) {
                if (next == nullptr || next->continues_exec_region) {
                    continue;
                }
                RefuseRegionAtFirstInstruction(block, *next);
                next->continues_exec_region = true;
                changed = true;
            }
        }
        changed = changed || exec_level_in_front != levels_before;
    }
}

void CFG::SplitDivergenceScopes() {
    constexpr std::uint32_t kNone = ~0u;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        Block& block = *it;
        // First instruction of the open EXEC region: the one after the
        // instruction that opened it, or the block's first when the block
        // goes on with its region.
        std::uint32_t region = block.continues_exec_region ? block.begin_index : kNone;
        for (std::uint32_t k = block.begin_index; k <= block.end_index; ++k) {
            const GcnInst& inst = inst_list[k];
            // A workgroup barrier stays outside the region's per-lane guard:
            // the region ends in front of it and goes on after it.
            const bool barrier = inst.opcode == Opcode::S_BARRIER;
            const bool reopens = barrier && region != kNone;
            const bool closes = ClosesScope(inst) || barrier;
            std::uint32_t range_end = kNone;
            if (closes && region != kNone && k > region) {
                range_end = k - 1;
            } else if (!closes && k == block.end_index && region != kNone) {
                range_end = k;
            }
            if (range_end != kNone) {
                std::uint32_t first = region;
                while (first <= range_end && IsScalarLike(inst_list[first])) {
                    ++first;
                }
                if (first <= range_end) {
                    // The guard ends in front of the next code the whole
                    // wave runs; the rest of the region is walked in turn.
                    std::uint32_t last = first;
                    while (last < range_end && !RunsForTheWholeWave(inst_list[last + 1])) {
                        ++last;
                    }
                    while (IsScalarLike(inst_list[last])) {
                        --last;
                    }
                    SplitBlock(block, first, last);
                    break;
                }
            }
            if (closes || range_end != kNone) {
                region = kNone;
            }
            // A restore that gives back an EXEC short of the code around it
            // (`ExecLevelAfter`) starts the region again.
            if ((opens_region[k] && !(NarrowsInsideScope(inst) && region != kNone)) || reopens) {
                region = k + 1;
            }
        }
    }
}

void CFG::SplitBlock(Block& block, std::uint32_t first, std::uint32_t last) {
    Block* vector_block = block_pool.Create();
    Block* rest_block = nullptr;
    vector_block->begin = index_to_pc[first];
    vector_block->end = index_to_pc[last + 1];
    vector_block->begin_index = first;
    vector_block->end_index = last;
    vector_block->end_inst = inst_list[last];
    vector_block->num_predecessors = 1;
    vector_block->end_condition = Condition::True;
    vector_block->end_class = EndClass::Branch;

    if (last == block.end_index) {
        if (block.end_condition != Condition::True || block.branch_true == nullptr) {
            throw ShaderCodeError(fmt::format(
                "a block ending at {:#x} with a conditional end lies inside an EXEC scope",
                index_to_pc[last]));
        }
        vector_block->branch_true = block.branch_true;
        block.branch_false = block.branch_true;
        ++block.branch_true->num_predecessors;
    } else {
        Block* rest = block_pool.Create();
        rest->begin = index_to_pc[last + 1];
        rest->end = block.end;
        rest->begin_index = last + 1;
        rest->end_index = block.end_index;
        rest->end_inst = block.end_inst;
        rest->end_condition = block.end_condition;
        rest->end_class = block.end_class;
        rest->branch_true = block.branch_true;
        rest->branch_false = block.branch_false;
        rest->num_predecessors = 2;
        rest->continues_exec_region = true;
        rest_block = rest;
        vector_block->branch_true = rest;
        block.branch_false = rest;
    }
    block.end_index = first - 1;
    block.end = index_to_pc[first];
    block.end_inst = inst_list[first - 1];
    block.end_condition = Condition::Execnz;
    block.end_class = EndClass::Branch;
    block.branch_true = vector_block;
    // Inserted once the block is cut short: a guard that keeps nothing of
    // the block has the vector block's first pc.
    blocks.insert(*vector_block);
    if (rest_block != nullptr) {
        blocks.insert(*rest_block);
    }
}

void CFG::RemoveUnreachableBlocks() {
    if (blocks.empty()) {
        return;
    }
    for (auto it = std::next(blocks.begin()); it != blocks.end();) {
        if (it->num_predecessors == 0) {
            LOG_WARNING(Render_Recompiler, "Removing unreachable block begin={:#x}", it->begin);
            it = blocks.erase(it);
        } else {
            ++it;
        }
    }
}

std::string CFG::Dot() const {
    std::string dot = "digraph shader {\n";
    dot += fmt::format("\tsubgraph cluster_{} {{\n", 0);
    dot += "\t\tnode [style=filled];\n";
    std::uint32_t exit_number = 0;
    for (const Block& block : blocks) {
        const std::string name = DotName(block);
        dot += fmt::format("\t\t{};\n", name);
        if (block.end_class == EndClass::End) {
            dot += fmt::format("\t\t{}->N{};\n", name, exit_number);
            dot += fmt::format("\t\tN{} [label=\"Exit\"][shape=square][style=stripped];\n",
                               exit_number);
            ++exit_number;
            continue;
        }
        const Condition condition = block.end_condition;
        if (condition != Condition::False && block.branch_true != nullptr) {
            dot += fmt::format("\t\t{}->{}", name, DotName(*block.branch_true));
            if (condition > Condition::True) {
                dot += fmt::format(" [label=\"{}\"]", ConditionName(condition));
            }
            dot += "\n";
        }
        if (condition != Condition::True && block.branch_false != nullptr) {
            dot += fmt::format("\t\t{}->{}\n", name, DotName(*block.branch_false));
        }
    }
    dot += "\t\tlabel = \"main\";\n\t}\n";
    if (blocks.empty()) {
        dot += "Start;\n";
    } else {
        dot += fmt::format("\tStart -> {};\n", DotName(*blocks.begin()));
    }
    dot += "\tStart [shape=diamond];\n";
    dot += "}\n";
    return dot;
}

} // namespace Shader::Gcn
