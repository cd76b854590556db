// After restructuring a definition may no longer dominate its uses (a goto
// turned into structured flow moves code). Each such value is written to a
// new virtual register right after its definition and read back right before
// each of those uses; the next SSA construction joins the paths with phis.

#include "gpu/common/small_vector.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/post_order.h"
#include "gpu/shim/assert.h"

namespace Shader::Optimization {

namespace {

bool Dominates(const IR::Block* dominator, const IR::Block* block) {
    while (true) {
        if (block == dominator) {
            return true;
        }
        const IR::Block* idom = block->ImmDominator();
        if (idom == nullptr || idom == block) {
            return false;
        }
        block = idom;
    }
}

} // namespace

void SsaRepairPass(IR::Program& program) {
    IR::ComputeDominators(program.post_order_blocks);
    IR::ComputeDominanceFrontiers(program.post_order_blocks);
    for (IR::Block* block : program.post_order_blocks) {
        for (auto inst = block->begin(); inst != block->end(); ++inst) {
            if (!inst->HasUses()) {
                continue;
            }
            SmallVector<std::pair<IR::Inst*, u32>, 2> far_uses;
            for (const IR::Use& use : inst->Uses()) {
                const IR::Block* user_block = use.user->GetParent();
                ASSERT(user_block != nullptr);
                if (!Dominates(block, user_block)) {
                    far_uses.emplace_back(use.user, use.operand);
                }
            }
            if (far_uses.empty()) {
                continue;
            }
            const IR::VirtualReg reg{program.virtual_reg_count++, inst->Type()};
            IR::IREmitter{*block, std::next(inst)}.SetVirtualReg(reg, IR::Value{&*inst});
            for (const auto& [user, operand] : far_uses) {
                IR::Block* user_block = user->GetParent();
                IR::IREmitter ir{*user_block, user_block->Instructions().iterator_to(*user)};
                user->SetArg(operand, ir.GetVirtualReg(reg));
            }
        }
    }
}

} // namespace Shader::Optimization
