// The entry state each stage's prologue recreates.

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "shader_ir/emission_listing.h"
#include "shader_ir/ir_graph.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

using Gcn::Translator;

/// A value as the expression that computes it; bit casts are transparent.
std::string Expr(const IR::Value& value, const IR::Block& block) {
    // A value with no instruction behind it, such as an immediate, ends the recursion and prints
    // in the listing's own form, for example 0:U32.
    if (value.TryInst() == nullptr) {
        return IR::Testing::ListValue(value, block);
    }
    const IR::Inst& inst = *value.Inst();
    const IR::Opcode op = inst.GetOpcode();
    // Registers take integer and float values alike, so a cast may sit between a value and its
    // register write. Dropping it lets an expected line read VGPR0 = GetAttribute(...) whichever
    // type the write wanted.
    if (op == IR::Opcode::BitCastU32F32 || op == IR::Opcode::BitCastF32U32) {
        return Expr(inst.Arg(0), block);
    }
    // Operands are expanded in place instead of being named by instruction number, so renumbering
    // the IR leaves the expected strings alone. The reciprocal of the fragment's w becomes
    // FPRecip32(GetAttribute(FragCoord, 3:U32, 0:U32)). A value used twice is printed twice.
    std::string text = fmt::format("{}(", op);
    for (size_t i = 0; i < inst.NumArgs(); ++i) {
        text += (i == 0 ? "" : ", ") + Expr(inst.Arg(i), block);
    }
    return text + ")";
}

/// The prologue as its effects: "Prologue", then "<register> = <expression>"
/// for every register write, in order.
std::vector<std::string> Prologue(ShaderRecords& records,
                                  const Gcn::FetchShaderData& fetch = {}) {
    IR::Testing::IrGraph graph{1};
    Translator translator{records.info, records.runtime, records.profile};
    // Must be set before EmitPrologue, which compares the registers the fetch shader adds with the
    // draw's base registers and throws ShaderCodeError when they differ.
    translator.fetch_data = fetch;
    translator.EmitPrologue(graph[0]);
    std::vector<std::string> effects;
    for (const IR::Inst& inst : *graph[0]) {
        switch (inst.GetOpcode()) {
        case IR::Opcode::Prologue:
            effects.push_back("Prologue");
            break;
        // SetExec names no register, so its value is operand 0; the scalar and vector writes below
        // carry the register there and the value in operand 1.
        case IR::Opcode::SetExec:
            effects.push_back("EXEC = " + Expr(inst.Arg(0), *graph[0]));
            break;
        case IR::Opcode::SetScalarRegister:
            effects.push_back(fmt::format("{} = {}", inst.Arg(0).ScalarReg(),
                                          Expr(inst.Arg(1), *graph[0])));
            break;
        case IR::Opcode::SetVectorRegister:
            effects.push_back(fmt::format("{} = {}", inst.Arg(0).VectorReg(),
                                          Expr(inst.Arg(1), *graph[0])));
            break;
        // Instructions that compute a value get no line of their own and show up inside the write
        // that uses them. One whose result reaches no listed write leaves no trace, so a matching
        // list does not prove that nothing else was emitted.
        default:
            break;
        }
    }
    return effects;
}

/// Program word with `user_sgprs` user-data registers and the vertex input
/// register count `vgpr_count`.
ProgramWord Word(u32 user_sgprs, u32 vgpr_count = 0) {
    // The user-data count starts at bit 16 and the vertex input count at bit 21, which leaves five
    // bits for the first: Word(2) is 0x20000 and Word(0, 3) is 0x600000. Nothing is masked, so a
    // user_sgprs of 32 or more would spill into the vertex count.
    return ProgramWord{(user_sgprs << 16) | (vgpr_count << 21)};
}

// The two effects every expected list starts with. It has to stay above kPrologueCases, because
// objects at namespace scope are initialised in the order they are defined and the table copies
// this one while it is being built.
const std::vector<std::string> kEntry{"Prologue", "EXEC = true:U1"};

// Copies kEntry and appends the writes in the order given. That order is part of the expectation,
// since the lists are compared element by element.
std::vector<std::string> Entry(std::initializer_list<std::string> rest) {
    std::vector<std::string> lines = kEntry;
    lines.insert(lines.end(), rest);
    return lines;
}

// One accepted entry state. The name becomes the test's suffix, so it has to be unique and made of
// characters gtest allows in a test name. The setup edits freshly built records before the
// prologue is emitted, and a row whose setup does nothing tests the defaults.
struct PrologueCase {
    const char* name;
    SwStage l_stage;
    HwStage hw_stage;
    std::function<void(ShaderRecords&)> setup;
    std::vector<std::string> expected;
};

class ShaderPrologue : public ::testing::TestWithParam<PrologueCase> {};

TEST_P(ShaderPrologue, RecreatesTheEntryRegisters) {
    const PrologueCase& c = GetParam();
    ShaderRecords records{c.l_stage, c.hw_stage};
    c.setup(records);
    // An exact match in order: a missing, extra or swapped register write fails the row.
    EXPECT_THAT(Prologue(records), ::testing::ElementsAreArray(c.expected));
}

// The layout mask decides which inputs occupy VGPRs, packed in bit order; the enable mask decides
// which of the position and later inputs carry a real value. With layout 0x3A00 (bits 9, 11, 12
// and 13) and enable 0x0800 (bit 11), VGPR1 gets the reciprocal of w while VGPR0, VGPR2 and VGPR3
// get zero.
void FragmentLayout(ShaderRecords& r, u32 layout, u32 enable) {
    r.runtime.fs.input_addr = layout;
    r.runtime.fs.input_ena = enable;
}

// Besides the entry pair, a row lists user data first, then the stage's VGPRs, then the system
// SGPRs that follow the user data. The geometry rows write VGPR2, the primitive id, before VGPR1,
// because that is the order in which the prologue emits them.
const PrologueCase kPrologueCases[] = {
    {"FragmentWithBarycentrics", SwStage::Fragment, HwStage::Fragment,
     [](ShaderRecords& r) {
         r.runtime.program_word = Word(2);
         // Bits 0 and 1 take two registers each, VGPR0 to VGPR3, and bits 8 and 9 one each, VGPR4
         // and VGPR5. The barycentrics are written although the enable mask holds just the two
         // position bits.
         FragmentLayout(r, 0x0303, 0x0300);
         // The next row uses the same layout with this flag off: VGPR0 to VGPR3 are then left
         // unwritten, but they stay reserved, so the position is still found in VGPR4 and VGPR5.
         r.profile.supports_fragment_shader_barycentric = true;
     },
     Entry({"SGPR0 = GetUserData(SGPR0)", "SGPR1 = GetUserData(SGPR1)",
            "VGPR0 = GetAttribute(BaryCoordSmoothSample, 0:U32, 0:U32)",
            "VGPR1 = GetAttribute(BaryCoordSmoothSample, 1:U32, 0:U32)",
            "VGPR2 = GetAttribute(BaryCoordSmooth, 0:U32, 0:U32)",
            "VGPR3 = GetAttribute(BaryCoordSmooth, 1:U32, 0:U32)",
            "VGPR4 = GetAttribute(FragCoord, 0:U32, 0:U32)",
            "VGPR5 = GetAttribute(FragCoord, 1:U32, 0:U32)"})},
    {"FragmentWithoutBarycentricsKeepsThePositions", SwStage::Fragment, HwStage::Fragment,
     [](ShaderRecords& r) { FragmentLayout(r, 0x0303, 0x0300); },
     Entry({"VGPR4 = GetAttribute(FragCoord, 0:U32, 0:U32)",
            "VGPR5 = GetAttribute(FragCoord, 1:U32, 0:U32)"})},
    {"FragmentPullModelTakesThreeAndBit7One", SwStage::Fragment, HwStage::Fragment,
     [](ShaderRecords& r) {
         // Layout bits 3, 7 and 8. The pull model takes VGPR0 to VGPR2 and bit 7 takes VGPR3,
         // which gets no write. Counting either of them wrongly would move the position out of
         // VGPR4.
         FragmentLayout(r, 0x0188, 0x0100);
         r.profile.supports_amd_shader_explicit_vertex_parameter = true;
     },
     Entry({"VGPR0 = GetAttribute(BaryCoordPullModel, 0:U32, 0:U32)",
            "VGPR1 = GetAttribute(BaryCoordPullModel, 1:U32, 0:U32)",
            "VGPR2 = GetAttribute(BaryCoordPullModel, 2:U32, 0:U32)",
            "VGPR4 = GetAttribute(FragCoord, 0:U32, 0:U32)"})},
    {"FragmentWIsItsReciprocalAndDisabledInputsAreZero", SwStage::Fragment, HwStage::Fragment,
     [](ShaderRecords& r) { FragmentLayout(r, 0x3A00, 0x0800); },
     Entry({"VGPR0 = 0:F32", "VGPR1 = FPRecip32(GetAttribute(FragCoord, 3:U32, 0:U32))",
            "VGPR2 = 0:U32", "VGPR3 = 0:U32"})},
    {"FragmentFrontFaceAsFloatAndAsInteger", SwStage::Fragment, HwStage::Fragment,
     [](ShaderRecords& r) { FragmentLayout(r, 0x1000, 0x1000); },
     Entry({"VGPR0 = SelectF32(GetAttributeU1(IsFrontFace, 0:U32), 1:F32, -1:F32)"})},
    {"FragmentFrontFaceAllBits", SwStage::Fragment, HwStage::Fragment,
     [](ShaderRecords& r) {
         FragmentLayout(r, 0x1000, 0x1000);
         // Without this flag the same input is a float, 1.0 for front and -1.0 for back, as the
         // row above expects; with it, the integers 1 and 0.
         r.runtime.fs.flags = HwFragmentRuntimeInfo::FRONT_FACE_ALL_BITS;
     },
     Entry({"VGPR0 = SelectU32(GetAttributeU1(IsFrontFace, 0:U32), 1:U32, 0:U32)"})},
    {"FragmentCoverageOfOneSample", SwStage::Fragment, HwStage::Fragment,
     [](ShaderRecords& r) {
         FragmentLayout(r, 0x4000, 0x4000);
         // The sample count travels inside the flags word. For a single sample the coverage needs
         // no sample mask: it is 0 in a helper invocation and 1 otherwise.
         r.runtime.fs.flags = 1u << HwFragmentRuntimeInfo::SAMPLE_COUNT_SHIFT;
     },
     Entry({"VGPR0 = SelectU32(GetAttributeU1(IsHelperInvocation, 0:U32), 0:U32, 1:U32)"})},
    {"FragmentCoverageOf32SamplesIsMaskedTo16Bits", SwStage::Fragment, HwStage::Fragment,
     [](ShaderRecords& r) {
         FragmentLayout(r, 0x4000, 0x4000);
         // With more samples the coverage comes from SampleMask, cut to its low 16 bits even
         // though 32 samples are set here. Helper invocations still get 0.
         r.runtime.fs.flags = 32u << HwFragmentRuntimeInfo::SAMPLE_COUNT_SHIFT;
     },
     Entry({"VGPR0 = SelectU32(GetAttributeU1(IsHelperInvocation, 0:U32), 0:U32, "
            "BitwiseAnd32(GetAttributeU32(SampleMask, 0:U32), 65535:U32))"})},
    {"FragmentInputsOfAnotherHardwareStageStartAtZero", SwStage::Fragment, HwStage::Vertex,
     [](ShaderRecords& r) { FragmentLayout(r, 0x0303, 0x0300); },
     Entry({"VGPR0 = GetAttribute(FragCoord, 0:U32, 0:U32)",
            "VGPR1 = GetAttribute(FragCoord, 1:U32, 0:U32)"})},
    {"VertexCountThreeWithStepRates", SwStage::Vertex, HwStage::Vertex,
     [](ShaderRecords& r) {
         // A count of three fills VGPR1 to VGPR3 as well as the vertex id in VGPR0. The
         // local-stage row below uses the same count and expects no write to VGPR2.
         r.runtime.program_word = Word(0, 3);
         // A step rate of zero must give a constant 0 and not a division by zero. The rate of 4
         // divides: instance 9 yields 2 in VGPR2, while VGPR3 keeps the undivided 9.
         r.runtime.vs_info.step_rate_0 = 0;
         r.runtime.vs_info.step_rate_1 = 4;
     },
     Entry({"VGPR0 = GetAttributeU32(VertexId, 0:U32)", "VGPR1 = 0:U32",
            "VGPR2 = UDiv32(GetAttributeU32(InstanceId, 0:U32), 4:U32)",
            "VGPR3 = GetAttributeU32(InstanceId, 0:U32)"})},
    {"LocalStageCountThreeLeavesRegisterTwo", SwStage::Vertex, HwStage::Local,
     [](ShaderRecords& r) { r.runtime.program_word = Word(1, 3); },
     Entry({"SGPR0 = GetUserData(SGPR0)", "VGPR0 = GetAttributeU32(VertexId, 0:U32)",
            "VGPR1 = 0:U32", "VGPR3 = GetAttributeU32(InstanceId, 0:U32)"})},
    {"VertexTakesTheBaseOutWithoutFetch", SwStage::Vertex, HwStage::Vertex,
     [](ShaderRecords& r) {
         // With no fetch shader to add the base, the shader is given the index without it:
         // VertexId 102 in a draw with base vertex 100 becomes 2. The last test sets the same
         // state with a fetch shader that adds the base and expects VertexId unchanged.
         r.runtime.vs_info.draw_state = VertexRuntimeInfo::DRAW_STATE_TAKE_OUT_BASE;
     },
     Entry({"VGPR0 = ISub32(GetAttributeU32(VertexId, 0:U32), "
            "GetAttributeU32(BaseVertex, 0:U32))"})},
    {"TessControlWithOffChipMemory", SwStage::TessellationControl, HwStage::Hull,
     [](ShaderRecords& r) {
         r.runtime.program_word = Word(1);
         // Adds the two off-chip values in the SGPRs right after the user data, here SGPR1 and
         // SGPR2. Their position depends on the user-data count set above.
         r.runtime.hs_info.offchip_lds_enable = true;
     },
     Entry({"SGPR0 = GetUserData(SGPR0)", "VGPR0 = GetAttributeU32(PrimitiveId, 0:U32)",
            "VGPR1 = GetAttributeU32(PackedHullInvocationInfo, 0:U32)",
            "SGPR1 = GetAttributeU32(OffChipLdsBase, 0:U32)",
            "SGPR2 = GetAttributeU32(TessFactorsBufferBase, 0:U32)"})},
    {"TessEval", SwStage::TessellationEval, HwStage::Vertex, [](ShaderRecords&) {},
     Entry({"VGPR0 = GetAttribute(TessellationEvaluationPointU, 0:U32, 0:U32)",
            "VGPR1 = GetAttribute(TessellationEvaluationPointV, 0:U32, 0:U32)", "VGPR2 = 0:U32",
            "VGPR3 = GetAttributeU32(PrimitiveId, 0:U32)"})},
    {"GeometryTrianglesWithAdjacency", SwStage::Geometry, HwStage::Geometry,
     [](ShaderRecords& r) { r.runtime.gs.in_primitive = static_cast<AmdGpu::PrimitiveType>(12); },
     Entry({"VGPR0 = 0:U32", "VGPR2 = GetAttributeU32(PrimitiveId, 0:U32)", "VGPR1 = 1:U32",
            "VGPR3 = 2:U32", "VGPR4 = 3:U32", "VGPR5 = 4:U32", "VGPR6 = 5:U32"})},
    {"GeometryPoints", SwStage::Geometry, HwStage::Geometry,
     [](ShaderRecords& r) { r.runtime.gs.in_primitive = static_cast<AmdGpu::PrimitiveType>(1); },
     Entry({"VGPR0 = 0:U32", "VGPR2 = GetAttributeU32(PrimitiveId, 0:U32)"})},
    {"ComputeWithOnlyTheYWorkgroup", SwStage::Compute, HwStage::Compute,
     [](ShaderRecords& r) {
         r.runtime.program_word = Word(2);
         // Enabled workgroup ids are packed without gaps: y alone lands in SGPR2, the first
         // register after the two of user data, yet it is still read as component 1.
         r.runtime.cs.tgid_enable = {false, true, false};
     },
     Entry({"SGPR0 = GetUserData(SGPR0)", "SGPR1 = GetUserData(SGPR1)",
            "VGPR0 = GetAttributeU32(LocalInvocationId, 0:U32)",
            "VGPR1 = GetAttributeU32(LocalInvocationId, 1:U32)",
            "VGPR2 = GetAttributeU32(LocalInvocationId, 2:U32)",
            "SGPR2 = GetAttributeU32(WorkgroupId, 1:U32)"})},
    // TG_SIZE after the workgroup ids: the group's wave count in bits 0-5,
    // the wave's index (the local index's bits from 6 up) in bits 6-11.
    {"ComputeWaveInGroupAlone", SwStage::Compute, HwStage::Compute,
     [](ShaderRecords& r) {
         r.runtime.program_word = Word(1);
         // 128 invocations at 64 a wave make 2 waves, the constant ORed in. The mask 4032 is
         // 0xFC0, bits 6 to 11. Local index 70 gives 64 | 2 = 66: wave 1 of 2.
         r.runtime.cs.workgroup_size = {128, 1, 1};
         r.runtime.cs.tg_size_enable = true;
     },
     Entry({"SGPR0 = GetUserData(SGPR0)", "VGPR0 = GetAttributeU32(LocalInvocationId, 0:U32)",
            "VGPR1 = GetAttributeU32(LocalInvocationId, 1:U32)",
            "VGPR2 = GetAttributeU32(LocalInvocationId, 2:U32)",
            "SGPR1 = BitwiseOr32(BitwiseAnd32(GetAttributeU32(LocalInvocationIndex, 0:U32), "
            "4032:U32), 2:U32)"})},
    // As RADV lays a shader out that reads gl_WorkGroupID.x and .z and its
    // subgroup id: s0-s2 user data, s3 x, s4 z, s5 TG_SIZE.
    {"ComputeWaveInGroupAfterXAndZ", SwStage::Compute, HwStage::Compute,
     [](ShaderRecords& r) {
         r.runtime.program_word = Word(3);
         // 16 * 12 = 192 invocations, exactly 3 waves.
         r.runtime.cs.workgroup_size = {16, 12, 1};
         r.runtime.cs.tgid_enable = {true, false, true};
         r.runtime.cs.tg_size_enable = true;
     },
     Entry({"SGPR0 = GetUserData(SGPR0)", "SGPR1 = GetUserData(SGPR1)",
            "SGPR2 = GetUserData(SGPR2)", "VGPR0 = GetAttributeU32(LocalInvocationId, 0:U32)",
            "VGPR1 = GetAttributeU32(LocalInvocationId, 1:U32)",
            "VGPR2 = GetAttributeU32(LocalInvocationId, 2:U32)",
            "SGPR3 = GetAttributeU32(WorkgroupId, 0:U32)",
            "SGPR4 = GetAttributeU32(WorkgroupId, 2:U32)",
            "SGPR5 = BitwiseOr32(BitwiseAnd32(GetAttributeU32(LocalInvocationIndex, 0:U32), "
            "4032:U32), 3:U32)"})},
    // 16 user-data registers and every system SGPR: s16-s19. 144
    // invocations are two full waves and a short one.
    {"ComputeEverySystemSgprAfterSixteen", SwStage::Compute, HwStage::Compute,
     [](ShaderRecords& r) {
         r.runtime.program_word = Word(16);
         // 144 / 64 is 2.25, so the count has to be rounded up to 3. Rounding down would leave the
         // short last wave with an index equal to the count.
         r.runtime.cs.workgroup_size = {12, 12, 1};
         r.runtime.cs.tgid_enable = {true, true, true};
         r.runtime.cs.tg_size_enable = true;
     },
     [] {
         // Built by a lambda called on the spot, because the lines for 16 user-data registers
         // follow one pattern.
         std::vector<std::string> lines = kEntry;
         for (u32 i = 0; i < 16; ++i) {
             lines.push_back(fmt::format("SGPR{0} = GetUserData(SGPR{0})", i));
         }
         for (u32 i = 0; i < 3; ++i) {
             lines.push_back(fmt::format("VGPR{0} = GetAttributeU32(LocalInvocationId, {0}:U32)", i));
         }
         // System SGPRs start at 16, after the last user-data register: x, y and z take SGPR16 to
         // SGPR18, which leaves SGPR19 for TG_SIZE.
         for (u32 i = 0; i < 3; ++i) {
             lines.push_back(fmt::format("SGPR{} = GetAttributeU32(WorkgroupId, {}:U32)", 16 + i, i));
         }
         lines.push_back("SGPR19 = BitwiseOr32(BitwiseAnd32(GetAttributeU32(LocalInvocationIndex, "
                         "0:U32), 4032:U32), 3:U32)");
         return lines;
     }()},
    {"ComputeOneShortWave", SwStage::Compute, HwStage::Compute,
     [](ShaderRecords& r) {
         // 8 invocations fill an eighth of a wave and still count as 1. With no user data and no
         // workgroup ids, TG_SIZE moves down to SGPR0.
         r.runtime.cs.workgroup_size = {4, 2, 1};
         r.runtime.cs.tg_size_enable = true;
     },
     Entry({"VGPR0 = GetAttributeU32(LocalInvocationId, 0:U32)",
            "VGPR1 = GetAttributeU32(LocalInvocationId, 1:U32)",
            "VGPR2 = GetAttributeU32(LocalInvocationId, 2:U32)",
            "SGPR0 = BitwiseOr32(BitwiseAnd32(GetAttributeU32(LocalInvocationIndex, 0:U32), "
            "4032:U32), 1:U32)"})},
    {"ComputeSixteenWaves", SwStage::Compute, HwStage::Compute,
     [](ShaderRecords& r) {
         // 32 * 8 * 4 = 1024 invocations, 16 waves; all three dimensions have to enter the
         // product.
         r.runtime.cs.workgroup_size = {32, 8, 4};
         r.runtime.cs.tgid_enable = {false, true, false};
         r.runtime.cs.tg_size_enable = true;
     },
     Entry({"VGPR0 = GetAttributeU32(LocalInvocationId, 0:U32)",
            "VGPR1 = GetAttributeU32(LocalInvocationId, 1:U32)",
            "VGPR2 = GetAttributeU32(LocalInvocationId, 2:U32)",
            "SGPR0 = GetAttributeU32(WorkgroupId, 1:U32)",
            "SGPR1 = BitwiseOr32(BitwiseAnd32(GetAttributeU32(LocalInvocationIndex, 0:U32), "
            "4032:U32), 16:U32)"})},
};

INSTANTIATE_TEST_SUITE_P(Stages, ShaderPrologue, ::testing::ValuesIn(kPrologueCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// One entry state the prologue must refuse. Rows are initialised by position, and the stages come
// last with defaults so that the vertex rows can omit them; a new field placed before them would
// shift the compute rows.
struct RejectedPrologue {
    const char* name;
    std::function<void(ShaderRecords&)> setup;
    Gcn::FetchShaderData fetch;
    const char* message;
    SwStage l_stage = SwStage::Vertex;
    HwStage hw_stage = HwStage::Vertex;
};

class ShaderPrologueRejects : public ::testing::TestWithParam<RejectedPrologue> {};

TEST_P(ShaderPrologueRejects, GuestStateItCannotHonour) {
    const RejectedPrologue& c = GetParam();
    ShaderRecords records{c.l_stage, c.hw_stage};
    c.setup(records);
    try {
        // The list of effects is dropped, since a row passes by the exception alone. Another
        // exception type is not caught here and fails the test through gtest.
        Prologue(records, c.fetch);
        FAIL() << "accepted";
    } catch (const Gcn::ShaderCodeError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
    }
}

// A fetch shader that adds vertex_sgpr to the vertex index and instance_sgpr to the instance
// index. NO_REGISTER stands for a side to which nothing is added.
Gcn::FetchShaderData FetchAdding(u8 vertex_sgpr, u8 instance_sgpr) {
    Gcn::FetchShaderData fetch;
    fetch.size = 16;
    fetch.vertex_offset_sgpr = vertex_sgpr;
    fetch.instance_offset_sgpr = instance_sgpr;
    return fetch;
}

// The vertex rows name a base register by its offset, with 0x4C as SGPR0. The 16 user-data
// registers therefore span 0x4C to 0x5B: 0x4C + 16 is one past the end and 0x4B one below the
// start. In the third row the draw puts the base vertex in SGPR4 while the fetch shader adds
// SGPR5.
const RejectedPrologue kRejectedPrologues[] = {
    {"BaseVertexPastTheUserData",
     [](ShaderRecords& r) { r.runtime.vs_info.base_vertex_sh_offset = 0x4C + 16; },
     {},
     "Out of bounds indirect SGPR copy"},
    {"BaseInstanceBelowTheStagesFirstRegister",
     [](ShaderRecords& r) { r.runtime.vs_info.base_instance_sh_offset = 0x4B; },
     {},
     "Out of bounds indirect SGPR copy"},
    {"FetchAddsBaseVertexFromAnotherRegister",
     [](ShaderRecords& r) { r.runtime.vs_info.base_vertex_sh_offset = 0x4C + 4; },
     FetchAdding(5, Gcn::FetchShaderData::NO_REGISTER),
     "Fetch shader in indirect draw uses wrong base vertex"},
    {"NoFetchForAnIndirectBaseInstance",
     [](ShaderRecords& r) { r.runtime.vs_info.base_instance_sh_offset = 0x4C + 4; },
     {},
     "Fetch shader in indirect draw uses wrong base instance"},
    // The register field holds up to 31; the stages have 16 user-data
    // registers, and what would follow them is no user data.
    {"SeventeenUserDataRegisters", [](ShaderRecords& r) { r.runtime.program_word = Word(17); },
     {},
     "USER_SGPR count 17 exceeds the 16 user-data registers"},
    {"ComputeWithThirtyOneUserDataRegisters",
     [](ShaderRecords& r) { r.runtime.program_word = Word(31); },
     {},
     "USER_SGPR count 31 exceeds the 16 user-data registers",
     SwStage::Compute,
     HwStage::Compute},
    // The scratch offset follows TG_SIZE; each wave's slice of the scratch
    // ring has no host counterpart.
    {"ComputeScratch",
     [](ShaderRecords& r) {
         // SGPR0 and SGPR1 hold user data, SGPR2 and SGPR3 the x and y ids, and SGPR4 TG_SIZE, so
         // the scratch offset falls in SGPR5, the register named in the message.
         r.runtime.program_word = Word(2);
         r.runtime.cs.workgroup_size = {64, 1, 1};
         r.runtime.cs.tgid_enable = {true, true, false};
         r.runtime.cs.tg_size_enable = true;
         r.runtime.cs.scratch_enable = true;
     },
     {},
     "Scratch memory (COMPUTE_PGM_RSRC2 SCRATCH_EN): the wave's scratch offset in SGPR5 has no "
     "host counterpart",
     SwStage::Compute,
     HwStage::Compute},
    {"ComputeScratchWithoutOtherSystemSgprs",
     [](ShaderRecords& r) {
         r.runtime.cs.workgroup_size = {64, 1, 1};
         r.runtime.cs.scratch_enable = true;
     },
     {},
     "the wave's scratch offset in SGPR0",
     SwStage::Compute,
     HwStage::Compute},
    // TG_SIZE counts up to 63 waves; a group of 64 or more has no count.
    {"ComputeWaveCountPastTgSize",
     [](ShaderRecords& r) {
         // 4096 / 64 = 64 waves. The count has bits 0 to 5, and 64 would set bit 6, the lowest bit
         // of the wave index.
         r.runtime.cs.workgroup_size = {4096, 1, 1};
         r.runtime.cs.tg_size_enable = true;
     },
     {},
     "Workgroup of 4096 invocations: its 64 waves do not fit TG_SIZE's wave count",
     SwStage::Compute,
     HwStage::Compute},
};

INSTANTIATE_TEST_SUITE_P(Stages, ShaderPrologueRejects, ::testing::ValuesIn(kRejectedPrologues),
                         [](const auto& info) { return std::string{info.param.name}; });

// The accepted counterpart of the two wrong-base rows above. The parameterised tests register
// under the Stages prefix, so this plain TEST can share the suite name without mixing fixtures.
TEST(ShaderPrologue, FetchAddingTheDrawsOwnBaseRegistersIsAccepted) {
    ShaderRecords records{SwStage::Vertex, HwStage::Vertex};
    // Offsets 4 and 5 past 0x4C are SGPR4 and SGPR5, the registers FetchAdding(4, 5) reads. The
    // prologue fills them from BaseVertex and BaseInstance.
    records.runtime.vs_info.base_vertex_sh_offset = 0x4C + 4;
    records.runtime.vs_info.base_instance_sh_offset = 0x4C + 5;
    records.runtime.vs_info.draw_state = VertexRuntimeInfo::DRAW_STATE_TAKE_OUT_BASE;
    EXPECT_THAT(Prologue(records, FetchAdding(4, 5)),
                ::testing::ElementsAreArray(Entry(
                    {"SGPR4 = GetAttributeU32(BaseVertex, 0:U32)",
                     "SGPR5 = GetAttributeU32(BaseInstance, 0:U32)",
                     "VGPR0 = GetAttributeU32(VertexId, 0:U32)"})));
}

} // namespace
} // namespace Shader::Testing
