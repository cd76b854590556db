// Building the control-flow graph, in this order: labels at every branch
// target and after every branch and program end; one block per pair of
// consecutive labels; edges from each block's last instruction; vector runs
// under a narrowed EXEC mask split into blocks entered only when EXEC is not
// zero; blocks without predecessors dropped.

#include "gpu/shader_recompiler/frontend/control_flow_graph.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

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

/// The vector instructions after a write of EXEC that may narrow it run only
/// in the lanes it leaves on. Code after S_OR_B64's restore runs unguarded,
/// as at the level the compiler's ifs start from, unless the EXEC it gives
/// back was saved inside a region (`RestoresNarrowed`). S_MOV_B64 exec takes
/// any mask, fewer lanes as well, unless it is -1.
bool OpensScope(const GcnInst& inst) {
    // The inline -1 is code 193.
    const bool every_lane =
        inst.src[0].field == OperandField::InlineIntNeg && inst.src[0].code == 193;
    return WritesExec(inst) &&
           (!RestoresExec(inst) || (inst.opcode == Opcode::S_MOV_B64 && !every_lane));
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

/// The pair S_OR_B64 exec, exec, s ORs back into EXEC: its first register.
std::optional<std::uint32_t> RestoredPair(const GcnInst& inst) {
    if (inst.opcode != Opcode::S_OR_B64 || inst.dst[0].field != OperandField::ExecLo) {
        return std::nullopt;
    }
    for (int k = 0; k < 2; ++k) {
        if (inst.src[k].field == OperandField::Sgpr &&
            inst.src[1 - k].field == OperandField::ExecLo) {
            return inst.src[k].code;
        }
    }
    return std::nullopt;
}

/// Whether the instruction gives back an EXEC saved where it was already
/// narrowed: the lanes left off then stay off, and the region goes on.
bool RestoresNarrowed(const GcnInst& inst, const ExecSavedNarrowed& saved) {
    const auto pair = RestoredPair(inst);
    return pair && *pair < saved.size() && saved.test(*pair);
}

/// The region's state and the saved pairs after `inst`: a scalar write of
/// EXEC ends the region, a narrowing opens it, a restore of an EXEC saved
/// narrowed opens it again; S_AND_SAVEEXEC_B64 in an open region saves a
/// narrowed EXEC, and so does a scalar operation on such a pair; any other
/// write of the pair forgets it.
void StepExecState(const GcnInst& inst, bool& open, ExecSavedNarrowed& saved) {
    const bool reopens = RestoresNarrowed(inst, saved);
    const bool narrowed = open;
    // A mask made from such a pair (an else arm's lanes, the then arm's
    // EXEC an else saves) holds, with EXEC, no lane the narrowing left off.
    bool derived = false;
    for (std::uint32_t k = 0; k < inst.src_count && k < inst.src.size(); ++k) {
        const InstOperand& src = inst.src[k];
        derived = derived || (inst.category == InstCategory::ScalarALU &&
                              src.field == OperandField::Sgpr && src.code < saved.size() &&
                              saved.test(src.code));
    }
    if (ClosesScope(inst)) {
        open = false;
    }
    if (OpensScope(inst) || reopens) {
        open = true;
    }
    for (int k = 0; k < 2; ++k) {
        const InstOperand& dst = inst.dst[k];
        if (dst.field != OperandField::Sgpr) {
            continue;
        }
        // Up to sixteen registers from a load; a pair may start one below.
        const std::uint32_t count = inst.category == InstCategory::ScalarMemory ? 16 : 2;
        for (std::uint32_t reg = dst.code == 0 ? 0 : dst.code - 1;
             reg < dst.code + count && reg < saved.size(); ++reg) {
            saved.reset(reg);
        }
    }
    if (((inst.opcode == Opcode::S_AND_SAVEEXEC_B64 && narrowed) || derived) &&
        inst.dst[0].field == OperandField::Sgpr && inst.dst[0].code < saved.size()) {
        saved.set(inst.dst[0].code);
    }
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
void CFG::CarryOpenScopes() {
    // A worklist over successors: a block is walked again only when what
    // comes into it grew, so a chain of blocks is walked once per change.
    std::vector<Block*> work;
    std::unordered_set<Block*> queued;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        work.push_back(&*it);
        queued.insert(&*it);
    }
    while (!work.empty()) {
        Block& block = *work.back();
        work.pop_back();
        queued.erase(&block);
        bool open = block.continues_exec_region;
        ExecSavedNarrowed saved = block.exec_saved_narrowed;
        for (std::uint32_t k = block.begin_index; k <= block.end_index; ++k) {
            StepExecState(inst_list[k], open, saved);
        }
        const bool exec_branch = block.end_condition == Condition::Execz ||
                                 block.end_condition == Condition::Execnz;
        for (Block* next : {block.branch_true, block.branch_false}) {
            if (next == nullptr) {
                continue;
            }
            bool changed = false;
            // The saved pairs go on whichever way the lanes go.
            const ExecSavedNarrowed joined = next->exec_saved_narrowed | saved;
            if (joined != next->exec_saved_narrowed) {
                next->exec_saved_narrowed = joined;
                changed = true;
            }
            if (open && !exec_branch && !next->continues_exec_region) {
                if (next->begin_index == 0 && !IsScalarLike(inst_list[0])) {
                    // Its guard would be an empty block in front of the
                    // program's first instruction, which has no index.
                    const GcnInst& branch = block.end_inst;
                    throw ShaderCodeError(fmt::format(
                        "{} at {:#x} goes back to the program's first instruction, vector code, "
                        "with EXEC narrowed: its lanes left off would run it",
                        branch.opcode, block.end - branch.length));
                }
                next->continues_exec_region = true;
                changed = true;
            }
            if (changed && queued.insert(next).second) {
                work.push_back(next);
            }
        }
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
        ExecSavedNarrowed saved = block.exec_saved_narrowed;
        bool open = block.continues_exec_region;
        for (std::uint32_t k = block.begin_index; k <= block.end_index; ++k) {
            const GcnInst& inst = inst_list[k];
            // A workgroup barrier stays outside the region's per-lane guard:
            // the region ends in front of it and goes on after it.
            const bool barrier = inst.opcode == Opcode::S_BARRIER;
            const bool reopens = (barrier && region != kNone) || RestoresNarrowed(inst, saved);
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
                    // The saved pairs where the rest of the block starts.
                    bool rest_open = block.continues_exec_region;
                    ExecSavedNarrowed rest_saved = block.exec_saved_narrowed;
                    for (std::uint32_t j = block.begin_index; j <= last; ++j) {
                        StepExecState(inst_list[j], rest_open, rest_saved);
                    }
                    SplitBlock(block, first, last, rest_saved);
                    break;
                }
            }
            if (closes || range_end != kNone) {
                region = kNone;
            }
            if ((OpensScope(inst) && !(NarrowsInsideScope(inst) && region != kNone)) || reopens) {
                region = k + 1;
            }
            StepExecState(inst, open, saved);
        }
    }
}

void CFG::SplitBlock(Block& block, std::uint32_t first, std::uint32_t last,
                     const ExecSavedNarrowed& saved_after) {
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
        rest->exec_saved_narrowed = saved_after;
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
