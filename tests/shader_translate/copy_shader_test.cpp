// The geometry copy shader: its ring layout from assembled code, and code
// that is malformed, truncated or unreadable failing cleanly.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/frontend/copy_shader.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "shader_records/guest_memory.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace copy_cases {

using AttrMap = std::map<u32, std::pair<IR::Attribute, u32>>;
using IR::Attribute;

/// The copy shader's leading word, as its compiler emits it.
constexpr const char* kLead = "s_mov_b32 vcc_hi, 0x12345\n";

// Prepends the leading move that ParseCopyShader insists on, so a body lists just the code under
// test. Nothing is appended: a body that needs s_endpgm must bring it. Cases about a missing or
// broken lead build their words without this helper.
std::vector<u32> CopyShader(std::string_view body) {
    return Gcn::Testing::Assemble(std::string{kLead} + std::string{body});
}

struct ParseCase {
    const char* name;
    const char* body;
    // Maps a byte offset in the ring to the attribute and component it feeds. The key is the
    // load's immediate offset plus its scalar offset, for example 0x1000 + 16 = 0x1010.
    AttrMap attr_map;
    // Highest exported parameter index plus one, not the number of parameters exported: param2
    // alone gives 3, and positions alone give 0.
    u32 num_attrs;
    // In these rows, the gap between the two lowest offsets divided by 64: 0x300 - 0x140 = 448,
    // and 448 / 64 = 7. It is 0 when there is a single offset and so no gap.
    u32 vertex_stride;
    // Equals the number of entries in attr_map, so an offset exported twice counts once.
    u32 num_comps;
};

class CopyShaderParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CopyShaderParse, GivesTheRingLayout) {
    KS_REQUIRE_ASSEMBLER();
    const ParseCase& c = GetParam();
    const CopyShaderData data = ParseCopyShader(CopyShader(c.body));
    // Compares whole maps, so a stray entry from an ignored register fails the case as surely as a
    // missing one.
    EXPECT_EQ(data.attr_map, c.attr_map);
    EXPECT_EQ(data.num_attrs, c.num_attrs);
    EXPECT_EQ(data.vertex_stride, c.vertex_stride);
    EXPECT_EQ(data.num_comps, c.num_comps);
}

// Scalar offsets are worked out from constants while parsing: s5 is 0x100 + 0x40 = 0x140, s6 is 3
// << 8 = 0x300, and s7 is a mask of two bits moved up by ten, 3 << 10 = 0xC00. Exporting a
// register that no load has filled adds no entry and raises no error, whatever its index. Where
// one loaded register is exported twice, the map keeps the later target and component.
const ParseCase kParseCases[] = {
    {"FourLoadsOneParameter",
     "buffer_load_dword v0, v4, s[0:3], 0 offen glc slc\n"
     "buffer_load_dword v1, v4, s[0:3], 0 offen offset:256 glc slc\n"
     "buffer_load_dword v2, v4, s[0:3], 0 offen offset:512 glc slc\n"
     "buffer_load_dword v3, v4, s[0:3], 0 offen offset:768 glc slc\n"
     "s_waitcnt vmcnt(0)\n"
     "exp param0 v0, v1, v2, v3\n"
     "s_endpgm\n",
     {{0, {Attribute::Param0, 0}},
      {256, {Attribute::Param0, 1}},
      {512, {Attribute::Param0, 2}},
      {768, {Attribute::Param0, 3}}},
     1, 4, 4},
    {"PositionsOnly",
     "buffer_load_dword v0, v4, s[0:3], 0 offen glc slc\n"
     "buffer_load_dword v1, v4, s[0:3], 0 offen offset:128 glc slc\n"
     "exp pos0 v0, v1, off, off done\n"
     "s_endpgm\n",
     {{0, {Attribute::Position0, 0}},
      {128, {Attribute::Position0, 1}}},
     0, 2, 2},
    {"ScalarOffsetFromALiteralMove",
     "s_mov_b32 s4, 0x1000\n"
     "buffer_load_dword v0, v4, s[0:3], s4 offen offset:16 glc slc\n"
     "exp param2 v0, off, off, off\n"
     "s_endpgm\n",
     {{0x1010, {Attribute::Param0 + 2, 0}}},
     3, 0, 1},
    {"ScalarOffsetsFromMovkAddkShiftAndMask",
     "s_movk_i32 s5, 0x100\n"
     "s_addk_i32 s5, 0x40\n"
     "s_lshl_b32 s6, 3, 8\n"
     "s_bfm_b32 s7, 2, 10\n"
     "buffer_load_dword v0, v4, s[0:3], s5 offen glc slc\n"
     "buffer_load_dword v1, v4, s[0:3], s6 offen glc slc\n"
     "buffer_load_dword v2, v4, s[0:3], s7 offen glc slc\n"
     "exp param1 v0, v1, v2, off\n"
     "s_endpgm\n",
     {{0x140, {Attribute::Param0 + 1, 0}},
      {0x300, {Attribute::Param0 + 1, 1}},
      {0xC00, {Attribute::Param0 + 1, 2}}},
     2, 7, 3},
    {"UnloadedAndUntrackedRegistersAreIgnored",
     "buffer_load_dword v0, v4, s[0:3], 0 offen glc slc\n"
     "exp param0 v0, v9, v200, v255\n"
     "s_endpgm\n",
     {{0, {Attribute::Param0, 0}}},
     1, 0, 1},
    {"LaterExportOfAnOffsetReplacesTheEarlier",
     "buffer_load_dword v0, v4, s[0:3], 0 offen glc slc\n"
     "exp param0 v0, off, off, off\n"
     "exp param3 off, v0, off, off\n"
     "s_endpgm\n",
     {{0, {Attribute::Param0 + 3, 1}}},
     4, 0, 1},
};

// The name becomes part of the test's name, so it must be unique in the table and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CopyShaderParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string{info.param.name}; });

struct MalformedCase {
    const char* name;
    // A function instead of ready-made words, so that assembling happens inside the running test,
    // after its assembler check, and not while the static table is initialised.
    std::vector<u32> (*code)();
    const char* message;
};

class CopyShaderMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(CopyShaderMalformed, FailsWithItsReason) {
    KS_REQUIRE_ASSEMBLER();
    const MalformedCase& c = GetParam();
    // Built outside the try block, so an error raised while assembling cannot pass for the
    // parser's own.
    const std::vector<u32> code = c.code();
    try {
        (void)ParseCopyShader(code);
        FAIL() << "parsed";
    } catch (const Gcn::ShaderCodeError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
    }
}

// The rows stop the parser at different stages: the leading move, decoding, register tracking,
// scalar offsets and export targets. Loads are tracked for v0 to v63, which makes v64 the first
// index out of range. A scalar offset must come from a register whose value is known, so both s9,
// which is never written, and m0 are refused. S_BFM_B32 reports a width of -1 as a non-constant
// operand, although it is written as a constant.
const MalformedCase kMalformedCases[] = {
    {"Empty", [] { return std::vector<u32>{}; }, "First instruction is not s_mov_b32 vcc_hi"},
    {"NoLeadingMove",
     [] { return Gcn::Testing::Assemble("s_mov_b32 s0, 0x12345\ns_endpgm\n"); },
     "First instruction is not s_mov_b32 vcc_hi"},
    {"LeadingMoveWithoutItsLiteral", [] { return std::vector<u32>{0xBEEB03FFu}; }, ""},
    {"CutInsideALoad",
     [] {
         std::vector<u32> code = CopyShader("buffer_load_dword v0, v4, s[0:3], 0 offen glc slc\n");
         // The load takes two words; dropping the last leaves its first half, so the decoder runs
         // out of code within the instruction.
         code.pop_back();
         return code;
     },
     ""},
    {"IllegalWord", [] {
         // An empty body still yields the valid lead, so parsing gets past the first check and
         // fails on the word added next.
         std::vector<u32> code = CopyShader("");
         code.push_back(0xFFFFFFFFu);
         return code;
     }, "illegal encoding"},
    {"LoadIntoRegister64",
     [] { return CopyShader("buffer_load_dword v64, v4, s[0:3], 0 offen glc slc\n"); },
     "offsets array for geometry shaders is too short"},
    {"ScalarOffsetNeverSet",
     [] { return CopyShader("buffer_load_dword v0, v4, s[0:3], s9 offen glc slc\n"); },
     "scalar offset s9 of unknown value"},
    {"ScalarOffsetFromM0",
     [] { return CopyShader("buffer_load_dword v0, v4, s[0:3], m0 offen glc slc\n"); },
     "of unknown value"},
    {"ShiftOfARegister",
     [] { return CopyShader("s_mov_b32 s2, 4\ns_lshl_b32 s4, s2, 8\n"); },
     "S_LSHL_B32 takes a non-constant operand"},
    {"MaskOfANegativeWidth", [] { return CopyShader("s_bfm_b32 s4, -1, 8\n"); },
     "S_BFM_B32 takes a non-constant operand"},
    {"ExportToAColourTarget",
     [] {
         // v0 is loaded first, which leaves the export's target as the one thing to object to.
         return CopyShader("buffer_load_dword v0, v4, s[0:3], 0 offen glc slc\n"
                           "exp mrt0 v0, v0, v0, v0\n");
     },
     "exports to target 0"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CopyShaderMalformed, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(CopyShaderRead, ReadsOnlyWhatIsMappedAndAnnounced) {
    constexpr u64 kAddress = 0x6'0000'4000;
    // The leading move, its literal, and s_endpgm.
    const std::vector<u32> words{0xBEEB03FFu, 0x12345u, 0xBF810000u};
    FakeGuestMemory memory;
    memory.Map(kAddress, words);
    EXPECT_EQ(ReadCopyShaderCode(&memory, kAddress, 3), words);
    // The size counts words, not bytes, and is obeyed even where it cuts the code off before
    // s_endpgm.
    EXPECT_EQ(ReadCopyShaderCode(&memory, kAddress, 2), (std::vector<u32>{words[0], words[1]}));

    // Covers a missing reader, sizes outside the accepted range of 1 to 16384 words, and ranges
    // that are not fully mapped. Three words are mapped, so asking for 4 fails as a whole instead
    // of returning the readable part.
    const struct {
        const GuestMemoryReader* memory;
        u64 address;
        u64 size;
        const char* message;
    } failures[] = {
        {nullptr, kAddress, 3, "No guest memory"},
        {&memory, kAddress, 0, "of 0 words"},
        {&memory, kAddress, MAX_COPY_SHADER_WORDS + 1, "of 16385 words"},
        {&memory, kAddress, 4, "cannot be read"},
        {&memory, kAddress + 0x1000, 1, "cannot be read"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.message);
        try {
            (void)ReadCopyShaderCode(f.memory, f.address, f.size);
            // Non-fatal, so the remaining rows still run after one of them wrongly succeeds.
            ADD_FAILURE() << "read";
        } catch (const Gcn::ShaderCodeError& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(f.message));
        }
    }
}

} // namespace copy_cases
} // namespace Shader::Testing
