// SSA construction on demand: a read takes the block's own definition, else
// walks up single-predecessor chains, and places a phi (completed after the
// walk) where control flow joins or an undefined value at the entry. Trivial
// phis are removed at the end.

#include <unordered_map>
#include <vector>

#include "gpu/shader_recompiler/ir/work_bound.h"
#include "gpu/common/small_vector.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/passes/ssa_variables.h"
#include "gpu/shim/assert.h"

namespace Shader::Optimization {

namespace {

using IR::RegTag;
using IR::RegTagKind;

struct VirtualRegHash {
    size_t operator()(const IR::VirtualReg& reg) const noexcept {
        return std::hash<u64>{}((u64{reg.index} << 32) ^ static_cast<u64>(reg.type));
    }
};

using BlockDefinitions = std::unordered_map<const IR::Block*, IR::Value>;

class SsaBuilder {
public:
    explicit SsaBuilder(const IR::Block* entry_) : entry{entry_} {}

    void WriteVariable(const RegTag& tag, IR::Block* block, const IR::Value& value) {
        switch (tag.kind) {
        case RegTagKind::GotoVariable:
            goto_vars[tag.index][block] = value;
            return;
        case RegTagKind::VirtualReg:
            virtual_regs[IR::VirtualReg{tag.index, tag.type}][block] = value;
            return;
        default:
            block->SsaRegValues().at(SlotOf(tag)) = value;
            return;
        }
    }

    IR::Value ReadVariable(const RegTag& tag, IR::Block* block) {
        SmallVector<IR::Block*, 16> chain;
        IR::Block* current = block;
        IR::Value result;
        // A block the walk passed, moved on after 1, 2, 4, ... steps: the walk
        // meets it again only when it goes round a cycle.
        const IR::Block* checkpoint = nullptr;
        size_t next_checkpoint = 1;
        while (true) {
            IR::WorkBound::Charge("SSA construction");
            if (const IR::Value* def = Definition(tag, current); def && !def->IsEmpty()) {
                result = *def;
                break;
            }
            const auto preds = current->ImmPredecessors();
            // The entry has no predecessor of its own: a single one is a loop
            // back to it, and walking up would go round that loop forever.
            // So would a cycle of single-predecessor blocks nothing enters
            // (code no path from the entry reaches): its block gets a phi.
            if (preds.size() == 1 && current != entry && current != checkpoint) {
                chain.push_back(current);
                if (chain.size() == next_checkpoint) {
                    checkpoint = current;
                    next_checkpoint *= 2;
                }
                current = preds.front();
                continue;
            }
            if (preds.empty()) {
                IR::Inst& undef = *current->PrependNewInst(current->begin(), UndefOpcode(tag));
                result = IR::Value{&undef};
            } else {
                IR::Inst& phi = *current->PrependNewInst(
                    current->begin(), IR::Opcode::Phi, {},
                    static_cast<u32>(VariableType(tag)));
                phi.SetTag(RegTag{tag.kind, tag.index, VariableType(tag)});
                incomplete_phis.push_back(&phi);
                result = IR::Value{&phi};
            }
            WriteVariable(tag, current, result);
            break;
        }
        for (size_t i = chain.size(); i-- > 0;) {
            WriteVariable(tag, chain[i], result);
        }
        return result;
    }

    void CompletePhis() {
        for (size_t i = 0; i < incomplete_phis.size(); ++i) {
            IR::Inst* phi = incomplete_phis[i];
            IR::Block* block = phi->GetParent();
            ASSERT(block != nullptr);
            const RegTag tag = phi->Tag();
            // Copy: reading may not add edges, but keeps the walk independent of the span.
            const std::vector<IR::Block*> preds(block->ImmPredecessors().begin(),
                                                block->ImmPredecessors().end());
            for (IR::Block* pred : preds) {
                phi->AddPhiOperand(pred, ReadVariable(tag, pred));
            }
        }
    }

    void RemoveTrivialPhis() {
        std::vector<IR::Inst*> stack = std::move(incomplete_phis);
        while (!stack.empty()) {
            IR::Inst* phi = stack.back();
            stack.pop_back();
            // A phi of the entry also stands for the undefined value the
            // variable has on entry, which no operand carries.
            if (phi->GetOpcode() != IR::Opcode::Phi || phi->GetParent() == entry) {
                continue;
            }
            IR::Value same;
            bool trivial = true;
            for (const auto& [pred, operand] : phi->PhiArgs()) {
                if (operand == same || operand == IR::Value{phi}) {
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
            IR::Block* block = phi->GetParent();
            if (same.IsEmpty()) {
                auto after_phis = block->begin();
                while (after_phis != block->end() && after_phis->IsPhi()) {
                    ++after_phis;
                }
                same = IR::Value{&*block->PrependNewInst(after_phis, UndefOpcode(phi->Tag()))};
            }
            for (const IR::Use& use : phi->Uses()) {
                if (use.user != phi && use.user->IsPhi()) {
                    stack.push_back(use.user);
                }
            }
            phi->ReplaceUsesWith(same);
            block->Instructions().erase(block->Instructions().iterator_to(*phi));
        }
    }

private:
    static size_t SlotOf(const RegTag& tag) {
        const u32 kind = static_cast<u32>(tag.kind);
        if (kind > static_cast<u32>(RegTagKind::M0)) {
            UNREACHABLE();
        }
        return kind + tag.index;
    }

    const IR::Value* Definition(const RegTag& tag, const IR::Block* block) {
        const BlockDefinitions* defs = nullptr;
        switch (tag.kind) {
        case RegTagKind::GotoVariable: {
            const auto it = goto_vars.find(tag.index);
            defs = it == goto_vars.end() ? nullptr : &it->second;
            break;
        }
        case RegTagKind::VirtualReg: {
            const auto it = virtual_regs.find(IR::VirtualReg{tag.index, tag.type});
            defs = it == virtual_regs.end() ? nullptr : &it->second;
            break;
        }
        default:
            return &block->SsaRegValues().at(SlotOf(tag));
        }
        if (defs == nullptr) {
            return nullptr;
        }
        const auto it = defs->find(block);
        return it == defs->end() ? nullptr : &it->second;
    }

    std::unordered_map<u32, BlockDefinitions> goto_vars;
    std::unordered_map<IR::VirtualReg, BlockDefinitions, VirtualRegHash> virtual_regs;
    std::vector<IR::Inst*> incomplete_phis;
    const IR::Block* entry;
};

bool IsWrite(IR::Opcode op) {
    switch (op) {
    case IR::Opcode::SetScalarRegister:
    case IR::Opcode::SetVectorRegister:
    case IR::Opcode::SetVirtualRegister:
    case IR::Opcode::SetGotoVariable:
    case IR::Opcode::SetScc:
    case IR::Opcode::SetExec:
    case IR::Opcode::SetVccLo:
    case IR::Opcode::SetVccHi:
    case IR::Opcode::SetM0:
        return true;
    default:
        return false;
    }
}

/// The written value: the second argument of writes that name their variable.
IR::Value WrittenValue(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case IR::Opcode::SetScalarRegister:
    case IR::Opcode::SetVectorRegister:
    case IR::Opcode::SetVirtualRegister:
    case IR::Opcode::SetGotoVariable:
        return inst.Arg(1);
    default:
        return inst.Arg(0);
    }
}

} // namespace

void SsaRewritePass(IR::Program& program) {
    if (program.post_order_blocks.empty()) {
        return;
    }
    SsaBuilder builder{program.post_order_blocks.back()};
    for (auto it = program.post_order_blocks.rbegin(); it != program.post_order_blocks.rend();
         ++it) {
        IR::Block* block = *it;
        for (IR::Inst& inst : block->Instructions()) {
            const RegTag tag = VariableOf(inst);
            if (tag.IsEmpty()) {
                continue;
            }
            if (IsWrite(inst.GetOpcode())) {
                builder.WriteVariable(tag, block, WrittenValue(inst));
            } else {
                inst.ReplaceUsesWith(builder.ReadVariable(tag, block));
            }
        }
    }
    builder.CompletePhis();
    builder.RemoveTrivialPhis();
}

} // namespace Shader::Optimization
