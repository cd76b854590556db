/*
 * Builds a control-flow graph from a block count and index pairs, and translates blocks back to
 * indices. A block's index is its position in the list, which only grows, so indices stay valid as
 * blocks are added.
 */
#include "shader_ir/ir_graph.h"

#include <algorithm>
#include <stdexcept>

namespace Shader::IR::Testing {

namespace {
// Storage that stands in for the shader's description record; never read.
alignas(64) unsigned char info_stand_in[64];
} // namespace

IrGraph::IrGraph(size_t num_blocks, const std::vector<Edge>& edges) {
    for (size_t i = 0; i < num_blocks; ++i) {
        AddBlock();
    }
    for (const auto& [from, to] : edges) {
        // Branches are added in list order, and at() throws for an index outside the graph.
        blocks.at(from)->AddBranch(blocks.at(to));
    }
}

IrGraph::~IrGraph() = default;

Block* IrGraph::AddBlock() {
    Block* const block = pools.block_pool.Create(pools.inst_pool);
    blocks.push_back(block);
    return block;
}

size_t IrGraph::IndexOf(const Block* block) const {
    const auto it = std::ranges::find(blocks, block);
    if (it == blocks.end()) {
        throw std::out_of_range("block is not part of this graph");
    }
    return static_cast<size_t>(it - blocks.begin());
}

std::vector<size_t> IrGraph::IndicesOf(std::span<Block* const> list) const {
    std::vector<size_t> indices;
    for (const Block* block : list) {
        indices.push_back(IndexOf(block));
    }
    return indices;
}

IR::Program& IrGraph::Program() {
    if (!program) {
        program = std::make_unique<IR::Program>(*reinterpret_cast<Shader::Info*>(info_stand_in));
        // The list is copied on the first call, so add all blocks before asking for the program.
        program->blocks = blocks;
    }
    return *program;
}

} // namespace Shader::IR::Testing
