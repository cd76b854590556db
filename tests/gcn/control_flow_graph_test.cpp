// Control-flow graphs of small programs assembled by LLVM (hand-typed words
// where LLVM would pick another form).

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/frontend/control_flow_graph.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"

namespace Shader::Gcn {
namespace {

using IR::Condition;

/// Decoded program and the graph built over it.
class Graph {
public:
    explicit Graph(std::vector<std::uint32_t> words) : words_(std::move(words)) {
        GcnCodeSlice slice(words_);
        GcnDecodeContext decoder;
        while (!slice.atEnd()) {
            insts_.push_back(decoder.decodeInstruction(slice));
        }
        cfg_ = std::make_unique<CFG>(pool_, insts_);
    }

    const CFG& cfg() const { return *cfg_; }

    /// Blocks by begin pc.
    std::map<std::uint32_t, const Block*> Blocks() const {
        std::map<std::uint32_t, const Block*> blocks;
        for (const Block& block : cfg_->blocks) {
            blocks[block.begin] = &block;
        }
        return blocks;
    }

private:
    std::vector<std::uint32_t> words_;
    std::vector<GcnInst> insts_;
    Common::ObjectPool<Block> pool_{32};
    std::unique_ptr<CFG> cfg_;
};

class ControlFlowGraph : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests' independent assembler is part of the build: missing, it fails.
        ASSERT_TRUE(Testing::AssemblerAvailable()) << "llvm-mc and llvm-objcopy 15 not found";
    }
};

/// Expected shape of one block: begin, end, instruction indices, condition,
/// successors (begin pc, or -1 for none) and predecessor count.
struct BlockShape {
    std::uint32_t begin, end, begin_index, end_index;
    Condition condition;
    EndClass end_class;
    std::int64_t branch_true, branch_false;
    std::uint32_t predecessors;
};

void ExpectShape(const Graph& graph, const std::vector<BlockShape>& shapes) {
    const auto blocks = graph.Blocks();
    ASSERT_EQ(blocks.size(), shapes.size()) << graph.cfg().Dot();
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << "block at " << std::hex << shape.begin);
        ASSERT_TRUE(blocks.contains(shape.begin));
        const Block& b = *blocks.at(shape.begin);
        EXPECT_EQ(b.end, shape.end);
        EXPECT_EQ(b.begin_index, shape.begin_index);
        EXPECT_EQ(b.end_index, shape.end_index);
        EXPECT_EQ(b.end_condition, shape.condition);
        EXPECT_EQ(b.end_class, shape.end_class);
        EXPECT_EQ(b.branch_true ? std::int64_t{b.branch_true->begin} : -1, shape.branch_true);
        EXPECT_EQ(b.branch_false ? std::int64_t{b.branch_false->begin} : -1, shape.branch_false);
        EXPECT_EQ(b.num_predecessors, shape.predecessors);
        EXPECT_FALSE(b.is_dummy);
    }
}

constexpr auto T = Condition::True;
constexpr auto Br = EndClass::Branch;
constexpr auto End = EndClass::End;

TEST_F(ControlFlowGraph, SplitsAndLinks) {
    struct Case {
        const char* what;
        const char* source;
        std::vector<BlockShape> blocks;
    };
    const Case cases[] = {
        {"one block", "s_mov_b32 s0, 0\ns_endpgm",
         {{0x0, 0x8, 0, 1, T, End, -1, -1, 0}}},
        {"if and else",
         "s_cmp_eq_u32 s0, 0\n s_cbranch_scc0 else\n v_mov_b32 v0, 1.0\n s_branch end\n"
         "else:\n v_mov_b32 v0, 2.0\nend:\n s_endpgm",
         {{0x0, 0x8, 0, 1, Condition::Scc0, Br, 0x10, 0x8, 0},
          {0x8, 0x10, 2, 3, T, Br, 0x14, -1, 1},
          {0x10, 0x14, 4, 4, T, Br, 0x14, -1, 1},
          {0x14, 0x18, 5, 5, T, End, -1, -1, 2}}},
        {"loop",
         "s_mov_b32 s0, 4\nloop:\n v_add_f32 v0, 1.0, v0\n s_sub_u32 s0, s0, 1\n"
         " s_cmp_lg_u32 s0, 0\n s_cbranch_scc1 loop\n s_endpgm",
         {{0x0, 0x4, 0, 0, T, Br, 0x4, -1, 0},
          {0x4, 0x14, 1, 4, Condition::Scc1, Br, 0x4, 0x14, 2},
          {0x14, 0x18, 5, 5, T, End, -1, -1, 1}}},
        {"branch to the next instruction adds no label",
         "s_cmp_eq_u32 s0, 0\n s_cbranch_scc0 next\nnext:\n s_endpgm",
         {{0x0, 0xC, 0, 2, T, End, -1, -1, 0}}},
        {"a branch to the next instruction that ends a block falls through",
         "s_cbranch_vccz skip\n s_cbranch_scc0 skip\nskip:\n s_endpgm",
         {{0x0, 0x4, 0, 0, Condition::Vccz, Br, 0x8, 0x4, 0},
          {0x4, 0x8, 1, 1, T, Br, 0x8, -1, 1},
          {0x8, 0xC, 2, 2, T, End, -1, -1, 2}}},
        {"every conditional branch names its condition",
         "s_cbranch_scc1 e\n s_cbranch_vccnz e\n s_cbranch_execz e\n s_cbranch_execnz e\ne:\n s_endpgm",
         {{0x0, 0x4, 0, 0, Condition::Scc1, Br, 0x10, 0x4, 0},
          {0x4, 0x8, 1, 1, Condition::Vccnz, Br, 0x10, 0x8, 1},
          {0x8, 0xC, 2, 2, Condition::Execz, Br, 0x10, 0xC, 1},
          {0xC, 0x10, 3, 3, T, Br, 0x10, -1, 1}, // its target is the next instruction
          {0x10, 0x14, 4, 4, T, End, -1, -1, 4}}},
        {"a block ending in v_cmpx falls through with True",
         "s_cbranch_scc1 t\n v_cmpx_gt_i32 vcc, s1, v2\nt:\n s_endpgm",
         {{0x0, 0x4, 0, 0, Condition::Scc1, Br, 0x8, 0x4, 0},
          {0x4, 0x8, 1, 1, T, Br, 0x8, -1, 1},
          {0x8, 0xC, 2, 2, T, End, -1, -1, 2}}},
        {"a v_cmpx ending a block inside an EXEC scope gets a block of its own",
         "s_cbranch_scc0 l\n s_and_saveexec_b64 s[0:1], vcc\n v_cmpx_gt_i32 vcc, s1, v2\n"
         "l:\n s_endpgm",
         {{0x0, 0x4, 0, 0, Condition::Scc0, Br, 0xC, 0x4, 0},
          {0x4, 0x8, 1, 1, Condition::Execnz, Br, 0x8, 0xC, 1},
          {0x8, 0xC, 2, 2, T, Br, 0xC, -1, 1},
          {0xC, 0x10, 3, 3, T, End, -1, -1, 3}}},
        {"vector code under s_and_saveexec gets its own block",
         "s_and_saveexec_b64 s[0:1], vcc\n v_mov_b32 v0, 1.0\n v_add_f32 v0, v0, v0\n"
         " s_mov_b64 exec, s[0:1]\n s_endpgm",
         {{0x0, 0x4, 0, 0, Condition::Execnz, Br, 0x4, 0xC, 0},
          {0x4, 0xC, 1, 2, T, Br, 0xC, -1, 1},
          {0xC, 0x14, 3, 4, T, End, -1, -1, 2}}},
        {"scalar code around the vector run stays outside it",
         "v_cmpx_gt_i32 vcc, s1, v2\n s_mov_b32 s3, 0\n v_mov_b32 v0, 1.0\n"
         " s_mov_b32 s4, 0\n s_mov_b64 exec, s[0:1]\n s_endpgm",
         {{0x0, 0x8, 0, 1, Condition::Execnz, Br, 0x8, 0xC, 0},
          {0x8, 0xC, 2, 2, T, Br, 0xC, -1, 1},
          {0xC, 0x18, 3, 5, T, End, -1, -1, 2}}},
        {"a vector run that reaches the end of its block",
         "s_cbranch_scc0 l\n s_and_saveexec_b64 s[0:1], vcc\n v_mov_b32 v0, 1.0\nl:\n s_endpgm",
         {{0x0, 0x4, 0, 0, Condition::Scc0, Br, 0xC, 0x4, 0},
          {0x4, 0x8, 1, 1, Condition::Execnz, Br, 0x8, 0xC, 1},
          {0x8, 0xC, 2, 2, T, Br, 0xC, -1, 1},
          {0xC, 0x10, 3, 3, T, End, -1, -1, 3}}},
        {"a v_cmpx inside a scope narrows it again: the code after it gets a guard of its "
         "own inside the scope's block",
         "s_and_saveexec_b64 s[0:1], vcc\n v_mov_b32 v0, 1.0\n v_cmpx_gt_i32 vcc, s1, v2\n"
         " v_mov_b32 v1, 1.0\n s_mov_b64 exec, s[0:1]\n s_endpgm",
         {{0x0, 0x4, 0, 0, Condition::Execnz, Br, 0x4, 0x10, 0},
          {0x4, 0xC, 1, 2, Condition::Execnz, Br, 0xC, 0x10, 1},
          {0xC, 0x10, 3, 3, T, Br, 0x10, -1, 1},
          {0x10, 0x18, 4, 5, T, End, -1, -1, 3}}},
        {"a scope with only scalar code is not split",
         "s_and_saveexec_b64 s[0:1], vcc\n s_mov_b32 s2, 0\n s_mov_b64 exec, s[0:1]\n s_endpgm",
         {{0x0, 0x10, 0, 3, T, End, -1, -1, 0}}},
        // The shape of a loop whose body holds an if (the compiler's code for a
        // barrier-stepped scan): the if's skip goes back to the join at the
        // loop's top, and so does the body's closing branch.
        {"a skip back to the join lands on the body's closing branch, a block of its own",
         "s_branch head\njoin:\n s_or_b64 exec, exec, s[0:1]\n s_barrier\n"
         " s_cbranch_scc1 end\nhead:\n v_cmp_gt_u32 vcc, s4, v0\n"
         " s_and_saveexec_b64 s[0:1], vcc\n s_cbranch_execz join\n v_mov_b32 v1, 0\n"
         " s_branch join\nend:\n s_endpgm",
         {{0x0, 0x4, 0, 0, T, Br, 0x10, -1, 0},
          {0x4, 0x10, 1, 3, Condition::Scc1, Br, 0x24, 0x10, 1},
          {0x10, 0x1C, 4, 6, Condition::Execz, Br, 0x20, 0x1C, 2},
          {0x1C, 0x20, 7, 7, T, Br, 0x20, -1, 1},
          {0x20, 0x24, 8, 8, T, Br, 0x4, -1, 2},
          {0x24, 0x28, 9, 9, T, End, -1, -1, 1}}},
        {"a skip whose body also leaves another way keeps its target",
         "s_branch head\njoin:\n s_or_b64 exec, exec, s[0:1]\n s_cbranch_scc1 end\nhead:\n"
         " s_and_saveexec_b64 s[0:1], vcc\n s_cbranch_execz join\n s_cbranch_scc0 end\n"
         " s_branch join\nend:\n s_endpgm",
         {{0x0, 0x4, 0, 0, T, Br, 0xC, -1, 0},
          {0x4, 0xC, 1, 2, Condition::Scc1, Br, 0x1C, 0xC, 2},
          {0xC, 0x14, 3, 4, Condition::Execz, Br, 0x4, 0x14, 2},
          {0x14, 0x18, 5, 5, Condition::Scc0, Br, 0x1C, 0x18, 1},
          {0x18, 0x1C, 6, 6, T, Br, 0x4, -1, 1},
          {0x1C, 0x20, 7, 7, T, End, -1, -1, 2}}},
        {"of two unreachable blocks in a chain only the first goes",
         "s_endpgm\n s_branch l\nl:\n s_endpgm",
         {{0x0, 0x4, 0, 0, T, End, -1, -1, 0},
          {0x8, 0xC, 2, 2, T, End, -1, -1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectShape(Graph(Testing::Assemble(c.source)), c.blocks);
    }
}

// Every form of the save-and-mask family sets EXEC anew (the AND form narrows
// it, the others may also turn lanes on): the vector code after it runs in
// the lanes it leaves on, in a block of its own, up to the restore.
TEST_F(ControlFlowGraph, EverySaveExecFormGuardsTheVectorCodeAfterIt) {
    for (const char* form : {"s_and_saveexec_b64", "s_or_saveexec_b64", "s_xor_saveexec_b64",
                             "s_andn2_saveexec_b64", "s_orn2_saveexec_b64", "s_nand_saveexec_b64",
                             "s_nor_saveexec_b64", "s_xnor_saveexec_b64"}) {
        SCOPED_TRACE(form);
        ExpectShape(Graph(Testing::Assemble(std::string{form} +
                                            " s[0:1], vcc\n v_mov_b32 v0, 1.0\n"
                                            " v_add_f32 v0, v0, v0\n s_mov_b64 exec, s[0:1]\n"
                                            " s_endpgm")),
                    {{0x0, 0x4, 0, 0, Condition::Execnz, Br, 0x4, 0xC, 0},
                     {0x4, 0xC, 1, 2, T, Br, 0xC, -1, 1},
                     {0xC, 0x14, 3, 4, T, End, -1, -1, 2}});
    }
}

// EXEC narrowed and not given back before a branch back to a loop's head
// (here on SCC): the head's vector code runs under each lane's bit of the
// round's EXEC, the guard taking the head's place as the branch's target;
// given back by S_OR_B64 first, the head stays whole.
TEST_F(ControlFlowGraph, ANarrowedBranchBackGuardsTheLoopHeadsVectorCode) {
    ExpectShape(Graph(Testing::Assemble("s_add_u32 s0, s0, 1\n LOOP: s_add_u32 s0, s0, 1\n"
                                        " v_mov_b32 v0, 0\n v_cmpx_ne_u32 vcc, 0, v1\n"
                                        " s_cbranch_scc1 LOOP\n s_endpgm")),
                {{0x0, 0x4, 0, 0, T, Br, 0x4, -1, 0},
                 {0x4, 0x8, 1, 1, Condition::Execnz, Br, 0x8, 0x10, 2},
                 {0x8, 0x10, 2, 3, T, Br, 0x10, -1, 1},
                 {0x10, 0x14, 4, 4, Condition::Scc1, Br, 0x4, 0x14, 2},
                 {0x14, 0x18, 5, 5, T, End, -1, -1, 1}});
    ExpectShape(Graph(Testing::Assemble("s_mov_b64 s[2:3], exec\n LOOP: v_mov_b32 v0, 0\n"
                                        " v_cmpx_ne_u32 vcc, 0, v1\n s_or_b64 exec, exec, s[2:3]\n"
                                        " s_cbranch_scc1 LOOP\n s_endpgm")),
                {{0x0, 0x4, 0, 0, T, Br, 0x4, -1, 0},
                 {0x4, 0x14, 1, 4, Condition::Scc1, Br, 0x4, 0x14, 2},
                 {0x14, 0x18, 5, 5, T, End, -1, -1, 1}});
}

// s_getpc_b64 s[4:5]; s_add_u32 s4, s4, 0x20 (as a literal); s_addc_u32 s5, s5, 0;
// s_setpc_b64 s[4:5]; four s_nop; s_endpgm at 0x24.
const std::vector<std::uint32_t> kSetPcWords = {
    0xBE841F00, 0x8004FF04, 0x00000020, 0x82058005, 0xBE802004,
    0xBF800000, 0xBF800000, 0xBF800000, 0xBF800000, 0xBF810000};

TEST_F(ControlFlowGraph, SetPcTargetFromGetPcAndAdd) {
    const Graph graph(kSetPcWords);
    const CFG& cfg = graph.cfg();
    EXPECT_EQ(ResolveSetPcTarget(cfg.inst_list, 3, cfg.index_to_pc), 0x24u);
    EXPECT_EQ(ResolveSetPcTarget(cfg.inst_list, 2, cfg.index_to_pc), std::nullopt);
    // The nops between the jump and its target are unreachable; removing them
    // leaves the target's count of incoming edges as it was.
    ExpectShape(graph, {{0x0, 0x14, 0, 3, T, Br, 0x24, -1, 0},
                        {0x24, 0x28, 8, 8, T, End, -1, -1, 2}});
}

TEST_F(ControlFlowGraph, CodeThatFormsNoGraphIsRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;
        std::string message;
    };
    const Case cases[] = {
        {"s_setpc_b64 alone", Testing::Assemble("s_setpc_b64 s[4:5]\n s_endpgm"),
         "S_SETPC_B64 without a resolvable offset at PC 0x0 (Index 0): Involved instructions not "
         "recognized or invalid pattern"},
        {"offset not a literal",
         Testing::Assemble("s_getpc_b64 s[4:5]\n s_add_u32 s4, s4, 16\n s_addc_u32 s5, s5, 0\n"
                           " s_setpc_b64 s[4:5]\n s_endpgm"),
         "S_SETPC_B64 without a resolvable offset at PC 0xc (Index 3): Involved instructions not "
         "recognized or invalid pattern"},
        {"other register pair",
         Testing::Assemble("s_getpc_b64 s[4:5]\n s_add_u32 s4, s4, 0x100\n s_addc_u32 s5, s5, 0\n"
                           " s_setpc_b64 s[6:7]\n s_endpgm"),
         "S_SETPC_B64 without a resolvable offset at PC 0x10 (Index 3): Involved instructions not "
         "recognized or invalid pattern"},
        {"branch past the end", Testing::Assemble("s_branch 100\n s_endpgm"),
         "branch target 0x194 lies past the end of the code"},
        {"branch before the start", Testing::Assemble("s_branch -5\n s_endpgm"),
         "branch target 0xfffffff0 lies past the end of the code"},
        {"branch into a literal",
         Testing::Assemble("s_branch 1\n s_mov_b32 s0, 0x12345678\n s_endpgm"),
         "branch target 0x8 is not the start of an instruction"},
        {"conditional branch with nothing to fall to", Testing::Assemble("s_cbranch_scc0 -1"),
         "no block starts at 0x4"},
        {"vector code first, behind a branch back under a narrowed EXEC",
         Testing::Assemble("LOOP: v_mov_b32 v0, 0\n v_cmpx_ne_u32 vcc, 0, v1\n"
                           " s_cbranch_scc1 LOOP\n s_endpgm"),
         "S_CBRANCH_SCC1 at 0x8 goes back to the program's first instruction, vector code, with "
         "EXEC narrowed: its lanes left off would run it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Graph graph(c.words);
            ADD_FAILURE() << "no error";
        } catch (const ShaderCodeError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST_F(ControlFlowGraph, DotText) {
    const Graph graph(Testing::Assemble(
        "s_cmp_eq_u32 s0, 0\n s_cbranch_scc0 else\n v_mov_b32 v0, 1.0\n s_branch end\n"
        "else:\n v_mov_b32 v0, 2.0\nend:\n s_endpgm"));
    EXPECT_EQ(graph.cfg().Dot(), R"(digraph shader {
	subgraph cluster_0 {
		node [style=filled];
		"0x0";
		"0x0"->"0x10" [label="Scc0"]
		"0x0"->"0x8"
		"0x8";
		"0x8"->"0x14"
		"0x10";
		"0x10"->"0x14"
		"0x14";
		"0x14"->N0;
		N0 [label="Exit"][shape=square][style=stripped];
		label = "main";
	}
	Start -> "0x0";
	Start [shape=diamond];
}
)");
}

/// What every consumer of the graph relies on: the entry first, blocks that
/// tile their instructions, a successor for every condition other than True,
/// and successors that are blocks of the graph.
void ExpectSoundGraph(const CFG& cfg) {
    std::set<const Block*> members;
    for (const Block& block : cfg.blocks) {
        members.insert(&block);
    }
    for (const Block& block : cfg.blocks) {
        SCOPED_TRACE(testing::Message() << "block at " << std::hex << block.begin);
        if (block.begin_index == block.end_index + 1) {
            // Empty only as a guard on EXEC split off in front of vector
            // code: it branches to that code by the lane's bit.
            EXPECT_EQ(block.begin, block.end);
            EXPECT_EQ(block.end_condition, Condition::Execnz);
            ASSERT_NE(block.branch_true, nullptr);
            EXPECT_EQ(block.branch_true->begin, block.begin);
        } else {
            ASSERT_LE(block.begin_index, block.end_index);
        }
        EXPECT_EQ(cfg.index_to_pc[block.begin_index], block.begin);
        EXPECT_EQ(cfg.index_to_pc[block.end_index + 1], block.end);
        EXPECT_EQ(block.end_inst.opcode, cfg.inst_list[block.end_index].opcode);
        if (block.end_class == EndClass::End) {
            EXPECT_EQ(block.branch_true, nullptr);
            EXPECT_EQ(block.branch_false, nullptr);
            continue;
        }
        ASSERT_NE(block.branch_true, nullptr);
        EXPECT_TRUE(members.contains(block.branch_true));
        if (block.end_condition == Condition::True) {
            EXPECT_EQ(block.branch_false, nullptr);
        } else {
            ASSERT_NE(block.branch_false, nullptr) << "condition " << int(block.end_condition);
            EXPECT_TRUE(members.contains(block.branch_false));
        }
    }
}

TEST_F(ControlFlowGraph, RandomProgramsFormSoundGraphs) {
    // One-dword instructions, assembled once; branches get their offsets patched in.
    const std::vector<std::uint32_t> plain = Testing::Assemble(
        "s_mov_b32 s0, 0\n v_mov_b32 v0, 1.0\n v_add_f32 v0, v0, v0\n"
        " v_cmpx_gt_i32 vcc, s1, v2\n v_cmpx_lt_f32 vcc, v1, v2\n"
        " s_and_saveexec_b64 s[0:1], vcc\n s_mov_b64 exec, s[0:1]\n"
        " s_andn2_b64 exec, exec, s[0:1]\n v_readfirstlane_b32 s2, v0");
    const std::vector<std::uint32_t> branches = Testing::Assemble(
        "s_branch 0\n s_cbranch_scc0 0\n s_cbranch_scc1 0\n s_cbranch_vccz 0\n"
        " s_cbranch_vccnz 0\n s_cbranch_execz 0\n s_cbranch_execnz 0");
    const std::uint32_t endpgm = Testing::Assemble("s_endpgm").at(0);

    std::mt19937 random{18};
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>{0, count - 1}(random);
    };
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = 2 + pick(20);
        std::vector<std::uint32_t> words;
        for (std::size_t i = 0; i + 1 < length; ++i) {
            if (pick(16) == 0) {
                words.push_back(endpgm);
            } else if (pick(4) == 0) {
                // Any instruction of the program, the end included.
                const auto offset = static_cast<std::int32_t>(pick(length)) -
                                    static_cast<std::int32_t>(i) - 1;
                words.push_back(branches[pick(branches.size())] |
                                (static_cast<std::uint32_t>(offset) & 0xFFFF));
            } else {
                words.push_back(plain[pick(plain.size())]);
            }
        }
        words.push_back(endpgm);
        SCOPED_TRACE(testing::Message() << "round " << round);
        try {
            const Graph graph(words);
            ExpectSoundGraph(graph.cfg());
            if (HasFailure()) {
                ADD_FAILURE() << graph.cfg().Dot();
                return;
            }
        } catch (const ShaderCodeError& error) {
            // The one shape the graph refuses: a guard in front of the
            // first instruction.
            if (!std::string_view{error.what()}.ends_with(
                    "goes back to the program's first instruction, vector code, with EXEC "
                    "narrowed: its lanes left off would run it")) {
                FAIL() << error.what();
            }
        }
    }
}

TEST(ControlFlowGraphEmpty, NoCodeNoBlocks) {
    Common::ObjectPool<Block> pool{4};
    const std::vector<GcnInst> none;
    const CFG cfg(pool, none);
    EXPECT_TRUE(cfg.blocks.empty());
    EXPECT_EQ(cfg.Dot(), "digraph shader {\n\tsubgraph cluster_0 {\n\t\tnode [style=filled];\n"
                         "\t\tlabel = \"main\";\n\t}\nStart;\n\tStart [shape=diamond];\n}\n");
}

} // namespace
} // namespace Shader::Gcn
