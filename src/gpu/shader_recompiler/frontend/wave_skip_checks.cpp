#include "gpu/shader_recompiler/frontend/wave_skip_checks.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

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

/// Walks every path of the graph from the instruction at `index` on (each
/// block whole once, the first from `index`): the index at which `step`
/// found what it looks for, or none.
template <typename StepFn>
std::optional<std::uint32_t> Walk(const CFG& cfg, std::uint32_t index, StepFn step,
                                  bool forward_only = false) {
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
            if (next == nullptr || (forward_only && next->begin_index <= index)) {
                continue;
            }
            if (seen.insert(next).second) {
                stack.emplace_back(next, next->begin_index);
            }
        }
    }
    return std::nullopt;
}

bool Is64Bit(ScalarType type) {
    return type == ScalarType::Uint64 || type == ScalarType::Sint64 || type == ScalarType::Float64;
}

/// Scalar registers a scalar load writes: 1, 2, 4, 8 or 16 from its name.
std::uint32_t LoadedRegisters(Opcode opcode) {
    const std::string name = fmt::format("{}", opcode);
    for (const std::uint32_t count : {16u, 8u, 4u, 2u}) {
        if (name.ends_with(fmt::format("X{}", count))) {
            return count;
        }
    }
    return 1;
}

/// The scalar registers the instruction's first destination writes, first
/// and count.
std::optional<std::pair<std::uint32_t, std::uint32_t>> WrittenSgprs(const GcnInst& inst) {
    if (inst.dst_count == 0 || inst.dst[0].field != OperandField::Sgpr) {
        return std::nullopt;
    }
    const std::uint32_t count = inst.category == InstCategory::ScalarMemory
                                    ? LoadedRegisters(inst.opcode)
                                    : (Is64Bit(inst.dst[0].type) ? 2u : 1u);
    return std::pair{inst.dst[0].code, count};
}

/// Whether the instruction writes the scalar register: its destination, or
/// the lane mask a compare or a carry writes as its second one.
bool Writes(const GcnInst& inst, std::uint32_t reg) {
    const auto written = WrittenSgprs(inst);
    if (written && written->first <= reg && reg < written->first + written->second) {
        return true;
    }
    const InstOperand& mask = inst.dst[1];
    return mask.field == OperandField::Sgpr && mask.code <= reg && reg < mask.code + 2;
}

/// The scalar registers an operand reads, first and count: a scalar load's
/// base (its code counts pairs), a resource or sampler of a vector memory
/// access (its code counts quads), a pair, or one register.
std::pair<std::uint32_t, std::uint32_t> ReadSgprs(const GcnInst& inst, std::uint32_t k) {
    const InstOperand& src = inst.src[k];
    if (inst.category == InstCategory::ScalarMemory && k == 0) {
        return {src.code * 2, 4};
    }
    if (inst.category == InstCategory::VectorMemory) {
        const bool image = inst.encoding == InstEncoding::MIMG;
        if (k == 2) {
            return {src.code * 4, image ? 8u : 4u};
        }
        if (k == 3 && image) {
            return {src.code * 4, 4};
        }
    }
    return {src.code, Is64Bit(src.type) ? 2u : 1u};
}

bool Reads(const GcnInst& inst, std::uint32_t reg) {
    for (std::uint32_t k = 0; k < inst.src_count && k < inst.src.size(); ++k) {
        if (inst.src[k].field != OperandField::Sgpr) {
            continue;
        }
        const auto [first, count] = ReadSgprs(inst, k);
        if (first <= reg && reg < first + count) {
            return true;
        }
    }
    return false;
}

/// The first read of s`reg` on a path forward from `index` that no write of
/// it comes before, or none.
std::optional<std::uint32_t> NextRead(const CFG& cfg, std::uint32_t index, std::uint32_t reg) {
    return Walk(
        cfg, index,
        [reg](const GcnInst& inst, std::uint32_t) {
            return Reads(inst, reg) ? Step::Found : Writes(inst, reg) ? Step::EndPath : Step::On;
        },
        true);
}

/// A write of one scalar register that every lane of the wave holds alike:
/// a scalar operation's or a read of one lane's value.
bool WritesOneUniformSgpr(const GcnInst& inst) {
    const bool scalar = inst.category == InstCategory::ScalarALU ||
                        inst.category == InstCategory::ScalarMemory ||
                        inst.opcode == Opcode::V_READLANE_B32 ||
                        inst.opcode == Opcode::V_READFIRSTLANE_B32;
    const auto written = WrittenSgprs(inst);
    return scalar && written && written->second == 1;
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
        return Reads(inst, mask) || Reads(inst, mask + 1);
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
        return Writes(inst, mask) || Writes(inst, mask + 1);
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
            if (!WritesOneUniformSgpr(write)) {
                continue;
            }
            const std::uint32_t reg = write.dst[0].code;
            // Forward from the landing only: the code in front of the branch
            // comes again only round a loop, which compilers leave lane by
            // lane through EXEC, the lanes gone not coming back (a read there
            // in a loop every lane runs again is not seen).
            const auto read = NextRead(cfg, landing, reg);
            if (!read) {
                continue;
            }
            return fmt::format(
                "{} at {:#x} skips the scalar write {} at {:#x} lane by lane, where the wave "
                "skips it only when none of its lanes is on and writes it for all of them "
                "otherwise; {} at {:#x} reads s{} after the skip",
                branch, cfg.index_to_pc[block.end_index], write.opcode, cfg.index_to_pc[k],
                cfg.inst_list[*read].opcode, cfg.index_to_pc[*read], reg);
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
                   : Writes(inst, saved) || Writes(inst, saved + 1) ? Step::EndPath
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
            if (RestoresFrom(inst, saved) || Writes(inst, saved) || Writes(inst, saved + 1)) {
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
    // Where the lanes whose EXEC bit is off go at a branch on EXEC taken lane
    // by lane.
    const auto lanes_off_go = [](const Block& block) -> const Block* {
        const IR::Condition cond = block.end_condition;
        const bool lane_scc = block.scc_branch_by_lane;
        if (cond == IR::Condition::Execz || (lane_scc && cond == IR::Condition::Scc0)) {
            return block.branch_true;
        }
        if (cond == IR::Condition::Execnz || (lane_scc && cond == IR::Condition::Scc1)) {
            return block.branch_false;
        }
        return nullptr;
    };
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
                    if (lanes_off_go(*block) == next && leave == nullptr) {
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
                    if (!WritesOneUniformSgpr(write)) {
                        continue;
                    }
                    const std::uint32_t reg = write.dst[0].code;
                    for (const Block* exit : exits) {
                        const auto read = NextRead(cfg, exit->begin_index, reg);
                        if (!read) {
                            continue;
                        }
                        return fmt::format(
                            "{} at {:#x} writes s{} in the loop at {:#x}, which lanes leave one "
                            "by one ({} at {:#x}), and {} at {:#x} reads it after the loop: the "
                            "wave writes it in every round any of its lanes runs, the "
                            "translation's lanes each in their own rounds",
                            write.opcode, cfg.index_to_pc[k], reg, head->begin,
                            leave->end_inst.opcode, cfg.index_to_pc[leave->end_index],
                            cfg.inst_list[*read].opcode, cfg.index_to_pc[*read]);
                    }
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace Shader::Gcn
