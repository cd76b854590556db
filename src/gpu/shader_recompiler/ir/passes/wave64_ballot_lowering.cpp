// Wave-64 results on host subgroups of S < 64 lanes. A guest wave is the
// 64 / S host subgroups of 64 consecutive invocations. Masked bit counts take
// the lanes below from the invocation's place in the wave; ballots and reads
// of a constant lane go through one scratch word per host subgroup, placed
// after the shader's own shared memory, between two workgroup barriers; a
// read of the first lane reads the wave's first host subgroup the same way.
// Barriers need every invocation, so ballots and lane reads are rebuilt only
// in blocks the whole workgroup runs. A ballot under a per-lane condition
// keeps one host subgroup's bits where the guest has 64 lanes' worth: when
// that mask reaches a per-lane value (a vector operand, a lane-indexed read,
// a store) the shader is refused rather than translated to wrong values;
// masks kept only for the wave's bookkeeping (EXEC and VCC arithmetic,
// branches, bit counts, as loops keep their exit lanes) translate.

#include <bit>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/workgroup_memory.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Shader::Optimization {

namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;

constexpr u32 kWaveSize = 64;

/// An if whose condition reaches LaneId or the local invocation id.
bool IsLaneDependent(const IR::Value& value) {
    IR::Inst* start = value.TryInst();
    if (start == nullptr) {
        return false;
    }
    std::vector<IR::Inst*> queue{start};
    std::unordered_set<IR::Inst*> seen{start};
    for (size_t next = 0; next < queue.size(); ++next) {
        IR::Inst* inst = queue[next];
        if (inst->GetOpcode() == Opcode::LaneId) {
            return true;
        }
        if (inst->GetOpcode() == Opcode::GetAttributeU32 &&
            inst->Arg(0).Type() == IR::Type::Attribute &&
            inst->Arg(0).Attribute() == IR::Attribute::LocalInvocationId) {
            return true;
        }
        const auto visit = [&](const IR::Value& arg) {
            IR::Inst* producer = arg.TryInst();
            if (producer != nullptr && seen.insert(producer).second) {
                queue.push_back(producer);
            }
        };
        if (inst->IsPhi()) {
            for (const auto& [block, operand] : inst->PhiArgs()) {
                visit(operand);
            }
        } else {
            for (size_t i = 0; i < inst->NumArgs(); ++i) {
                visit(inst->Arg(i));
            }
        }
    }
    return false;
}

IR::Inst* Producer(const IR::Value& value, Opcode op) {
    IR::Inst* inst = value.TryInst();
    return inst != nullptr && inst->GetOpcode() == op ? inst : nullptr;
}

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

/// The Ballot behind CompositeExtractU32x2(UnpackUint2x32(Ballot(c))).
IR::Inst* BallotBehind(const IR::Value& value) {
    IR::Inst* extract = Producer(value, Opcode::CompositeExtractU32x2);
    IR::Inst* unpack = extract ? Producer(extract->Arg(0), Opcode::UnpackUint2x32) : nullptr;
    return unpack ? Producer(unpack->Arg(0), Opcode::Ballot) : nullptr;
}

bool HasUnpackUser(const IR::Inst& inst) {
    for (const IR::Use& use : inst.Uses()) {
        if (use.user->GetOpcode() == Opcode::UnpackUint2x32) {
            return true;
        }
    }
    return false;
}

struct Lowering {
    IR::IREmitter& ir;
    u32 base;        ///< first scratch byte
    u32 shift;       ///< log2 of the host subgroup size
    u32 per_wave_log;///< log2 of host subgroups per wave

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
        const IR::U32 lane = ir.BitwiseAnd(Index(), ir.Imm32(kWaveSize - 1));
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
        for (u32 sub = 0; sub < subgroups; ++sub) {
            const IR::U32 word{ir.LoadShared(32, false, WaveSlot(index, sub))};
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
};

/// How a use of a lane mask treats its bits.
enum class MaskUse {
    /// Carries the mask on as a mask: bitwise logic, moves between halves,
    /// phis, a selection between masks.
    Carries,
    /// Reads it as the wave's bookkeeping: the per-lane test InverseBallot
    /// (EXEC and VCC arithmetic end there, and so do branches on VCC), bit
    /// counts, a test of the mask against another mask or zero, and writes
    /// to VCC. A host subgroup's mask gives the same answers to these as long
    /// as no bit is picked by its place in the wave.
    Bookkeeping,
    /// Turns it into a per-lane value: a vector ALU operand, a lane-indexed
    /// read (a shift, a bit field, a first or last set bit), a store.
    LaneValue,
};

MaskUse ClassifyMaskUse(const IR::Inst& user, u32 operand) {
    switch (user.GetOpcode()) {
    case Opcode::Phi:
    case Opcode::UnpackUint2x32:
    case Opcode::PackUint2x32:
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeConstructU32x2:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseAnd64:
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseOr64:
    case Opcode::BitwiseXor32:
    case Opcode::BitwiseXor64:
    case Opcode::BitwiseNot32:
    case Opcode::BitwiseNot64:
        return MaskUse::Carries;
    case Opcode::SelectU32:
    case Opcode::SelectU64:
        // Operand 0 is the condition; the mask is one of the two choices.
        return operand == 0 ? MaskUse::LaneValue : MaskUse::Carries;
    case Opcode::InverseBallot:
    case Opcode::BitCount32:
    case Opcode::BitCount64:
    case Opcode::MaskedBitCount32:
    case Opcode::IEqual32:
    case Opcode::IEqual64:
    case Opcode::INotEqual32:
    case Opcode::INotEqual64:
    case Opcode::SetVccLo:
    case Opcode::SetVccHi:
        return MaskUse::Bookkeeping;
    default:
        return MaskUse::LaneValue;
    }
}

/// Whether a mask's bits reach a per-lane value from the Ballot (see
/// MaskUse); masks kept only for the wave's bookkeeping translate.
bool MaskReadAsWaveLanes(IR::Inst& ballot) {
    std::vector<IR::Inst*> queue{&ballot};
    std::unordered_set<IR::Inst*> seen{&ballot};
    for (size_t next = 0; next < queue.size(); ++next) {
        for (const IR::Use& use : queue[next]->Uses()) {
            IR::Inst* user = use.user;
            switch (ClassifyMaskUse(*user, use.operand)) {
            case MaskUse::Carries:
                if (seen.insert(user).second) {
                    queue.push_back(user);
                }
                break;
            case MaskUse::Bookkeeping:
                break;
            case MaskUse::LaneValue:
                return true;
            }
        }
    }
    return false;
}

} // namespace

WaveUniformity FindWaveUniformity(IR::Program& program) {
    struct OpenIf {
        const IR::Block* merge;
        bool divergent;
    };
    std::vector<OpenIf> ifs;
    std::vector<const IR::Block*> loops;
    u32 divergent_ifs = 0;
    bool nests = true;
    WaveUniformity result;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case NodeType::Block:
            if (divergent_ifs != 0) {
                result.under_divergent_if.insert(node.data.block);
            } else if (loops.empty()) {
                result.uniform.push_back(node.data.block);
            }
            break;
        case NodeType::If: {
            const bool divergent = IsLaneDependent(node.data.if_node.cond);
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
        case NodeType::Loop:
            loops.push_back(node.data.loop.merge);
            break;
        case NodeType::Repeat:
            if (loops.empty() || loops.back() != node.data.repeat.merge) {
                // Loops that do not nest: no block is known uniform, but the
                // ifs are still followed for the blocks under divergent ones.
                nests = false;
            } else {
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
    return result;
}

void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile) {
    const u32 subgroup = profile.subgroup_size;
    if (program.info.stage != HwStage::Compute || subgroup == 0 || subgroup >= kWaveSize) {
        return;
    }
    const auto& size = runtime_info.cs.workgroup_size;
    const u64 invocations = u64{size[0]} * size[1] * size[2];
    if (invocations <= subgroup) {
        return;
    }
    if (!std::has_single_bit(subgroup)) {
        throw Gcn::ShaderCodeError(fmt::format(
            "A host subgroup of {} lanes does not divide the 64-lane wave", subgroup));
    }
    const WaveUniformity uniformity = FindWaveUniformity(program);
    const std::unordered_set<IR::Block*> uniform(uniformity.uniform.begin(),
                                                 uniformity.uniform.end());
    const std::unordered_set<const IR::Block*>& divergent = uniformity.under_divergent_if;
    std::vector<IR::Inst*> selected;
    for (IR::Block* block : program.blocks) {
        const bool is_uniform = uniform.contains(block);
        for (IR::Inst& inst : block->Instructions()) {
            switch (inst.GetOpcode()) {
            case Opcode::MaskedBitCount32: {
                IR::Inst* ballot = BallotBehind(inst.Arg(0));
                if (ballot == nullptr || uniform.contains(ballot->GetParent())) {
                    selected.push_back(&inst);
                }
                break;
            }
            case Opcode::Ballot:
            case Opcode::ReadLane:
            case Opcode::ReadFirstLane: {
                bool applies = false;
                if (inst.GetOpcode() == Opcode::Ballot) {
                    applies = HasUnpackUser(inst);
                } else if (inst.GetOpcode() == Opcode::ReadLane) {
                    applies = inst.Arg(1).IsImmediate();
                } else {
                    applies = !IsWaveUniformSource(inst.Arg(0));
                }
                if (inst.GetOpcode() == Opcode::Ballot && !is_uniform && divergent.contains(block) &&
                    MaskReadAsWaveLanes(inst)) {
                    const auto origin = program.ballot_origins.find(&inst);
                    const std::string source =
                        origin == program.ballot_origins.end()
                            ? std::string{"A lane mask"}
                            : fmt::format("{} at {:#x}", origin->second.first,
                                          origin->second.second);
                    throw Gcn::ShaderCodeError(fmt::format(
                        "{} is read as a 64-lane mask under a per-lane condition, which "
                        "{}-lane host subgroups cannot give",
                        source, subgroup));
                }
                if (!applies) {
                    break;
                }
                if (is_uniform) {
                    selected.push_back(&inst);
                } else {
                    LOG_WARNING(Render_Recompiler, "{} instruction in non uniform control flow",
                                inst.GetOpcode());
                }
                break;
            }
            default:
                break;
            }
        }
    }
    if (selected.empty()) {
        return;
    }
    const u32 shared_size = GuestSharedMemoryInWorkgroup(program.info, runtime_info);
    const u32 base = (shared_size + 7) & ~7u;
    const u32 shift = static_cast<u32>(std::countr_zero(subgroup));
    const u64 rounded = (invocations + kWaveSize - 1) / kWaveSize * kWaveSize;
    const u64 scratch = 4 * rounded / subgroup;
    if (base + scratch > profile.max_shared_memory_size) {
        // The workgroup's own shared memory with the scratch words after it
        // would not fit the device: the shader fails here, not in the back end.
        throw Gcn::ShaderCodeError(fmt::format(
            "Shared memory of {} bytes with the {} bytes wave-wide lane operations use is above "
            "the device's {} bytes",
            shared_size, base - shared_size + scratch, profile.max_shared_memory_size));
    }
    program.info.extra_shared_memory = (base - shared_size) + static_cast<u32>(scratch);
    for (IR::Inst* inst : selected) {
        LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64", inst->GetOpcode());
        IR::IREmitter ir{*inst->GetParent(), IR::Block::InstructionList::s_iterator_to(*inst)};
        Lowering lowering{ir, base, shift, 6 - shift};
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
        default:
            result = lowering.ReadLane(*inst);
            break;
        }
        inst->ReplaceUsesWith(result);
    }
}

} // namespace Shader::Optimization
