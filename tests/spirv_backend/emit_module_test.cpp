// Modules of every stage pass the validator; structured control flow, phis
// and resource declarations come out as SPIR-V expects; bad programs and
// records fail the one compile with a message.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compute_programs.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu_bench/spirv_check.h"

namespace ks::test {
namespace {

using Shader::HwStage;
using Shader::RuntimeInfo;
using Shader::SwStage;
using Shader::Backend::SPIRV::EmitError;

// One row per stage setup. EmitEmptyStage builds the module from the stage pair and the filled
// runtime info, and the row passes when its text appears in the disassembly. Where a pipeline
// setting has no execution mode of its own, the text names another instruction, as the entry point
// does for vertex and the output variable for the quad patch.
struct StageCase {
    const char* name;
    SwStage stage;
    HwStage hw_stage;
    // Called without a check for an empty function, so a row with nothing to set still needs a
    // lambda that does nothing.
    std::function<void(RuntimeInfo&)> fill;
    const char* expected_mode;
};

TEST(EmitModule, EveryStageGivesAValidModule) {
    const StageCase cases[] = {
        {"fragment", SwStage::Fragment, HwStage::Fragment, [](RuntimeInfo&) {},
         "OpExecutionMode %main OriginUpperLeft"},
        {"vertex", SwStage::Vertex, HwStage::Vertex, [](RuntimeInfo&) {}, "OpEntryPoint Vertex"},
        {"geometry on rect lists", SwStage::Geometry, HwStage::Geometry,
         [](RuntimeInfo& r) {
             // SPIR-V has no rectangle input for geometry shaders, so a rect list must come in as
             // triangles, which is the mode this row looks for.
             r.gs.in_primitive = AmdGpu::PrimitiveType::RectList;
             r.gs.out_primitive = {2, 0, 0, 0};
             r.gs.output_vertices = 4;
             r.gs.num_invocations = 1;
         },
         "OpExecutionMode %main Triangles"},
        {"tessellation evaluation", SwStage::TessellationEval, HwStage::Vertex,
         [](RuntimeInfo& r) {
             // The row's text only checks the vertex order that comes from the topology. The type
             // and the partitioning still have to be values the emitter knows, because unknown
             // ones end the compile, as the bad input cases below show.
             r.ds_info.tess_type = Shader::TessellationType::Quad;
             r.ds_info.tess_partitioning = 2;
             r.ds_info.tess_topology = 3;
         },
         "OpExecutionMode %main VertexOrderCcw"},
        {"tessellation control", SwStage::TessellationControl, HwStage::Hull,
         [](RuntimeInfo& r) { r.hs_info.num_output_cp = 4; },
         "OpExecutionMode %main OutputVertices 4"},
        // A pass-through hull (output base 0, equal strides, one thread)
        // outputs as many control points as come in.
        {"pass-through hull of a triangle patch", SwStage::TessellationControl, HwStage::Hull,
         [](RuntimeInfo& r) {
             // The two vertex counts differ on purpose. With num_output_cp at 1 and num_input_cp
             // at 3, the expected OutputVertices 3 can only come from the input count.
             r.hs_info = {.output_cp_stride = 16, .num_input_cp = 3, .num_output_cp = 1,
                          .input_cp_stride = 16};
         },
         "OpExecutionMode %main OutputVertices 3"},
        {"pass-through hull of a quad patch", SwStage::TessellationControl, HwStage::Hull,
         [](RuntimeInfo& r) {
             // The variable's type name shows both sizes. A stride of 32 bytes holds two 16-byte
             // vectors, giving the inner array of 2, and the four input control points give the
             // outer array of 4.
             r.hs_info = {.output_cp_stride = 32, .num_input_cp = 4, .num_output_cp = 1,
                          .input_cp_stride = 32};
         },
         "%out_attrs = OpVariable %_ptr_Output__arr__arr_f32vec4_id_u32_id_2_u32_id_4 Output"},
        {"hull with an output region", SwStage::TessellationControl, HwStage::Hull,
         [](RuntimeInfo& r) {
             // Same values as the triangle patch above except for the output base. A base other
             // than 0 stops the hull from counting as pass-through, so num_output_cp decides and
             // the expected count falls from 3 to 1.
             r.hs_info = {.output_cp_stride = 16, .num_input_cp = 3, .num_output_cp = 1,
                          .input_cp_stride = 16, .hs_output_base = 0x40};
         },
         "OpExecutionMode %main OutputVertices 1"},
        {"compute", SwStage::Compute, HwStage::Compute,
         [](RuntimeInfo& r) { r.cs.workgroup_size = {8, 2, 1}; },
         "OpExecutionMode %main LocalSize 8 2 1"},
    };
    for (const StageCase& c : cases) {
        // Adds the row's name to a failure message, since the rows share the same expectation
        // lines.
        SCOPED_TRACE(c.name);
        // The stage pair goes in first, and fill then changes only the fields its row cares about.
        RuntimeInfo runtime{c.stage, c.hw_stage};
        c.fill(runtime);
        const auto words = EmitEmptyStage(c.stage, c.hw_stage, runtime);
        // The validator's result is its message, so an empty string means the module was accepted
        // and a failure prints the complaint itself.
        EXPECT_EQ(ValidateSpirv(words), "");
        EXPECT_NE(DisassembleSpirv(words).find(c.expected_mode), std::string::npos)
            << DisassembleSpirv(words);
    }
}

// sum = 0 + 1 + ... + (n - 1) in a loop whose header holds two phis.
TEST(EmitModule, LoopWithPhisIsStructured) {
    ComputeProgram p;
    auto& b = p.builder;
    // Kept because p.current moves on to the merge block later, while both phis need the block
    // that enters the loop as a parent.
    Block* entry = p.current;
    const Value n = p.In(0);
    Block* header = b.NewBlock();
    Block* body = b.NewBlock();
    Block* cont = b.NewBlock();
    Block* merge = b.NewBlock();
    b.Place(header);
    // Both phis start with only their entry operand. The values for the back edge are computed in
    // the continue block, which is not built yet, so those operands are added once next_i and
    // next_sum exist.
    const Value i = b.AddPhi(header, Shader::IR::Type::U32, {{entry, Value{0u}}});
    const Value sum = b.AddPhi(header, Shader::IR::Type::U32, {{entry, Value{0u}}});
    b.Loop(body, cont, merge);
    b.Place(body);
    // The test comes before the addition and is unsigned, so n = 0 leaves on the first pass with
    // sum still 0. For n = 3 the header sees (i, sum) as (0, 0), (1, 0), (2, 1) and (3, 3), and
    // the loop ends there with 3 = 0 + 1 + 2.
    const Value done = b.Add(body, Opcode::UGreaterThanEqual32, {i, n});
    b.Break(done, merge, cont);
    b.Place(cont);
    const Value next_i = b.Add(cont, Opcode::IAdd32, {i, Value{1u}});
    // Adds the i of this pass and not next_i. With next_i the loop would sum 1 to n instead of 0
    // to n - 1.
    const Value next_sum = b.Add(cont, Opcode::IAdd32, {sum, i});
    // Closes the cycle: the phis in the header now also take the values that arrive from the
    // continue block. A phi needs one operand for each predecessor of its block, and the header
    // has two.
    b.AddPhiOperand(i, cont, next_i);
    b.AddPhiOperand(sum, cont, next_sum);
    // The condition for repeating is constant true, so the break in the body is the only real way
    // out of the loop.
    b.Repeat(Value{true}, header, merge);
    // Out adds its instructions to the current block, so that must be the merge block. The sum phi
    // can be used there because the header dominates it.
    p.current = b.Place(merge);
    p.Out(0, sum);
    const auto words = p.Emit();
    EXPECT_EQ(ValidateSpirv(words), "");
    const std::string text = DisassembleSpirv(words);
    EXPECT_NE(text.find("OpLoopMerge"), std::string::npos) << text;
}

// The incoming edge of a phi from a block that was split by a conditional
// discard must name the block where that code ended: the validator rejects a
// phi whose parent is not a predecessor.
TEST(EmitModule, PhiAfterConditionalDiscardNamesTheSplitBlock) {
    ComputeProgram p;
    auto& b = p.builder;
    // The program is set up as a fragment shader because SPIR-V allows OpDemoteToHelperInvocation
    // only in the fragment execution model.
    b.Info().l_stage = SwStage::Fragment;
    b.Info().stage = HwStage::Fragment;
    b.Info().has_discard = true;
    Block* entry = p.current;
    const Value word = p.In(0);
    // The IR still has a single entry block after this, but the emitted code branches around the
    // demote and continues under a new label. From here on, the label that entry began with is no
    // longer the one its code ends in.
    p.Op(Opcode::DiscardCond, {p.Op(Opcode::IEqual32, {word, Value{0u}})});
    // Defined after the discard, so it lands in the second half of the split block. That is also
    // the block that branches to the merge.
    const Value plus_one = p.Op(Opcode::IAdd32, {word, Value{1u}});
    Block* body = b.NewBlock();
    Block* merge = b.NewBlock();
    // There is no else block: when the word is not 2, control goes straight from the entry code to
    // the merge. This makes the split block a direct predecessor and puts it into the phi.
    b.If(p.Op(Opcode::IEqual32, {word, Value{2u}}), body, merge);
    b.Place(body);
    // The body runs only when the word is 2, so 2 + 3 gives the five of the name.
    const Value five = b.Add(body, Opcode::IAdd32, {word, Value{3u}});
    b.EndIf(merge);
    p.current = b.Place(merge);
    // The operand names the IR block entry. The emitter has to translate it to the label at which
    // entry's code ended, not the one at which it started.
    p.Out(0, b.AddPhi(merge, Shader::IR::Type::U32, {{entry, plus_one}, {body, five}}));
    const auto words = p.Emit();
    EXPECT_EQ(ValidateSpirv(words), "") << DisassembleSpirv(words);
    EXPECT_NE(DisassembleSpirv(words).find("OpDemoteToHelperInvocation"), std::string::npos);
}

// u16 and u32 views of the same shared memory on a device with explicit
// workgroup layouts (lavapipe has none; the profile is made up).
TEST(EmitModule, SharedMemoryInTwoWidthsAliases) {
    ComputeProgram p;
    // Without this flag the same pair of types ends the compile with an error, which the bad input
    // cases check.
    p.profile.supports_shared_memory_aliasing = true;
    // The declared types decide which views exist. Two types give two variables, shared_mem_u16
    // and shared_mem_u32, and because both cover the same memory each must carry the Aliased
    // decoration.
    p.builder.Info().shared_types = Shader::IR::Type::U16 | Shader::IR::Type::U32;
    p.runtime.cs.shared_memory_size = 64;
    p.Op(Opcode::WriteSharedU32, {Value{0u}, p.In(0)});
    p.Out(0, p.Op(Opcode::ConvertU32U16, {p.Op(Opcode::LoadSharedU16, {Value{2u}})}));
    const auto words = p.Emit();
    // The strides show that each view is an array of its own element size, 2 bytes for u16 and 4
    // bytes for u32.
    ExpectValidModuleWith(words, {"OpCapability WorkgroupMemoryExplicitLayoutKHR",
                                  "OpCapability WorkgroupMemoryExplicitLayout16BitAccessKHR",
                                  "OpExtension \"SPV_KHR_workgroup_memory_explicit_layout\"",
                                  "ArrayStride 2", "ArrayStride 4", "%shared_mem_u16 Aliased",
                                  "%shared_mem_u32 Aliased"});
}

// Counts matches by restarting the search one character after the last hit, so overlapping matches
// count too: "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Warnings about what the device lacks are logged once per process (this
// test runs before any other compile asks for rounding to zero); a mode
// the program word does not define is reported at every compile.
TEST(EmitModule, OnceOnlyFloatWarningsAreLoggedOnce) {
    // Each capture must be ended by GetCapturedStderr before another one starts, since GoogleTest
    // allows only one stderr capture at a time.
    testing::internal::CaptureStderr();
    for (int compile = 0; compile < 3; ++compile) {
        ComputeProgram p;
        p.runtime.program_word.raw = 0x31; // denorm mode 1, round to zero
        p.Emit();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Three compiles give three lines, because this message concerns the program word and not the
    // device.
    EXPECT_EQ(Count(log, "Unknown FP denorm mode 1"), 3u) << log;
    // Exactly one line for three compiles. A test placed above this one that asks for 32-bit
    // rounding to zero, as the 0x30 row further down does, would use up the single message and
    // leave none here.
    EXPECT_EQ(Count(log, "Float32 rounding to zero is not supported by the GPU"), 1u) << log;
    // At most one, because the line may rightly be missing: a profile that keeps 32-bit signed
    // zeros has nothing to warn about.
    EXPECT_LE(Count(log, "Float32 signed zero/inf/nan preserve mode is not supported"), 1u) << log;
}

struct FloatModeCase {
    const char* name;
    // As the rows use it, the word holds four two-bit modes: bits 0-1 for 32-bit denormals, 2-3
    // for 16/64-bit denormals, 4-5 for 32-bit rounding and 6-7 for 16/64-bit rounding. A denormal
    // mode of 0 flushes and 3 preserves; a rounding mode of 3 rounds to zero. So 0x30 flushes and
    // rounds to zero at 32 bits, while 0x33 rounds without flushing.
    std::uint32_t program_word;
    bool fp16;
    bool fp64;
    // May be empty, in which case the row runs on the default profile of ComputeProgram.
    std::function<void(Shader::Profile&)> device;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// The program word's modes and the device's float controls decide the
// execution modes; signed zeros, infinities and NaNs are kept at every
// width the device keeps them and the shader uses.
TEST(EmitModule, FloatModesFollowTheProgramAndTheDevice) {
    // Turns off the preserve flags at the three widths, as the default profile keeps signed zeros
    // at all of them.
    const auto none = [](Shader::Profile& p) {
        p.supports_fp16_signed_zero_nan_preserve = false;
        p.supports_fp32_signed_zero_nan_preserve = false;
        p.supports_fp64_signed_zero_nan_preserve = false;
    };
    // Gives the device the 16-bit and 64-bit controls and leaves the 32-bit ones alone, so a mode
    // found in these rows at 16 or 64 bits comes from those two widths' own settings.
    const auto wide = [](Shader::Profile& p) {
        p.supports_fp16_denorm_flush = p.supports_fp64_denorm_flush = true;
        p.supports_fp16_denorm_preserve = p.supports_fp64_denorm_preserve = true;
        p.supports_fp16_round_to_zero = p.supports_fp64_round_to_zero = true;
    };
    const FloatModeCase cases[] = {
        {"flush on a device that flushes", 0x00, false, false,
         [](Shader::Profile& p) { p.supports_fp32_denorm_flush = true; },
         {"OpExecutionMode %main DenormFlushToZero 32"}, {}},
        {"flush on a device that cannot", 0x00, false, false, {}, {}, {"DenormFlushToZero"}},
        {"round to zero", 0x33, false, false,
         [](Shader::Profile& p) { p.supports_fp32_round_to_zero = true; },
         {"OpExecutionMode %main RoundingModeRTZ 32"}, {"DenormFlushToZero"}},
        {"round to zero on a device that cannot", 0x30, false, false,
         [](Shader::Profile& p) { p.supports_fp32_denorm_flush = true; },
         {"DenormFlushToZero 32"}, {"RoundingModeRTZ"}},
        {"lavapipe keeps signed zeros of 32-bit floats", 0x00, false, false, {},
         {"OpCapability SignedZeroInfNanPreserve",
          "OpExecutionMode %main SignedZeroInfNanPreserve 32"},
         {"SignedZeroInfNanPreserve 16", "SignedZeroInfNanPreserve 64"}},
        {"and of the widths the shader uses", 0x00, true, true, {},
         {"SignedZeroInfNanPreserve 16", "SignedZeroInfNanPreserve 32",
          "SignedZeroInfNanPreserve 64"},
         {}},
        {"a device that keeps none", 0x00, true, true, none, {}, {"SignedZeroInfNanPreserve"}},
        {"16/64-bit flush on a device that flushes them", 0x00, true, true, wide,
         {"DenormFlushToZero 16", "DenormFlushToZero 64"}, {"DenormPreserve"}},
        {"16/64-bit preserve, 32-bit flush, separately", 0x0C, true, true, wide,
         {"OpCapability DenormPreserve", "DenormPreserve 16", "DenormPreserve 64"},
         {"DenormFlushToZero 16", "DenormFlushToZero 64"}},
        {"16/64-bit preserve without separate modes", 0x0C, true, true,
         [&](Shader::Profile& p) {
             // The word 0x0C wants 32-bit denormals flushed but 16/64-bit ones preserved. A device
             // that cannot set the widths apart cannot do both, so DenormPreserve must be missing
             // even though the device supports it.
             wide(p);
             p.supports_separate_denorm_behavior = false;
         },
         {}, {"DenormPreserve"}},
        {"16/64-bit preserve on a device that cannot", 0x0C, true, true, {}, {},
         {"DenormPreserve"}},
        {"16/64-bit round to zero", 0xC0, true, true, wide,
         {"RoundingModeRTZ 16", "RoundingModeRTZ 64"}, {"RoundingModeRTZ 32"}},
        {"64-bit round to zero only where used", 0xC0, false, true, wide,
         {"RoundingModeRTZ 64"}, {"RoundingModeRTZ 16"}},
        {"16/64-bit round to zero on a device that cannot", 0xC0, true, true, {}, {},
         {"RoundingModeRTZ"}},
    };
    for (const FloatModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeProgram p;
        p.runtime.program_word.raw = c.program_word;
        // The program itself contains no 16-bit or 64-bit operations; these flags alone tell the
        // emitter that the widths are in use. The 0xC0 row with only fp64 set therefore gets a
        // mode for 64 bits and none for 16.
        p.builder.Info().uses_fp16 = c.fp16;
        p.builder.Info().uses_fp64 = c.fp64;
        if (c.device) {
            c.device(p.profile);
        }
        const auto words = p.Emit();
        std::vector<std::string> present = c.present;
        // Expected in every row, including those in which no mode is emitted, so the extension
        // does not depend on which modes the device offers. The list is copied first because the
        // rows are const.
        present.push_back("OpExtension \"SPV_KHR_float_controls\"");
        ExpectValidModuleWith(words, present, c.absent);
    }
}

// A shader that reads the clock on a device without shader clocks says so at
// every compile, under the recompiler's log class.
TEST(EmitModule, ClockWithoutDeviceSupportWarnsEveryTime) {
    testing::internal::CaptureStderr();
    for (int compile = 0; compile < 2; ++compile) {
        ComputeProgram p;
        p.builder.Info().uses_clock = true;
        // Emit returns normally here: a missing clock is only a warning. An exception would leave
        // the test body and fail the test.
        p.Emit();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // The class number and file name are checked apart from the message text, so each compile has
    // to log one line that carries both.
    EXPECT_EQ(Count(log, "[102] <Warning> emit_spirv.cpp"), 2u) << log;
    EXPECT_EQ(Count(log, "Shader requires support for ShaderClockKHR capability that your Vulkan "
                         "instance does not advertise. Results may vary"),
              2u)
        << log;
}

// A device that keeps signed zeros gets no warning that it cannot.
TEST(EmitModule, NoSignedZeroWarningWhereTheDeviceKeepsThem) {
    testing::internal::CaptureStderr();
    ComputeProgram p;
    // Declares both extra widths so that a warning about any of the three would have a reason to
    // appear.
    p.builder.Info().uses_fp16 = true;
    p.builder.Info().uses_fp64 = true;
    p.Emit();
    const std::string log = testing::internal::GetCapturedStderr();
    // The searched text leaves out the width at the front of the message, so one search covers the
    // 16-, 32- and 64-bit forms.
    EXPECT_EQ(Count(log, "signed zero/inf/nan preserve mode is not supported"), 0u) << log;
}

TEST(EmitModule, BindingsContinueAcrossStagesAndReadOnlyBuffersAreNonWritable) {
    // Carried from one stage to the next: it is copied into the program before Emit, which
    // advances the counters, and read back afterwards. Reading it back before Emit would start the
    // second stage at 0 again.
    Shader::Backend::Bindings shared{};
    std::string second_text;
    for (int stage = 0; stage < 2; ++stage) {
        ComputeProgram p;
        p.bindings = shared;
        // Copies a word from buffer 0 to buffer 1, so the module has one buffer that is only read
        // and one that is written.
        p.Out(0, p.In(0));
        const auto words = p.Emit();
        shared = p.bindings;
        EXPECT_EQ(ValidateSpirv(words), "");
        second_text = DisassembleSpirv(words);
    }
    // Two stages with two buffers each take bindings 0 to 3, which leaves 4 as the next free one.
    EXPECT_EQ(shared.unified, 4u);
    // The offset slots continue across stages too: the second stage's
    // buffer 0 reads slot 2, byte 2 of the first offsets word.
    EXPECT_EQ(shared.user_data, 4u);
    const auto at = second_text.find("%buf0_off = OpBitFieldUExtract");
    ASSERT_NE(at, std::string::npos) << second_text;
    // Cuts out just this instruction's line, so that the operands checked next cannot come from
    // some other instruction.
    const std::string line = second_text.substr(at, second_text.find('\n', at) - at);
    // A slot is one byte, so slot 2 begins at bit 2 x 8 = 16 and is 8 bits wide. These are the
    // last two operands of the bit field extract.
    EXPECT_NE(line.find("%u32_id_16 %u32_id_8"), std::string::npos) << line;
    // The push block holds offsets for all 56 buffer indices: 16 + 14 x 4 bytes.
    EXPECT_NE(second_text.find("OpMemberDecorate %PushData 4 Offset 16"), std::string::npos)
        << second_text;
    // One byte for each of the 56 buffer indices, four to a word, makes 14 words.
    EXPECT_NE(second_text.find("OpTypeArray %u32_id %u32_id_14"), std::string::npos);
    EXPECT_NE(second_text.find("Binding 2"), std::string::npos) << second_text;
    EXPECT_NE(second_text.find("Binding 3"), std::string::npos);
    // Shows that the second stage did not start its numbering over; it has bindings 2 and 3 only.
    EXPECT_EQ(second_text.find("Binding 0"), std::string::npos);
    // Only the read buffer is NonWritable.
    const auto first = second_text.find("NonWritable");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(second_text.find("NonWritable", first + 1), std::string::npos);
}

TEST(EmitModule, BufferViewsShareTheirBindingAndCoherenceFollowsTheDescriptor) {
    ComputeProgram p;
    Shader::Info& info = p.builder.Info();
    // Buffer 0: read as u32 and f32. Buffer 1: written as u32, u16 and u8,
    // its descriptor in user data 0-3 says memory type 3 (coherent).
    info.buffers[0].used_types = Shader::IR::Type::U32 | Shader::IR::Type::F32;
    info.buffers[1].used_types =
        Shader::IR::Type::U32 | Shader::IR::Type::U16 | Shader::IR::Type::U8;
    // Direct means that the descriptor's four words are taken from user data at the indices given
    // below, with no pointer to follow.
    info.buffers[1].sharp.kind = Shader::SharpFetchKind::Direct;
    info.buffers[1].sharp.indices = {0, 1, 2, 3};
    info.buffers[1].sharp.mask = 0xF;
    std::vector<std::uint32_t> user_data(16, 0);
    // The memory type sits in the fourth descriptor word from bit 27 up, and index 3 of the
    // descriptor points at user data word 3. The remaining words stay zero.
    user_data[3] = 3u << 27;
    info.flattened_ud_buf = user_data;
    // Has to follow the assignment above, so that the view covers the new user data and not what
    // the buffer held before.
    info.RefreshFlatView();
    const Value word = p.In(0);
    // Together with the u32 write of Out, these stores use the three element types declared for
    // buffer 1. The values are narrowed first because the stores take 16-bit and 8-bit operands.
    p.Op(Opcode::StoreBufferU16, {Value{1u}, Value{0u}, p.Op(Opcode::ConvertU16U32, {word})});
    p.Op(Opcode::StoreBufferU8, {Value{1u}, Value{2u}, p.Op(Opcode::ConvertU8U32, {word})});
    // Reads buffer 0 through its f32 view, while In used the u32 view. The bits are cast back
    // because the output slot takes a u32.
    p.Out(1, p.Op(Opcode::BitCastU32F32, {p.Op(Opcode::LoadBufferF32, {Value{0u}, Value{1u}})}));
    const auto words = p.Emit();
    EXPECT_EQ(ValidateSpirv(words), "");
    const std::string text = DisassembleSpirv(words);
    const auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    // Five views on two bindings; one decorated runtime array per element type.
    EXPECT_EQ(count("Binding 0"), 2u) << text;
    // Buffer 1 has the views u32, u16 and u8, and all three must name the same binding for them to
    // refer to the same memory.
    EXPECT_EQ(count("Binding 1"), 3u) << text;
    // Four arrays for five views: u32, f32, u16 and u8. The u32 array type is shared by the two
    // buffers, since decorating it twice would repeat its stride.
    EXPECT_EQ(count("OpTypeRuntimeArray"), 4u) << text;
    EXPECT_EQ(count("ArrayStride 4"), 2u + 1u) << text; // u32, f32 and the push block's array
    EXPECT_EQ(count("ArrayStride 2"), 1u) << text;
    EXPECT_EQ(count("ArrayStride 1"), 1u) << text;
    // The two views of buffer 0, which is never written.
    EXPECT_EQ(count("NonWritable"), 2u) << text;
    // The three views of buffer 1. The mark follows the descriptor, so it must be on each view of
    // that buffer and on none of buffer 0's.
    EXPECT_EQ(count("Coherent"), 3u) << text;
    // Offsets from the push data in the units each view needs.
    EXPECT_NE(text.find("buf1_word_off"), std::string::npos);
    EXPECT_NE(text.find("buf0_dword_off"), std::string::npos);
    // Buffer 0 has no 16-bit view, so an offset in 16-bit units would serve nothing and must not
    // be emitted.
    EXPECT_EQ(text.find("buf0_word_off"), std::string::npos);
}

TEST(EmitModule, UserDataAndFlattenedConstantsReadTheFlatBuffer) {
    ComputeProgram p;
    Shader::Info& info = p.builder.Info();
    Shader::BufferResource flat{};
    flat.used_types = Shader::IR::Type::U32;
    flat.buffer_type = Shader::BufferType::Flatbuf;
    // The flat buffer comes after the two buffers that ComputeProgram already has. The result is
    // asserted because the rest of the test has nothing to read if the entry was not taken.
    ASSERT_TRUE(info.buffers.push_back(flat));
    const Value reg = p.Op(Opcode::GetUserData, {Value{Shader::IR::ScalarReg{5}}});
    const Value base = p.Op(Opcode::CompositeConstructU32x2, {reg, reg});
    const Value read = p.Op(Opcode::ReadConst, {base, Value{3u}});
    // The flags hold the index of the flattened word, which is set by hand here in place of the
    // passes. It differs from the offset 3 in the operands, so the check below can tell which of
    // the two was used.
    read.TryInst()->SetFlags<std::uint64_t>(21);
    p.Out(0, reg);
    p.Out(1, read);
    const auto words = p.Emit();
    EXPECT_EQ(ValidateSpirv(words), "");
    const std::string text = DisassembleSpirv(words);
    EXPECT_NE(text.find("OpName %srt_flatbuf \"srt_flatbuf\""), std::string::npos) << text;
    EXPECT_NE(text.find("%ud_5 = OpLoad"), std::string::npos) << text;
    // The constant read loads its flattened word (21), not the address it was given.
    EXPECT_NE(text.find("%srt_flatbuf %u32_id_0 %u32_id_21"), std::string::npos) << text;

    // A read the passes did not flatten has no word to load.
    ComputeProgram unflattened;
    // The flat buffer is present here too, so the error comes from the read having no flattened
    // index and not from a missing buffer.
    ASSERT_TRUE(unflattened.builder.Info().buffers.push_back(flat));
    const Value zero_base = unflattened.Op(Opcode::CompositeConstructU32x2, {Value{0u}, Value{0u}});
    unflattened.Out(0, unflattened.Op(Opcode::ReadConst, {zero_base, Value{3u}}));
    EXPECT_THROW(unflattened.Emit(), Shader::Backend::SPIRV::EmitError);
}

struct BadInput {
    const char* name;
    // Gets the whole program because the faults lie in different places: the shader info, the
    // runtime info, the device profile or the instructions themselves.
    std::function<void(ComputeProgram&)> spoil;
    // Compared with the complete message and not as a part of it, so a change of wording in the
    // emitter must be made here as well.
    const char* message;
};

TEST(EmitModule, BadInputFailsTheCompileWithItsMessage) {
    const BadInput cases[] = {
        {"unknown stage",
         [](ComputeProgram& p) { p.builder.Info().l_stage = static_cast<SwStage>(9); },
         "Stage 6"},
        {"geometry input primitive",
         [](ComputeProgram& p) {
             p.builder.Info().l_stage = SwStage::Geometry;
             p.runtime.gs.in_primitive = static_cast<AmdGpu::PrimitiveType>(5);
         },
         "Unknown input primitive type 5"},
        {"geometry output primitive",
         [](ComputeProgram& p) {
             p.builder.Info().l_stage = SwStage::Geometry;
             // A known input primitive, so that the message can only be about the output primitive
             // set next.
             p.runtime.gs.in_primitive = AmdGpu::PrimitiveType::TriangleList;
             p.runtime.gs.out_primitive = {3, 0, 0, 0};
         },
         "Unknown output primitive type 3"},
        {"tessellation type",
         [](ComputeProgram& p) {
             p.builder.Info().l_stage = SwStage::TessellationEval;
             p.runtime.ds_info.tess_type = static_cast<Shader::TessellationType>(3);
         },
         "Tessellation primitive 3"},
        {"tessellation spacing",
         [](ComputeProgram& p) {
             p.builder.Info().l_stage = SwStage::TessellationEval;
             // The type is valid here, which leaves the spacing as the only bad value. The stage
             // test above compiles with spacing 2.
             p.runtime.ds_info.tess_type = Shader::TessellationType::Triangle;
             p.runtime.ds_info.tess_partitioning = 4;
         },
         "Tessellation spacing 4"},
        {"shared memory above the device's",
         [](ComputeProgram& p) {
             p.builder.Info().shared_types = Shader::IR::Type::U32;
             // One u32 above the limit: 32768 + 4 = 32772, the two sizes that the message reports.
             p.runtime.cs.shared_memory_size = p.profile.max_shared_memory_size + 4;
         },
         "Shared memory of 32772 bytes is above the device's 32768 bytes"},
        {"shared memory in two widths without explicit layouts",
         [](ComputeProgram& p) {
             p.builder.Info().shared_types = Shader::IR::Type::U16 | Shader::IR::Type::U32;
         },
         "Shared memory accessed in several widths on a device without explicit workgroup "
         "layouts"},
        {"phi type",
         [](ComputeProgram& p) {
             p.builder.AddPhi(p.current, Shader::IR::Type::F64, {});
         },
         "Phi node type F64"},
        {"opcode without emitter",
         [](ComputeProgram& p) { p.Op(Opcode::FPCmpClass32, {Value{1.0f}, Value{3u}}); },
         "No SPIR-V emitter for FPCmpClass32"},
        {"buffer index past the list",
         [](ComputeProgram& p) { p.Op(Opcode::LoadBufferU32, {Value{7u}, Value{0u}}); },
         "Buffer index 7 past the shader's 2 buffers"},
        {"workgroup without threads",
         [](ComputeProgram& p) { p.runtime.cs.workgroup_size = {0, 1, 1}; },
         "Workgroup size 0x1x1"},
        {"64-bit buffer atomics on a device without them",
         [](ComputeProgram& p) {
             // Both settings are needed, since the compile fails only when the shader uses the
             // atomics and the device lacks them.
             p.profile.supports_buffer_int64_atomics = false;
             p.builder.Info().uses_buffer_int64_atomics = true;
         },
         "Shader requires support for atomic Int64 buffer operations that your Vulkan instance "
         "does not advertise"},
        {"shared access without shared memory",
         [](ComputeProgram& p) { p.Op(Opcode::LoadSharedU32, {Value{0u}}); },
         "Shared memory access in a width the shader does not declare"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeProgram p;
        // Runs on a fresh program that would compile as it stands, so the failure comes from the
        // one thing this row changes.
        c.spoil(p);
        try {
            p.Emit();
            // Reached only if Emit returned, which means the bad input went through.
            ADD_FAILURE() << "emitted";
        } catch (const EmitError& error) {
            // Made a std::string so that the comparison is by text; two plain C strings would be
            // compared by address.
            EXPECT_EQ(std::string{error.what()}, c.message);
        }
    }
}

} // namespace
} // namespace ks::test

namespace ks::test {
namespace {

// Barriers, clock reads and debug prints: the words they leave in the module.
// Device profile flags that pick between an extension's instruction and the
// emulation, each with both values: the module is valid either way.
TEST(EmitModule, DeviceFlagsPickTheExtensionOrTheEmulation) {
    struct Case {
        const char* name;
        std::function<void(Shader::Profile&)> device;
        std::function<void(ComputeProgram&)> build;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const auto cube_face = [](ComputeProgram& p) {
        // The inputs are u32 words, so each is reinterpreted as a float before the operation, and
        // the result goes back the same way.
        const auto f = [&](std::uint32_t i) { return p.Op(Opcode::BitCastF32U32, {p.In(i)}); };
        p.Out(0, p.Op(Opcode::BitCastU32F32,
                      {p.Op(Opcode::CubeFaceIndex, {f(0), f(1), f(2)})}));
    };
    const auto trinary = [](ComputeProgram& p) {
        const Value a = p.In(0), b = p.In(1), c = p.In(2);
        const Opcode ops[] = {Opcode::SMinTri32, Opcode::UMinTri32, Opcode::SMaxTri32,
                              Opcode::UMaxTri32, Opcode::SMedTri32, Opcode::UMedTri32};
        // Gives each of the six operations its own output slot, 0 to 5, in the order of the list.
        std::uint32_t slot = 0;
        for (const Opcode op : ops) {
            p.Out(slot++, p.Op(op, {a, b, c}));
        }
    };
    const auto clamps = [](ComputeProgram& p) {
        const Value a = p.In(0), b = p.In(1), c = p.In(2);
        p.Out(0, p.Op(Opcode::SClamp32, {a, b, c}));
        p.Out(1, p.Op(Opcode::UClamp32, {a, b, c}));
    };
    const auto copy = [](ComputeProgram& p) { p.Out(0, p.In(0)); };
    // The space and percent sign in texts such as "SMin %" matter: they match the two-operand
    // instruction and not SMin3AMD. In the other direction, "3AMD" and "Clamp" are short on
    // purpose, so that one text rules out a whole family of names.
    const Case cases[] = {
        {"cube face through the AMD instruction",
         [](Shader::Profile& d) { d.supports_gcn_shader = true; }, cube_face,
         {"OpExtension \"SPV_AMD_gcn_shader\"", "OpExtInstImport \"SPV_AMD_gcn_shader\"",
          "CubeFaceIndexAMD"},
         {"OpFOrdGreaterThanEqual"}},
        {"cube face computed", {}, cube_face, {"OpFOrdGreaterThanEqual", "OpFOrdLessThan"},
         {"SPV_AMD_gcn_shader", "CubeFaceIndexAMD"}},
        {"trinary minimum, maximum and median through the AMD instructions",
         [](Shader::Profile& d) { d.supports_trinary_minmax = true; }, trinary,
         {"OpExtension \"SPV_AMD_shader_trinary_minmax\"", "SMin3AMD", "UMin3AMD", "SMax3AMD",
          "UMax3AMD", "SMid3AMD", "UMid3AMD"},
         {"SMin %", "UMax %"}},
        {"trinary minimum, maximum and median as pairs", {}, trinary,
         {"SMin %", "UMin %", "SMax %", "UMax %"},
         {"SPV_AMD_shader_trinary_minmax", "3AMD"}},
        {"integer clamps as clamp instructions", {}, clamps, {"SClamp %", "UClamp %"},
         {"SMin %", "UMin %"}},
        {"integer clamps as a minimum and a maximum",
         [](Shader::Profile& d) { d.emulate_integer_clamp = true; }, clamps,
         {"SMin %", "SMax %", "UMin %", "UMax %", "OpBitcast %i32_id"},
         {"Clamp"}},
        {"buffer offsets from the push data", {}, copy,
         {"%buf0_off = OpBitFieldUExtract", "%buf1_off = OpBitFieldUExtract"}, {}},
        {"no buffer offsets where buffers bind at any dword",
         [](Shader::Profile& d) { d.needs_buffer_offsets = false; }, copy, {"OpAccessChain"},
         {"%buf0_off", "%buf1_off", "OpBitFieldUExtract"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeProgram p;
        if (c.device) {
            c.device(p.profile);
        }
        c.build(p);
        std::vector<std::uint32_t> words;
        try {
            words = p.Emit();
        } catch (const EmitError& error) {
            // Records the failure and goes on to the next row, so one row that cannot be compiled
            // does not hide the results of the others.
            ADD_FAILURE() << error.what();
            continue;
        }
        ExpectValidModuleWith(words, c.present, c.absent);
    }
}

TEST(EmitModule, SpecialOperationsLeaveTheirInstructions) {
    struct Case {
        const char* name;
        std::function<void(ComputeProgram&)> build;
        std::vector<std::string> present;
    };
    const Case cases[] = {
        {"barrier ordering buffers too",
         [](ComputeProgram& p) {
             // The flag adds buffer memory to what the barrier orders. In SPIR-V's memory
             // semantics 264 is 256 + 8, workgroup memory with acquire-release, and 328 adds 64
             // for uniform memory, which covers storage buffers. Both scopes are 2, the workgroup.
             const Value barrier = p.Op(Opcode::Barrier, {});
             barrier.Inst()->SetFlags(1u);
         },
         {"OpControlBarrier %u32_id_2 %u32_id_2 %u32_id_328"}},
        {"plain barrier",
         [](ComputeProgram& p) { p.Op(Opcode::Barrier, {}); },
         {"OpControlBarrier %u32_id_2 %u32_id_2 %u32_id_264"}},
        {"subgroup and device memory barriers",
         [](ComputeProgram& p) {
             // The first operand is the scope, 3 for subgroup and 1 for device. The device
             // barrier's 3400 is 2048 + 1024 + 256 + 64 + 8: image, atomic counter, workgroup and
             // uniform memory with acquire-release.
             p.Op(Opcode::SubgroupBarrier, {});
             p.Op(Opcode::DeviceMemoryBarrier, {});
         },
         {"OpMemoryBarrier %u32_id_3 %u32_id_264", "OpMemoryBarrier %u32_id_1 %u32_id_3400"}},
        {"clock without device support reads one",
         [](ComputeProgram& p) {
             // Without a device clock, the 64-bit result is the constant 1. The bitcast splits it
             // into two u32 halves, and the first half goes to the output.
             const Value halves = p.Op(Opcode::UnpackUint2x32, {p.Op(Opcode::Memtime, {})});
             p.Out(0, p.Op(Opcode::CompositeExtractU32x2, {halves, Value{0u}}));
         },
         {"OpBitcast %u32vec2_id %u64_id_1"}},
        {"ballot packs the first two words as the 64-lane mask",
         [](ComputeProgram& p) {
             // SPIR-V returns a ballot as four u32 words. The shuffle keeps words 0 and 1, which
             // the bitcast joins to one u64; element 1 of the unpacked mask then stands for lanes
             // 32 to 63.
             const Value mask = p.Op(Opcode::Ballot, {Value{true}});
             p.Out(0, p.Op(Opcode::CompositeExtractU32x2,
                           {p.Op(Opcode::UnpackUint2x32, {mask}), Value{1u}}));
         },
         {"OpGroupNonUniformBallot %u32vec4_id %u32_id_3 %true", "OpVectorShuffle %u32vec2_id",
          " 0 1\n", "OpBitcast %u64_id"}},
        {"debug print of two values",
         [](ComputeProgram& p) {
             // The operation has four value operands after the format string, and unused ones are
             // passed as empty values. The flags set below give the number in use, here 2.
             const Value print =
                 p.Op(Opcode::DebugPrint, {Value{"x=%u y=%u"}, p.In(0), p.In(1), Value{}, Value{}});
             print.Inst()->SetFlags(2u);
         },
         {"OpString \"x=%u y=%u\"", "OpExtInstImport \"NonSemantic.DebugPrintf\"",
          "OpExtInst %void_id %"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeProgram p;
        c.build(p);
        std::vector<std::uint32_t> words;
        try {
            words = p.Emit();
        } catch (const EmitError& error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        ExpectValidModuleWith(words, c.present);
    }
}

} // namespace
} // namespace ks::test
