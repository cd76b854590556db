// Structured control flow of assembled shaders through the whole driver:
// the normalised program (blocks, then syntax list) against its golden text.
// The shaders use only instructions that emit no IR of their own, so the
// text shows the structure, the branch conditions and the prologue.

#include <algorithm>

#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/structured_control_flow.h"
#include "gpu/shader_recompiler/ir/post_order.h"
#include "gpu/shader_recompiler/recompiler.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

struct StructureCase {
    const char* name;
    const char* source;
    const char* expected;
};

class StructuredControlFlow : public ::testing::TestWithParam<StructureCase> {};

TEST_P(StructuredControlFlow, Golden) {
    KS_REQUIRE_ASSEMBLER();
    Pools pools;
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    const TranslationRun run = TranslateSource(GetParam().source, pools, records);
    ASSERT_TRUE(run.program.has_value());
    EXPECT_EQ(ProgramText(*run.program), GetParam().expected);
    // Every block of the syntax list is reachable and ordered.
    EXPECT_EQ(run.program->post_order_blocks.size(), run.program->blocks.size());
    for (const IR::Block* block : run.program->blocks) {
        EXPECT_NE(std::ranges::find(run.program->post_order_blocks, block),
                  run.program->post_order_blocks.end());
    }
}

constexpr const char* kLoop = R"(Block $0 predecessors []
[@0] %7     = UndefU32 (uses: 1)
[@1] %8     = UndefU32 (uses: 1)
[@2]          Prologue

Block $1 predecessors [$0, $3]

Block $2 predecessors [$1]
[@3] %9     = CompositeConstructU32x2 %8, %7 (uses: 1)
[@4] %10    = PackUint2x32 %9 (uses: 1)
[@5] %11    = InverseBallot %10 (uses: 1)

Block $3 predecessors [$2]
[@6] %12    = ConditionRef %11 (uses: 0)

Block $4 predecessors [$3]

Block $5 predecessors [$4]
[@7]          Epilogue

Block: $0
Block: $1
Loop: body = $2, continue = $3, merge = $4
Block: $2
Block: $3
Repeat: cond = %12, header = $1, merge = $4
Block: $4
Block: $5
Return
)";

const StructureCase kStructures[] = {
    {"EndOnly", "s_endpgm\n",
     R"(Block $0 predecessors []
[@0]          Prologue

Block $1 predecessors [$0]
[@1]          Epilogue

Block: $0
Block: $1
Return
)"},
    {"If", "s_cbranch_scc0 SKIP\ns_nop 1\nSKIP:\ns_endpgm\n",
     R"(Block $0 predecessors []
[@0] %5     = UndefU1 (uses: 1)
[@1]          Prologue
[@2] %6     = ConditionRef %5 (uses: 0)

Block $1 predecessors [$0]

Block $2 predecessors [$1, $0]

Block $3 predecessors [$2]
[@3]          Epilogue

Block: $0
If: cond = %6, body = $1, merge = $2
Block: $1
EndIf: merge = $2
Block: $2
Block: $3
Return
)"},
    {"IfElse", "s_cbranch_scc1 ELSE\ns_nop 1\ns_branch END\nELSE:\ns_nop 2\nEND:\ns_endpgm\n",
     R"(Block $0 predecessors []
[@0] %7     = UndefU1 (uses: 2)
[@1]          Prologue
[@2] %8     = LogicalNot %7 (uses: 1)
[@3] %9     = ConditionRef %8 (uses: 0)

Block $1 predecessors [$0]

Block $2 predecessors [$1, $0]
[@4] %10    = ConditionRef %7 (uses: 0)

Block $3 predecessors [$2]

Block $4 predecessors [$3, $2]

Block $5 predecessors [$4]
[@5]          Epilogue

Block: $0
If: cond = %9, body = $1, merge = $2
Block: $1
EndIf: merge = $2
Block: $2
If: cond = %10, body = $3, merge = $4
Block: $3
EndIf: merge = $4
Block: $4
Block: $5
Return
)"},
    {"Loop", "s_nop 0\nLOOP:\ns_nop 1\ns_cbranch_vccnz LOOP\ns_endpgm\n", kLoop},
    // A loop back to the first instruction: the prologue gets a block of its
    // own in front and runs once.
    {"LoopBackToTheFirstInstruction", "LOOP:\ns_nop 1\ns_cbranch_vccnz LOOP\ns_endpgm\n", kLoop},
    // The inner loop's exit to DONE breaks out of both loops through the
    // goto variable of DONE, tested again at the inner loop's merge.
    {"NestedLoopsWithBreak",
     "s_nop 0\nOUTER:\ns_nop 1\nINNER:\ns_nop 2\ns_cbranch_vccz DONE\ns_cbranch_scc0 INNER\n"
     "s_cbranch_execz OUTER\nDONE:\ns_endpgm\n",
     R"(Block $0 predecessors []
[@0] %13    = UndefU1 (uses: 1)
[@1] %14    = UndefU32 (uses: 1)
[@2] %15    = UndefU32 (uses: 1)
[@3]          Prologue

Block $1 predecessors [$0, $9]

Block $2 predecessors [$1]

Block $3 predecessors [$2, $6]

Block $4 predecessors [$3]
[@4] %16    = CompositeConstructU32x2 %15, %14 (uses: 1)
[@5] %17    = PackUint2x32 %16 (uses: 1)
[@6] %18    = InverseBallot %17 (uses: 1)
[@7] %19    = LogicalNot %18 (uses: 2)
[@8] %20    = ConditionRef %19 (uses: 0)

Block $5 predecessors [$4]
[@9] %21    = LogicalNot %13 (uses: 1)

Block $6 predecessors [$5]
[@10] %22    = ConditionRef %21 (uses: 0)

Block $7 predecessors [$4, $6]
[@11] %23    = ConditionRef %19 (uses: 0)

Block $8 predecessors [$7]

Block $9 predecessors [$8]
[@12] %24    = ConditionRef #false (uses: 0)

Block $10 predecessors [$7, $9]

Block $11 predecessors [$10]
[@13]          Epilogue

Block: $0
Block: $1
Loop: body = $2, continue = $9, merge = $10
Block: $2
Block: $3
Loop: body = $4, continue = $6, merge = $7
Block: $4
Break: cond = %20, merge = $7, skip = $5
Block: $5
Block: $6
Repeat: cond = %22, header = $3, merge = $7
Block: $7
Break: cond = %23, merge = $10, skip = $8
Block: $8
Block: $9
Repeat: cond = %24, header = $1, merge = $10
Block: $10
Block: $11
Return
)"},
};

INSTANTIATE_TEST_SUITE_P(Shaders, StructuredControlFlow, ::testing::ValuesIn(kStructures),
                         [](const auto& info) { return std::string{info.param.name}; });

// After the code under a narrowed EXEC mask, the branch block and its target
// follow each other with no goto between them in the statement tree. Their
// instructions have no translator yet, so the graph is structured directly.
TEST(StructuredControlFlowPair, FallThroughPairIsJoinedByAnEdge) {
    KS_REQUIRE_ASSEMBLER();
    const std::vector<u32> code = Gcn::Testing::Assemble(
        "s_nop 0\nv_cmpx_gt_f32 vcc, v0, v1\nv_mov_b32 v2, 1.0\ns_branch NEXT\nNEXT:\n"
        "s_endpgm\n");
    Pools pools;
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    IR::Program program{records.info};
    Gcn::GcnDecodeContext decoder;
    Gcn::GcnCodeSlice slice{code};
    while (!slice.atEnd()) {
        program.ins_list.push_back(decoder.decodeInstruction(slice));
    }
    Common::ObjectPool<Gcn::Block> gcn_blocks{64};
    Gcn::CFG cfg{gcn_blocks, program.ins_list};
    ::testing::internal::CaptureStderr();
    EmitControlFlowGraph(program, pools, cfg, records.runtime, records.profile);
    (void)::testing::internal::GetCapturedStderr();
    for (IR::Block* block : program.blocks) {
        block->ResetEdges();
    }
    program.syntax_list = Gcn::BuildASL(pools, cfg, records.info);
    program.blocks = GenerateBlocks(program.syntax_list);
    program.post_order_blocks = IR::PostOrder(program.blocks.front());

    // Blocks: the compare (to the vector code when EXEC is not zero), the
    // vector code, the branch, and its target, which only the branch reaches.
    ASSERT_EQ(cfg.blocks.size(), 4u);
    const Gcn::Block& branch = *std::next(cfg.blocks.begin(), 2);
    ASSERT_EQ(branch.end_condition, IR::Condition::True);
    const IR::Block* first = branch.ir_block;
    const IR::Block* second = branch.branch_true->ir_block;
    EXPECT_EQ(std::ranges::count(first->ImmSuccessors(), second), 1);
    EXPECT_NE(std::ranges::find(program.post_order_blocks, second),
              program.post_order_blocks.end());
    EXPECT_EQ(program.post_order_blocks.size(), program.blocks.size());
}

// A loop laid out with its exit test before the block the entry jumps to,
// as compilers emit loops: the loop starts where the entry comes in, so no
// goto variable guards the blocks before it on the first pass (an If over
// such a variable carried the state of the previous pass into the exit test).
TEST(StructuredControlFlowOrder, ALoopEnteredInItsMiddleStartsThere) {
    KS_REQUIRE_ASSEMBLER();
    Pools pools;
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    const TranslationRun run = TranslateSource(
        "s_mov_b32 vcc_hi, 0\n s_branch HEAD\nLATCH:\n s_cmp_eq_u32 s0, 8\n"
        " s_cbranch_scc1 OUT\nHEAD:\n s_nop 0\n s_branch LATCH\nOUT:\n s_endpgm\n",
        pools, records);
    ASSERT_TRUE(run.program.has_value());
    const auto count = [&](IR::AbstractSyntaxNode::Type type) {
        return std::ranges::count_if(run.program->syntax_list,
                                     [type](const auto& node) { return node.type == type; });
    };
    EXPECT_EQ(count(IR::AbstractSyntaxNode::Type::Loop), 1) << ProgramText(*run.program);
    EXPECT_EQ(count(IR::AbstractSyntaxNode::Type::If), 0) << ProgramText(*run.program);
}

} // namespace
} // namespace Shader::Testing
