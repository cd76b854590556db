#pragma once

// Block orders and dominance over a program's control-flow edges.
//
// PostOrder walks the blocks reachable from the entry, first successor first,
// and numbers them; the entry comes last. ComputeDominators and
// ComputeDominanceFrontiers run on that order (the iterative algorithm on
// post-order numbers).

#include <span>

#include "gpu/shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

/// Blocks reachable from `entry` in post order; stores each block's position
/// as its post-order number. Unreachable blocks keep their old numbers.
BlockList PostOrder(Block* entry);

/// Sets the immediate dominator of every block of `post_order` (entry last;
/// the entry dominates itself).
void ComputeDominators(std::span<Block* const> post_order);

/// Fills the dominance frontier of every block of `blocks`. A block may appear
/// more than once in one frontier.
void ComputeDominanceFrontiers(std::span<Block* const> blocks);

} // namespace Shader::IR
