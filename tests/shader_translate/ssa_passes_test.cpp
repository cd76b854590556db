// SSA construction, phi lowering, repair after restructuring and dead-code
// elimination on small graphs built edge by edge.

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/ir/dump.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/post_order.h"
#include "shader_ir/emission_listing.h"
#include "shader_ir/ir_graph.h"

namespace Shader::IR::Testing {
namespace {

using Optimization::DeadCodeEliminationPass;
using Optimization::LowerPhisToRegsPass;
using Optimization::SsaRepairPass;
using Optimization::SsaRewritePass;

constexpr ScalarReg S0{0};

// Fills in the block order from the entry, block 0, and returns the graph's own program, so a test
// can hand the result straight to a pass. Blocks that cannot be reached from block 0 do not get
// into the order.
Program& Ordered(IrGraph& graph) {
    Program& program = graph.Program();
    program.post_order_blocks = PostOrder(graph[0]);
    return program;
}

/// Keeps `value` alive: a side-effecting use of it at the end of `block`.
void Use(Block* block, const U32& value) {
    // The inner BitCast is emitted before the SetAttribute that takes it. In a block that holds
    // nothing but one Use, the first live instruction is therefore the BitCast, and its argument 0
    // is the value under test.
    IREmitter{*block}.SetAttribute(Attribute::RenderTarget0, IREmitter{*block}.BitCast<F32>(value));
}

/// The first instruction of a block that the passes left standing.
const Inst& FirstLive(const Block* block) {
    // Register reads that the rewrite replaced stay in the list as Void, so the front of the block
    // is not necessarily the instruction a test wants.
    for (const Inst& inst : *block) {
        if (inst.GetOpcode() != Opcode::Void) {
            return inst;
        }
    }
    // A block with nothing live fails the test through the exception instead of handing back a
    // dangling reference.
    throw std::logic_error{"no live instruction"};
}

/// The program's blocks as the dump prints them, without the instructions
/// the passes turned into Void, and without addresses.
std::string Text(const Program& program) {
    const std::string text = DumpProgramText(program).ir;
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        // One past the newline, so that each kept line carries its own line break. This relies on
        // the dump ending every line with one.
        const size_t end = text.find('\n', start) + 1;
        const std::string line = text.substr(start, end - start);
        if (line.find("  Void") == std::string::npos) {
            // Only lines that start with a bracket lose their prefix, up to and including the
            // first "] ". Block headers also contain brackets, in their predecessor list, but
            // start with "Block" and are kept whole.
            const size_t bracket = line.find("] ");
            kept += line.starts_with("[") ? line.substr(bracket + 2) : line;
        }
        start = end;
    }
    return kept;
}

// Nothing writes S0 or SCC, so both reads in block 1 walk up to block 0, which has no
// predecessors, and each gets an undefined value of its own type there.
TEST(SsaRewrite, ReadBeforeAnyWriteIsUndefinedAtTheEntry) {
    IrGraph graph{2, {{0, 1}}};
    IREmitter ir{*graph[1]};
    Use(graph[1], ir.GetScalarReg(S0));
    // Writing SCC back gives the SCC read a user, so its undefined value appears in the text next
    // to the one for S0.
    ir.SetScc(ir.GetScc());
    SsaRewritePass(Ordered(graph));
    EXPECT_EQ(Text(graph.Program()), R"(Block $0 predecessors []
%3     = UndefU1 (uses: 1)
%4     = UndefU32 (uses: 1)

Block $1 predecessors [$0]
%5     = BitCastF32U32 %4 (uses: 1)
         SetAttribute RenderTarget0, %5, #0
         SetScc %3

)");
}

// At the join both predecessors supply the same SSA value, so a phi would have two equal operands
// and the value itself can stand in for it.
TEST(SsaRewrite, EqualDefinitionsOnBothPathsNeedNoPhi) {
    IrGraph graph{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};
    // Computed in block 0, which dominates both arms and the join, so block 3 may use it directly.
    const U32 value = IREmitter{*graph[0]}.IAdd(IREmitter{*graph[0]}.GetUserData(S0),
                                                 IREmitter{*graph[0]}.Imm32(1u));
    IREmitter{*graph[1]}.SetScalarReg(S0, value);
    IREmitter{*graph[2]}.SetScalarReg(S0, value);
    Use(graph[3], IREmitter{*graph[3]}.GetScalarReg(S0));
    SsaRewritePass(Ordered(graph));
    const std::string text = Text(graph.Program());
    EXPECT_EQ(text.find("Phi"), std::string::npos) << text;
    EXPECT_NE(text.find("BitCastF32U32 %"), std::string::npos);
    // The read in block 3 must resolve to the very instruction made in block 0, not to a copy of
    // it.
    EXPECT_EQ(FirstLive(graph[3]).Arg(0), value);
}

// The same diamond with 1 on one arm and 2 on the other: no single value fits, so the join needs a
// phi with one operand per predecessor. The phi is tagged with the register it was built for.
TEST(SsaRewrite, DifferentDefinitionsJoinInAPhi) {
    IrGraph graph{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};
    IREmitter{*graph[1]}.SetScalarReg(S0, IREmitter{*graph[1]}.Imm32(1u));
    IREmitter{*graph[2]}.SetScalarReg(S0, IREmitter{*graph[2]}.Imm32(2u));
    Use(graph[3], IREmitter{*graph[3]}.GetScalarReg(S0));
    SsaRewritePass(Ordered(graph));
    EXPECT_EQ(Text(graph.Program()), R"(Block $0 predecessors []

Block $1 predecessors [$0]
         SetScalarRegister SGPR0, #1

Block $2 predecessors [$0]
         SetScalarRegister SGPR0, #2

Block $3 predecessors [$1, $2]
%5     = Phi [ #1, {Block $1} ], [ #2, {Block $2} ] (uses: 1) (tag: SGPR0) (scc0)
%6     = BitCastF32U32 %5 (uses: 1)
         SetAttribute RenderTarget0, %6, #0

)");
}

// At the header, S0 is 7 from block 0 and, around the back edge, whatever the header itself had. A
// phi of 7 and itself is just 7, so none may remain.
TEST(SsaRewrite, LoopThatNeverRedefinesTakesTheValueFromOutside) {
    // 0 -> 1 (header) -> 2 (body) -> 1, 1 -> 3 (exit)
    IrGraph graph{4, {{0, 1}, {1, 2}, {2, 1}, {1, 3}}};
    IREmitter{*graph[0]}.SetScalarReg(S0, IREmitter{*graph[0]}.Imm32(7u));
    Use(graph[2], IREmitter{*graph[2]}.GetScalarReg(S0));
    Use(graph[3], IREmitter{*graph[3]}.GetScalarReg(S0));
    SsaRewritePass(Ordered(graph));
    const std::string text = Text(graph.Program());
    EXPECT_EQ(text.find("Phi"), std::string::npos) << text;
    // Both the body and the exit read through the header, so both must end up with the immediate
    // 7.
    EXPECT_EQ(FirstLive(graph[2]).Arg(0), Value{7u});
    EXPECT_EQ(FirstLive(graph[3]).Arg(0), Value{7u});
}

// Block 0 is its own only predecessor, so following single predecessors upwards would never end. A
// phi has to stand at the block to stop the search; its one operand is the value from the back
// edge.
TEST(SsaRewrite, EntryThatIsItsOwnLoopHeaderGetsAPhiNotAWalk) {
    IrGraph graph{2, {{0, 0}, {0, 1}}};
    IREmitter ir{*graph[0]};
    // Reads S0 before writing it, so the read needs the value from the previous pass through the
    // block. The sum then has two uses, the phi and the register write.
    ir.SetScalarReg(S0, ir.IAdd(ir.GetScalarReg(S0), ir.Imm32(1u)));
    SsaRewritePass(Ordered(graph));
    EXPECT_EQ(Text(graph.Program()), R"(Block $0 predecessors [$0]
%3     = Phi [ %4, {Block $0} ] (uses: 1) (tag: SGPR0) (scc0)
%4     = IAdd32 %3, #1 (uses: 2)
         SetScalarRegister SGPR0, %4

Block $1 predecessors [$0]

)");
}

// Both kinds of phi meet at one join. The phi tagged SGPR0 can become a plain register read,
// because both arms still write SGPR0. The untagged one has no register behind it, so each
// predecessor stores its operand in a virtual register that the join reads.
TEST(LowerPhisToRegs, TaggedPhisReadTheirRegisterOthersGoThroughVirtualRegisters) {
    IrGraph graph{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};
    IREmitter{*graph[1]}.SetScalarReg(S0, IREmitter{*graph[1]}.Imm32(1u));
    IREmitter{*graph[2]}.SetScalarReg(S0, IREmitter{*graph[2]}.Imm32(2u));
    Use(graph[3], IREmitter{*graph[3]}.GetScalarReg(S0));
    // Built by hand because the rewrite tags the phis it makes. The flags carry the type U32,
    // which shows up again in the name REG0_U32.
    Inst& untagged = *graph[3]->PrependNewInst(graph[3]->begin(), Opcode::Phi, {},
                                               static_cast<u32>(Type::U32));
    untagged.AddPhiOperand(graph[1], Value{3u});
    untagged.AddPhiOperand(graph[2], Value{4u});
    Use(graph[3], U32{Value{&untagged}});
    Program& program = Ordered(graph);
    // The rewrite must run first: it makes the tagged phi out of the read of S0, and lowering then
    // finds both phis in block 3.
    SsaRewritePass(program);
    LowerPhisToRegsPass(program);
    // Only the untagged phi takes a virtual register.
    EXPECT_EQ(program.virtual_reg_count, 1u);
    EXPECT_EQ(Text(program), R"(Block $0 predecessors []

Block $1 predecessors [$0]
         SetScalarRegister SGPR0, #1
         SetVirtualRegister REG0_U32, #3

Block $2 predecessors [$0]
         SetScalarRegister SGPR0, #2
         SetVirtualRegister REG0_U32, #4

Block $3 predecessors [$1, $2]
%5     = GetScalarRegister SGPR0 (uses: 1)
%6     = GetVirtualRegister REG0_U32 (uses: 1)
%7     = BitCastF32U32 %5 (uses: 1)
         SetAttribute RenderTarget0, %7, #0
%8     = BitCastF32U32 %6 (uses: 1)
         SetAttribute RenderTarget0, %8, #0

)");
}

TEST(SsaRepair, AUseNoLongerDominatedIsCarriedThroughAVirtualRegister) {
    // After restructuring the value is defined on one path of a diamond and
    // used at the join.
    IrGraph graph{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};
    const U32 value = IREmitter{*graph[1]}.IAdd(IREmitter{*graph[1]}.GetUserData(S0),
                                                 IREmitter{*graph[1]}.Imm32(1u));
    Use(graph[3], value);
    Program& program = Ordered(graph);
    // Repair stores the value in a virtual register next to its definition and reads it back in
    // block 3. The rewrite must follow, since it is what turns that read into the phi tagged
    // REG0_U32.
    SsaRepairPass(program);
    SsaRewritePass(program);
    // The path through block 2 never defined the value: undefined there (the
    // read walks up to the entry).
    EXPECT_EQ(Text(program), R"(Block $0 predecessors []
%5     = UndefU32 (uses: 1)

Block $1 predecessors [$0]
%6     = GetUserData SGPR0 (uses: 1)
%7     = IAdd32 %6, #1 (uses: 2)
         SetVirtualRegister REG0_U32, %7

Block $2 predecessors [$0]

Block $3 predecessors [$1, $2]
%8     = Phi [ %7, {Block $1} ], [ %5, {Block $2} ] (uses: 1) (tag: REG0_U32) (scc0)
%9     = BitCastF32U32 %8 (uses: 1)
         SetAttribute RenderTarget0, %9, #0

)");
}

TEST(SsaRepair, OnlyUsesOutsideTheDefinitionsDominanceAreRerouted) {
    // 0 -> 1 -> 2 -> 3 and 1 -> 3: block 1 dominates 3, block 2 does not.
    IrGraph graph{4, {{0, 1}, {1, 2}, {2, 3}, {1, 3}}};
    const U32 dominating = IREmitter{*graph[1]}.GetUserData(S0);
    // Defined on the path through block 2 only; the edge from 1 to 3 goes round it, so its use in
    // block 3 is not dominated.
    const U32 one_path = IREmitter{*graph[2]}.GetUserData(ScalarReg{1});
    Use(graph[3], dominating);
    Use(graph[3], one_path);
    Program& program = Ordered(graph);
    SsaRepairPass(program);
    // One register for two values used in block 3: the value from block 1 needs none.
    EXPECT_EQ(program.virtual_reg_count, 1u);
    const std::string text = Text(program);
    EXPECT_NE(text.find("SetVirtualRegister REG0_U32, %"), std::string::npos) << text;
    // The first use in block 3 must be left as it was: its BitCast is still at the front and still
    // takes the original value, with no register read put before it.
    EXPECT_EQ(graph[3]->front().GetOpcode(), Opcode::BitCastF32U32) << text;
    EXPECT_EQ(graph[3]->front().Arg(0), dominating);
}

// The multiplication has no users, and the sum with 1 is used by nothing else, so removing the
// first makes the second dead too. The sum with 2 stays because it feeds the attribute write.
TEST(DeadCodeElimination, RemovesDeadChainsAndKeepsWhatEffectsNeed) {
    IrGraph graph{1};
    IREmitter ir{*graph[0]};
    const U32 base = ir.GetUserData(S0);
    const U32 dead = ir.IAdd(base, ir.Imm32(1u));
    (void)ir.IMul(dead, dead);
    Use(graph[0], ir.IAdd(base, ir.Imm32(2u)));
    DeadCodeEliminationPass(Ordered(graph));
    // The count on GetUserData shows that removal also gives up operands: it starts with two uses,
    // one per sum, and ends with one.
    EXPECT_EQ(Text(graph.Program()), R"(Block $0 predecessors []
%2     = GetUserData SGPR0 (uses: 1)
%3     = IAdd32 %2, #2 (uses: 1)
%4     = BitCastF32U32 %3 (uses: 1)
         SetAttribute RenderTarget0, %4, #0

)");
}

} // namespace
} // namespace Shader::IR::Testing
