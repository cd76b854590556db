// The translator object: the per-block loop, the category dispatch, the
// pixel-input table and the scratch vector registers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "shader_ir/emission_listing.h"
#include "shader_ir/ir_graph.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

using Gcn::Translator;
using IR::Attribute;

// Decodes straight through to the end of the words, without following branches. The slice moves on
// by each instruction's own size, so 4-byte and 8-byte encodings can be mixed.
std::vector<Gcn::GcnInst> DecodeAll(std::string_view source) {
    const std::vector<u32> words = Gcn::Testing::Assemble(source);
    Gcn::GcnCodeSlice slice{words};
    Gcn::GcnDecodeContext decoder;
    std::vector<Gcn::GcnInst> insts;
    while (!slice.atEnd()) {
        insts.push_back(decoder.decodeInstruction(slice));
    }
    return insts;
}

// Holds copies of the results, because the graph, translator and records are locals of
// TranslateBlock and are gone when it returns.
struct BlockRun {
    std::string listing;
    bool has_condition;
    u32 pc;
    std::string log;
    bool failed;
};

// Translates the source as the single block of a fresh graph. Only the Translate call is captured,
// so the log holds nothing from assembling or decoding.
BlockRun TranslateBlock(std::string_view source, u32 start_pc, IR::Condition cond) {
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    const std::vector<Gcn::GcnInst> insts = DecodeAll(source);
    IR::Testing::IrGraph graph{1};
    Translator translator{records.info, records.runtime, records.profile};
    // A marker that differs from the start addresses used by the tests: if it is still there
    // afterwards, Translate never set the pc.
    translator.pc = 0x1234;
    ::testing::internal::CaptureStderr();
    translator.Translate(graph[0], start_pc, cond, insts);
    const std::string log = ::testing::internal::GetCapturedStderr();
    return {IR::Testing::ListInstructions(*graph[0]), !graph[0]->BranchCondition().IsEmpty(),
            translator.pc, log, records.info.translation_failed};
}

TEST(TranslatorCore, PcEndsAfterTheLastInstruction) {
    KS_REQUIRE_ASSEMBLER();
    // 4-byte s_nop and 8-byte VOP3 (not translated yet: logged, pc still moves).
    const BlockRun run =
        TranslateBlock("s_nop 0\nv_add_f32_e64 v0, v1, v2\n", 0x10, IR::Condition::True);
    // 0x10 plus 4 plus 8 gives 0x1C; the pc must count the 8-byte instruction in full.
    EXPECT_EQ(run.pc, 0x10u + 4 + 8);
}

// Scc0 would normally emit a condition read, so the empty listing shows that the block is left
// before its end is handled. The pc keeps the marker rather than becoming 0x40. There is no
// assembler check here, so Assemble has to return no words for empty source even without llvm-mc.
TEST(TranslatorCore, EmptyBlockIsLeftAloneEvenWithAConditionalEnd) {
    const BlockRun run = TranslateBlock("", 0x40, IR::Condition::Scc0);
    EXPECT_EQ(run.listing, "");
    EXPECT_FALSE(run.has_condition);
    EXPECT_EQ(run.pc, 0x1234u);
}

// False and True need no run-time test, so the block's condition stays empty for them.
TEST(TranslatorCore, BranchConditionIsStoredForRealConditionsOnly) {
    KS_REQUIRE_ASSEMBLER();
    const struct {
        IR::Condition cond;
        bool stored;
    } cases[] = {{IR::Condition::False, false},
                 {IR::Condition::True, false},
                 {IR::Condition::Scc0, true},
                 {IR::Condition::Vccnz, true},
                 {IR::Condition::Execnz, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(TranslateBlock("s_nop 0\n", 0, c.cond).has_condition, c.stored)
            << IR::NameOf(c.cond);
    }
    // s_nop emits nothing, which leaves just the flag read and the reference that keeps it as the
    // branch condition.
    EXPECT_EQ(TranslateBlock("s_nop 0\n", 0, IR::Condition::Scc1).listing,
              "%0 = GetScc; %1 = ConditionRef %0");
}

// Dropping differs from failing: no IR, no log line and no failure flag, so such instructions
// cannot reject a shader.
TEST(TranslatorCore, DebugProfileInstructionsAreDroppedSilently) {
    KS_REQUIRE_ASSEMBLER();
    const BlockRun run = TranslateBlock("s_ttracedata\ns_nop 0\n", 0, IR::Condition::True);
    EXPECT_EQ(run.listing, "");
    EXPECT_EQ(run.log, "");
    EXPECT_FALSE(run.failed);
}

// The unsupported instructions stand first and last with a valid one between them. Finding both
// names in the log proves that translation carries on after the first failure.
TEST(TranslatorCore, EveryUnsupportedInstructionIsLoggedAndTheShaderMarkedFailed) {
    KS_REQUIRE_ASSEMBLER();
    const BlockRun run = TranslateBlock("s_wqm_b32 s0, s1\ns_nop 0\nv_mul_hi_i32_i24 v0, v1, v2\n", 0,
                                        IR::Condition::True);
    EXPECT_TRUE(run.failed);
    EXPECT_THAT(run.log,
                ::testing::HasSubstr("Unknown opcode S_WQM_B32 (76, category = ScalarALU)"));
    EXPECT_THAT(run.log, ::testing::HasSubstr("Unknown opcode V_MUL_HI_I32_I24"));
    EXPECT_THAT(run.log, ::testing::HasSubstr("category = VectorALU)"));
}

// The field first lists just the leading table entries; the test pads the rest with empty
// attributes.
struct InputLayoutCase {
    const char* name;
    HwStage stage;
    u32 layout;
    std::vector<Attribute> first;
};

// 0x22 sets bits 1 and 5, and each takes two registers, so entries 0 and 1 are smooth and entries
// 2 and 3 are without perspective. 0x08 sets bit 3 alone, which takes three registers.
TEST(TranslatorCore, FragmentInputAttributesFollowTheLayout) {
    const InputLayoutCase cases[] = {
        {"SmoothAndNoPersp",
         HwStage::Fragment,
         0x22,
         {Attribute::BaryCoordSmooth, Attribute::BaryCoordSmooth, Attribute::BaryCoordNoPersp,
          Attribute::BaryCoordNoPersp}},
        {"PullModelTakesThree",
         HwStage::Fragment,
         0x08,
         {Attribute::BaryCoordPullModel, Attribute::BaryCoordPullModel,
          Attribute::BaryCoordPullModel, Attribute{}}},
        {"OtherStagesLeaveTheTableEmpty", HwStage::Vertex, 0x22, {}},
    };
    for (const InputLayoutCase& c : cases) {
        ShaderRecords records{SwStage::Fragment, c.stage};
        records.runtime.fs.input_addr = c.layout;
        const Translator translator{records.info, records.runtime, records.profile};
        std::vector<Attribute> expected = c.first;
        // Padding to the full table size makes the comparison also catch stray entries after the
        // expected ones.
        expected.resize(Translator::NUM_FRAGMENT_INPUT_REGS, Attribute{});
        EXPECT_THAT(translator.fragment_input_attributes, ::testing::ElementsAreArray(expected))
            << c.name;
    }
}

TEST(TranslatorCore, EveryInputLayoutFitsTheTable) {
    ShaderRecords records{SwStage::Fragment, HwStage::Fragment};
    records.runtime.fs.input_addr = 0xFFFFFFFF; // 15 registers of barycentrics
    const Translator translator{records.info, records.runtime, records.profile};
    // Six pairs and the three pull-model values fill entries 0 to 14, so entry 14 is the last one
    // written and entry 15 stays empty.
    EXPECT_EQ(translator.fragment_input_attributes[14], Attribute::BaryCoordNoPerspCentroid);
    EXPECT_EQ(translator.fragment_input_attributes[15], Attribute{});
}

// Slots get registers in the order they are first asked for, not by slot number: slot 7 comes
// first and gets 20, slot 3 gets 21. Asking for slot 7 again must return the same register.
TEST(TranslatorCore, ScratchRegistersFollowTheAllocatedOnes) {
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    // The field at bit 10 counts in groups of four, less one: (4 + 1) * 4 = 20.
    records.runtime.program_word.raw = 4u << 10; // 20 vector registers
    Translator translator{records.info, records.runtime, records.profile};
    EXPECT_EQ(IR::RegIndex(translator.GetScratchVgpr(7)), 20u);
    EXPECT_EQ(IR::RegIndex(translator.GetScratchVgpr(3)), 21u);
    EXPECT_EQ(IR::RegIndex(translator.GetScratchVgpr(7)), 20u);
}

// (62 + 1) * 4 = 252 leaves registers 252 to 255 of the 256, so four slots fit and the fifth must
// throw.
TEST(TranslatorCore, ScratchRegistersRunOutPastTheFile) {
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    records.runtime.program_word.raw = 62u << 10; // 252 vector registers
    Translator translator{records.info, records.runtime, records.profile};
    for (u32 slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(IR::RegIndex(translator.GetScratchVgpr(slot)), 252u + slot);
    }
    EXPECT_THROW(translator.GetScratchVgpr(4), Gcn::ShaderCodeError);
    // The failed request must not disturb slots that were already handed out.
    EXPECT_EQ(IR::RegIndex(translator.GetScratchVgpr(3)), 255u);
}

} // namespace
} // namespace Shader::Testing
