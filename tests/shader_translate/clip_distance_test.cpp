// Clip distances the guest describes outside the shader code: user clip
// planes lowered in the vertex stage, and the fragment shader's emulated
// clipping that discards on a negative distance.

#include <regex>

#include <gtest/gtest.h>

#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

// Translates tiny vertex and fragment shaders whose clipping is set up through the runtime
// records, then counts regex matches in the printed IR to see how much clip code was added. Count
// walks the text with a regex iterator, so it returns the number of non-overlapping matches, and 0
// when there are none. Patterns are regular expressions, which lets a case leave the value number
// open with %[0-9]+ while fixing the operand after it. Translation also writes back into the
// records, so the tests read buffers and num_inputs after the run.
size_t Count(const std::string& text, const std::string& pattern) {
    const std::regex re{pattern};
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(UserClipPlanes, EnabledPlanesGetTheirDistancesFromTheExportedPosition) {
    KS_REQUIRE_ASSEMBLER();
    struct Case {
        const char* name;
        const char* source;
        // Bit i enables plane i: 0b000101 selects planes 0 and 2. The expected loads follow from
        // that, at offset 0 for plane 0 and at 2 * 4 = 8 for plane 2, four floats to a plane.
        u8 ucp_mask;
        bool own_clip_distance;
        // Expected ClipDistance writes. This is 0 even with a plane enabled when the shader has
        // its own clip distance or exports no w.
        size_t distances;
        std::vector<const char*> in_program;
    };
    const Case cases[] = {
        {"planes 0 and 2", "exp pos0 v0, v1, v2, v3 done\ns_endpgm\n", 0b000101, false, 2,
         {"SetAttribute ClipDistance, %[0-9]+, #0", "SetAttribute ClipDistance, %[0-9]+, #2",
          "LoadBufferF32x4 #0, #0", "LoadBufferF32x4 #0, #8"}},
        {"no plane enabled", "exp pos0 v0, v1, v2, v3 done\ns_endpgm\n", 0, false, 0, {}},
        {"the shader's own clip distance", "exp pos0 v0, v1, v2, v3 done\ns_endpgm\n", 0b1, true,
         0, {}},
        {"position without w", "exp pos0 v0, v1, v2, off done\ns_endpgm\n", 0b1, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pools pools;
        ShaderRecords records{SwStage::Vertex, HwStage::Vertex};
        records.runtime.vs.ucp_mask = c.ucp_mask;
        records.runtime.vs.num_outputs = 1;
        if (c.own_clip_distance) {
            // Marks the first component of the single output declared above as a clip distance,
            // which must turn the lowering off although plane 0 is enabled.
            records.runtime.vs.outputs[0][0] = Output::ClipDist0;
        }
        const TranslationRun run = TranslateSource(c.source, pools, records);
        // A fatal assertion, because the program is dereferenced next; it ends the whole test, so
        // later cases do not run.
        ASSERT_TRUE(run.program.has_value());
        const std::string text = ProgramText(*run.program);
        EXPECT_EQ(Count(text, "SetAttribute ClipDistance"), c.distances) << text;
        for (const char* pattern : c.in_program) {
            EXPECT_EQ(Count(text, pattern), 1u) << pattern << "\n" << text;
        }
        // Every vertex shader carries the plane buffer, lowered or not.
        ASSERT_EQ(records.info.buffers.size(), 1u);
        EXPECT_EQ(records.info.buffers[0].buffer_type, BufferType::ClipPlanes);
        // The message belongs to the own-distance case alone; a missing w or an empty mask also
        // prevents lowering but must not log it.
        EXPECT_EQ(run.CountLines("Skipping user clip plane lowering: shader 0xc0ffee exports its "
                                 "own clip distances"),
                  c.own_clip_distance ? 1u : 0u);
    }
}

TEST(ClipDistanceEmulation, AFragmentShaderDiscardsOnANegativeDistanceInTheNextInput) {
    KS_REQUIRE_ASSEMBLER();
    for (const bool emulate : {true, false}) {
        SCOPED_TRACE(emulate ? "emulated" : "not emulated");
        Pools pools;
        ShaderRecords records{SwStage::Fragment, HwStage::Fragment};
        // Inputs 0 to 2 take Param0 to Param2, so the emulated distances have to arrive in Param3.
        records.runtime.fs.num_inputs = 3;
        records.runtime.fs.flags =
            emulate ? HwFragmentRuntimeInfo::CLIP_DISTANCE_EMULATION : 0u;
        const TranslationRun run = TranslateSource("s_endpgm\n", pools, records);
        ASSERT_TRUE(run.program.has_value());
        const std::string text = ProgramText(*run.program);
        // One discard for each of the four components of the added input, matching the four Param3
        // reads checked next.
        EXPECT_EQ(Count(text, "DiscardCond"), emulate ? 4u : 0u) << text;
        EXPECT_EQ(Count(text, "GetAttribute Param3"), emulate ? 4u : 0u) << text;
        // Translation claims the extra input by raising the count in the caller's records, from 3
        // to 4; without emulation it stays untouched.
        EXPECT_EQ(records.runtime.fs.num_inputs, emulate ? 4 : 3);
    }
    // With all 32 parameters in use there is none left for the distances.
    Pools pools;
    ShaderRecords records{SwStage::Fragment, HwStage::Fragment};
    // Inputs 0 to 31 are taken, so the next parameter would have index 32, and the translation has
    // to fail instead of reading past the last one.
    records.runtime.fs.num_inputs = 32;
    records.runtime.fs.flags = HwFragmentRuntimeInfo::CLIP_DISTANCE_EMULATION;
    const TranslationRun run = TranslateSource("s_endpgm\n", pools, records);
    EXPECT_FALSE(run.program.has_value());
    EXPECT_EQ(run.CountLines("Overflow on register arithmetic"), 1u);
}

} // namespace
} // namespace Shader::Testing
