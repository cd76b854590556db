// Instructions and blocks: argument slots and their use lists, phi operands,
// opcode changes, block construction and edges, and the checks that stop.

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/pools.h"
#include "shader_ir/ir_graph.h"

namespace Shader::IR {
namespace {

using Testing::IrGraph;

// Users of an instruction as (user, argument index) pairs, in use-list order.
std::vector<std::pair<const Inst*, u32>> UsersOf(const Inst& inst) {
    // Copies the list into plain pairs, so one comparison checks the users, their argument slots
    // and the order at once.
    std::vector<std::pair<const Inst*, u32>> users;
    for (const Use& use : inst.Uses()) {
        users.emplace_back(use.user, use.operand);
    }
    return users;
}

// The helpers all build in graph[0]. The other two blocks serve as the block half of phi operands,
// which can be added here without any edge between the blocks.
class IrInstructions : public ::testing::Test {
protected:
    // The register operand is not an instruction, so a Def adds no use anywhere and its own use
    // count starts at zero.
    Inst& Def(u32 reg = 0) {
        return *block->AppendNewInst(Opcode::GetScalarRegister, {Value{ScalarReg{reg}}});
    }
    Inst& Add(const Value& a, const Value& b) {
        return *block->AppendNewInst(Opcode::IAdd32, {a, b});
    }
    // The type travels in the flags word, as a phi's opcode alone does not fix its result type.
    // Each new phi goes to the front of the block, ahead of the instructions already there.
    Inst& Phi(Type type = Type::U32) {
        return *block->PrependNewInst(block->begin(), Opcode::Phi, {}, static_cast<u32>(type));
    }

    IrGraph graph{3};
    Block* block = graph[0];
};

TEST_F(IrInstructions, ReassigningAnArgumentMovesItsUse) {
    Inst& x = Def(1);
    Inst& y = Def(2);
    // Starts with immediates in both slots, so x has no use until the first SetArg.
    Inst& user = Add(Value{u32{0}}, Value{u32{0}});
    user.SetArg(0, Value{&x});
    EXPECT_EQ(x.UseCount(), 1u);
    user.SetArg(0, Value{&y});
    EXPECT_EQ(x.UseCount(), 0u);
    EXPECT_FALSE(x.HasUses());
    EXPECT_EQ(UsersOf(y), (std::vector<std::pair<const Inst*, u32>>{{&user, 0}}));
}

// A use is identified by user and slot together. With x in slots 0 and 1 of one instruction,
// overwriting slot 1 must remove the entry for slot 1 and not merely the first entry with that
// user.
TEST_F(IrInstructions, OneValueInTwoSlotsHasOneUsePerSlot) {
    Inst& x = Def();
    Inst& user = Add(Value{&x}, Value{&x});
    EXPECT_EQ(UsersOf(x), (std::vector<std::pair<const Inst*, u32>>{{&user, 0}, {&user, 1}}));
    user.SetArg(1, Value{u32{4}});
    EXPECT_EQ(UsersOf(x), (std::vector<std::pair<const Inst*, u32>>{{&user, 0}}));
    user.ClearArgs();
    EXPECT_EQ(x.UseCount(), 0u);
    // The slot can still be read after ClearArgs; it holds an empty value.
    EXPECT_TRUE(user.Arg(0).IsEmpty());
}

TEST_F(IrInstructions, ReplaceUsesWithRewiresEveryUserAndVoidsTheInstruction) {
    Inst& source = Def(3);
    // Old is a user as well as a value: it holds the only use of source, which shows below whether
    // replacement also releases the arguments of the replaced instruction.
    Inst& old = Add(Value{&source}, Value{u32{1}});
    Inst& replacement = Def(4);
    Inst& user1 = Add(Value{&old}, Value{&old});
    Inst& phi = Phi();
    phi.AddPhiOperand(graph[1], Value{&old});

    // Two slots of user1 and one phi operand make three uses. All three must move, so replacement
    // ends with the same count.
    ASSERT_EQ(old.UseCount(), 3u);
    old.ReplaceUsesWith(Value{&replacement});

    EXPECT_EQ(old.GetOpcode(), Opcode::Void);
    EXPECT_EQ(old.UseCount(), 0u);
    EXPECT_EQ(old.NumArgs(), 0u);
    EXPECT_EQ(source.UseCount(), 0u) << "the replaced instruction's own arguments are released";
    EXPECT_EQ(user1.Arg(0), Value{&replacement});
    EXPECT_EQ(user1.Arg(1), Value{&replacement});
    EXPECT_EQ(phi.Arg(0), Value{&replacement});
    EXPECT_EQ(replacement.UseCount(), 3u);

    // Replacing with an immediate leaves no uses anywhere.
    replacement.ReplaceUsesWith(Value{u32{9}});
    EXPECT_EQ(user1.Arg(1), Value{u32{9}});
    EXPECT_EQ(phi.Arg(0), Value{u32{9}});
}

// Phi operands are pairs of block and value. The value a sits at indices 0 and 2 with an immediate
// between them, so the recorded indices must survive the growth to three operands.
TEST_F(IrInstructions, PhiOperandsKeepTheirOrderBeyondTheInlineRoom) {
    Inst& a = Def(1);
    Inst& phi = Phi(Type::U32);
    phi.AddPhiOperand(graph[0], Value{&a});
    phi.AddPhiOperand(graph[1], Value{u32{5}});
    phi.AddPhiOperand(graph[2], Value{&a});
    ASSERT_EQ(phi.NumArgs(), 3u);
    EXPECT_EQ(phi.PhiBlock(0), graph[0]);
    EXPECT_EQ(phi.PhiBlock(2), graph[2]);
    EXPECT_EQ(phi.Arg(1), Value{u32{5}});
    EXPECT_EQ(UsersOf(a), (std::vector<std::pair<const Inst*, u32>>{{&phi, 0}, {&phi, 2}}));
    EXPECT_EQ(phi.Type(), Type::U32);

    // SetArg on a phi changes only the value of the pair; the block stays, and the use at index 2
    // goes away.
    phi.SetArg(2, Value{u32{6}});
    EXPECT_EQ(UsersOf(a), (std::vector<std::pair<const Inst*, u32>>{{&phi, 0}}));
    EXPECT_EQ(phi.PhiBlock(2), graph[2]);
}

TEST_F(IrInstructions, PhiTurnedIntoAnotherOpcodeReleasesItsOperandUses) {
    Inst& a = Def(1);
    Inst& phi = Phi();
    phi.AddPhiOperand(graph[1], Value{&a});
    phi.AddPhiOperand(graph[2], Value{&a});
    phi.AddPhiOperand(graph[0], Value{&a});
    // The new opcode takes no arguments, so all three uses of a have to be dropped before the
    // operands disappear.
    phi.ReplaceOpcode(Opcode::UndefU32);
    EXPECT_EQ(phi.GetOpcode(), Opcode::UndefU32);
    EXPECT_EQ(a.UseCount(), 0u);
    // The operand storage is gone; the instruction now has the fixed slots.
    EXPECT_EQ(phi.NumArgs(), 0u);
    // Walks the use list of a once more. A leftover entry would lead to a write into an operand
    // that the former phi no longer has.
    a.ReplaceUsesWith(Value{u32{0}});
}

TEST_F(IrInstructions, ReplaceOpcodeKeepsTheArgumentsOfANonPhi) {
    Inst& x = Def();
    Inst& cond = *block->AppendNewInst(Opcode::DiscardCond, {Value{true}});
    cond.ReplaceOpcode(Opcode::Discard);
    EXPECT_EQ(cond.GetOpcode(), Opcode::Discard);
    // Both register opcodes take a register and a value, so the arguments carry over, and the use
    // of x is neither dropped nor recorded twice.
    Inst& store = *block->AppendNewInst(Opcode::SetScalarRegister, {Value{ScalarReg{2}}, Value{&x}});
    store.ReplaceOpcode(Opcode::SetVectorRegister);
    EXPECT_EQ(store.Arg(1), Value{&x});
    EXPECT_EQ(x.UseCount(), 1u);
}

// Three uses of x, one from the phi and two from the add, must fall to zero. The block still
// counts three instructions afterwards, so code that walks a block has to expect Void entries.
TEST_F(IrInstructions, InvalidateReleasesArgumentsAndVoidsTheInstruction) {
    Inst& x = Def();
    Inst& phi = Phi();
    phi.AddPhiOperand(graph[1], Value{&x});
    Inst& add = Add(Value{&x}, Value{&x});
    add.Invalidate();
    phi.Invalidate();
    EXPECT_EQ(add.GetOpcode(), Opcode::Void);
    EXPECT_EQ(phi.GetOpcode(), Opcode::Void);
    EXPECT_EQ(x.UseCount(), 0u);
    EXPECT_EQ(add.GetParent(), block) << "a removed instruction stays in its block";
    EXPECT_EQ(block->size(), 3u);
}

// One instruction among the arguments is enough for false, and an instruction without arguments
// gives true.
TEST_F(IrInstructions, AllArgumentsImmediateMeansNoInstructionReference) {
    EXPECT_TRUE(
        block->AppendNewInst(Opcode::SetScalarRegister, {Value{ScalarReg{1}}, Value{u32{3}}})
            ->AreAllArgsImmediates());
    Inst& x = Def();
    EXPECT_FALSE(Add(Value{u32{1}}, Value{&x}).AreAllArgsImmediates());
    EXPECT_TRUE(block->AppendNewInst(Opcode::Memtime, {})->AreAllArgsImmediates());
}

TEST_F(IrInstructions, ResultTypesOfPhiAndVirtualRegisterComeFromTheInstruction) {
    EXPECT_EQ(Phi(Type::F32).Type(), Type::F32);
    // Here the result type is read from the register operand, which carries U64 itself.
    Inst& get = *block->AppendNewInst(Opcode::GetVirtualRegister,
                                      {Value{VirtualReg{2, Type::U64}}});
    EXPECT_EQ(get.Type(), Type::U64);
    EXPECT_EQ(Def().Type(), Type::U32);
    EXPECT_EQ(block->AppendNewInst(Opcode::Barrier, {})->Type(), Type::Void);
}

TEST_F(IrInstructions, FlagsViewsShareOneWord) {
    // Prepending at end() has the effect of an append, but this call also accepts a flags value.
    Inst& inst = *block->PrependNewInst(block->end(), Opcode::ReadConstBuffer,
                                        {Value{u32{0}}, Value{u32{1}}}, 0xABCD1234u);
    EXPECT_EQ(inst.Flags<u32>(), 0xABCD1234u);
    EXPECT_EQ(inst.Flags<u64>(), 0xABCD1234u) << "construction clears the high half";
    inst.SetFlags<u64>(0x0010'0000'0100'0000ULL);
    EXPECT_EQ(inst.Flags<u64>(), 0x0010'0000'0100'0000ULL);
    // The word had bits set in both halves. Writing true must leave exactly 1, with nothing of the
    // older value above it.
    inst.SetFlags(true);
    EXPECT_TRUE(inst.Flags<bool>());
    EXPECT_EQ(inst.Flags<u64>(), 1u) << "setting a narrow view replaces the whole word";
}

TEST_F(IrInstructions, PrependPlacesBeforeThePositionAndCopiesRecordUses) {
    Inst& x = Def();
    Inst& last = *block->AppendNewInst(Opcode::Epilogue, {});
    // The iterator is obtained from the instruction itself, which puts the add between x and last.
    const auto it = block->PrependNewInst(Block::InstructionList::s_iterator_to(last), Opcode::IAdd32,
                                          {Value{&x}, Value{u32{2}}});
    // This overload copies an existing instruction. The copy registers its own use of x, so the
    // count becomes two, one for each add.
    Inst& copy = *block->PrependNewInst(block->end(), *it);
    std::vector<Opcode> order;
    for (const Inst& inst : *block) {
        order.push_back(inst.GetOpcode());
    }
    EXPECT_EQ(order, (std::vector<Opcode>{Opcode::GetScalarRegister, Opcode::IAdd32,
                                          Opcode::Epilogue, Opcode::IAdd32}));
    EXPECT_EQ(copy.Arg(0), Value{&x});
    EXPECT_EQ(copy.GetParent(), block);
    EXPECT_EQ(x.UseCount(), 2u);
}

// Edges keep the order of insertion, not of block index: 0->2 is added before 0->1, so the
// successors of block 0 read 2, 1.
TEST(IrBlocks, BranchesLinkBothDirectionsInOrder) {
    IrGraph graph{3, {{0, 2}, {0, 1}, {1, 2}}};
    EXPECT_EQ(graph.IndicesOf(graph[0]->ImmSuccessors()), (std::vector<size_t>{2, 1}));
    EXPECT_EQ(graph.IndicesOf(graph[2]->ImmPredecessors()), (std::vector<size_t>{0, 1}));
    graph[2]->ResetEdges();
    EXPECT_TRUE(graph[2]->ImmPredecessors().empty());
}

TEST(IrPools, ReleasingAndReusingPoolsKeepsBlocksAndUsesSound) {
    // Run the same shape of work several times on one Pools, as translations do;
    // the sanitizer build checks that no use node or link outlives its storage.
    Pools pools;
    for (int round = 0; round < 3; ++round) {
        // Invalidates the blocks and instructions of the round before, which is why the list of
        // blocks is local to the round. In the first round there is nothing to release yet.
        pools.ReleaseContents();
        std::vector<Block*> blocks;
        for (int b = 0; b < 40; ++b) {
            Block* block = pools.block_pool.Create(pools.inst_pool);
            Inst* prev = &*block->AppendNewInst(Opcode::GetScalarRegister, {Value{ScalarReg{0}}});
            for (int i = 0; i < 300; ++i) {
                // Each add uses its predecessor twice, so every instruction in the chain ends with
                // two uses except the last, which has none.
                prev = &*block->AppendNewInst(Opcode::IAdd32, {Value{prev}, Value{prev}});
            }
            if (!blocks.empty()) {
                blocks.back()->AddBranch(block);
            }
            blocks.push_back(block);
        }
        EXPECT_EQ(blocks.back()->back().UseCount(), 0u);
        EXPECT_EQ(std::prev(blocks.back()->end(), 2)->UseCount(), 2u);
    }
}

// Each EXPECT_DEATH statement runs in a child process, so the graph here stays as built and can be
// used by the next check.
TEST(IrInstructionsDeathTest, InvariantViolationsStop) {
    IrGraph graph{2, {{0, 1}}};
    Block* block = graph[0];
    Inst& add = *block->AppendNewInst(Opcode::IAdd32, {Value{u32{1}}, Value{u32{2}}});
    Inst& phi = *block->PrependNewInst(block->begin(), Opcode::Phi, {}, 0);
    // With a single operand, index 1 below is the first one out of range.
    phi.AddPhiOperand(graph[1], Value{u32{1}});

    EXPECT_DEATH(add.SetArg(2, Value{u32{0}}), "Out of bounds argument index 2 in opcode IAdd32");
    EXPECT_DEATH(block->AppendNewInst(Opcode::IAdd32, {Value{u32{1}}, Value{u32{2}}, Value{u32{3}}}),
                 "Invalid number of arguments 3 in IAdd32");
    // A phi is created empty and filled through AddPhiOperand; arguments at construction are
    // refused.
    EXPECT_DEATH(block->AppendNewInst(Opcode::Phi, {Value{u32{1}}}),
                 "Invalid number of arguments 1 in Phi");
    // Both ends already know this edge from the constructor, and the successor message shows that
    // the source's list is checked first.
    EXPECT_DEATH(graph[0]->AddBranch(graph[1]), "Successor already inserted");
    EXPECT_DEATH((void)phi.PhiBlock(1), "Out of bounds argument index 1 in phi instruction");
    EXPECT_DEATH((void)add.PhiBlock(0), "IAdd32 is not a Phi instruction");
    EXPECT_DEATH((void)phi.AreAllArgsImmediates(),
                 "Testing for all arguments are immediates on phi instruction");
    EXPECT_DEATH(add.ReplaceOpcode(Opcode::Phi), "Cannot transition into Phi");
    EXPECT_DEATH(block->PrependNewInst(block->end(), phi), "Copying phi node");
}

TEST(IrInstructionsDeathTest, PredecessorAlreadyInsertedStops) {
    IrGraph graph{2};
    // Only the target knows the edge: the second check catches it.
    graph[1]->AddBranch(graph[0]);
    // ResetEdges clears only the lists of its own block: block 0 forgets its predecessor while
    // block 1 keeps its successor, which stops the repeated branch.
    graph[0]->ResetEdges();
    EXPECT_DEATH(graph[1]->AddBranch(graph[0]), "Successor already inserted");
    // Clears the other end too, so both blocks are without edges before the reverse case.
    graph[1]->ResetEdges();
    graph[0]->AddBranch(graph[1]);
    // Now the source has forgotten the edge and the target has not, so the successor check passes
    // and the predecessor check stops.
    graph[0]->ResetEdges();
    EXPECT_DEATH(graph[0]->AddBranch(graph[1]), "Predecessor already inserted");
}

} // namespace
} // namespace Shader::IR
