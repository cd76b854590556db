#pragma once

// A stretch of the structured syntax list as a tree: an if holds its body,
// a loop its header and body (up to its continue block); each construct is
// followed in its parent by the block it merges into (a break by the block
// it skips to). Passes that move code between constructs read a stretch
// into a tree, rebuild it, and write it back with the control-flow edges
// the list's rules give it.

#include <span>
#include <utility>
#include <vector>

#include "gpu/shader_recompiler/ir/abstract_syntax_list.h"
#include "gpu/shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {

struct SyntaxItem;
using SyntaxSeq = std::vector<SyntaxItem>;

struct SyntaxItem {
    using Type = IR::AbstractSyntaxNode::Type; ///< Block, If, Loop, Break, Return, Unreachable
    Type type{};
    IR::Block* block = nullptr;  ///< Block
    IR::U1 cond{};               ///< If, Break; of a Loop its repeat condition
    IR::Block* merge = nullptr;  ///< If, Loop; of a Break the merge of its loop
    IR::Block* skip = nullptr;   ///< Break
    IR::Block* header = nullptr; ///< Loop: the block in front of it in the parent
    SyntaxSeq body;              ///< If; of a Loop up to its continue block (the last item)

    IR::Block* ContinueBlock() const {
        return body.back().block;
    }
};

/// Reads nodes [begin, end) of `list` as a sequence; nullopt-like empty
/// result with `ok` false when they do not nest (an EndIf or Repeat without
/// its construct, a loop whose header or continue block is not where the
/// list's rules put it).
SyntaxSeq ReadSyntaxTree(std::span<const IR::AbstractSyntaxNode> nodes, bool& ok);

/// Appends the nodes of `seq` to `list`.
void WriteSyntaxTree(const SyntaxSeq& seq, IR::AbstractSyntaxList& list);

using ControlEdge = std::pair<IR::Block*, IR::Block*>;

/// The control-flow edges of `seq` as the structured list's rules give
/// them, entered from `current` (none: the first block is entered from
/// outside) and falling through to `fallthrough` at its end (none: it ends
/// in a return or an unreachable node). Appends them to `edges`; returns
/// the block control is in at the end (none after a return).
IR::Block* CollectEdges(const SyntaxSeq& seq, IR::Block* current, IR::Block* fallthrough,
                        std::vector<ControlEdge>& edges);

/// Every block the sequence names, nested ones included.
void CollectBlocks(const SyntaxSeq& seq, std::vector<IR::Block*>& blocks);

} // namespace Shader::Optimization
