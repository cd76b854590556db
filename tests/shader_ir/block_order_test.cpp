// Post order, immediate dominators and dominance frontiers of small graphs.

#include <cctype>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/ir/post_order.h"
#include "shader_ir/ir_graph.h"

namespace Shader::IR {
namespace {

using Testing::IrGraph;

struct GraphCase {
    const char* name;
    size_t num_blocks;
    std::vector<IrGraph::Edge> edges;
    std::vector<size_t> post_order;            // block indices, entry (0) last
    std::vector<size_t> idom;                  // per block; unreachable blocks: SIZE_MAX
    std::vector<std::vector<size_t>> frontier; // per block, in the order filled
};

constexpr size_t NONE = SIZE_MAX;

const GraphCase GRAPHS[] = {
    {"diamond",
     4,
     {{0, 1}, {0, 2}, {1, 3}, {2, 3}},
     {3, 1, 2, 0},
     {0, 0, 0, 0},
     {{}, {3}, {3}, {}}},
    {"self loop",
     3,
     {{0, 1}, {1, 1}, {1, 2}},
     {2, 1, 0},
     {0, 0, 1},
     {{}, {1}, {}}},
    {"loop with body and exit",
     4,
     // 0 -> 1 (header) -> 2 (body) -> 1, header exits to 3
     {{0, 1}, {1, 2}, {2, 1}, {1, 3}},
     {2, 3, 1, 0},
     {0, 0, 1, 1},
     {{}, {1}, {1}, {}}},
    {"nested loops",
     6,
     // 1 outer header, 2 inner header, 3 inner body (back to 2), 4 outer latch
     // (back to 1), 5 exit.
     {{0, 1}, {1, 2}, {2, 3}, {3, 2}, {2, 4}, {4, 1}, {1, 5}},
     {3, 4, 2, 5, 1, 0},
     {0, 0, 1, 2, 2, 1},
     {{}, {1}, {1, 2}, {2}, {1}, {}}},
    {"unreachable block",
     4,
     // Block 3 branches into the graph but nothing reaches it.
     {{0, 1}, {1, 2}, {3, 2}},
     {2, 1, 0},
     {0, 0, 1, NONE},
     {{}, {}, {}, {}}},
    {"branch into a loop",
     5,
     // Two entries into the 2<->3 cycle: neither header dominates the other.
     {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 2}, {3, 4}},
     {2, 4, 3, 1, 0},
     {0, 0, 0, 0, 3},
     {{}, {3}, {3}, {2}, {}}},
};

class IrBlockOrder : public ::testing::TestWithParam<GraphCase> {};

TEST_P(IrBlockOrder, PostOrderDominatorsAndFrontiers) {
    const GraphCase& c = GetParam();
    IrGraph graph{c.num_blocks, c.edges};

    const BlockList post_order = PostOrder(graph[0]);
    ASSERT_EQ(graph.IndicesOf(post_order), c.post_order);
    for (size_t i = 0; i < post_order.size(); ++i) {
        EXPECT_EQ(post_order[i]->PostOrderNumber(), i);
    }

    ComputeDominators(post_order);
    for (size_t b = 0; b < c.num_blocks; ++b) {
        const Block* idom = graph[b]->ImmDominator();
        if (c.idom[b] == NONE) {
            EXPECT_EQ(idom, nullptr) << "block " << b;
        } else {
            ASSERT_NE(idom, nullptr) << "block " << b;
            EXPECT_EQ(graph.IndexOf(idom), c.idom[b]) << "block " << b;
        }
    }

    ComputeDominanceFrontiers(graph.Blocks());
    for (size_t b = 0; b < c.num_blocks; ++b) {
        EXPECT_EQ(graph.IndicesOf(graph[b]->DominanceFrontier()), c.frontier[b]) << "block " << b;
    }

    // Running the computations again (as SSA repair does after changes) gives
    // the same answer rather than building on the last one.
    ComputeDominators(PostOrder(graph[0]));
    ComputeDominanceFrontiers(graph.Blocks());
    for (size_t b = 0; b < c.num_blocks; ++b) {
        EXPECT_EQ(graph.IndicesOf(graph[b]->DominanceFrontier()), c.frontier[b]) << "block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Graphs, IrBlockOrder, ::testing::ValuesIn(GRAPHS),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

TEST(IrBlockOrderWide, ManySuccessorsNeedNoSpecialCase) {
    // More blocks than the walk keeps without allocating.
    constexpr size_t n = 40;
    std::vector<IrGraph::Edge> edges;
    for (size_t i = 1; i < n; ++i) {
        edges.emplace_back(0, i);
        edges.emplace_back(i, n);
    }
    IrGraph graph{n + 1, edges};
    const BlockList post_order = PostOrder(graph[0]);
    ASSERT_EQ(post_order.size(), n + 1);
    EXPECT_EQ(post_order.front(), graph[n]);
    EXPECT_EQ(post_order.back(), graph[0]);
    ComputeDominators(post_order);
    EXPECT_EQ(graph[n]->ImmDominator(), graph[0]);
}

} // namespace
} // namespace Shader::IR
