// The builder's word-level encoding: header, literals, image operands, the
// placement of function variables and the errors of misuse.

#include <array>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "gpu_bench/spirv_check.h"
#include "module_reader.h"
#include "test_shaders.h"

namespace ks::test {
namespace {

using Shader::Backend::SPIRV::ImageOperands;
using Shader::Backend::SPIRV::PutOperand;
using Shader::Backend::SPIRV::Words;

TEST(SpirvModuleWords, HeaderCarriesVersionAndBound) {
    for (const std::uint32_t version : {0x00010000u, 0x00010300u, 0x00010500u, 0x00010600u}) {
        ComputeSkeleton s{version};
        const std::vector<std::uint32_t> words = s.Finish();
        ASSERT_GE(words.size(), 5u);
        EXPECT_EQ(words[0], 0x07230203u);
        EXPECT_EQ(words[1], version);
        EXPECT_EQ(words[4], 0u) << "schema";
        // The bound is compared after Finish, because ids handed out while the module is being
        // closed have to lie below it too.
        EXPECT_EQ(words[3], s.m.Bound());
        if (version >= 0x00010400) { // older versions want other storage-buffer forms
            EXPECT_EQ(ValidateSpirv(words), "") << "ids inside the bound";
        }
    }
}

// The version word holds major and minor in its two middle bytes. The cases break one rule each:
// major 0, a set top byte and a set low byte.
TEST(SpirvModuleWords, RejectsMalformedVersionWord) {
    EXPECT_THROW(Module{0x00000500}, std::invalid_argument);
    EXPECT_THROW(Module{0x01010000}, std::invalid_argument);
    EXPECT_THROW(Module{0x00010501}, std::invalid_argument);
}

TEST(SpirvModuleWords, StringLiteralsAreTerminatedAndPadded) {
    struct Case {
        std::string_view text;
        std::vector<std::uint32_t> words;
    };
    // The first character goes into the low byte of a word, so "abc" still has room for its zero
    // byte on top. Four characters fill a word, so "abcd" and "main" need a second word for the
    // terminator, and even the empty string takes one word.
    const Case cases[] = {
        {"", {0x00000000}},
        {"a", {0x00000061}},
        {"abc", {0x00636261}},
        {"abcd", {0x64636261, 0x00000000}},
        {"main", {0x6E69616D, 0x00000000}},
        {"abcde", {0x64636261, 0x00000065}},
    };
    for (const Case& c : cases) {
        Words out;
        PutOperand(out, c.text);
        EXPECT_EQ(out, c.words) << '"' << c.text << '"';
    }
}

TEST(SpirvModuleWords, ImageOperandsFollowMaskBitOrder) {
    const Id lod{11}, offset{12}, grad_x{13}, grad_y{14}, sample{15};
    ImageOperands operands;
    // The operands are added against the order of their mask bits, so that plain insertion order
    // would fail the check below.
    operands.Add(spv::ImageOperandsMask::Sample, sample)
        .Add(spv::ImageOperandsMask::ConstOffset, offset)
        .Add(spv::ImageOperandsMask::Grad, grad_x, grad_y);
    Words out;
    operands.WriteTo(out);
    // SPIR-V wants the operands sorted by mask bit, lowest first: Grad (0x4) puts its two ids 13
    // and 14 in front, then ConstOffset (0x8) gives 12 and Sample (0x40) gives 15.
    EXPECT_EQ(out, (Words{0x4 | 0x8 | 0x40, 13, 14, 12, 15}));

    ImageOperands single;
    single.Add(spv::ImageOperandsMask::Lod, lod);
    out.clear();
    single.WriteTo(out);
    EXPECT_EQ(out, (Words{0x2, 11}));

    ImageOperands none;
    out.clear();
    none.WriteTo(out);
    EXPECT_TRUE(out.empty()) << "no operands, no mask word";

    // A bit may be set once, and one call may carry one operand kind: Lod again and Lod combined
    // with Bias both throw.
    EXPECT_THROW(single.Add(spv::ImageOperandsMask::Lod, lod), std::invalid_argument);
    EXPECT_THROW(single.Add(spv::ImageOperandsMask::Lod | spv::ImageOperandsMask::Bias, lod),
                 std::invalid_argument);
}

TEST(SpirvModuleWords, FunctionVariablesGoToTheTopOfTheFirstBlock) {
    // Variables requested in the middle of the body, and in a later block,
    // must still open the function's first block for the module to be valid.
    ComputeSkeleton s;
    Module& m = s.m;
    const Id ptr = m.TypePointer(spv::StorageClass::Function, s.u32);
    const Id first = m.AddLocalVariable(ptr);
    // This store is already in the block when the second variable is requested, so that variable
    // has to be inserted ahead of it and not appended.
    m.OpStore(first, s.LoadIn(s.group_x));
    const Id next = m.OpLabel();
    m.OpBranch(next);
    m.AddLabel(next);
    const Id second = m.AddLocalVariable(ptr, spv::StorageClass::Function, s.u32_one);
    m.OpStore(second, m.OpLoad(s.u32, first));
    s.StoreOut(s.group_x, m.OpLoad(s.u32, second));
    const std::vector<std::uint32_t> words = s.Finish();
    EXPECT_EQ(ValidateSpirv(words), "");

    const auto insts = ReadInstructions(words);
    std::size_t first_label = 0;
    // The skeleton's constructor has emitted main's entry label, so the scan is sure to stop, and
    // it stops at main's first block.
    while (insts[first_label].op != spv::Op::OpLabel) {
        ++first_label;
    }
    ASSERT_LT(first_label + 2, insts.size());
    EXPECT_EQ(insts[first_label + 1].op, spv::Op::OpVariable);
    // OpVariable's operands are result type, result id, storage class and optional initializer,
    // hence the indices 1 and 3 used here.
    EXPECT_EQ(insts[first_label + 1].operands[1], first.value);
    EXPECT_EQ(insts[first_label + 2].op, spv::Op::OpVariable);
    EXPECT_EQ(insts[first_label + 2].operands[1], second.value);
    EXPECT_EQ(insts[first_label + 2].operands[3], s.u32_one.value) << "initializer kept";
}

TEST(SpirvModuleWords, VariablesOfSeveralFunctionsStayInTheirOwnFunction) {
    ComputeSkeleton s;
    Module& m = s.m;
    const Id ptr = m.TypePointer(spv::StorageClass::Function, s.u32);
    const Id local_main = m.AddLocalVariable(ptr);
    m.OpStore(local_main, s.u32_one);
    // main is closed by hand, because a second function follows and Finish would emit another
    // OpReturn and OpFunctionEnd.
    m.OpReturn();
    m.OpFunctionEnd();

    // A helper: u32 twice(u32 x) with its own variable.
    const Id helper = m.OpFunction(s.u32, spv::FunctionControlMask::MaskNone, m.TypeFunction(s.u32, s.u32));
    // Parameters must stand between OpFunction and the first label.
    const Id x = m.OpFunctionParameter(s.u32);
    m.AddLabel();
    // This must land in the helper's first block. If it went into main, the helper would use a
    // variable of another function, which is invalid.
    const Id local_helper = m.AddLocalVariable(ptr);
    m.OpStore(local_helper, m.OpIAdd(s.u32, x, x));
    m.OpReturnValue(m.OpLoad(s.u32, local_helper));
    m.OpFunctionEnd();

    const std::array interfaces{s.in_var, s.out_var, s.group_id_var};
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, s.main, "main", interfaces);
    m.AddExecutionMode(s.main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    const std::vector<std::uint32_t> words = m.Assemble();
    EXPECT_EQ(ValidateSpirv(words), "");
    (void)helper;
}

TEST(SpirvModuleWords, MisuseIsReportedNotAssembled) {
    {
        Module m;
        EXPECT_THROW(m.OpReturn(), std::logic_error) << "instruction outside a function";
        EXPECT_THROW(m.AddLocalVariable(m.TypePointer(spv::StorageClass::Function, m.TypeBool())),
                     std::logic_error);
        // Function storage belongs inside a function, so asking for it at module scope is reported
        // as a bad argument, not as a bad state.
        EXPECT_THROW(m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Function, m.TypeBool()),
                                         spv::StorageClass::Function),
                     std::invalid_argument);
    }
    {
        // The constructor leaves main open, so assembling now and starting a nested function both
        // fail.
        ComputeSkeleton s;
        EXPECT_THROW(s.m.Assemble(), std::logic_error) << "function still open";
        EXPECT_THROW(s.m.OpFunction(s.void_type, spv::FunctionControlMask::MaskNone,
                                    s.m.TypeFunction(s.void_type)),
                     std::logic_error);
    }
    {
        ComputeSkeleton s;
        const std::array parents{s.entry_label};
        // The phi's values have to arrive through PatchDeferredPhi; without that call Finish must
        // not produce a module.
        s.m.DeferredOpPhi(s.u32, parents);
        EXPECT_THROW(s.Finish(), std::logic_error) << "deferred phi never completed";
    }
}

TEST(SpirvModuleWords, DeferredPhiTakesValueOnlyOrValueAndParent) {
    ComputeSkeleton s;
    Module& m = s.m;
    const Id join = m.OpLabel();
    m.OpBranch(join);
    m.AddLabel(join);
    const std::array parents{s.entry_label};
    const Id phi = m.DeferredOpPhi(s.u32, parents);
    s.StoreOut(s.group_x, phi);
    // Returning a bare id keeps the parent recorded by DeferredOpPhi. BuildLoopSumModule uses the
    // other form, which replaces the parent as well.
    m.PatchDeferredPhi([&](std::size_t index, Id parent) {
        EXPECT_EQ(index, 0u);
        EXPECT_EQ(parent, s.entry_label);
        return s.u32_one;
    });
    const std::vector<std::uint32_t> words = s.Finish();
    EXPECT_EQ(ValidateSpirv(words), "");
    const auto inst = FindResult(words, phi.value);
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->op, spv::Op::OpPhi);
    // OpPhi's operands are result type, result id, then pairs of value and parent, so the first
    // pair starts at index 2.
    EXPECT_EQ(inst->operands[2], s.u32_one.value);
    EXPECT_EQ(inst->operands[3], s.entry_label.value);
}

TEST(SpirvModuleWords, DeferredPhiWithManyOperands) {
    // A switch with forty cases all joining in one block: one phi with forty
    // incoming edges plus the default.
    ComputeSkeleton s;
    Module& m = s.m;
    constexpr std::uint32_t kCases = 40;
    const Id selector = s.LoadIn(s.group_x);
    const Id merge = m.OpLabel();
    const Id default_label = m.OpLabel();
    std::vector<Id> case_labels;
    std::vector<std::uint32_t> switch_operands;
    for (std::uint32_t i = 0; i < kCases; ++i) {
        case_labels.push_back(m.OpLabel());
        switch_operands.push_back(i);
        switch_operands.push_back(case_labels.back().value);
    }
    m.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    m.OpSwitch(selector, default_label, Shader::Backend::SPIRV::LiteralWords{switch_operands});
    std::vector<Id> parents;
    for (std::uint32_t i = 0; i < kCases; ++i) {
        m.AddLabel(case_labels[i]);
        m.OpBranch(merge);
        parents.push_back(case_labels[i]);
    }
    m.AddLabel(default_label);
    m.OpBranch(merge);
    parents.push_back(default_label);
    m.AddLabel(merge);
    const Id phi = m.DeferredOpPhi(s.u32, parents);
    s.StoreOut(s.group_x, phi);
    // Constants live at module scope, so they can be created while patching. Edge 39 gets 117 and
    // the default edge, index 40, gets 120.
    m.PatchDeferredPhi([&](std::size_t index, Id) { return m.Constant(s.u32, static_cast<std::uint32_t>(index * 3)); });
    const std::vector<std::uint32_t> words = s.Finish();
    EXPECT_EQ(ValidateSpirv(words), "");
    const auto inst = FindResult(words, phi.value);
    ASSERT_TRUE(inst);
    // Two leading words plus 41 pairs make 84 operands; the parents of the last two pairs are at
    // 81 and 83.
    ASSERT_EQ(inst->operands.size(), 2 + 2 * std::size_t{kCases + 1});
    EXPECT_EQ(inst->operands[2 + 2 * 39 + 1], case_labels[39].value);
    EXPECT_EQ(inst->operands[2 + 2 * 40 + 1], default_label.value);
}

} // namespace
} // namespace ks::test
