/*
 * Turns the flat syntax list into a nested tree and back, and derives control flow from the tree.
 * ReadSyntaxTree recurses through ReadSeq, which checks that each construct is closed by its own
 * end node and names the blocks its body really starts and ends with. WriteSyntaxTree,
 * CollectEdges and CollectBlocks rely on those checks, for example when they take the first block
 * of a body. All of them visit items in list order.
 */
#include "gpu/shader_recompiler/ir/passes/syntax_tree.h"

namespace Shader::Optimization {

namespace {

using Type = IR::AbstractSyntaxNode::Type;

/// Reads nodes from `next` until the end or a node that closes the
/// construct being read (EndIf, Repeat), which is left for the caller.
SyntaxSeq ReadSeq(std::span<const IR::AbstractSyntaxNode> nodes, size_t& next, bool& ok) {
    SyntaxSeq seq;
    while (ok && next < nodes.size()) {
        const IR::AbstractSyntaxNode& node = nodes[next];
        switch (node.type) {
        case Type::Block:
            seq.push_back({.type = Type::Block, .block = node.data.block});
            ++next;
            break;
        case Type::If: {
            SyntaxItem item{.type = Type::If, .cond = node.data.if_node.cond,
                            .merge = node.data.if_node.merge};
            ++next;
            item.body = ReadSeq(nodes, next, ok);
            // The bounds test must come before nodes[next], as the list may end inside the body.
            // The EndIf has to name the same merge block, and the body has to open with the block
            // the If names, since writing the tree back takes that block from the body.
            ok = ok && next < nodes.size() && nodes[next].type == Type::EndIf &&
                 nodes[next].data.end_if.merge == item.merge && !item.body.empty() &&
                 item.body.front().type == Type::Block &&
                 item.body.front().block == node.data.if_node.body;
            ++next;
            seq.push_back(std::move(item));
            break;
        }
        case Type::Loop: {
            SyntaxItem item{.type = Type::Loop, .merge = node.data.loop.merge};
            // The header is the block right before the Loop node. It stays in the sequence as an
            // item of its own, so the loop item only points to it.
            ok = !seq.empty() && seq.back().type == Type::Block;
            item.header = ok ? seq.back().block : nullptr;
            ++next;
            item.body = ReadSeq(nodes, next, ok);
            // Repeat must match the loop's merge and header, and the body must begin with the
            // named body block and end with the continue block.
            ok = ok && next < nodes.size() && nodes[next].type == Type::Repeat &&
                 nodes[next].data.repeat.merge == item.merge &&
                 nodes[next].data.repeat.loop_header == item.header && !item.body.empty() &&
                 item.body.front().type == Type::Block &&
                 item.body.front().block == node.data.loop.body &&
                 item.body.back().type == Type::Block &&
                 item.body.back().block == node.data.loop.continue_block;
            // After a failed check `next` may be past the end, so the condition is read only on
            // success.
            if (ok) {
                item.cond = nodes[next].data.repeat.cond;
            }
            ++next;
            seq.push_back(std::move(item));
            break;
        }
        case Type::Break:
            seq.push_back({.type = Type::Break, .cond = node.data.break_node.cond,
                           .merge = node.data.break_node.merge,
                           .skip = node.data.break_node.skip});
            ++next;
            break;
        case Type::Return:
        case Type::Unreachable:
            seq.push_back({.type = node.type});
            ++next;
            break;
        case Type::EndIf:
        case Type::Repeat:
            // The closing node is not consumed: the caller compares it with the construct it
            // opened. At the top level nobody does, so a stray one leaves `next` short of the end.
            return seq;
        }
    }
    return seq;
}

// A null `from` means control does not arrive from here, as at the start of a body or after a
// return, and adds no edge.
void AddEdge(std::vector<ControlEdge>& edges, IR::Block* from, IR::Block* to) {
    if (from != nullptr) {
        edges.emplace_back(from, to);
    }
}

} // namespace

SyntaxSeq ReadSyntaxTree(std::span<const IR::AbstractSyntaxNode> nodes, bool& ok) {
    ok = true;
    size_t next = 0;
    SyntaxSeq seq = ReadSeq(nodes, next, ok);
    // Nodes left over mean an EndIf or Repeat without an opening node.
    ok = ok && next == nodes.size();
    // An empty list also gives an empty tree, so only `ok` tells it from a malformed one.
    return ok ? std::move(seq) : SyntaxSeq{};
}

void WriteSyntaxTree(const SyntaxSeq& seq, IR::AbstractSyntaxList& list) {
    for (const SyntaxItem& item : seq) {
        IR::AbstractSyntaxNode node{};
        node.type = item.type;
        switch (item.type) {
        case Type::Block:
            node.data.block = item.block;
            list.push_back(node);
            break;
        case Type::If:
            node.data.if_node.cond = item.cond;
            node.data.if_node.body = item.body.front().block;
            node.data.if_node.merge = item.merge;
            list.push_back(node);
            WriteSyntaxTree(item.body, list);
            // The node is reset so that the closing node carries nothing over from the opening
            // one.
            node = {};
            node.type = Type::EndIf;
            node.data.end_if.merge = item.merge;
            list.push_back(node);
            break;
        case Type::Loop:
            node.data.loop.body = item.body.front().block;
            node.data.loop.continue_block = item.ContinueBlock();
            node.data.loop.merge = item.merge;
            list.push_back(node);
            WriteSyntaxTree(item.body, list);
            node = {};
            node.type = Type::Repeat;
            node.data.repeat.cond = item.cond;
            node.data.repeat.loop_header = item.header;
            node.data.repeat.merge = item.merge;
            list.push_back(node);
            break;
        case Type::Break:
            node.data.break_node.cond = item.cond;
            node.data.break_node.merge = item.merge;
            node.data.break_node.skip = item.skip;
            list.push_back(node);
            break;
        case Type::Return:
        case Type::Unreachable:
            list.push_back(node);
            break;
        case Type::EndIf:
        // ReadSeq makes no items of these types; the If and Loop cases write them.
        case Type::Repeat:
            break;
        }
    }
}

// Walks the sequence with `current` as the block control is in, null when there is none, and
// returns where it ends. For A, If{B} with merge C, then C, it adds A to B and A to C, then B to C
// as the body's fallthrough. The item C equals `current` by then, so it gets no edge to itself.
IR::Block* CollectEdges(const SyntaxSeq& seq, IR::Block* current, IR::Block* fallthrough,
                        std::vector<ControlEdge>& edges) {
    for (const SyntaxItem& item : seq) {
        switch (item.type) {
        case Type::Block:
            if (current != item.block) {
                AddEdge(edges, current, item.block);
            }
            current = item.block;
            break;
        case Type::If: {
            AddEdge(edges, current, item.body.front().block);
            AddEdge(edges, current, item.merge);
            // The body starts from null because the edge into its first block was added just
            // above.
            CollectEdges(item.body, nullptr, item.merge, edges);
            current = item.merge;
            break;
        }
        case Type::Loop: {
            AddEdge(edges, current, item.body.front().block);
            // No fallthrough is passed, since the continue block's two edges follow here. Header H
            // with body B, Break to M or S, S, C gives H-B, B-M, B-S, S-C, C-H and C-M.
            CollectEdges(item.body, nullptr, nullptr, edges);
            AddEdge(edges, item.ContinueBlock(), item.header);
            AddEdge(edges, item.ContinueBlock(), item.merge);
            current = item.merge;
            break;
        }
        case Type::Break:
            AddEdge(edges, current, item.merge);
            AddEdge(edges, current, item.skip);
            current = item.skip;
            break;
        case Type::Return:
        case Type::Unreachable:
            // Whatever follows gets no edge from here, nor does the merge block of an enclosing
            // If.
            current = nullptr;
            break;
        case Type::EndIf:
        case Type::Repeat:
            break;
        }
    }
    // A body whose last construct already ends at the fallthrough block must not gain an edge from
    // that block to itself.
    if (current != fallthrough && fallthrough != nullptr) {
        AddEdge(edges, current, fallthrough);
    }
    return current;
}

// Lists blocks in syntax order. Merge, skip and header pointers are not followed, so those blocks
// are listed only through their own Block items and not twice.
void CollectBlocks(const SyntaxSeq& seq, std::vector<IR::Block*>& blocks) {
    for (const SyntaxItem& item : seq) {
        if (item.type == SyntaxItem::Type::Block) {
            blocks.push_back(item.block);
        }
        CollectBlocks(item.body, blocks);
    }
}

} // namespace Shader::Optimization
