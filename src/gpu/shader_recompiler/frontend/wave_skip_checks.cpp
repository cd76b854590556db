#include "gpu/shader_recompiler/frontend/wave_skip_checks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/scalar_registers.h"
#include "gpu/shader_recompiler/ir/work_bound.h"


namespace Shader::Gcn {
namespace {

/// The walks below charge the translation's bound on its work.
constexpr const char* kWalk = "The walk of the lanes a wave runs together";

/// What a walk does at an instruction: goes on, ends the path there, or has
/// found what it looks for.
enum class Step { On, EndPath, Found };

const Block* BlockHolding(const CFG& cfg, std::uint32_t index) {
    for (const Block& block : cfg.blocks) {
        if (block.begin_index <= index && index <= block.end_index) {
            return &block;
        }
    }
    return nullptr;
}

/// Every edge is followed.
constexpr auto kEveryEdge = [](const Block&, const Block&) { return true; };

/// Walks every path of the graph from the instruction at `index` on (each
/// block whole once, the first from `index`; an edge only where `follow`
/// says so): the index at which `step` found what it looks for, or none.
template <typename StepFn, typename FollowFn = decltype(kEveryEdge)>
std::optional<std::uint32_t> Walk(const CFG& cfg, std::uint32_t index, StepFn step,
                                  FollowFn follow = kEveryEdge) {
    const Block* first = BlockHolding(cfg, index);
    if (first == nullptr) {
        return std::nullopt;
    }
    std::vector<std::pair<const Block*, std::uint32_t>> stack{{first, index}};
    std::unordered_set<const Block*> seen;
    while (!stack.empty()) {
        IR::WorkBound::Charge(kWalk);
        const auto [block, from] = stack.back();
        stack.pop_back();
        bool ended = false;
        for (std::uint32_t k = from; k <= block->end_index && !ended; ++k) {
            switch (step(cfg.inst_list[k], k)) {
            case Step::Found:
                return k;
            case Step::EndPath:
                ended = true;
                break;
            case Step::On:
                break;
            }
        }
        if (ended) {
            continue;
        }
        for (const Block* next : {block->branch_true, block->branch_false}) {
            if (next == nullptr || !follow(*block, *next)) {
                continue;
            }
            if (seen.insert(next).second) {
                stack.emplace_back(next, next->begin_index);
            }
        }
    }
    return std::nullopt;
}

/// Where the lanes whose EXEC bit is off go at a branch on EXEC taken lane
/// by lane (S_CBRANCH_EXECZ/EXECNZ, or a branch on SCC of a write of EXEC
/// the translation takes lane by lane); none at other ends.
const Block* LanesOffGo(const Block& block) {
    const IR::Condition cond = block.end_condition;
    const bool lane_scc = block.scc_branch_by_lane;
    if (cond == IR::Condition::Execz || (lane_scc && cond == IR::Condition::Scc0)) {
        return block.branch_true;
    }
    if (cond == IR::Condition::Execnz || (lane_scc && cond == IR::Condition::Scc1)) {
        return block.branch_false;
    }
    return nullptr;
}

/// Whether the edge from `latch` back to `head` closes a loop every lane of
/// the wave runs alike: the head is the only way in (every block that comes
/// to the latch without passing the head is reached only through it), and
/// no branch on EXEC in it sends the lanes that are off out of it.
bool GoesRoundAlike(const CFG& cfg, const Block& head, const Block& latch) {
    std::unordered_map<const Block*, std::vector<const Block*>> predecessors;
    for (const Block& block : cfg.blocks) {
        for (const Block* next : {block.branch_true, block.branch_false}) {
            if (next != nullptr) {
                predecessors[next].push_back(&block);
            }
        }
    }
    const Block* const entry = &*cfg.blocks.begin();
    std::unordered_set<const Block*> body{&head, &latch};
    std::vector<const Block*> stack{&latch};
    while (!stack.empty()) {
        IR::WorkBound::Charge(kWalk);
        const Block* block = stack.back();
        stack.pop_back();
        if (block == &head) {
            continue;
        }
        if (block == entry) {
            return false;
        }
        for (const Block* pred : predecessors[block]) {
            if (body.insert(pred).second) {
                stack.push_back(pred);
            }
        }
    }
    return std::ranges::none_of(body, [&body](const Block* block) {
        const Block* off = LanesOffGo(*block);
        return off != nullptr && !body.contains(off);
    });
}

/// The first read of `reg` on a path from `index` on that no write of it
/// comes before, or none. The path goes round a loop every lane runs alike
/// (into the next round), not round one left lane by lane (or entered
/// elsewhere than at its head, as compilers lay such loops out): the lanes
/// an if in such a loop leaves off are the ones that break out of it, which
/// is how a scalar the if's body writes stays the same for the lanes that go
/// round (a loop's own counter); the lane-loop rule looks after its reads.
std::optional<std::uint32_t> NextRead(const CFG& cfg, std::uint32_t index, std::uint32_t reg) {
    std::map<std::pair<const Block*, const Block*>, bool> round_alike;
    const auto follow = [&](const Block& block, const Block& next) {
        if (next.begin_index > block.begin_index) {
            return true;
        }
        const auto [it, added] = round_alike.try_emplace({&block, &next}, false);
        if (added) {
            it->second = GoesRoundAlike(cfg, next, block);
        }
        return it->second;
    };
    return Walk(
        cfg, index,
        [reg](const GcnInst& inst, std::uint32_t) {
            return ReadsScalar(inst, reg)    ? Step::Found
                   : WritesScalar(inst, reg) ? Step::EndPath
                                             : Step::On;
        },
        follow);
}

/// A 64-bit lane mask: a bitwise operation, a select or a copy whose
/// sources are EXEC, VCC, scalar pairs or the constants 0 and -1 (an if's
/// save, the lanes leaving a loop, a compare's mask combined). The
/// translation holds it as the wave's ballot and reads each lane's bit of it;
/// the regions, the compare-mask rule and the turn-on check follow those.
bool WritesLaneMask(const GcnInst& inst) {
    if (inst.IsSaveExec()) {
        return true;
    }
    switch (inst.opcode) {
    case Opcode::S_MOV_B64:
    case Opcode::S_CMOV_B64:
    case Opcode::S_CSELECT_B64:
    case Opcode::S_NOT_B64:
    case Opcode::S_AND_B64:
    case Opcode::S_OR_B64:
    case Opcode::S_XOR_B64:
    case Opcode::S_ANDN2_B64:
    case Opcode::S_ORN2_B64:
    case Opcode::S_NAND_B64:
    case Opcode::S_NOR_B64:
    case Opcode::S_XNOR_B64:
        break;
    default:
        return false;
    }
    for (std::uint32_t k = 0; k < inst.src_count && k < inst.src.size(); ++k) {
        const InstOperand& src = inst.src[k];
        const bool mask_like = src.field == OperandField::Sgpr ||
                               src.field == OperandField::VccLo ||
                               src.field == OperandField::ExecLo ||
                               src.field == OperandField::InlineZero ||
                               (src.field == OperandField::InlineIntNeg && src.code == 193);
        if (!mask_like) {
            return false;
        }
    }
    return true;
}

/// The scalar registers a scalar write leaves holding one value for all
/// the lanes of the wave (`WrittenScalars` less EXEC, each lane's own bit,
/// and less lane masks), SCC among them.
SmallVector<std::uint32_t, 4> WaveWideWrites(const GcnInst& inst) {
    SmallVector<std::uint32_t, 4> regs;
    if (!IsScalarWrite(inst)) {
        return regs;
    }
    const bool mask = WritesLaneMask(inst);
    for (const ScalarRun& run : WrittenScalars(inst)) {
        if (mask && run.first != kSccRegister) {
            continue;
        }
        for (std::uint32_t reg = run.first; reg < run.first + run.count; ++reg) {
            const bool exec = reg == static_cast<std::uint32_t>(OperandField::ExecLo) ||
                              reg == static_cast<std::uint32_t>(OperandField::ExecHi);
            if (!exec) {
                regs.push_back(reg);
            }
        }
    }
    return regs;
}

/// A register's name in a message: s26, vcc_hi, m0, scc.
std::string ScalarName(std::uint32_t reg) {
    switch (reg) {
    case static_cast<std::uint32_t>(OperandField::VccLo):
        return "vcc_lo";
    case static_cast<std::uint32_t>(OperandField::VccHi):
        return "vcc_hi";
    case static_cast<std::uint32_t>(OperandField::M0):
        return "m0";
    case kSccRegister:
        return "scc";
    default:
        return fmt::format("s{}", reg);
    }
}

bool ChangesExec(const GcnInst& inst) {
    return inst.dst[0].field == OperandField::ExecLo || inst.dst[1].field == OperandField::ExecLo ||
           inst.IsSaveExec() || inst.IsCmpx();
}

/// S_OR_B64 exec, exec, s or S_MOV_B64 exec, s: EXEC back from the pair
/// at `saved`.
bool RestoresFrom(const GcnInst& inst, std::uint32_t saved) {
    if ((inst.opcode != Opcode::S_OR_B64 && inst.opcode != Opcode::S_MOV_B64) ||
        inst.dst[0].field != OperandField::ExecLo) {
        return false;
    }
    for (std::uint32_t k = 0; k < inst.src_count && k < 2; ++k) {
        if (inst.src[k].field == OperandField::Sgpr && inst.src[k].code == saved) {
            return true;
        }
    }
    return false;
}

/// A restore of a pair some save-and-mask of the program writes (`saves`):
/// the end of an if nested in the region.
bool RestoresASave(const std::unordered_set<std::uint32_t>& saves, const GcnInst& inst) {
    return std::ranges::any_of(saves, [&inst](std::uint32_t saved) {
        return RestoresFrom(inst, saved);
    });
}

/// A write of EXEC that keeps only lanes it had: an if's save, lanes
/// leaving a loop, a compare into EXEC.
bool Narrows(const GcnInst& inst) {
    const bool into_exec = inst.dst[0].field == OperandField::ExecLo;
    return inst.opcode == Opcode::S_AND_SAVEEXEC_B64 || inst.IsCmpx() ||
           (into_exec && (inst.opcode == Opcode::S_AND_B64 || inst.opcode == Opcode::S_ANDN2_B64));
}

/// S_OR_B64 exec with a scalar pair: the lanes an if or a loop left off
/// back (S_MOV_B64 exec from a pair may narrow as well as widen; not
/// counted).
bool RestoresFromAPair(const GcnInst& inst) {
    if (inst.opcode != Opcode::S_OR_B64 || inst.dst[0].field != OperandField::ExecLo) {
        return false;
    }
    for (std::uint32_t k = 0; k < inst.src_count && k < 2; ++k) {
        if (inst.src[k].field == OperandField::Sgpr) {
            return true;
        }
    }
    return false;
}

/// The scalar pair a vector compare writes its lane mask to (VCC counts as
/// the pair at VccLo's code, beyond the scalar registers).
std::optional<std::uint32_t> CompareMask(const GcnInst& inst) {
    const InstOperand& mask = inst.dst[1];
    if (inst.category != InstCategory::VectorALU ||
        !fmt::format("{}", inst.opcode).starts_with("V_CMP") ||
        (mask.field != OperandField::Sgpr && mask.field != OperandField::VccLo)) {
        return std::nullopt;
    }
    return mask.field == OperandField::VccLo ? static_cast<std::uint32_t>(OperandField::VccLo)
                                             : mask.code;
}

bool ReadsMask(const GcnInst& inst, std::uint32_t mask) {
    if (mask != static_cast<std::uint32_t>(OperandField::VccLo)) {
        return ReadsScalar(inst, mask) || ReadsScalar(inst, mask + 1);
    }
    if (inst.opcode == Opcode::S_CBRANCH_VCCZ || inst.opcode == Opcode::S_CBRANCH_VCCNZ) {
        return true;
    }
    for (std::uint32_t k = 0; k < inst.src_count && k < inst.src.size(); ++k) {
        if (inst.src[k].field == OperandField::VccLo || inst.src[k].field == OperandField::VccHi) {
            return true;
        }
    }
    return false;
}

bool WritesMask(const GcnInst& inst, std::uint32_t mask) {
    if (mask != static_cast<std::uint32_t>(OperandField::VccLo)) {
        return WritesScalar(inst, mask) || WritesScalar(inst, mask + 1);
    }
    return inst.dst[0].field == OperandField::VccLo || inst.dst[0].field == OperandField::VccHi ||
           inst.dst[1].field == OperandField::VccLo;
}

} // namespace

std::optional<std::string> FindExecSkipOfLiveScalarWrite(const CFG& cfg) {
    std::unordered_map<const Block*, std::vector<const Block*>> predecessors;
    for (const Block& block : cfg.blocks) {
        for (const Block* next : {block.branch_true, block.branch_false}) {
            if (next != nullptr) {
                predecessors[next].push_back(&block);
            }
        }
    }
    for (const Block& block : cfg.blocks) {
        const Opcode branch = block.end_inst.opcode;
        if ((branch != Opcode::S_CBRANCH_EXECZ && branch != Opcode::S_CBRANCH_EXECNZ) ||
            block.branch_true == nullptr || block.branch_true->begin_index <= block.end_index) {
            continue;
        }
        const std::uint32_t landing = block.branch_true->begin_index;
        // The code skipped is entered only past the branch: a block of it
        // that other code comes to (a loop's head the branch falls into)
        // ends what the skip leaves out.
        std::uint32_t skipped_end = landing;
        for (const Block& inside : cfg.blocks) {
            if (inside.begin_index <= block.end_index || inside.begin_index >= skipped_end) {
                continue;
            }
            const bool entered_elsewhere =
                std::ranges::any_of(predecessors[&inside], [&](const Block* pred) {
                    return pred != &block && (pred->begin_index <= block.end_index ||
                                              pred->begin_index >= landing);
                });
            if (entered_elsewhere) {
                skipped_end = inside.begin_index;
            }
        }
        for (std::uint32_t k = block.end_index + 1; k < skipped_end; ++k) {
            const GcnInst& write = cfg.inst_list[k];
            for (const std::uint32_t reg : WaveWideWrites(write)) {
                // On every path from the landing, round loops as well: the
                // lanes that skipped read the old value where the wave wrote
                // it for all of them.
                const auto read = NextRead(cfg, landing, reg);
                if (!read) {
                    continue;
                }
                return fmt::format(
                    "{} at {:#x} skips the scalar write {} at {:#x} lane by lane, where the wave "
                    "skips it only when none of its lanes is on and writes it for all of them "
                    "otherwise; {} at {:#x} reads {} after the skip",
                    branch, cfg.index_to_pc[block.end_index], write.opcode, cfg.index_to_pc[k],
                    cfg.inst_list[*read].opcode, cfg.index_to_pc[*read], ScalarName(reg));
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> FindEndBeforeRestore(const CFG& cfg) {
    const std::span<const GcnInst> insts = cfg.inst_list;
    std::unordered_set<std::uint32_t> saves;
    for (const GcnInst& inst : insts) {
        if (inst.IsSaveExec() && inst.dst[0].field == OperandField::Sgpr) {
            saves.insert(inst.dst[0].code);
        }
    }
    for (std::uint32_t i = 0; i < insts.size(); ++i) {
        const GcnInst& save = insts[i];
        if (!save.IsSaveExec() || save.dst[0].field != OperandField::Sgpr) {
            continue;
        }
        const std::uint32_t saved = save.dst[0].code;
        // The restore of this save's mask: one its lanes can come to.
        const auto restore = Walk(cfg, i + 1, [saved](const GcnInst& inst, std::uint32_t) {
            return RestoresFrom(inst, saved) ? Step::Found
                   : WritesScalar(inst, saved) || WritesScalar(inst, saved + 1) ? Step::EndPath
                                                                    : Step::On;
        });
        if (!restore) {
            continue;
        }
        // The lanes the save leaves on, up to the restore: a path ends at a
        // new value of the saved pair, and at a write of EXEC that is not an
        // if nested in the region (lanes leaving a loop, a kill, a restore
        // from a copy of a saved mask).
        const auto end = Walk(cfg, i + 1, [saved, &saves](const GcnInst& inst, std::uint32_t) {
            if (inst.opcode == Opcode::S_ENDPGM) {
                return Step::Found;
            }
            if (RestoresFrom(inst, saved) || WritesScalar(inst, saved) || WritesScalar(inst, saved + 1)) {
                return Step::EndPath;
            }
            if (ChangesExec(inst) && !inst.IsSaveExec() && !RestoresASave(saves, inst)) {
                return Step::EndPath;
            }
            return Step::On;
        });
        if (!end) {
            continue;
        }
        return fmt::format(
            "S_ENDPGM at {:#x} ends the program for lanes that {} at {:#x} leaves on, before "
            "{} at {:#x} restores the lanes it left off: the wave ends there for all of them, "
            "while the translation runs the lanes left off on",
            cfg.index_to_pc[*end], save.opcode, cfg.index_to_pc[i], insts[*restore].opcode,
            cfg.index_to_pc[*restore]);
    }
    return std::nullopt;
}

std::optional<std::string> FindCompareMaskReadWider(const CFG& cfg) {
    const std::span<const GcnInst> insts = cfg.inst_list;
    for (std::uint32_t i = 0; i < insts.size(); ++i) {
        const auto mask = CompareMask(insts[i]);
        const Block* first = mask ? BlockHolding(cfg, i) : nullptr;
        if (first == nullptr) {
            continue;
        }
        // Each path on from the compare with the narrowings of EXEC (an if's
        // save, lanes leaving a loop) less the restores from a pair since
        // it: below 0, EXEC holds lanes the compare left off, whose bits it
        // cleared.
        constexpr int kWider = -1;
        constexpr int kDeepest = 16;
        struct At {
            const Block* block;
            std::uint32_t from;
            int depth;
        };
        std::vector<At> stack{{first, i + 1, 0}};
        std::unordered_set<std::uint64_t> seen;
        while (!stack.empty()) {
            IR::WorkBound::Charge(kWalk);
            auto [block, from, depth] = stack.back();
            stack.pop_back();
            bool ended = false;
            for (std::uint32_t k = from; k <= block->end_index && !ended; ++k) {
                const GcnInst& inst = insts[k];
                if (depth == kWider && ReadsMask(inst, *mask)) {
                    return fmt::format(
                        "{} at {:#x} reads the lane mask {} at {:#x} wrote while EXEC held "
                        "fewer lanes: the wave's compare clears the bits of the lanes it left "
                        "off, the translation's lanes that did not run it keep their old ones",
                        inst.opcode, cfg.index_to_pc[k], insts[i].opcode, cfg.index_to_pc[i]);
                }
                if (WritesMask(inst, *mask)) {
                    ended = true;
                } else if (Narrows(inst) && depth != kWider) {
                    depth = std::min(depth + 1, kDeepest);
                } else if (RestoresFromAPair(inst) && depth != kWider) {
                    --depth;
                }
            }
            if (ended) {
                continue;
            }
            for (const Block* next : {block->branch_true, block->branch_false}) {
                const std::uint64_t key =
                    (std::uint64_t{next == nullptr ? 0u : next->begin_index} << 8) |
                    static_cast<std::uint64_t>(depth + 1);
                if (next != nullptr && seen.insert(key).second) {
                    stack.push_back({next, next->begin_index, depth});
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> FindLaneLoopScalarReadAfter(const CFG& cfg) {
    std::unordered_map<const Block*, std::vector<const Block*>> predecessors;
    for (const Block& block : cfg.blocks) {
        for (const Block* next : {block.branch_true, block.branch_false}) {
            if (next != nullptr) {
                predecessors[next].push_back(&block);
            }
        }
    }
    // Depth first from the program's start: a head is a loop's only where
    // it lies on every path from the start to each branch back to it, so
    // on the depth-first path to each; where one branch back is reached
    // without it, no loop is walked (a chain of blocks branching back to the
    // block in front makes none, at no cost per block).
    std::unordered_map<const Block*, std::pair<std::uint32_t, std::uint32_t>> order;
    if (!cfg.blocks.empty()) {
        std::uint32_t clock = 0;
        std::vector<std::pair<const Block*, int>> path{{&*cfg.blocks.begin(), 0}};
        order[&*cfg.blocks.begin()].first = clock++;
        while (!path.empty()) {
            auto& [block, next_edge] = path.back();
            const Block* const successors[2] = {block->branch_true, block->branch_false};
            if (next_edge == 2) {
                order[block].second = clock++;
                path.pop_back();
                continue;
            }
            const Block* next = successors[next_edge++];
            if (next != nullptr && !order.contains(next)) {
                order[next].first = clock++;
                path.emplace_back(next, 0);
            }
        }
    }
    const auto off_every_path = [&](const Block* head, const Block* latch) {
        const auto h = order.find(head);
        const auto l = order.find(latch);
        return h != order.end() && l != order.end() &&
               !(h->second.first <= l->second.first && l->second.second <= h->second.second);
    };
    for (const Block& head_block : cfg.blocks) {
        const Block* const head = &head_block;
        // Every branch back to the head closes the one loop.
        std::vector<const Block*> latches;
        bool reached_around = false;
        for (const Block* pred : predecessors[head]) {
            if (pred->begin_index >= head->begin_index) {
                latches.push_back(pred);
                reached_around = reached_around || off_every_path(head, pred);
            }
        }
        {
            if (latches.empty() || reached_around) {
                continue;
            }
            // The loop: the head and every block that comes to a branch back
            // without passing the head. A path from the program's start
            // that misses the head makes no loop of it.
            const Block* const start = &*cfg.blocks.begin();
            std::unordered_set<const Block*> body{head};
            body.insert(latches.begin(), latches.end());
            std::vector<const Block*> stack = latches;
            bool loop = true;
            while (!stack.empty() && loop) {
                IR::WorkBound::Charge(kWalk);
                const Block* block = stack.back();
                stack.pop_back();
                if (block == head) {
                    continue;
                }
                loop = block != start;
                for (const Block* pred : predecessors[block]) {
                    if (body.insert(pred).second) {
                        stack.push_back(pred);
                    }
                }
            }
            if (!loop) {
                continue;
            }
            // Left lane by lane: a branch on EXEC whose lanes that are off
            // go out of the loop.
            const Block* leave = nullptr;
            std::vector<const Block*> exits;
            for (const Block* block : body) {
                for (const Block* next : {block->branch_true, block->branch_false}) {
                    if (next == nullptr || body.contains(next)) {
                        continue;
                    }
                    exits.push_back(next);
                    if (LanesOffGo(*block) == next && leave == nullptr) {
                        leave = block;
                    }
                }
            }
            if (leave == nullptr) {
                continue;
            }
            for (const Block* block : body) {
                for (std::uint32_t k = block->begin_index; k <= block->end_index; ++k) {
                    const GcnInst& write = cfg.inst_list[k];
                    for (const std::uint32_t reg : WaveWideWrites(write)) {
                        for (const Block* exit : exits) {
                            const auto read = NextRead(cfg, exit->begin_index, reg);
                            if (!read) {
                                continue;
                            }
                            return fmt::format(
                                "{} at {:#x} writes {} in the loop at {:#x}, which lanes leave "
                                "one by one ({} at {:#x}), and {} at {:#x} reads it after the "
                                "loop: the wave writes it in every round any of its lanes runs, "
                                "the translation's lanes each in their own rounds",
                                write.opcode, cfg.index_to_pc[k], ScalarName(reg), head->begin,
                                leave->end_inst.opcode, cfg.index_to_pc[leave->end_index],
                                cfg.inst_list[*read].opcode, cfg.index_to_pc[*read]);
                        }
                    }
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace Shader::Gcn
