// Mark and sweep: instructions without side effects and without uses go in
// one backward walk per block; everything a side-effecting instruction needs,
// directly or not, is marked live; the rest goes in a second walk.

#include <deque>
#include <unordered_set>

#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

/// Invalidates and unlinks `inst`; the iterator to the instruction after it.
IR::Block::iterator Unlink(IR::Block& block, IR::Block::iterator inst) {
    inst->Invalidate();
    return block.Instructions().erase(inst);
}

} // namespace

void DeadCodeEliminationPass(IR::Program& program) {
    std::unordered_set<const IR::Inst*> live;
    std::deque<IR::Inst*> queue;
    for (IR::Block* block : program.post_order_blocks) {
        for (auto it = block->end(); it != block->begin();) {
            --it;
            if (it->MayHaveSideEffects()) {
                if (live.insert(&*it).second) {
                    queue.push_back(&*it);
                }
            } else if (!it->HasUses()) {
                it = Unlink(*block, it);
            }
        }
    }
    const auto mark = [&](const IR::Value& value) {
        if (IR::Inst* arg = value.TryInst(); arg != nullptr && live.insert(arg).second) {
            queue.push_back(arg);
        }
    };
    while (!queue.empty()) {
        const IR::Inst* inst = queue.front();
        queue.pop_front();
        if (inst->IsPhi()) {
            for (const auto& [pred, value] : inst->PhiArgs()) {
                mark(value);
            }
        } else {
            for (const IR::Value& arg : inst->Args()) {
                mark(arg);
            }
        }
    }
    for (IR::Block* block : program.post_order_blocks) {
        for (auto it = block->begin(); it != block->end();) {
            it = live.contains(&*it) ? std::next(it) : Unlink(*block, it);
        }
    }
}

} // namespace Shader::Optimization
