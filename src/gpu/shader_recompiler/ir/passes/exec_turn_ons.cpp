// Lanes a write of EXEC turns on. The translation runs each lane
// only where its own control flow goes: a branch on a lane's bit (EXEC,
// VCC, SCC) sends that lane alone, where the console keeps the wave together
// and runs the lanes whose EXEC bit is clear with nothing written. The two
// agree as long as no lane comes back on where the translation does not run
// it. A save-and-mask whose new EXEC can hold a lane the old one left off
// (every form but S_AND_SAVEEXEC_B64) is kept only when every lane it can
// turn on is one the translation runs there:
// - the OR, XOR and ANDN2 forms turn on the source's lanes. A source made of
//   lane masks taken in one block H holds only lanes that ran H. Each such
//   lane is followed from H by the branches its own bits decide (its bits of
//   the masks the source is made of, each combination of them the source
//   allows): it must come to the save, or to a save of the same form and
//   source that turns it on and sends it where this one does, before the
//   program ends, and no way round comes back to the save without passing
//   H. That is the else arm of an if, whose source is the lanes the then
//   arm left off, also where LLVM opens it both in a flow block and after
//   the then arm. A lane the source leaves off must pass the save's block
//   (or such a twin's) before the program ends too: the console's wave
//   runs the arms one after the other, and a then arm that ends the program
//   ends the wave before its else arm.
// - any other source, and the ORN2, NAND, NOR and XNOR forms, can turn on
//   any lane: kept where every lane of the wave runs, a block every path
//   from the entry passes and no loop holds, in a compute group of whole
//   waves (a whole-wave section of a reduction), from a source no lane
//   holds merged from paths the lanes take apart (a compare written under
//   a narrower EXEC keeps the old bits of the lanes it leaves off here).
// - S_MOV_B64 exec of a constant and S_NOT_B64 exec turn on any lane too:
//   kept in a block every path from the entry passes, a short last wave or
//   not (the lanes it lacks hold no value a lane it holds reads there), in a
//   loop too (the end of a uniform loop's per-lane inner loop); inside a
//   loop whose own lanes leave one by one this lets through what the check
//   cannot tell apart from it.
// Otherwise the shader fails with the instruction's name.

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "gpu/shader_recompiler/ir/passes/lane_sources.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

using Successors = std::function<std::span<IR::Block* const>(IR::Block*)>;
using BlockTest = std::function<bool(const IR::Block*)>;

std::span<IR::Block* const> AllSuccessors(IR::Block* block) {
    return block->ImmSuccessors();
}

bool Never(const IR::Block*) {
    return false;
}

bool Ends(const IR::Block* block) {
    return block->ImmSuccessors().empty();
}

/// Walks from the blocks `first` along `next`, each block once, never into
/// `avoid` and not on from a block `stops` holds for: whether it meets a
/// block `found` holds for.
bool Meets(std::span<IR::Block* const> first, const IR::Block* avoid, const Successors& next,
           const BlockTest& stops, const BlockTest& found) {
    std::vector<IR::Block*> stack;
    std::unordered_set<const IR::Block*> seen;
    const auto push = [&](std::span<IR::Block* const> blocks) {
        for (IR::Block* block : blocks) {
            if (block != avoid && seen.insert(block).second) {
                stack.push_back(block);
            }
        }
    };
    push(first);
    while (!stack.empty()) {
        IR::Block* block = stack.back();
        stack.pop_back();
        if (found(block)) {
            return true;
        }
        if (!stops(block)) {
            push(next(block));
        }
    }
    return false;
}

/// Whether `from` reaches a block in which the program ends without
/// passing `avoid` (never when it is `avoid`).
bool ReachesEndAvoiding(IR::Block* from, const IR::Block* avoid) {
    return from != avoid && Meets(std::span{&from, 1}, avoid, AllSuccessors, Never, Ends);
}

/// Whether a path leaves `block` and comes back to it without passing `avoid`.
bool ComesRoundAvoiding(IR::Block* block, const IR::Block* avoid) {
    return Meets(block->ImmSuccessors(), avoid, AllSuccessors, Never,
                 [block](const IR::Block* at) { return at == block; });
}

/// The 64-bit value behind the two halves a register pair was read as.
IR::Value ThroughHalves(IR::Value value) {
    for (;;) {
        const IR::Inst* pack = value.TryInst();
        if (pack == nullptr || pack->GetOpcode() != Opcode::PackUint2x32) {
            return value;
        }
        const IR::Inst* halves = pack->Arg(0).TryInst();
        if (halves == nullptr || halves->GetOpcode() != Opcode::CompositeConstructU32x2) {
            return value;
        }
        IR::Value whole;
        for (u32 half = 0; half < 2; ++half) {
            const IR::Inst* extract = halves->Arg(half).TryInst();
            const bool of_half = extract != nullptr &&
                                 extract->GetOpcode() == Opcode::CompositeExtractU32x2 &&
                                 extract->Arg(1) == IR::Value{half};
            const IR::Inst* unpack = of_half ? extract->Arg(0).TryInst() : nullptr;
            if (unpack == nullptr || unpack->GetOpcode() != Opcode::UnpackUint2x32 ||
                (half == 1 && unpack->Arg(0) != whole)) {
                return value;
            }
            whole = unpack->Arg(0);
        }
        value = whole;
    }
}

constexpr u32 kMaxMaskDepth = 32;
constexpr size_t kMaxLaneAtoms = 8;

/// Whether the lane's bit of `inst` is made from its arguments' bits: the
/// logic of lane conditions and of masks, ballots and their inverse.
bool LooksInto(Opcode op) {
    switch (op) {
    case Opcode::ConditionRef:
    case Opcode::LogicalNot:
    case Opcode::LogicalAnd:
    case Opcode::LogicalOr:
    case Opcode::LogicalXor:
    case Opcode::InverseBallot:
    case Opcode::Ballot:
    case Opcode::BitwiseAnd64:
    case Opcode::BitwiseOr64:
    case Opcode::BitwiseXor64:
    case Opcode::BitwiseNot64:
        return true;
    default:
        return false;
    }
}

/// The values a lane's bit of `value` is made of that it does not look
/// into (each one true or false for the lane); false past kMaxLaneAtoms.
bool CollectAtoms(const IR::Value& value, std::vector<const IR::Inst*>& atoms, u32 depth = 0) {
    const IR::Value through = ThroughHalves(value);
    const IR::Inst* inst = through.TryInst();
    if (inst == nullptr) {
        return true;
    }
    if (depth == kMaxMaskDepth) {
        return false;
    }
    if (!LooksInto(inst->GetOpcode())) {
        if (std::ranges::find(atoms, inst) == atoms.end()) {
            atoms.push_back(inst);
        }
        return atoms.size() <= kMaxLaneAtoms;
    }
    for (size_t k = 0; k < inst->NumArgs(); ++k) {
        if (!CollectAtoms(inst->Arg(k), atoms, depth + 1)) {
            return false;
        }
    }
    return true;
}

/// One lane's bits, where it runs: its own bit of a 64-bit mask (a ballot's
/// bit is the lane's condition) or its condition, from the truth given to
/// the atoms; nothing when that does not decide it.
struct LaneBits {
    std::unordered_map<const IR::Inst*, bool> atoms;

    std::optional<bool> Eval(const IR::Value& value, u32 depth = 0) const {
        const IR::Value through = ThroughHalves(value);
        if (through.IsImmediate()) {
            if (through.Type() == IR::Type::U1) {
                return through.U1();
            }
            const bool all_or_none = through.Type() == IR::Type::U64 &&
                                     (through.U64() == 0 || through.U64() == ~u64{0});
            if (all_or_none) {
                return through.U64() != 0;
            }
            return std::nullopt;
        }
        const IR::Inst* inst = through.TryInst();
        if (inst == nullptr || depth == kMaxMaskDepth) {
            return std::nullopt;
        }
        if (const auto atom = atoms.find(inst); atom != atoms.end()) {
            return atom->second;
        }
        const auto arg = [&](size_t k) { return Eval(inst->Arg(k), depth + 1); };
        switch (inst->GetOpcode()) {
        case Opcode::ConditionRef:
        case Opcode::InverseBallot:
        case Opcode::Ballot:
            return arg(0);
        case Opcode::LogicalNot:
        case Opcode::BitwiseNot64: {
            const auto a = arg(0);
            return a ? std::optional<bool>{!*a} : std::nullopt;
        }
        case Opcode::LogicalAnd:
        case Opcode::BitwiseAnd64: {
            const auto a = arg(0);
            const auto b = arg(1);
            if ((a && !*a) || (b && !*b)) {
                return false;
            }
            return a && b ? std::optional<bool>{true} : std::nullopt;
        }
        case Opcode::LogicalOr:
        case Opcode::BitwiseOr64: {
            const auto a = arg(0);
            const auto b = arg(1);
            if ((a && *a) || (b && *b)) {
                return true;
            }
            return a && b ? std::optional<bool>{false} : std::nullopt;
        }
        case Opcode::LogicalXor:
        case Opcode::BitwiseXor64: {
            const auto a = arg(0);
            const auto b = arg(1);
            return a && b ? std::optional<bool>{*a != *b} : std::nullopt;
        }
        default:
            return std::nullopt;
        }
    }
};

/// The block whose lanes a mask can hold: every 64-bit part of it is a
/// ballot taken there, or 0. None when the parts lie in several blocks or
/// one is another value.
std::optional<IR::Block*> BallotBlock(const IR::Value& value, u32 depth = 0) {
    const IR::Value mask = ThroughHalves(value);
    if (mask.IsImmediate()) {
        return mask.Type() == IR::Type::U64 && mask.U64() == 0
                   ? std::optional<IR::Block*>{nullptr}
                   : std::nullopt;
    }
    IR::Inst* inst = mask.TryInst();
    if (inst == nullptr || depth == kMaxMaskDepth) {
        return std::nullopt;
    }
    switch (inst->GetOpcode()) {
    case Opcode::Ballot:
        return inst->GetParent();
    case Opcode::BitwiseAnd64:
    case Opcode::BitwiseOr64:
    case Opcode::BitwiseXor64: {
        const auto a = BallotBlock(inst->Arg(0), depth + 1);
        const auto b = BallotBlock(inst->Arg(1), depth + 1);
        if (!a || !b || (*a != nullptr && *b != nullptr && *a != *b)) {
            return std::nullopt;
        }
        return *a != nullptr ? *a : *b;
    }
    default:
        return std::nullopt;
    }
}

/// The blocks a lane with these bits can go to from `block`.
std::span<IR::Block* const> Next(IR::Block* block, const LaneBits& bits) {
    const std::span<IR::Block* const> all = block->ImmSuccessors();
    const IR::Value& cond = block->BranchCondition();
    if (all.size() != 2 || cond.IsEmpty()) {
        return all;
    }
    const auto taken = bits.Eval(cond);
    return taken ? all.subspan(*taken ? 0 : 1, 1) : all;
}

/// Where the lanes a save turns on go next: the block after it, or the
/// target its block's branch on the new EXEC sends them to. None when the
/// block ends in another branch.
IR::Block* Continuation(const IR::ExecTurnOn& site) {
    IR::Block* block = site.mask->GetParent();
    const std::span<IR::Block* const> next = block->ImmSuccessors();
    if (next.size() == 1) {
        return next.front();
    }
    const IR::Inst* cond = block->BranchCondition().TryInst();
    if (next.size() != 2 || cond == nullptr || cond->GetOpcode() != Opcode::ConditionRef) {
        return nullptr;
    }
    bool on = true;
    const IR::Inst* lane = cond->Arg(0).TryInst();
    if (lane != nullptr && lane->GetOpcode() == Opcode::LogicalNot) {
        on = false;
        lane = lane->Arg(0).TryInst();
    }
    if (lane == nullptr || lane->GetOpcode() != Opcode::InverseBallot ||
        lane->Arg(0).TryInst() != site.mask) {
        return nullptr;
    }
    return next[on ? 0 : 1];
}

/// Whether the save-and-mask turns on only lanes its source holds.
bool TurnsOnTheSourcesLanes(Gcn::Opcode opcode) {
    return opcode == Gcn::Opcode::S_OR_SAVEEXEC_B64 || opcode == Gcn::Opcode::S_XOR_SAVEEXEC_B64 ||
           opcode == Gcn::Opcode::S_ANDN2_SAVEEXEC_B64;
}

/// For a save whose lanes to turn on are its source's, taken in one block:
/// whether every lane the source can hold comes from there, by the way its
/// own bits send it, to the save, or to a save of the same form and source
/// that turns it on and sends it where this one would (the else arm that
/// compilers open both in the flow block taken when no lane ran the then
/// arm and after the then arm), and no way round comes back to the save
/// without passing the source's block again.
bool SourceLanesReachTheSave(const IR::Program& program, const IR::ExecTurnOn& site) {
    const IR::Value source = ThroughHalves(site.mask->Arg(0));
    const auto from = BallotBlock(source);
    IR::Block* const block = site.mask->GetParent();
    if (!from) {
        return false;
    }
    if (*from == nullptr || *from == block) {
        return true; // no lane, or only lanes that run the save's block
    }
    if (ComesRoundAvoiding(block, *from)) {
        return false;
    }
    std::vector<const IR::ExecTurnOn*> twins;
    IR::Block* const continuation = Continuation(site);
    for (const IR::ExecTurnOn& other : program.exec_turn_ons) {
        if (&other != &site && other.opcode == site.opcode && continuation != nullptr &&
            ThroughHalves(other.mask->Arg(0)) == source && Continuation(other) == continuation) {
            twins.push_back(&other);
        }
    }
    std::vector<const IR::Inst*> atoms;
    if (!CollectAtoms(source, atoms)) {
        return false;
    }
    // A way from H that runs an atom's block again gives the atom a new
    // value: the lane's bits then decide no branch.
    const bool bits_hold = !Meets((*from)->ImmSuccessors(), *from, AllSuccessors, Never,
                                  [&](const IR::Block* at) {
                                      return std::ranges::any_of(atoms, [at](const IR::Inst* atom) {
                                          return atom->GetParent() == at;
                                      });
                                  });
    for (u32 assignment = 0; assignment < (1u << atoms.size()); ++assignment) {
        LaneBits bits;
        for (size_t k = 0; k < atoms.size(); ++k) {
            bits.atoms.emplace(atoms[k], ((assignment >> k) & 1u) != 0);
        }
        // The lane comes to the save, or to a twin that turns it on, or
        // ends without either.
        const BlockTest saves = [&](const IR::Block* at) {
            return at == block || std::ranges::any_of(twins, [&](const IR::ExecTurnOn* twin) {
                       return twin->mask->GetParent() == at &&
                              bits.Eval(IR::Value{twin->mask}) == true;
                   });
        };
        const Successors taken = [&](IR::Block* at) {
            return bits_hold ? Next(at, bits) : at->ImmSuccessors();
        };
        if (bits.Eval(source) != false &&
            Meets(taken(*from), *from, taken, saves,
                  [&](const IR::Block* at) { return !saves(at) && Ends(at); })) {
            return false;
        }
        // A lane the source leaves off goes through the save's block too
        // (off there) as the wave does: where it ends the program first,
        // the console's wave has ended and never runs the save.
        const BlockTest passes = [&](const IR::Block* at) {
            return at == block || std::ranges::any_of(twins, [at](const IR::ExecTurnOn* twin) {
                       return twin->mask->GetParent() == at;
                   });
        };
        if (bits.Eval(source) != true &&
            Meets(taken(*from), *from, taken, passes,
                  [&](const IR::Block* at) { return !passes(at) && Ends(at); })) {
            return false;
        }
    }
    return true;
}

/// Whether the save's source is made of a scalar register merged from paths
/// the lanes take apart: a compare written while EXEC held fewer lanes
/// leaves the others' old bits there where the console's clears them, and
/// a whole-wave section would turn those lanes on.
bool SourceMergesLaneWrites(const IR::ExecTurnOn& site) {
    const IR::Inst* combine = site.mask;
    if (combine->GetOpcode() == Opcode::BitwiseNot64) {
        combine = combine->Arg(0).TryInst();
    }
    std::vector<const IR::Inst*> atoms;
    if (combine == nullptr || !CollectAtoms(combine->Arg(0), atoms)) {
        return true;
    }
    const auto merged = [](const IR::Inst* inst) {
        return inst != nullptr && inst->IsPhi() && inst->Tag().kind != IR::RegTagKind::Exec;
    };
    return std::ranges::any_of(atoms, [&](const IR::Inst* atom) {
        if (merged(atom)) {
            return true;
        }
        // A register pair: either half merged.
        const IR::Inst* halves =
            atom->GetOpcode() == Opcode::PackUint2x32 ? atom->Arg(0).TryInst() : nullptr;
        return halves != nullptr && halves->GetOpcode() == Opcode::CompositeConstructU32x2 &&
               (merged(halves->Arg(0).TryInst()) || merged(halves->Arg(1).TryInst()));
    });
}

} // namespace

void ExecTurnOnCheckPass(IR::Program& program, const RuntimeInfo& runtime_info) {
    if (program.exec_turn_ons.empty()) {
        return;
    }
    IR::Block* const entry = program.post_order_blocks.back();
    const bool whole_waves = program.info.stage == HwStage::Compute &&
                             runtime_info.cs.Invocations() % kLanesPerWave == 0;
    // The save-and-mask forms first: a shader both refuse names them.
    std::vector<const IR::ExecTurnOn*> sites;
    for (const IR::ExecTurnOn& site : program.exec_turn_ons) {
        sites.push_back(&site);
    }
    std::stable_partition(sites.begin(), sites.end(), [](const IR::ExecTurnOn* site) {
        return site->opcode != Gcn::Opcode::S_MOV_B64 && site->opcode != Gcn::Opcode::S_NOT_B64;
    });
    for (const IR::ExecTurnOn* const site_ptr : sites) {
        const IR::ExecTurnOn& site = *site_ptr;
        IR::Block* const block = site.mask->GetParent();
        if (TurnsOnTheSourcesLanes(site.opcode) && SourceLanesReachTheSave(program, site)) {
            continue;
        }
        // A constant EXEC or its complement turns on lanes of the wave alone:
        // in a short wave the lanes it does not hold are not read by any that
        // it does.
        const bool sets_lanes_alone =
            site.opcode == Gcn::Opcode::S_MOV_B64 || site.opcode == Gcn::Opcode::S_NOT_B64;
        if (sets_lanes_alone && !ReachesEndAvoiding(entry, block)) {
            continue;
        }
        if (whole_waves && !ReachesEndAvoiding(entry, block) &&
            !ComesRoundAvoiding(block, nullptr) && !SourceMergesLaneWrites(site)) {
            continue;
        }
        throw Gcn::ShaderCodeError(fmt::format(
            "{} at {:#x} may turn on lanes of the wave that its own control flow took "
            "elsewhere (or that the wave does not hold), which are not there to run the code "
            "after it",
            site.opcode, site.pc));
    }
}

} // namespace Shader::Optimization
