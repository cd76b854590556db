// After restructuring a definition may no longer dominate its uses (a goto
// turned into structured flow moves code). Each such value is written to a
// new virtual register right after its definition and read back right before
// each of those uses (a phi's operand at the end of the predecessor it comes
// from); the next SSA construction joins the paths with phis.

#include <span>
#include <utility>
#include <vector>

#include "gpu/shader_recompiler/ir/work_bound.h"
#include "gpu/common/small_vector.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/post_order.h"
#include "gpu/shim/assert.h"

namespace Shader::Optimization {

namespace {

/// Dominance queries in constant time: every block of the post order gets the
/// interval of its subtree in a depth-first walk of the dominator tree.
class DominatorTree {
public:
    explicit DominatorTree(std::span<IR::Block* const> post_order_) : post_order{post_order_} {
        const size_t count = post_order.size();
        enter.assign(count, 0);
        leave.assign(count, 0);
        if (count == 0) {
            return;
        }
        std::vector<std::vector<u32>> children(count);
        for (const IR::Block* block : post_order) {
            const IR::Block* idom = block->ImmDominator();
            if (idom != nullptr && idom != block && Contains(idom)) {
                children[idom->PostOrderNumber()].push_back(block->PostOrderNumber());
            }
        }
        u32 clock = 0;
        std::vector<std::pair<u32, size_t>> stack{{static_cast<u32>(count - 1), 0}};
        enter[count - 1] = clock++;
        while (!stack.empty()) {
            auto& [node, next_child] = stack.back();
            if (next_child < children[node].size()) {
                const u32 child = children[node][next_child++];
                enter[child] = clock++;
                stack.emplace_back(child, 0);
            } else {
                leave[node] = clock++;
                stack.pop_back();
            }
        }
    }

    bool Dominates(const IR::Block* dominator, const IR::Block* block) const {
        if (!Contains(dominator) || !Contains(block)) {
            return WalkDominates(dominator, block);
        }
        const u32 a = dominator->PostOrderNumber();
        const u32 b = block->PostOrderNumber();
        return enter[a] <= enter[b] && leave[b] <= leave[a];
    }

private:
    bool Contains(const IR::Block* block) const {
        const u32 number = block->PostOrderNumber();
        return number < post_order.size() && post_order[number] == block;
    }

    /// The plain walk up the immediate-dominator chain, for blocks outside the
    /// post order.
    static bool WalkDominates(const IR::Block* dominator, const IR::Block* block) {
        while (true) {
            IR::WorkBound::Charge("SSA repair");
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

    std::span<IR::Block* const> post_order;
    std::vector<u32> enter;
    std::vector<u32> leave;
};

/// Where a use reads its value: a phi's operand at the end of the
/// predecessor it comes from, any other argument at its instruction.
IR::Block* UseBlock(const IR::Inst& user, u32 operand) {
    return user.IsPhi() ? user.PhiBlock(operand) : user.GetParent();
}

} // namespace

void SsaRepairPass(IR::Program& program) {
    IR::ComputeDominators(program.post_order_blocks);
    IR::ComputeDominanceFrontiers(program.post_order_blocks);
    const DominatorTree dominators{program.post_order_blocks};
    for (IR::Block* block : program.post_order_blocks) {
        for (auto inst = block->begin(); inst != block->end(); ++inst) {
            if (!inst->HasUses()) {
                continue;
            }
            SmallVector<std::pair<IR::Inst*, u32>, 2> far_uses;
            for (const IR::Use& use : inst->Uses()) {
                IR::WorkBound::Charge("SSA repair");
                const IR::Block* user_block = UseBlock(*use.user, use.operand);
                ASSERT(user_block != nullptr);
                if (!dominators.Dominates(block, user_block)) {
                    far_uses.emplace_back(use.user, use.operand);
                }
            }
            if (far_uses.empty()) {
                continue;
            }
            const IR::VirtualReg reg{program.virtual_reg_count++, inst->Type()};
            IR::IREmitter{*block, std::next(inst)}.SetVirtualReg(reg, IR::Value{&*inst});
            for (const auto& [user, operand] : far_uses) {
                IR::Block* user_block = UseBlock(*user, operand);
                IR::IREmitter ir = user->IsPhi() ? IR::IREmitter{*user_block, user_block->end()}
                                                 : IR::IREmitter{*user_block, user_block->Instructions().iterator_to(*user)};
                user->SetArg(operand, ir.GetVirtualReg(reg));
            }
        }
    }
}

} // namespace Shader::Optimization
