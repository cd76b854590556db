// Phis back to register traffic before the control flow is restructured: a
// phi of a guest register becomes a read of that register (the writes are
// still in place), any other phi a new virtual register written at the end of
// each predecessor.

#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shim/assert.h"

namespace Shader::Optimization {

namespace {

using IR::RegTagKind;

IR::Value ReadTagged(IR::IREmitter& ir, const IR::Inst& phi) {
    const IR::RegTag& tag = phi.Tag();
    switch (tag.kind) {
    case RegTagKind::Scc:
        return ir.GetScc();
    case RegTagKind::Exec:
        return ir.GetExec();
    case RegTagKind::VccLo:
        return ir.GetVccLo();
    case RegTagKind::VccHi:
        return ir.GetVccHi();
    case RegTagKind::M0:
        return ir.GetM0();
    case RegTagKind::VirtualReg:
        return ir.GetVirtualReg(IR::VirtualReg{tag.index, tag.type});
    default:
        break;
    }
    const u32 kind = static_cast<u32>(tag.kind);
    if (kind < static_cast<u32>(RegTagKind::VectorReg)) {
        return ir.GetScalarReg(IR::ScalarReg{kind + tag.index});
    }
    if (kind < static_cast<u32>(RegTagKind::Scc)) {
        return ir.GetVectorReg(IR::VectorReg{kind - static_cast<u32>(RegTagKind::VectorReg) +
                                             tag.index});
    }
    UNREACHABLE_MSG("Unknown reg type {}", kind);
}

} // namespace

void LowerPhisToRegsPass(IR::Program& program) {
    for (auto it = program.post_order_blocks.rbegin(); it != program.post_order_blocks.rend();
         ++it) {
        IR::Block* block = *it;
        for (auto inst = block->begin(); inst != block->end(); ++inst) {
            if (inst->GetOpcode() == IR::Opcode::Void) {
                continue;
            }
            if (!inst->IsPhi()) {
                break;
            }
            IR::IREmitter ir{*block, inst};
            IR::Value read;
            if (inst->Tag().IsEmpty()) {
                const IR::VirtualReg reg{program.virtual_reg_count++, inst->Type()};
                for (const auto& [pred, value] : inst->PhiArgs()) {
                    IR::IREmitter{*pred, pred->end()}.SetVirtualReg(reg, value);
                }
                read = ir.GetVirtualReg(reg);
            } else {
                read = ReadTagged(ir, *inst);
            }
            inst->ReplaceUsesWith(read);
        }
    }
}

} // namespace Shader::Optimization
