/*
 * Walks a control-flow graph depth first and derives from that order which block dominates which
 * and where dominance ends. The steps hand results on through the blocks themselves: the walk
 * stores post-order numbers, the dominator pass compares them and stores immediate dominators, and
 * the frontier pass climbs those links. They must therefore run in that sequence, and again after
 * an edge changes.
 */
#include "gpu/shader_recompiler/ir/post_order.h"

#include <algorithm>
#include <unordered_set>

#include <boost/container/small_vector.hpp>

namespace Shader::IR {

// A block is numbered once none of its successors is unvisited. For a diamond where A leads to B
// and C and both lead to D, the numbers are D 0, B 1, C 2, A 3.
BlockList PostOrder(Block* entry) {
    // A hash set keeps the walk linear in the number of blocks and edges.
    std::unordered_set<const Block*> visited;
    boost::container::small_vector<Block*, 16> block_stack;
    BlockList post_order;

    const auto is_visited = [&visited](const Block* block) { return visited.contains(block); };

    visited.insert(entry);
    block_stack.push_back(entry);
    while (!block_stack.empty()) {
        Block* const block = block_stack.back();
        block_stack.pop_back();
        const auto successors = block->ImmSuccessors();
        const auto next = std::ranges::find_if(
            successors, [&is_visited](Block* successor) { return !is_visited(successor); });
        if (next != successors.end()) {
            visited.insert(*next);
            // The block goes back beneath its successor, so it takes its own number only after
            // that successor has one.
            block_stack.push_back(block);
            block_stack.push_back(*next);
            continue;
        }
        block->SetPostOrderNumber(static_cast<u32>(post_order.size()));
        post_order.push_back(block);
    }
    return post_order;
}

namespace {
// Finds the nearest common dominator. A dominator has a higher number than the blocks below it, so
// the lower finger climbs: from C (2) and B (1) in the diamond, both arrive at A (3).
Block* Intersect(Block* finger1, Block* finger2) {
    while (finger1 != finger2) {
        while (finger1->PostOrderNumber() < finger2->PostOrderNumber()) {
            finger1 = finger1->ImmDominator();
        }
        while (finger2->PostOrderNumber() < finger1->PostOrderNumber()) {
            finger2 = finger2->ImmDominator();
        }
    }
    return finger1;
}
} // namespace

void ComputeDominators(std::span<Block* const> post_order) {
    if (post_order.empty()) {
        return;
    }
    // Start from a clean slate: dominators left from an earlier walk would be
    // taken as already computed.
    for (Block* const block : post_order) {
        block->SetImmDominator(nullptr);
    }
    // A block outside the order may hold an old number that happens to be in range, so its slot
    // must also contain that very block.
    const auto in_order = [post_order](const Block* block) {
        const u32 number = block->PostOrderNumber();
        return number < post_order.size() && post_order[number] == block;
    };

    Block* const entry = post_order.back();
    entry->SetImmDominator(entry);

    bool changed = true;
    while (changed) {
        changed = false;
        // Going from the entry downwards, a block has at least one predecessor already computed.
        // The source of a loop's back edge may still lack a dominator on the first pass, hence the
        // repetition until nothing changes.
        for (auto it = post_order.rbegin() + 1; it != post_order.rend(); ++it) {
            Block* const block = *it;
            Block* new_idom = nullptr;
            for (Block* const predecessor : block->ImmPredecessors()) {
                // Unreachable predecessors take no part, nor do ones not reached yet.
                if (!in_order(predecessor) || predecessor->ImmDominator() == nullptr) {
                    continue;
                }
                new_idom = new_idom == nullptr ? predecessor : Intersect(predecessor, new_idom);
            }
            if (new_idom != block->ImmDominator()) {
                block->SetImmDominator(new_idom);
                changed = true;
            }
        }
    }
}

void ComputeDominanceFrontiers(std::span<Block* const> blocks) {
    for (Block* const block : blocks) {
        block->ClearDominanceFrontier();
    }
    for (Block* const block : blocks) {
        const auto predecessors = block->ImmPredecessors();
        if (predecessors.size() < 2 || block->ImmDominator() == nullptr) {
            continue;
        }
        // Each climb stops at the join's immediate dominator. In the diamond, B and C get D in
        // their frontiers and A gets nothing.
        for (Block* runner : predecessors) {
            // A predecessor without a dominator is unreachable: it has no path to walk.
            while (runner != nullptr && runner != block->ImmDominator() &&
                   runner->ImmDominator() != nullptr) {
                runner->AddToDominanceFrontier(block);
                runner = runner->ImmDominator() == runner ? nullptr : runner->ImmDominator();
            }
        }
    }
}

} // namespace Shader::IR
