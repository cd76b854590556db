#pragma once

// A set of IR blocks with their own pools, wired from an edge list:
//
//   IrGraph graph{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};   // a diamond
//   graph[0]->AppendNewInst(...);
//   IR::Program& program = graph.Program();              // blocks in index order

#include <memory>
#include <utility>
#include <vector>

#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/pools.h"
#include "gpu/shader_recompiler/ir/program.h"

namespace Shader::IR::Testing {

class IrGraph {
public:
    using Edge = std::pair<size_t, size_t>;

    explicit IrGraph(size_t num_blocks, const std::vector<Edge>& edges = {});
    ~IrGraph();

    IrGraph(const IrGraph&) = delete;
    IrGraph& operator=(const IrGraph&) = delete;

    Block* operator[](size_t index) const {
        return blocks.at(index);
    }
    size_t size() const {
        return blocks.size();
    }
    const std::vector<Block*>& Blocks() const {
        return blocks;
    }
    /// Index of a block of this graph.
    size_t IndexOf(const Block* block) const;
    /// Indices of a list of blocks of this graph.
    std::vector<size_t> IndicesOf(std::span<Block* const> list) const;

    /// Adds one more block and returns it.
    Block* AddBlock();

    Shader::Pools& Pools() {
        return pools;
    }

    /// A program over the blocks, in index order. The description record is a
    /// stand-in: the IR itself never looks into it.
    IR::Program& Program();

private:
    Shader::Pools pools;
    std::vector<Block*> blocks;
    std::unique_ptr<IR::Program> program;
};

} // namespace Shader::IR::Testing
