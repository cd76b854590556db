// Lane and ballot round trips. V_WRITELANE/V_READLANE with constant lanes
// use a VGPR as a small per-wave array: a read of lane L becomes the value
// last written to lane L, through WriteLane chains and phi webs. A 64-lane
// mask turned back into a per-lane condition (InverseBallot) is pushed
// through the selects, bit operations and phis that computed the mask until
// it meets the Ballot whose condition it recovers.

#include <deque>
#include <unordered_set>
#include <vector>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

bool IsImmLane(const IR::Value& value) {
    return value.IsImmediate() && value.Type() == IR::Type::U32;
}

/// The phi web a WriteLane chain ends in, when every path of it is made of
/// phis, WriteLanes of immediate lanes and undefined values. A constant in
/// the web is a value the register held before any write: a phi where lanes
/// of other paths meet may hold another one in lane L than in the lane that
/// reads, so the read stays a read of lane L.
bool WebIsEligible(IR::Inst* phi, u32 lane) {
    // The `seen` set admits each instruction once, so the walk ends even where a loop's phi leads
    // back to itself.
    std::deque<IR::Inst*> queue{phi};
    std::unordered_set<IR::Inst*> seen{phi};
    const auto push = [&](const IR::Value& value) {
        IR::Inst* inst = value.TryInst();
        if (inst != nullptr && seen.insert(inst).second) {
            queue.push_back(inst);
        }
    };
    while (!queue.empty()) {
        IR::Inst* inst = queue.front();
        queue.pop_front();
        switch (inst->GetOpcode()) {
        case Opcode::Phi:
            for (const auto& [block, value] : inst->PhiArgs()) {
                if (value.IsImmediate()) {
                    return false;
                }
                push(value);
            }
            break;
        case Opcode::WriteLane:
            // A write to a lane not known here might hit the lane asked for, so nothing behind it
            // can be resolved.
            if (!IsImmLane(inst->Arg(2))) {
                return false;
            }
            // A write to the lane itself ends this path, since it hides whatever the register held
            // before. A write to another lane is looked through to the register value beneath it,
            // which must not be a constant either.
            if (inst->Arg(2).U32() != lane) {
                push(inst->Arg(0));
                if (!inst->Arg(0).TryInst()) {
                    return false;
                }
            }
            break;
        case Opcode::UndefU32:
            break;
        default:
            // A ReadLane inside the web has no lane value to resolve to.
            return false;
        }
    }
    return true;
}

// Replaces each phi on the stack whose operands, itself aside, are all one value: phi(a, self, a)
// becomes a, while phi(a, b) stays. That can make phis using it trivial in turn, so they are
// pushed before the uses move. A phi may be pushed more than once, hence the opcode test on each
// popped entry.
void RemoveTrivialPhis(std::vector<IR::Inst*>& stack) {
    while (!stack.empty()) {
        IR::Inst* phi = stack.back();
        stack.pop_back();
        if (!phi->IsPhi()) {
            continue;
        }
        IR::Value same;
        bool trivial = true;
        for (const auto& [block, operand] : phi->PhiArgs()) {
            if (operand == IR::Value{phi} || operand == same) {
                continue;
            }
            if (!same.IsEmpty()) {
                trivial = false;
                break;
            }
            same = operand;
        }
        if (!trivial) {
            continue;
        }
        ASSERT(!same.IsEmpty());
        for (const IR::Use& use : phi->Uses()) {
            if (use.user != phi && use.user->IsPhi()) {
                stack.push_back(use.user);
            }
        }
        IR::Block* block = phi->GetParent();
        phi->ReplaceUsesWith(same);
        block->Instructions().erase(block->Instructions().iterator_to(*phi));
    }
}

IR::Block::iterator EndOfBlock(IR::Block* block) {
    // Before nothing: a block's branch is not an instruction here.
    return block->end();
}

} // namespace

// For lane 3, WriteLane(WriteLane(phi, a, 3), b, 5) skips the write to lane 5 and returns a. If no
// write matches, the phi ending the chain gets a U32 twin whose operands are resolved the same
// way. Needs a web that WebIsEligible accepts for this lane: lane types and producers are not
// checked again here.
IR::Value GetRealValue(std::unordered_map<IR::Inst*, IR::Value>& phis, IR::Inst* start,
                       u32 lane) {
    IR::Inst* inst = start;
    while (inst->GetOpcode() == Opcode::WriteLane) {
        if (inst->Arg(2).U32() == lane) {
            return inst->Arg(1);
        }
        inst = inst->Arg(0).Inst();
    }
    if (inst->GetOpcode() == Opcode::UndefU32) {
        return IR::Value{inst};
    }
    ASSERT(inst->IsPhi());
    if (const auto found = phis.find(inst); found != phis.end()) {
        return found->second;
    }
    IR::Block* block = inst->GetParent();
    IR::Inst* phi = &*block->PrependNewInst(IR::Block::InstructionList::s_iterator_to(*inst),
                                            Opcode::Phi, {}, static_cast<u32>(IR::Type::U32));
    // Entered before the operands are resolved: a back edge leading to this phi again then finds
    // the twin in the map, where it would otherwise recurse without end.
    phis.emplace(inst, IR::Value{phi});
    // Works on a copy, because the old phi must keep its operands for reads of other lanes.
    std::vector<IR::Inst::PhiOperand> operands(inst->PhiArgs().begin(), inst->PhiArgs().end());
    for (auto& [pred, value] : operands) {
        if (IR::Inst* producer = value.TryInst(); producer != nullptr) {
            value = GetRealValue(phis, producer, lane);
        }
    }
    for (const auto& [pred, value] : operands) {
        phi->AddPhiOperand(pred, value);
    }
    return IR::Value{phi};
}

void ReadLaneEliminationPass(IR::Program& program) {
    std::unordered_map<IR::Inst*, IR::Value> phis;
    std::vector<IR::Inst*> phi_stack;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& read : block->Instructions()) {
            if (read.GetOpcode() != Opcode::ReadLane || !IsImmLane(read.Arg(1))) {
                continue;
            }
            IR::Inst* inst = read.Arg(0).TryInst();
            if (inst == nullptr) {
                continue;
            }
            const u32 lane = read.Arg(1).U32();
            IR::Value value;
            bool stays = false;
            // Follows the chain from the latest write down. The read stays if a lane index is not
            // constant or the chain starts from a constant register, as either leaves the lane's
            // value unresolved.
            while (inst->GetOpcode() == Opcode::WriteLane) {
                if (!IsImmLane(inst->Arg(2))) {
                    stays = true;
                    break;
                }
                if (inst->Arg(2).U32() == lane) {
                    value = inst->Arg(1);
                    break;
                }
                inst = inst->Arg(0).TryInst();
                if (inst == nullptr) {
                    stays = true;
                    break;
                }
            }
            if (stays) {
                continue;
            }
            // No write on the straight chain matched. Only a phi can still lead to one; any other
            // producer, an undefined value included, leaves the read as it is.
            if (value.IsEmpty()) {
                if (!inst->IsPhi() || !WebIsEligible(inst, lane)) {
                    continue;
                }
                value = GetRealValue(phis, inst, lane);
                // A new phi may merge just one value, as when both sides of an if leave the lane
                // alone.
                for (const auto& [old_phi, new_value] : phis) {
                    phi_stack.push_back(new_value.Inst());
                }
                // The map is keyed by phi alone, so an entry kept for the next read could hand it
                // the value of this read's lane.
                phis.clear();
            }
            for (const IR::Use& use : read.Uses()) {
                if (use.user->IsPhi()) {
                    phi_stack.push_back(use.user);
                }
            }
            read.ReplaceUsesWith(value);
        }
    }
    // Left until the walk is over, as it erases phis from the blocks being walked.
    RemoveTrivialPhis(phi_stack);
}

// First clears away repacking that would hide a mask's producer and collects the inverse ballots,
// then moves them one operation per step towards the ballots. For the mask Ballot(c) & ~Ballot(d),
// the first step gives a LogicalAnd of two new inverse ballots; later steps turn these into c and
// LogicalNot(d).
void InverseBallotEliminationPass(IR::Program& program) {
    std::vector<IR::Inst*> work;
    for (IR::Block* block : program.blocks) {
        // Must come before the matching below, which compares vectors by identity: elements taken
        // from two equal unpacks match only once those are merged.
        MergeRepeatedCasts(block);
        for (IR::Inst& inst : block->Instructions()) {
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::CompositeConstructU32x2 || op == Opcode::CompositeConstructU32x3 ||
                op == Opcode::CompositeConstructU32x4) {
                const Opcode extract = op == Opcode::CompositeConstructU32x2
                                           ? Opcode::CompositeExtractU32x2
                                           : (op == Opcode::CompositeConstructU32x3
                                                  ? Opcode::CompositeExtractU32x3
                                                  : Opcode::CompositeExtractU32x4);
                IR::Value vector;
                bool same = true;
                // Element i must come from place i of one and the same vector: Extract(v, 0),
                // Extract(v, 1) give back v, the swapped pair does not.
                for (size_t i = 0; i < inst.NumArgs() && same; ++i) {
                    IR::Inst* element = inst.Arg(i).TryInst();
                    same = element != nullptr && element->GetOpcode() == extract &&
                           IsImmLane(element->Arg(1)) && element->Arg(1).U32() == i &&
                           (i == 0 || element->Arg(0) == vector);
                    if (same) {
                        vector = element->Arg(0);
                    }
                }
                if (same) {
                    inst.ReplaceUsesWith(vector);
                }
            } else if (op == Opcode::PackUint2x32) {
                // Once a rebuilt vector is replaced above, a later pack sits directly on the
                // unpack, so a mask split and rejoined becomes its original 64-bit value.
                IR::Inst* unpack = inst.Arg(0).TryInst();
                if (unpack != nullptr && unpack->GetOpcode() == Opcode::UnpackUint2x32) {
                    inst.ReplaceUsesWith(unpack->Arg(0));
                }
            } else if (op == Opcode::InverseBallot) {
                work.push_back(&inst);
            }
        }
    }
    // The condition built for each mask producer, shared by its inverse ballots. A loop's phi
    // reached again finds its entry here instead of being expanded a second time.
    std::unordered_map<IR::Inst*, IR::Value> per_lane;
    while (!work.empty()) {
        IR::Inst* inverse = work.back();
        work.pop_back();
        // The entry may have been replaced along with the other users of its mask while it waited.
        if (inverse->GetOpcode() != Opcode::InverseBallot) {
            continue;
        }
        const IR::Value mask = inverse->Arg(0);
        IR::Inst* producer = mask.TryInst();
        if (producer == nullptr) {
            // With all bits alike every lane gets the same answer. With mixed bits the answer
            // depends on the lane, so the InverseBallot stays.
            if (mask.Type() == IR::Type::U64 && mask.U64() == ~u64{0}) {
                inverse->ReplaceUsesWith(IR::Value{true});
            } else if (mask.Type() == IR::Type::U64 && mask.U64() == 0) {
                inverse->ReplaceUsesWith(IR::Value{false});
            } else {
                LOG_WARNING(Render_Recompiler, "Unhandled immediate argument {:#x} for InverseBallot",
                            mask.Type() == IR::Type::U64 ? mask.U64() : 0);
            }
            continue;
        }
        const Opcode op = producer->GetOpcode();
        // A lane's own bit of a ballot is the condition that lane put into it.
        if (op == Opcode::Ballot) {
            inverse->ReplaceUsesWith(producer->Arg(0));
            continue;
        }
        if (op == Opcode::UndefU64) {
            IR::Block* block = producer->GetParent();
            IR::Inst* undef = &*block->PrependNewInst(
                IR::Block::InstructionList::s_iterator_to(*producer), Opcode::UndefU1);
            inverse->ReplaceUsesWith(IR::Value{undef});
            continue;
        }
        if (op != Opcode::Phi && op != Opcode::SelectU64 && op != Opcode::BitwiseAnd64 &&
            op != Opcode::BitwiseOr64 && op != Opcode::BitwiseXor64 &&
            op != Opcode::BitwiseNot64) {
            continue;
        }
        if (!per_lane.contains(producer)) {
            IR::Block* block = producer->GetParent();
            // In front of the producer its operands are already defined, and what is built here is
            // available wherever the mask was.
            IR::IREmitter ir{*block, IR::Block::InstructionList::s_iterator_to(*producer)};
            const auto lanes = [&](const IR::Value& value) {
                const IR::U1 result = ir.InverseBallot(IR::U64{value});
                work.push_back(result.Inst());
                return result;
            };
            IR::Value result;
            // Select, not, and, or and xor treat each bit by itself, so a lane's own bit of the
            // result needs only its own bits of the operands.
            switch (op) {
            case Opcode::SelectU64:
                result = ir.Select(IR::U1{producer->Arg(0)}, lanes(producer->Arg(1)),
                                   lanes(producer->Arg(2)));
                break;
            case Opcode::BitwiseNot64:
                result = ir.LogicalNot(lanes(producer->Arg(0)));
                break;
            case Opcode::BitwiseAnd64:
            case Opcode::BitwiseOr64:
            case Opcode::BitwiseXor64: {
                const IR::U1 a = lanes(producer->Arg(0));
                const IR::U1 b = lanes(producer->Arg(1));
                result = op == Opcode::BitwiseAnd64  ? ir.LogicalAnd(a, b)
                         : op == Opcode::BitwiseOr64 ? ir.LogicalOr(a, b)
                                                     : ir.LogicalXor(a, b);
                break;
            }
            // Only Phi gets here, given the opcode test above. Each operand's bit is taken at the
            // end of its predecessor, where that operand is available.
            default: {
                IR::Inst* phi = &*block->PrependNewInst(
                    IR::Block::InstructionList::s_iterator_to(*producer), Opcode::Phi, {},
                    static_cast<u32>(IR::Type::U1));
                const std::vector<IR::Inst::PhiOperand> operands(producer->PhiArgs().begin(),
                                                                 producer->PhiArgs().end());
                for (const auto& [pred, value] : operands) {
                    IR::IREmitter at_end{*pred, EndOfBlock(pred)};
                    const IR::U1 bit = at_end.InverseBallot(IR::U64{value});
                    work.push_back(bit.Inst());
                    phi->AddPhiOperand(pred, bit);
                }
                result = IR::Value{phi};
                break;
            }
            }
            per_lane.emplace(producer, result);
        }
        const IR::Value replacement = per_lane.at(producer);
        // Gathered first, since replacing a user may alter the use list being read. The current
        // inverse ballot is among them.
        std::vector<IR::Inst*> users;
        for (const IR::Use& use : producer->Uses()) {
            if (use.user->GetOpcode() == Opcode::InverseBallot) {
                users.push_back(use.user);
            }
        }
        for (IR::Inst* user : users) {
            user->ReplaceUsesWith(replacement);
        }
    }
}

} // namespace Shader::Optimization
