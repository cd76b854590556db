// Constant propagation on hand-built IR: the folds of immediates, the
// reassociation of additions and logical operations, inverse pairs,
// composites, ballots, and the folds that fail the shader instead of the
// process.

#include <bit>
#include <functional>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "shader_ir/ir_graph.h"

namespace Shader::IR {
namespace {

using Testing::IrGraph;

/// What a folded value must look like.
struct Outcome {
    // Immediate demands an equal constant, SameAs demands the register read x itself, and
    // Instruction demands that an instruction of the given opcode is left.
    enum class Kind { Immediate, SameAs, Instruction } kind;
    Value immediate{};
    /// For Instruction: the opcode and its second argument's immediate.
    Opcode opcode{};
    // Left empty, the second argument is not checked.
    Value second{};
};

Outcome Imm(Value value) {
    return {Outcome::Kind::Immediate, value};
}
Outcome SameAsX() {
    return {Outcome::Kind::SameAs};
}
Outcome Kept(Opcode opcode, Value second = {}) {
    return {Outcome::Kind::Instruction, {}, opcode, second};
}

// `build` must return a U1 or a 32-bit value that fits a vector register, since FoldOne picks the
// consumer by that type.
struct FoldCase {
    const char* what;
    /// Builds the expression from x (a U32 register read) and c (a U1 flag read).
    std::function<Value(IREmitter&, const U32& x, const U1& c)> build;
    Outcome outcome;
};

/// Runs the pass over one block holding `build`'s expression, consumed by a
/// side-effecting user; returns the value that user reads afterwards, and x.
std::pair<Value, Value> FoldOne(const FoldCase& row, IrGraph& graph) {
    Block* block = graph[0];
    IREmitter ir{*block};
    // Reads of a register and of a goto variable have no value known to the pass, so whatever
    // folds around them does so by algebra and not by evaluation.
    const U32 x = ir.GetVectorReg<U32>(VectorReg{1});
    const U1 c = ir.GetGotoVariable(0);
    const Value result = row.build(ir, x, c);
    Inst* sink;
    // A U1 cannot be stored in a vector register, so conditions are consumed by a ConditionRef
    // instead.
    if (result.Type() == Type::U1) {
        sink = ir.ConditionRef(U1{result}).Inst();
    } else {
        ir.SetVectorReg(VectorReg{2}, U32F32{result});
        // SetVectorReg hands back no instruction; the one just appended is the block's last.
        sink = &block->back();
    }
    Optimization::ConstantPropagationPass(graph.Program().blocks);
    // ConditionRef has its value as argument 0. SetVectorReg has the register there and the value
    // in argument 1. The argument is read after the pass, because `result` still names what was
    // built before folding.
    const size_t arg = sink->GetOpcode() == Opcode::ConditionRef ? 0 : 1;
    return {sink->Arg(arg), x};
}

TEST(ConstantPropagation, FoldsReassociatesAndKeepsWhatItMust) {
    const FoldCase cases[] = {
        {"IAdd32(5, IAdd32(x, 3)) is IAdd32(x, 8)",
         [](IREmitter& ir, const U32& x, const U1&) {
             // The two immediates meet across the nested addition: 5 + 3 = 8, with x moved to the
             // first argument and the sum in the second.
             return ir.IAdd(ir.Imm32(5u), ir.IAdd(x, ir.Imm32(3u)));
         },
         Kept(Opcode::IAdd32, Value{8u})},
        {"IAdd32(7, x) puts the immediate second",
         [](IREmitter& ir, const U32& x, const U1&) { return ir.IAdd(ir.Imm32(7u), x); },
         Kept(Opcode::IAdd32, Value{7u})},
        {"IAdd32(x, 0) is x",
         [](IREmitter& ir, const U32& x, const U1&) { return ir.IAdd(x, ir.Imm32(0u)); },
         SameAsX()},
        {"IMul32(x, 0) is 0",
         [](IREmitter& ir, const U32& x, const U1&) { return ir.IMul(x, ir.Imm32(0u)); },
         Imm(Value{0u})},
        {"IMul32(1, x) is x",
         [](IREmitter& ir, const U32& x, const U1&) { return ir.IMul(ir.Imm32(1u), x); },
         SameAsX()},
        {"ISub32(0, x) stays",
         [](IREmitter& ir, const U32& x, const U1&) { return ir.ISub(ir.Imm32(0u), x); },
         Kept(Opcode::ISub32)},
        {"ISub32(x, 0) is x",
         [](IREmitter& ir, const U32& x, const U1&) { return ir.ISub(x, ir.Imm32(0u)); },
         SameAsX()},
        {"ShiftLeftLogical32(1, 33) is 2",
         [](IREmitter& ir, const U32&, const U1&) {
             // Shift amounts count modulo 32: 33 acts as 1, and 1 << 1 is 2.
             return ir.ShiftLeftLogical(ir.Imm32(1u), ir.Imm32(33u));
         },
         Imm(Value{2u})},
        {"ShiftRightArithmetic32 fills with the sign",
         [](IREmitter& ir, const U32&, const U1&) {
             // 35 acts as 3, and shifting 0x80000000 right by 3 with sign fill gives 0xF0000000.
             return ir.ShiftRightArithmetic(ir.Imm32(0x80000000u), ir.Imm32(35u));
         },
         Imm(Value{0xF0000000u})},
        {"BitFieldUExtract(0xF0, 4, 0) is 0",
         [](IREmitter& ir, const U32&, const U1&) {
             return ir.BitFieldExtract(ir.Imm32(0xF0u), ir.Imm32(4u), ir.Imm32(0u));
         },
         Imm(Value{0u})},
        {"BitFieldUExtract(a, 32, 0) is 0",
         [](IREmitter& ir, const U32&, const U1&) {
             // A count of 0 decides the result before the offset matters. Offset 32 would
             // otherwise be a shift by the full width, which C++ leaves undefined.
             return ir.BitFieldExtract(ir.Imm32(0xFFu), ir.Imm32(32u), ir.Imm32(0u));
         },
         Imm(Value{0u})},
        {"BitFieldUExtract(a, 16, 16) is the top half",
         [](IREmitter& ir, const U32&, const U1&) {
             // 16 + 16 is exactly 32, the last field that still fits; a field reaching beyond bit
             // 31 throws, as the last test here shows.
             return ir.BitFieldExtract(ir.Imm32(0xABCD1234u), ir.Imm32(16u), ir.Imm32(16u));
         },
         Imm(Value{0xABCDu})},
        {"BitFieldSExtract(0xF0, 4, 4) is -1",
         [](IREmitter& ir, const U32&, const U1&) {
             // Bits 4 to 7 of 0xF0 are 1111. The top bit of the field is its sign, so four ones
             // extend to 0xFFFFFFFF.
             return ir.BitFieldExtract(ir.Imm32(0xF0u), ir.Imm32(4u), ir.Imm32(4u), true);
         },
         Imm(Value{0xFFFFFFFFu})},
        {"BitFieldSExtract with count 0 is 0, as on the device",
         [](IREmitter& ir, const U32&, const U1&) {
             return ir.BitFieldExtract(ir.Imm32(0xF0u), ir.Imm32(4u), ir.Imm32(0u), true);
         },
         Imm(Value{0u})},
        {"BitFieldInsert32(0, 0xFF, 4, 4) is 0xF0",
         [](IREmitter& ir, const U32&, const U1&) {
             // The low four bits of 0xFF land in bits 4 to 7; the upper four are masked off by the
             // count.
             return ir.BitFieldInsert(ir.Imm32(0u), ir.Imm32(0xFFu), ir.Imm32(4u), ir.Imm32(4u));
         },
         Imm(Value{0xF0u})},
        {"BitFieldInsert32 drops bits past bit 31",
         [](IREmitter& ir, const U32&, const U1&) {
             // The field would span bits 28 to 35. Unlike an extract that runs past the end, this
             // insert folds: 0xFF << 28 keeps the low four ones, 0xF0000000.
             return ir.BitFieldInsert(ir.Imm32(0u), ir.Imm32(0xFFu), ir.Imm32(28u), ir.Imm32(8u));
         },
         Imm(Value{0xF0000000u})},
        {"BitReverse32 and BitCount32",
         [](IREmitter& ir, const U32&, const U1&) {
             // One sum checks both folds: reversing 1 gives 0x80000000 and 0xF0 has 4 bits set.
             return ir.IAdd(ir.BitReverse(ir.Imm32(1u)), ir.BitCount(ir.Imm32(0xF0u)));
         },
         Imm(Value{0x80000004u})},
        {"FPNeg32(+0) is -0",
         [](IREmitter& ir, const U32&, const U1&) {
             // Compared as bits, because -0 and +0 are equal as floats.
             return ir.BitCast<U32>(F32{ir.FPNeg(ir.Imm32(0.0f))});
         },
         Imm(Value{0x80000000u})},
        {"ConvertF32U32(0xFFFFFFFF) is 2^32",
         [](IREmitter& ir, const U32&, const U1&) {
             // A 32-bit float has 24 significant bits, so 0xFFFFFFFF rounds up to 2^32, whose bits
             // are 0x4F800000.
             return ir.BitCast<U32>(F32{ir.ConvertUToF(32, 32, ir.Imm32(0xFFFFFFFFu))});
         },
         Imm(Value{0x4F800000u})},
        {"signed and unsigned compares differ on the top bit",
         [](IREmitter& ir, const U32&, const U1&) {
             // As signed, 0x80000000 is the smallest integer and below 1; as unsigned it is 2^31
             // and above 1. The result is true only if both compares respect their signedness.
             return ir.LogicalAnd(ir.ILessThan(ir.Imm32(0x80000000u), ir.Imm32(1u), true),
                                  ir.IGreaterThan(ir.Imm32(0x80000000u), ir.Imm32(1u), false));
         },
         Imm(Value{true})},
        {"extract of an insert over a construct reads the construct",
         [](IREmitter& ir, const U32&, const U1&) {
             // The insert replaces index 2 and the extract asks for index 1, so the fold has to
             // look past the insert to the construct, whose element 1 is 2.
             const Value v =
                 ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), ir.Imm32(3u), ir.Imm32(4u));
             return ir.CompositeExtract(ir.CompositeInsert(v, ir.Imm32(9u), 2), 1);
         },
         Imm(Value{2u})},
        {"extract of an insert at its index reads the object",
         [](IREmitter& ir, const U32&, const U1&) {
             const Value v =
                 ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), ir.Imm32(3u), ir.Imm32(4u));
             return ir.CompositeExtract(ir.CompositeInsert(v, ir.Imm32(9u), 2), 2);
         },
         Imm(Value{9u})},
        {"InverseBallot(5) stays",
         [](IREmitter& ir, const U32&, const U1&) { return ir.InverseBallot(ir.Imm64(u64{5})); },
         Kept(Opcode::InverseBallot)},
        {"LogicalAnd(true, LogicalAnd(c, false)) is false",
         [](IREmitter& ir, const U32&, const U1& c) {
             // c is unknown, but false decides the inner operation; the outer one then folds from
             // true and false.
             return ir.LogicalAnd(ir.Imm1(true), ir.LogicalAnd(c, ir.Imm1(false)));
         },
         Imm(Value{false})},
        {"UnpackUint2x32 of an immediate is a construct of its halves",
         [](IREmitter& ir, const U32&, const U1&) {
             // The low word comes first: 1 + (2 << 4) = 0x21. Swapped halves would give 2 + (1 <<
             // 4) = 0x12.
             const Value halves = ir.UnpackUint2x32(ir.Imm64(u64{0x0000000200000001}));
             return ir.IAdd(U32{ir.CompositeExtract(halves, 0)},
                            ir.ShiftLeftLogical(U32{ir.CompositeExtract(halves, 1)}, ir.Imm32(4u)));
         },
         Imm(Value{0x21u})},
        {"a pack of an unpack is the value",
         [](IREmitter& ir, const U32& x, const U1&) {
             const U64 wide = ir.PackUint2x32(ir.CompositeConstruct(x, x));
             return ir.IEqual(ir.PackUint2x32(ir.UnpackUint2x32(wide)), wide);
         },
         Kept(Opcode::IEqual64)},
    };
    for (const FoldCase& row : cases) {
        // The pass rewrites the IR in place, so rows cannot share a graph.
        IrGraph graph{1};
        const auto [folded, x] = FoldOne(row, graph);
        switch (row.outcome.kind) {
        case Outcome::Kind::Immediate:
            ASSERT_TRUE(folded.IsImmediate()) << row.what;
            EXPECT_EQ(folded, row.outcome.immediate) << row.what;
            break;
        case Outcome::Kind::SameAs:
            EXPECT_EQ(folded, x) << row.what;
            break;
        case Outcome::Kind::Instruction:
            // Inst() is meaningful only for a value that is not an immediate, so a failure here
            // has to stop the test before the next line.
            ASSERT_FALSE(folded.IsImmediate()) << row.what;
            EXPECT_EQ(folded.Inst()->GetOpcode(), row.outcome.opcode) << row.what;
            if (!row.outcome.second.IsEmpty()) {
                EXPECT_EQ(folded.Inst()->Arg(1), row.outcome.second) << row.what;
            }
            break;
        }
    }
}

// Taking a condition to a ballot mask and back gives this lane's own condition, so the pair drops
// out and the ConditionRef reads c directly.
TEST(ConstantPropagation, InverseBallotOfABallotIsItsCondition) {
    IrGraph graph{1};
    IREmitter ir{*graph[0]};
    const U1 c = ir.GetGotoVariable(0);
    const U1 back = ir.ConditionRef(ir.InverseBallot(ir.Ballot(c)));
    Optimization::ConstantPropagationPass(graph.Program().blocks);
    EXPECT_EQ(back.Inst()->Arg(0), Value{c});
}

// These inputs have no defined result to fold to. Evaluating them on the host could bring down the
// process, for instance by an integer division by zero, so the pass has to throw ShaderCodeError
// instead.
TEST(ConstantPropagation, UndefinedFieldsAndZeroDivisorsFailTheShader) {
    const std::function<void(IREmitter&)> builds[] = {
        [](IREmitter& ir) {
            // Offset 16 with count 24 ends at bit 40, beyond the 32-bit word.
            ir.SetVectorReg(VectorReg{0},
                            ir.BitFieldExtract(ir.Imm32(5u), ir.Imm32(16u), ir.Imm32(24u)));
        },
        [](IREmitter& ir) { ir.SetVectorReg(VectorReg{0}, ir.IDiv(ir.Imm32(5u), ir.Imm32(0u))); },
        [](IREmitter& ir) { ir.SetVectorReg(VectorReg{0}, ir.IMod(ir.Imm32(5u), ir.Imm32(0u))); },
        [](IREmitter& ir) {
            // With a count of 1 the field is not empty, and offset 32 puts its first bit already
            // outside the word.
            ir.SetVectorReg(VectorReg{0}, U32{ir.BitFieldInsert(ir.Imm32(0u), ir.Imm32(1u),
                                                                ir.Imm32(32u), ir.Imm32(1u))});
        },
    };
    for (const auto& build : builds) {
        IrGraph graph{1};
        IREmitter ir{*graph[0]};
        build(ir);
        EXPECT_THROW(Optimization::ConstantPropagationPass(graph.Program().blocks),
                     Gcn::ShaderCodeError);
    }
}

} // namespace
} // namespace Shader::IR
