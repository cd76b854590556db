// The fragment and vertex shader's interface instructions. EXP: colour in
// the bound target's order, conversion and bias; depth, stencil and sample
// mask by the depth-export word; positions through the output map;
// parameters as they are. VINTRP: host-interpolated, manual and per-vertex
// reads of parameters, with the interpolation recorded per parameter.

#include <functional>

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
namespace export_cases {

// What one translation leaves behind. Effects stay in instruction order, so the expected lists
// also pin the order of the writes.
struct ExportRun {
    std::vector<std::string> effects; ///< "Attr.c = expr", "VGPRn = expr", "Discard(expr)"
    u8 mrt_mask;
    std::array<InterpolationInfo, 32> interpolation;
    std::string error;
    std::string log;
};

// Assembles the source, decodes it to the end of its words and translates the result into a single
// IR block, then describes that block's side effects as text. The records are built here, changed
// by the setup callback and read back after translation, so a table row needs just its callback to
// prepare the shader state.
ExportRun Export(std::string_view source, HwStage stage,
                 const std::function<void(ShaderRecords&)>& setup) {
    const SwStage l_stage = stage == HwStage::Fragment ? SwStage::Fragment : SwStage::Vertex;
    ShaderRecords records{l_stage, stage};
    // A null setup leaves the default records; calling an empty std::function would throw
    // std::bad_function_call.
    if (setup) {
        setup(records);
    }
    const std::vector<u32> words = Gcn::Testing::Assemble(source);
    Gcn::GcnCodeSlice slice{words};
    Gcn::GcnDecodeContext decoder;
    std::vector<Gcn::GcnInst> insts;
    // The test sources carry no s_endpgm, so the end of the words is what stops decoding.
    while (!slice.atEnd()) {
        insts.push_back(decoder.decodeInstruction(slice));
    }
    IR::Testing::IrGraph graph{1};
    Gcn::Translator translator{records.info, records.runtime, records.profile};
    ExportRun run{};
    ::testing::internal::CaptureStderr();
    // A shader error is kept as text instead of ending the test. Control then continues below,
    // because GetCapturedStderr has to run to end the capture and the failure rows also check what
    // was recorded before the throw.
    try {
        translator.Translate(graph[0], 0, IR::Condition::True, insts);
    } catch (const Gcn::ShaderCodeError& error) {
        run.error = error.what();
    }
    run.log = ::testing::internal::GetCapturedStderr();
    for (const IR::Inst& inst : *graph[0]) {
        // Argument 0 is the attribute, 1 the value and 2 the component, an immediate from 0 to 3
        // that indexes the letters: 2 gives z.
        if (inst.GetOpcode() == IR::Opcode::SetAttribute) {
            run.effects.push_back(fmt::format("{}.{} = {}", inst.Arg(0).Attribute(),
                                              "xyzw"[inst.Arg(2).U32()],
                                              ExpressionText(inst.Arg(1), *graph[0])));
        } else if (inst.GetOpcode() == IR::Opcode::SetVectorRegister) {
            run.effects.push_back(fmt::format("{} = {}", inst.Arg(0).VectorReg(),
                                              ExpressionText(inst.Arg(1), *graph[0])));
        } else if (inst.GetOpcode() == IR::Opcode::Discard ||
                   inst.GetOpcode() == IR::Opcode::DiscardCond) {
            // The argument count, not the opcode, decides the form: without arguments there is no
            // condition to list.
            run.effects.push_back(inst.NumArgs() == 0
                                      ? std::string{"Discard"}
                                      : "Discard(" + ExpressionText(inst.Arg(0), *graph[0]) + ")");
        }
    }
    // Copied after a failed translation too. The uncompressed format 4 row relies on this: it
    // expects mask 0b1 next to its error and no effects, because the target is marked before its
    // format is rejected.
    run.mrt_mask = records.info.mrt_mask;
    run.interpolation = records.info.input_interpolation;
    return run;
}

/// Colour-buffer record: data format, number format, conversion, export
/// format and the four selectors.
void ColorBuffer(ShaderRecords& r, u32 target, u32 data_format, u32 number_format,
                 u32 conversion, u32 export_format, std::array<u8, 4> selectors = {4, 5, 6, 7}) {
    // Data format starts at bit 0, number format at bit 6, conversion at bit 10 and export format
    // at bit 13, with one selector byte each from bit 32. For 14, 7, 0, 9 and selectors 4 to 7 the
    // low half is 0xE | 0x1C0 | 0x12000 = 0x121CE and the high half 0x07060504. Selectors are
    // widened first, since shifting a 32-bit value by 32 or more is undefined. Fields aren't
    // masked, so an oversized value would spill into its neighbour.
    const u64 bits = data_format | number_format << 6 | conversion << 10 | export_format << 13 |
                     u64{selectors[0]} << 32 | u64{selectors[1]} << 40 |
                     u64{selectors[2]} << 48 | u64{selectors[3]} << 56;
    // All eight bytes are replaced, so a second call for the same target leaves nothing of the
    // first.
    std::memcpy(r.runtime.fs.color_buffers[target].data(), &bits, sizeof(bits));
}

constexpr u32 kFormat8_8_8_8 = 10, kFormat16_16 = 5, kFormat32_32_32_32 = 14;
constexpr u32 kUnorm = 0, kSrgb = 9, kUint = 4, kFloat = 7;
// Format 9 works for plain exports and fails for compressed ones; format 4 does the reverse. The
// table below covers both directions.
constexpr u32 kExportAll = 9, kExportFp16 = 4;
// Shares fs.flags with the depth-export word, whose rows below put the format in the low bits and
// the enables from bit 12 up.
constexpr u32 kDualSource = 1u << 17;

struct ExportCase {
    const char* name;
    HwStage stage;
    const char* source;
    std::function<void(ShaderRecords&)> setup;
    std::vector<std::string> effects;
    u8 mrt_mask = 0;
    // A part of the expected message; empty means the translation must succeed.
    const char* error = "";
};

class ExportTranslation : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportTranslation, WritesTheTargetsAttributes) {
    KS_REQUIRE_ASSEMBLER();
    const ExportCase& c = GetParam();
    const ExportRun run = Export(c.source, c.stage, c.setup);
    // The matcher checks order and count, so an extra write fails the row just as a missing one
    // does.
    EXPECT_THAT(run.effects, ::testing::ElementsAreArray(c.effects));
    EXPECT_EQ(run.mrt_mask, c.mrt_mask);
    // Success needs an exact comparison, because HasSubstr with an empty string matches any
    // message.
    if (*c.error == '\0') {
        EXPECT_EQ(run.error, "");
    } else {
        EXPECT_THAT(run.error, ::testing::HasSubstr(c.error));
    }
}

// Must stay above kExportCases: the first row's lambda copies this vector while the table is being
// initialised, and dynamic initialisation within one translation unit follows the order of
// definition.
const std::vector<std::string> kIdentityMrt0{"RenderTarget0.x = VGPR0", "RenderTarget0.y = VGPR1",
                                             "RenderTarget0.z = VGPR2", "RenderTarget0.w = VGPR3"};

// Rows that give no mask expect 0, since position, parameter and mrtz exports mark no colour
// target. Target n is marked as 1 << n, so mrt3 gives 0b1000 although its export format 0 drops
// all four writes. Depth is stricter: format 0 with enable bits set fails the shader. With format
// 9, enable 0x1 writes depth alone, while 0x7 takes depth, stencil and sample mask from the first
// three registers.
const ExportCase kExportCases[] = {
    {"ValidMaskDiscardsLanesOutsideExec", HwStage::Fragment, "exp mrt0 v0, v1, v2, v3 done vm",
     [](ShaderRecords& r) { ColorBuffer(r, 0, kFormat32_32_32_32, kFloat, 0, kExportAll); },
     [] {
         // The discard is expected ahead of the colour writes. The vertex row below sets the same
         // vm bit and expects no discard.
         std::vector<std::string> e{"Discard(LogicalNot(GetExec()))"};
         e.insert(e.end(), kIdentityMrt0.begin(), kIdentityMrt0.end());
         return e;
     }(),
     0b1},
    {"ValidMaskInAVertexShaderEmitsNothing", HwStage::Vertex, "exp pos0 v0, v1, v2, v3 done vm",
     nullptr,
     {"Position0.x = VGPR0", "Position0.y = VGPR1", "Position0.z = VGPR2", "Position0.w = VGPR3"}},
    {"TargetWithExportFormatZeroOnlyMarksTheMask", HwStage::Fragment, "exp mrt3 v0, v1, v2, v3",
     nullptr, {}, 0b1000},
    {"FormatXKeepsOnlyX", HwStage::Fragment, "exp mrt2 v0, v1, v2, v3",
     [](ShaderRecords& r) { ColorBuffer(r, 2, kFormat32_32_32_32, kFloat, 0, 1); },
     {"RenderTarget2.x = VGPR0"}, 0b100},
    {"FormatXWKeepsXAndW", HwStage::Fragment, "exp mrt0 v0, v1, v2, v3",
     [](ShaderRecords& r) { ColorBuffer(r, 0, kFormat32_32_32_32, kFloat, 0, 3); },
     {"RenderTarget0.x = VGPR0", "RenderTarget0.w = VGPR3"}, 0b1},
    {"SelectorsReorderComponents", HwStage::Fragment, "exp mrt0 v0, v1, v2, v3",
     [](ShaderRecords& r) {
         // Selectors 4 to 7 stand for x to w of the exported value: 6 in first place puts VGPR2
         // into x, and 4 in third place puts VGPR0 into z.
         ColorBuffer(r, 0, kFormat32_32_32_32, kFloat, 0, kExportAll, {6, 5, 4, 7});
     },
     {"RenderTarget0.x = VGPR2", "RenderTarget0.y = VGPR1", "RenderTarget0.z = VGPR0",
      "RenderTarget0.w = VGPR3"},
     0b1},
    {"CompressedHalvesFromTwoRegisters", HwStage::Fragment, "exp mrt0 v4, v4, v5, v5 compr",
     [](ShaderRecords& r) { ColorBuffer(r, 0, kFormat16_16, kFloat, 0, kExportFp16); },
     {"RenderTarget0.x = CompositeExtractF32x2(UnpackHalf2x16(VGPR4), 0:U32)",
      "RenderTarget0.y = CompositeExtractF32x2(UnpackHalf2x16(VGPR4), 1:U32)",
      "RenderTarget0.z = CompositeExtractF32x2(UnpackHalf2x16(VGPR5), 0:U32)",
      "RenderTarget0.w = CompositeExtractF32x2(UnpackHalf2x16(VGPR5), 1:U32)"},
     0b1},
    {"DualSourceSecondColourUsesTargetZerosRecord", HwStage::Fragment, "exp mrt1 v0, v1, v2, v3",
     [](ShaderRecords& r) {
         // Only target 0 gets a record, and the dual-source flag makes mrt1 use it. Export format
         // 2 keeps x and y, and selectors 5 and 4 swap them. The mask still names the exported
         // target, hence 0b10.
         ColorBuffer(r, 0, kFormat32_32_32_32, kFloat, 0, 2, {5, 4, 6, 7});
         r.runtime.fs.flags = kDualSource;
     },
     {"RenderTarget1.x = VGPR1", "RenderTarget1.y = VGPR0"}, 0b10},
    {"BiasOnEightBitUnorm", HwStage::Fragment, "exp mrt0 v0, v1, v2, v3",
     [](ShaderRecords& r) {
         // Export format 1 keeps x alone, so the bias shows up as a single subtraction.
         ColorBuffer(r, 0, kFormat8_8_8_8, kUnorm, 0, 1);
         r.profile.driver_is_29 = true;
     },
     {"RenderTarget0.x = FPSub32(VGPR0, 7.843138e-06:F32)"}, 0b1},
    {"BiasOnEightBitSrgb", HwStage::Fragment, "exp mrt0 v0, v1, v2, v3",
     [](ShaderRecords& r) {
         ColorBuffer(r, 0, kFormat8_8_8_8, kSrgb, 0, 1);
         r.profile.driver_is_29 = true;
     },
     {"RenderTarget0.x = FPSub32(VGPR0, 7.843138e-06:F32)"}, 0b1},
    {"NoBiasOnSixteenBitOrUint", HwStage::Fragment,
     "exp mrt0 v0, v1, v2, v3\nexp mrt1 v0, v1, v2, v3",
     [](ShaderRecords& r) {
         // The driver switch is on as in the two rows above, so the formats alone account for the
         // missing subtraction: 16-bit unorm on target 0 and 8-bit uint on target 1.
         ColorBuffer(r, 0, kFormat16_16, kUnorm, 0, 1);
         ColorBuffer(r, 1, kFormat8_8_8_8, kUint, 0, 1);
         r.profile.driver_is_29 = true;
     },
     {"RenderTarget0.x = VGPR0", "RenderTarget1.x = VGPR0"}, 0b11},
    {"DepthFormat9WithOnlyTheDepthEnable", HwStage::Fragment, "exp mrtz v0, v1, v2, v3",
     [](ShaderRecords& r) { r.runtime.fs.flags = 9 | 0x1 << 12; }, {"Depth.x = VGPR0"}},
    {"DepthStencilAndSampleMask", HwStage::Fragment, "exp mrtz v0, v1, v2, v3",
     [](ShaderRecords& r) { r.runtime.fs.flags = 9 | 0x7 << 12; },
     {"Depth.x = VGPR0", "StencilRef.x = VGPR1", "SampleMask.x = VGPR2"}},
    {"DepthFormat0FailsTheShader", HwStage::Fragment, "exp mrtz v0, v1, v2, v3",
     [](ShaderRecords& r) { r.runtime.fs.flags = 0xF << 12; }, {}, 0,
     "Unimplemented uncompressed export format 0"},
    {"UncompressedFp16FormatFailsTheShader", HwStage::Fragment, "exp mrt0 v0, v1, v2, v3",
     [](ShaderRecords& r) { ColorBuffer(r, 0, kFormat16_16, kFloat, 0, kExportFp16); }, {}, 0b1,
     "Unimplemented uncompressed export format 4"},
    {"CompressedFullFormatFailsTheShader", HwStage::Fragment, "exp mrt0 v0, v0, v1, v1 compr",
     [](ShaderRecords& r) { ColorBuffer(r, 0, kFormat16_16, kFloat, 0, kExportAll); }, {}, 0b1,
     "Unimplemented compressed export format 9"},
    {"CompressedParameterFailsTheShader", HwStage::Vertex, "exp param0 v0, v0, v1, v1 compr",
     nullptr, {}, 0, "Compressed exports only supported for render targets"},
    {"ParametersAsTheyAre", HwStage::Vertex, "exp param5 v0, v1, off, off", nullptr,
     {"Param5.x = VGPR0", "Param5.y = VGPR1"}},
    {"ClipDistanceThroughTheOutputMap", HwStage::Vertex, "exp pos1 off, off, v2, off",
     [](ShaderRecords& r) { r.runtime.vs.outputs[0][2] = Output::ClipDist2; },
     {"ClipDistance.z = VGPR2"}},
    {"PointSizeLayerViewportAndCull", HwStage::Vertex, "exp pos1 v0, v1, v2, v3",
     [](ShaderRecords& r) {
         // Row 0 of the output map serves Position1 and row 1 serves Position2; Position0 is
         // written without a mapping. Single-value outputs land in x whichever component exported
         // them, so VGPR2 from z becomes ViewportIndex.x, while CullDist1 selects the second
         // component, y.
         r.runtime.vs.outputs[0] = {Output::PointSize, Output::RenderTargetIndex,
                                    Output::ViewportIndex, Output::CullDist1};
     },
     {"PointSize.x = VGPR0", "RenderTargetIndex.x = VGPR1", "ViewportIndex.x = VGPR2",
      "CullDistance.y = VGPR3"}},
    {"UnmappedPositionComponentsAreSkipped", HwStage::Vertex, "exp pos2 v0, v1, off, off",
     [](ShaderRecords& r) { r.runtime.vs.outputs[1][1] = Output::ClipDist0; },
     {"ClipDistance.x = VGPR1"}},
    {"PointSizeUnderTessellationEmulationIsSkipped", HwStage::Vertex, "exp pos1 v0, off, off, off",
     [](ShaderRecords& r) {
         // The same mapping writes PointSize.x in an earlier row; with this switch on, the write
         // has to disappear.
         r.runtime.vs.outputs[0][0] = Output::PointSize;
         r.runtime.vs_info.tess_emulated_prim = true;
     },
     {}},
};

// The row's name becomes part of the test name, so gtest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ExportTranslation, ::testing::ValuesIn(kExportCases),
                         [](const auto& info) { return std::string{info.param.name}; });

// Can share the suite name with the TEST_P fixture because the parameterised tests are registered
// under the prefix, as Cases/ExportTranslation. Each component that is exported without a mapping
// reports itself, so x and y are looked for separately.
TEST(ExportTranslation, UnmappedComponentsAreLoggedOncePerComponent) {
    KS_REQUIRE_ASSEMBLER();
    const ExportRun run = Export("exp pos3 v0, v1, off, off", HwStage::Vertex, nullptr);
    EXPECT_THAT(run.effects, ::testing::IsEmpty());
    EXPECT_THAT(run.log, ::testing::HasSubstr("The x component of Position3 isn't mapped"));
    EXPECT_THAT(run.log, ::testing::HasSubstr("The y component of Position3 isn't mapped"));
}

// --- Interpolation ---------------------------------------------------------

struct InterpCase {
    const char* name;
    const char* source;
    std::function<void(ShaderRecords&)> setup;
    std::vector<std::string> effects;
    // The rows expect 1 for smooth, 2 for no perspective, 3 for per-vertex reads and 4 for flat.
    // Zero means nothing was recorded, as in the failing rows.
    u8 mode = 0;     ///< recorded for parameter 3
    u8 sampling = 0; ///< recorded for parameter 3
    const char* error = "";
};

class InterpolationTranslation : public ::testing::TestWithParam<InterpCase> {};

TEST_P(InterpolationTranslation, ReadsAndRecordsTheParameter) {
    KS_REQUIRE_ASSEMBLER();
    const InterpCase& c = GetParam();
    const ExportRun run = Export(c.source, HwStage::Fragment, c.setup);
    EXPECT_THAT(run.effects, ::testing::ElementsAreArray(c.effects));
    // Entry 3 matches the attr3 that the sources read; the attr40 row fails and leaves this entry
    // at zero.
    EXPECT_EQ(run.interpolation[3].mode, c.mode);
    EXPECT_EQ(run.interpolation[3].sampling, c.sampling);
    if (*c.error == '\0') {
        EXPECT_EQ(run.error, "");
    } else {
        EXPECT_THAT(run.error, ::testing::HasSubstr(c.error));
    }
}

/// The fragment input layout: which barycentric pairs the prologue loads
/// (bit 0 smooth sample, 1 smooth, 2 smooth centroid, 3 pull model, 4 no
/// perspective sample, 5 no perspective, 6 no perspective centroid).
void Layout(ShaderRecords& r, u32 enable) {
    // Both words get the same mask. With a single bit set, the loaded group starts at v0, which is
    // what kTwoSteps reads.
    r.runtime.fs.input_addr = enable;
    r.runtime.fs.input_ena = enable;
}

// Rows using this set no layout: the expected code multiplies by VGPR0 and VGPR1 itself, whichever
// barycentrics they hold.
void Manual(ShaderRecords& r) {
    r.profile.barycentric_manual_interpolation = true;
}

// Host interpolation turns this pair into one write. Manual interpolation keeps two, the second
// continuing from v2: with vertex values 2, 6 and 10 and barycentrics 0.25 and 0.5, the first
// gives (6 - 2) * 0.25 + 2 = 3 and the second (10 - 2) * 0.5 + 3 = 7.
constexpr const char* kTwoSteps = "v_interp_p1_f32 v2, v0, attr3.y\n"
                                  "v_interp_p2_f32 v2, v1, attr3.y";

const InterpCase kInterpCases[] = {
    {"HostInterpolatedPullModelIsSmooth", kTwoSteps, [](ShaderRecords& r) { Layout(r, 0b1000); },
     {"VGPR2 = GetAttribute(Param3, 1:U32, 0:U32)"}, 1, 0},
    {"HostInterpolatedSmoothCentroid", kTwoSteps, [](ShaderRecords& r) { Layout(r, 0b100); },
     {"VGPR2 = GetAttribute(Param3, 1:U32, 0:U32)"}, 1, 5},
    {"HostInterpolatedNoPerspective", kTwoSteps, [](ShaderRecords& r) { Layout(r, 0b100000); },
     {"VGPR2 = GetAttribute(Param3, 1:U32, 0:U32)"}, 2, 0},
    {"DefaultValueRowOneW", "v_interp_p1_f32 v2, v0, attr3.w\nv_interp_p2_f32 v2, v1, attr3.w",
     [](ShaderRecords& r) {
         Manual(r);
         // In parameter 3's word, 0x20 asks for a default value and the bits from 7 up choose the
         // row. Row one has 1 in w, so a constant replaces the attribute read and no mode is
         // recorded, even with manual interpolation on.
         r.runtime.fs.inputs[3] = 0x20 | 1 << 7;
     },
     {"VGPR2 = 1:F32"}},
    {"ManualTwoFusedMultiplyAdds", kTwoSteps, Manual,
     {"VGPR2 = FPFma32(FPSub32(GetAttribute(Param3, 1:U32, 1:U32), GetAttribute(Param3, 1:U32, "
      "0:U32)), VGPR0, GetAttribute(Param3, 1:U32, 0:U32))",
      "VGPR2 = FPFma32(FPSub32(GetAttribute(Param3, 1:U32, 2:U32), GetAttribute(Param3, 1:U32, "
      "0:U32)), VGPR1, VGPR2)"},
     3, 0},
    {"MovP0WithoutPerVertexAccessIsFlat", "v_interp_mov_f32 v2, p0, attr3.x", nullptr,
     {"VGPR2 = GetAttribute(Param3, 0:U32, 0:U32)"}, 4, 0},
    {"MovP10WithExplicitVertexParameters", "v_interp_mov_f32 v2, p10, attr3.x",
     [](ShaderRecords& r) { r.profile.supports_amd_shader_explicit_vertex_parameter = true; },
     {"VGPR2 = FPSub32(GetAttribute(Param3, 0:U32, 1:U32), GetAttribute(Param3, 0:U32, 0:U32))"},
     3, 0},
    {"MovP20OfAFlatParameterStillSubtracts", "v_interp_mov_f32 v2, p20, attr3.x",
     [](ShaderRecords& r) {
         r.profile.supports_fragment_shader_barycentric = true;
         // 0x40 marks the parameter flat. The difference is still taken, vertex 2 minus vertex 0,
         // and the recorded mode is per-vertex rather than flat.
         r.runtime.fs.inputs[3] = 0x40;
     },
     {"VGPR2 = FPSub32(GetAttribute(Param3, 0:U32, 2:U32), GetAttribute(Param3, 0:U32, 0:U32))"},
     3, 0},
    {"MovP10OfAPassthroughIsTheVertex", "v_interp_mov_f32 v2, p10, attr3.x",
     [](ShaderRecords& r) {
         r.profile.supports_fragment_shader_barycentric = true;
         // 0x60 adds 0x20 to the flat bit, which makes p10 yield vertex 1 itself instead of its
         // difference from vertex 0.
         r.runtime.fs.inputs[3] = 0x60;
     },
     {"VGPR2 = GetAttribute(Param3, 0:U32, 1:U32)"}, 3, 0},
    {"MovDifferenceWithoutPerVertexAccessFails", "v_interp_mov_f32 v2, p10, attr3.x", nullptr,
     {}, 0, 0, "needs per-vertex access"},
    {"AttributeFortyFails", "v_interp_p2_f32 v2, v1, attr40.x\nv_interp_mov_f32 v2, p0, attr40.x",
     nullptr, {}, 0, 0, "Overflow on register arithmetic"},
    {"BarycentricRegisterNotLoadedFails", kTwoSteps, nullptr, {}, 0, 0,
     "Unhandled barycentric attribute"},
    {"FlatParameterInterpolatedFails", kTwoSteps,
     [](ShaderRecords& r) {
         // The smooth pair is loaded on purpose: without it the row would stop at the missing
         // barycentric instead of reaching the flat check.
         Layout(r, 0b10);
         r.runtime.fs.inputs[3] = 0x40;
     },
     {}, 0, 0, "flat parameter 3"},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterpolationTranslation, ::testing::ValuesIn(kInterpCases),
                         [](const auto& info) { return std::string{info.param.name}; });

} // namespace export_cases
} // namespace Shader::Testing
