// The vertex fetch subroutine in guest memory: its parse (attributes, index
// offsets, memo, rewrites, malformed code) and its replacement by converted
// and swizzled host vertex inputs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "shader_ir/emission_listing.h"
#include "shader_ir/ir_graph.h"
#include "shader_records/guest_memory.h"
#include "translation_fixture.h"

namespace Shader::Gcn {
// Lets gtest print readable attributes on a mismatch. It has to live in the namespace of
// VertexAttribute, where argument-dependent lookup finds it. The values come in the same order as
// the braces in kParseCases, so a failure can be compared with its row directly.
void PrintTo(const VertexAttribute& a, std::ostream* os) {
    *os << fmt::format("{{vgpr {} n {} base {} dword {} index v{} offset {} dfmt {} nfmt {}}}",
                       a.dest_vgpr, a.num_elements, a.sgpr_base, a.dword_offset, a.instance_data,
                       a.inst_offset, a.data_format, a.num_format);
}
} // namespace Shader::Gcn

namespace Shader::Testing {
namespace fetch_cases {

using Gcn::FetchShaderData;
using Gcn::VertexAttribute;

// Both addresses lie above 4 GiB, so a lookup that dropped the high register of the pair would
// miss the mapping.
constexpr u64 kFetchAddress = 0x7'0000'1000;
constexpr u64 kTableAddress = 0x7'0000'8000;
constexpr u32 kFetchSgpr = 2;   // s[2:3]: the subroutine's address
constexpr u32 kTableSgpr = 4;   // s[4:5]: the vertex-buffer descriptor table

/// A vertex shader's records whose fetch subroutine (at kFetchAddress) and
/// descriptor table (at kTableAddress) live in `memory`.
struct FetchSetup {
    FetchSetup() : records{SwStage::Vertex, HwStage::Vertex} {
        // The address is split over two registers, low half first: 0x700001000 becomes 0x1000 in
        // s2 and 7 in s3.
        records.user_data[kFetchSgpr] = static_cast<u32>(kFetchAddress);
        records.user_data[kFetchSgpr + 1] = static_cast<u32>(kFetchAddress >> 32);
        records.user_data[kTableSgpr] = static_cast<u32>(kTableAddress);
        records.user_data[kTableSgpr + 1] = static_cast<u32>(kTableAddress >> 32);
        // The records point at this object's own memory member. A copied or moved FetchSetup would
        // still refer to the source object, so the tests build each one in place.
        records.info.guest_memory = &memory;
        records.info.has_fetch_shader = true;
        records.info.fetch_shader_sgpr = kFetchSgpr;
    }
    // Can be called again on the same setup to put new code at the same address, which the memo
    // test uses.
    void PlaceCode(std::span<const u32> words) {
        memory.Map(kFetchAddress, words);
    }
    void PlaceSource(std::string_view source) {
        const std::vector<u32> words = Gcn::Testing::Assemble(source);
        PlaceCode(words);
    }

    FakeGuestMemory memory;
    ShaderRecords records;
};

struct ParseCase {
    const char* name;
    const char* source;
    std::vector<VertexAttribute> attributes;
    // In bytes, including the return. The first row is 4 + 8 + 4 + 4 = 20: the descriptor load,
    // the eight-byte buffer load, the wait and the return.
    u32 size;
    // Scalar registers that the subroutine adds to v0 and v3. Rows that add nothing keep the
    // NO_REGISTER default.
    u8 vertex_offset_sgpr = FetchShaderData::NO_REGISTER;
    u8 instance_offset_sgpr = FetchShaderData::NO_REGISTER;
};

class FetchShaderParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FetchShaderParse, DescribesTheSubroutine) {
    KS_REQUIRE_ASSEMBLER();
    const ParseCase& c = GetParam();
    FetchSetup setup;
    setup.PlaceSource(c.source);
    FetchShaderData data;
    // Asserted, because the comparisons below would be meaningless on data that was never filled
    // in.
    ASSERT_TRUE(Gcn::ParseFetchShader(setup.records.info, data));
    EXPECT_THAT(std::vector<VertexAttribute>(data.attributes.begin(), data.attributes.end()),
                ::testing::ElementsAreArray(c.attributes));
    EXPECT_EQ(data.size, c.size);
    EXPECT_EQ(data.vertex_offset_sgpr, c.vertex_offset_sgpr);
    EXPECT_EQ(data.instance_offset_sgpr, c.instance_offset_sgpr);
}

// Braces hold destination, component count, table register, dword offset, index register, byte
// offset, data format and number format. A buffer load is tied to its table slot through the
// descriptor registers: in the second row s[12:15] was loaded from s[4:5] at dword 8, so the typed
// load using it gives {8, 2, 4, 8, 3, 12, 11, 7}. Untyped loads leave both formats 0. The constant
// move into v10 adds no attribute but counts in the size of 44. Without a matching descriptor
// load, register and offset are both 0.
const ParseCase kParseCases[] = {
    {"OneUntypedLoad",
     "s_load_dwordx4 s[8:11], s[2:3], 0x4\n"
     "buffer_load_format_xyz v[4:6], v0, s[8:11], 0 idxen\n"
     "s_waitcnt vmcnt(0)\ns_setpc_b64 s[0:1]\n",
     {{4, 3, 2, 4, 0, 0, 0, 0}},
     20},
    {"TypedLoadPerInstanceWithOffsetsAndOne",
     "s_load_dwordx4 s[8:11], s[4:5], 0x0\n"
     "s_load_dwordx4 s[12:15], s[4:5], 0x8\n"
     "v_add_i32 v0, vcc, s5, v0\n"
     "v_add_i32 v3, vcc, s6, v3\n"
     "buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen offset:16\n"
     "tbuffer_load_format_xy v[8:9], v3, s[12:15], dfmt:11, nfmt:7, 0 idxen offset:12\n"
     "v_mov_b32 v10, 1.0\n"
     "s_waitcnt vmcnt(0)\ns_setpc_b64 s[0:1]\n",
     {{4, 4, 4, 0, 0, 16, 0, 0}, {8, 2, 4, 8, 3, 12, 11, 7}},
     44, 5, 6},
    {"LoadWithoutDescriptorLoadReadsTableZero",
     "buffer_load_format_x v1, v0, s[20:23], 0 idxen\n"
     "s_setpc_b64 s[0:1]\n",
     {{1, 1, 0, 0, 0, 0, 0, 0}},
     12},
    {"NoAttributes", "s_setpc_b64 s[0:1]\n", {}, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, FetchShaderParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(FetchShaderParse, WithoutSubroutineLeavesTheDataAlone) {
    FetchSetup setup;
    setup.records.info.has_fetch_shader = false;
    FetchShaderData data;
    // Marker values that a parse would overwrite; they must survive when the function returns
    // false.
    data.size = 77;
    data.vertex_offset_sgpr = 9;
    EXPECT_FALSE(Gcn::ParseFetchShader(setup.records.info, data));
    EXPECT_EQ(data.size, 77u);
    EXPECT_EQ(data.vertex_offset_sgpr, 9);
}

// Parses one address three times: twice with the same code, then with new code in its place. A
// memo keyed on the address alone would pass the first half and return stale attributes in the
// second.
TEST(FetchShaderParse, RepeatsComeFromTheMemoAndRewritesAreParsedAgain) {
    KS_REQUIRE_ASSEMBLER();
    FetchSetup setup;
    setup.PlaceSource("buffer_load_format_xy v[1:2], v0, s[8:11], 0 idxen\n"
                      "s_setpc_b64 s[0:1]\n");
    FetchShaderData first;
    ASSERT_TRUE(Gcn::ParseFetchShader(setup.records.info, first));
    FetchShaderData again;
    // A leftover entry, so that the size check below shows the result replaces the list instead of
    // being appended to it.
    again.attributes.push_back({});
    ASSERT_TRUE(Gcn::ParseFetchShader(setup.records.info, again));
    ASSERT_EQ(again.attributes.size(), 1u);
    EXPECT_EQ(again.attributes[0], first.attributes[0]);
    EXPECT_EQ(again.size, first.size);

    // Changes both the destination and the component count, so attributes kept from the first
    // version can't match.
    setup.PlaceSource("buffer_load_format_xyzw v[5:8], v0, s[8:11], 0 idxen\n"
                      "s_setpc_b64 s[0:1]\n");
    FetchShaderData rewritten;
    ASSERT_TRUE(Gcn::ParseFetchShader(setup.records.info, rewritten));
    ASSERT_EQ(rewritten.attributes.size(), 1u);
    EXPECT_EQ(rewritten.attributes[0].dest_vgpr, 5);
    EXPECT_EQ(rewritten.attributes[0].num_elements, 4);
}

TEST(FetchShaderParse, LongSubroutineParsesWhole) {
    // More than the memo keeps: parsed in full every time.
    std::vector<u32> words(1500, 0xBF8C0F70u); // s_waitcnt vmcnt(0)
    // The return is part of the parsed size: 1501 words, or 6004 bytes.
    words.push_back(0xBE802000u);               // s_setpc_b64 s[0:1]
    FetchSetup setup;
    setup.PlaceCode(words);
    // The second pass checks that a repeat gives the same size as the first parse.
    for (int pass = 0; pass < 2; ++pass) {
        FetchShaderData data;
        ASSERT_TRUE(Gcn::ParseFetchShader(setup.records.info, data));
        EXPECT_EQ(data.size, words.size() * 4);
    }
}

/// Malformed subroutines, each failing its vertex shader with a message.
struct MalformedCase {
    const char* name;
    std::vector<u32> words; ///< empty: nothing mapped at the address
    const char* message;
};

class MalformedFetchShader : public ::testing::TestWithParam<MalformedCase> {};

// Runs the whole translation of a shader that calls the subroutine, not the parser alone. The
// parse failure must leave no program and put its message in the log exactly once.
TEST_P(MalformedFetchShader, FailsTheShader) {
    KS_REQUIRE_ASSEMBLER();
    const MalformedCase& c = GetParam();
    FetchSetup setup;
    if (!c.words.empty()) {
        setup.PlaceCode(c.words);
    }
    Pools pools;
    const TranslationRun run =
        TranslateSource("s_swappc_b64 s[0:1], s[2:3]\ns_endpgm\n", pools, setup.records);
    EXPECT_FALSE(run.program.has_value());
    EXPECT_EQ(run.CountLines(c.message), 1u) << ::testing::PrintToString(run.log);
}

// The table calls this while the tests are being registered, before KS_REQUIRE_ASSEMBLER in a test
// body can skip anything. Without an assembler it therefore returns a placeholder word, which is
// not reached as code because the body skips.
std::vector<u32> Words(std::string_view source) {
    return Gcn::Testing::AssemblerAvailable() ? Gcn::Testing::Assemble(source)
                                              : std::vector<u32>{0};
}

constexpr u32 kSetPc = 0xBE802000u;
constexpr u32 kWait = 0xBF8C0F70u;
// s_load_dwordx4 s[8:11], s[2:3], 0x4 with its destination field set to 104 and 126.
constexpr u32 kLoadInto104 = 0xC0840304u | (104u << 15);
// The base word already holds 8 in the destination field at bit 15. ORing works because 104 and
// 126 both contain bit 3: 8 | 104 = 104 and 8 | 126 = 126. A register number without that bit
// would come out 8 too high unless the field were cleared first.
constexpr u32 kLoadInto126 = 0xC0840304u | (126u << 15);
// buffer_load_format_x v1, v0, s[104:107] (resource field 26).
constexpr u32 kBufferLoadW0 = 0xE0002000u;
// The resource field counts groups of four registers, so 26 means s104, the first of 26 * 4 = 104
// to 107.
constexpr u32 kBufferLoadFrom104W1 = 0x80000100u | (26u << 16);

// Most rows end in a valid return, which leaves the bad instruction as the reason for failing.
// BufferLoadCutByTheMappingEnd maps just the first word of an eight-byte load.
// NoReturnWithinTheSizeCap maps eight words more than the cap, so the parser reaches the cap
// before the end of the mapping; a shorter block would give "cannot be read" instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFetchShader,
    ::testing::Values(
        MalformedCase{"OffsetAddedToAnotherRegister",
                      Words("v_add_i32 v1, vcc, s5, v1\ns_setpc_b64 s[0:1]\n"),
                      "index offset added to v1"},
        MalformedCase{"OffsetFromHighScalar",
                      Words("v_add_i32 v0, vcc, s17, v0\ns_setpc_b64 s[0:1]\n"),
                      "other than V_ADD_I32"},
        MalformedCase{"ScalarLoadOfOneDword",
                      Words("s_load_dword s8, s[2:3], 0x4\ns_setpc_b64 s[0:1]\n"),
                      "other than S_LOAD_DWORDX4"},
        MalformedCase{"BufferStore",
                      Words("buffer_store_format_x v1, v0, s[8:11], 0 idxen\n"
                            "s_setpc_b64 s[0:1]\n"),
                      "is not a format load"},
        MalformedCase{"TypedStore",
                      Words("tbuffer_store_format_x v1, v0, s[8:11], dfmt:4, nfmt:7, 0 idxen\n"
                            "s_setpc_b64 s[0:1]\n"),
                      "typed buffer store"},
        MalformedCase{"OtherVectorMove", Words("v_mov_b32 v1, 2.0\ns_setpc_b64 s[0:1]\n"),
                      "other than V_MOV_B32"},
        MalformedCase{"OtherProgramControl", Words("s_nop 0\ns_setpc_b64 s[0:1]\n"),
                      "other than S_WAITCNT"},
        MalformedCase{"ReturnOtherThanSetPc", Words("s_mov_b64 s[0:1], s[2:3]\n"),
                      "other than S_SETPC_B64"},
        MalformedCase{"VectorArithmetic", Words("v_mul_f32 v1, v2, v3\ns_setpc_b64 s[0:1]\n"),
                      "other than V_ADD_I32"},
        MalformedCase{"Vop3Encoding", Words("v_mad_f32 v1, v2, v3, v4\ns_setpc_b64 s[0:1]\n"),
                      "unexpected instruction encoding"},
        MalformedCase{"DescriptorLoadPastTheScalarFile", {kLoadInto104, kSetPc}, "s104 past"},
        MalformedCase{"DescriptorLoadIntoTheTopField", {kLoadInto126, kSetPc}, "s126 past"},
        MalformedCase{"BufferLoadFromPastTheScalarFile",
                      {kBufferLoadW0, kBufferLoadFrom104W1, kSetPc},
                      "descriptor register s104 past"},
        MalformedCase{"BufferLoadCutByTheMappingEnd", {kBufferLoadW0}, "cannot be read"},
        MalformedCase{"NoReturnBeforeTheMappingEnds", {kWait, kWait}, "cannot be read"},
        MalformedCase{"NoReturnWithinTheSizeCap",
                      std::vector<u32>(Gcn::MAX_FETCH_SHADER_SIZE / 4 + 8, kWait),
                      "no return within"},
        MalformedCase{"NothingMapped", {}, "cannot be read"}),
    [](const auto& info) { return std::string{info.param.name}; });

// Needs no assembler, since the two instructions are given as words. Each pass breaks one thing:
// the first clears the address and keeps the memory, the second keeps the address and removes the
// memory. Both have to end in the same message.
TEST(MalformedFetchShader, NullAddressAndNoMemoryFailTheShader) {
    for (const bool null_address : {true, false}) {
        FetchSetup setup;
        if (null_address) {
            setup.records.user_data[kFetchSgpr] = 0;
            setup.records.user_data[kFetchSgpr + 1] = 0;
        } else {
            setup.records.info.guest_memory = nullptr;
        }
        Pools pools;
        const std::vector<u32> code{0xBE802102u /* s_swappc_b64 s[0:1], s[2:3] */,
                                    0xBF810000u /* s_endpgm */};
        const TranslationRun run = TranslateWords(code, pools, setup.records);
        EXPECT_FALSE(run.program.has_value());
        EXPECT_EQ(run.CountLines("cannot be read"), 1u);
    }
}

// --- Inlining -----------------------------------------------------------

/// Buffer descriptor word 3: selects (x, y, z, w), number and data format.
constexpr u32 Word3(u32 x, u32 y, u32 z, u32 w, u32 num_format, u32 data_format) {
    // Selects take three bits each from bit 0, the number format starts at bit 12 and the data
    // format at bit 15. Word3(4, 5, 6, 7, 7, 14) is 0xFAC for the selects, plus 0x7000 and
    // 0x70000, giving 0x77FAC.
    return x | y << 3 | z << 6 | w << 9 | num_format << 12 | data_format << 15;
}
constexpr u32 kUnorm = 0, kUscaled = 2, kSnormNz = 6, kFloat = 7;
constexpr u32 kFormat32 = 4, kFormat11_11_10 = 7, kFormat10_10_10_2 = 8, kFormat8_8_8_8 = 10,
              kFormat32_32_32_32 = 14;

/// What a register receives, through constructions, shuffles and
/// extractions: "Param0.y", "0", "1" or the expression.
std::string Component(const IR::Value& value, u32 index, const IR::Block& block);

// Describes a scalar. It and Component call each other: an extraction hands over to Component with
// its index, and Component returns here once it has found the scalar that was put in that place.
// Component is declared ahead for this reason.
std::string Leaf(const IR::Value& value, const IR::Block& block) {
    // Immediates have no instruction to look into, so they are listed as they are, for example
    // 0:F32.
    if (value.TryInst() == nullptr) {
        return IR::Testing::ListValue(value, block);
    }
    const IR::Inst& inst = *value.Inst();
    const std::string op = fmt::format("{}", inst.GetOpcode());
    if (op.starts_with("CompositeExtract")) {
        return Component(inst.Arg(0), inst.Arg(1).U32(), block);
    }
    if (op == "GetAttribute") {
        return fmt::format("{}.{}", inst.Arg(0).Attribute(), "xyzw"[inst.Arg(1).U32()]);
    }
    // Bit casts change the type and not the bits, so they are left out of the text and the
    // expected strings don't depend on them.
    if (op.starts_with("BitCast")) {
        return Leaf(inst.Arg(0), block);
    }
    std::string text = op + "(";
    for (size_t i = 0; i < inst.NumArgs(); ++i) {
        text += (i == 0 ? "" : ", ") + Leaf(inst.Arg(i), block);
    }
    return text + ")";
}

// Follows one component of a vector back to its origin. The value must come from an instruction,
// because there is no branch for immediates.
std::string Component(const IR::Value& value, u32 index, const IR::Block& block) {
    const IR::Inst& inst = *value.Inst();
    const std::string op = fmt::format("{}", inst.GetOpcode());
    if (op.starts_with("CompositeConstruct")) {
        return Leaf(inst.Arg(index), block);
    }
    if (op.starts_with("CompositeShuffle")) {
        // Picks start at argument 2, after the two source vectors. Values 0 to 3 address the first
        // vector and 4 to 7 the second, so a pick of 5 continues with component 1 of argument 1.
        // The subtraction assumes four-component sources.
        const u32 pick = inst.Arg(2 + index).U32();
        return pick < 4 ? Component(inst.Arg(0), pick, block)
                        : Component(inst.Arg(1), pick - 4, block);
    }
    // Any other producer of a vector is where the trace stops, so its expression is printed with
    // the index.
    return fmt::format("{}[{}]", Leaf(value, block), index);
}

/// The register writes of the inlined subroutine: "VGPRn = <leaf>".
std::vector<std::string> InlinedWrites(FetchSetup& setup) {
    IR::Testing::IrGraph graph{1};
    Gcn::Translator translator{setup.records.info, setup.records.runtime, setup.records.profile};
    Gcn::GcnInst swap{};
    swap.opcode = Gcn::Opcode::S_SWAPPC_B64;
    swap.length = 4;
    swap.src[0].code = kFetchSgpr;
    const std::array insts{swap};
    translator.Translate(graph[0], 0, IR::Condition::True, insts);
    std::vector<std::string> writes;
    for (const IR::Inst& inst : *graph[0]) {
        if (inst.GetOpcode() == IR::Opcode::SetVectorRegister) {
            writes.push_back(fmt::format("{} = {}", inst.Arg(0).VectorReg(),
                                         Leaf(inst.Arg(1), *graph[0])));
        }
    }
    return writes;
}

struct InlineCase {
    const char* name;
    const char* load; ///< the subroutine's one buffer load (descriptor at dword 0)
    u32 word3;
    std::vector<std::string> writes;
};

class FetchInlining : public ::testing::TestWithParam<InlineCase> {};

// Each row wraps its load in a subroutine that first fetches the descriptor from the start of the
// table, then checks what reaches the registers.
TEST_P(FetchInlining, WritesConvertedSwizzledInputs) {
    KS_REQUIRE_ASSEMBLER();
    const InlineCase& c = GetParam();
    FetchSetup setup;
    setup.PlaceSource(fmt::format("s_load_dwordx4 s[8:11], s[4:5], 0x0\n{}\n"
                                  "s_waitcnt vmcnt(0)\ns_setpc_b64 s[0:1]\n",
                                  c.load));
    // The rows vary word 3 alone, which carries the selects and formats; the other three words
    // stay zero.
    const std::array<u32, 4> descriptor{0, 0, 0, c.word3};
    setup.memory.Map(kTableAddress, std::span<const u32>{descriptor});
    EXPECT_THAT(InlinedWrites(setup), ::testing::ElementsAreArray(c.writes));
    // Inlining must leave the fetch-shader record in place, still naming the register it was
    // called through.
    EXPECT_TRUE(setup.records.info.has_fetch_shader);
    EXPECT_EQ(setup.records.info.fetch_shader_sgpr, kFetchSgpr);
}

constexpr const char* kLoadXyzw = "buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen";

// Selects 4 to 7 read x to w, while 0 and 1 give the constants. A format may reorder components as
// well: with identity selects, 10_10_10_2 comes out as w, z, y, x and 11_11_10 swaps x and z. In a
// one-channel format even select 7 reads x. The typed load replaces the descriptor's format with
// 8, so it shows the 10_10_10_2 order although word 3 says 32_32_32_32. An unsigned scaled format
// needs an added integer-to-float conversion.
const InlineCase kInlineCases[] = {
    {"IdentityFloat", kLoadXyzw, Word3(4, 5, 6, 7, kFloat, kFormat32_32_32_32),
     {"VGPR4 = Param0.x", "VGPR5 = Param0.y", "VGPR6 = Param0.z", "VGPR7 = Param0.w"}},
    {"SingleChannelWSelectReadsX", kLoadXyzw, Word3(4, 7, 0, 1, kFloat, kFormat32),
     {"VGPR4 = Param0.x", "VGPR5 = Param0.x", "VGPR6 = 0:F32", "VGPR7 = 1:F32"}},
    {"TenTenTenTwoReverses", kLoadXyzw, Word3(4, 5, 6, 7, kUnorm, kFormat10_10_10_2),
     {"VGPR4 = Param0.w", "VGPR5 = Param0.z", "VGPR6 = Param0.y", "VGPR7 = Param0.x"}},
    {"ElevenElevenTenSwapsXZ", kLoadXyzw, Word3(4, 5, 6, 7, kFloat, kFormat11_11_10),
     {"VGPR4 = Param0.z", "VGPR5 = Param0.y", "VGPR6 = Param0.x", "VGPR7 = Param0.w"}},
    {"TwoComponentsWriteTwoRegisters",
     "buffer_load_format_xy v[9:10], v0, s[8:11], 0 idxen",
     Word3(5, 4, 6, 7, kUnorm, kFormat8_8_8_8), {"VGPR9 = Param0.y", "VGPR10 = Param0.x"}},
    {"TypedOverrideKeepsTheSelects",
     "tbuffer_load_format_xyzw v[4:7], v0, s[8:11], dfmt:8, nfmt:0, 0 idxen",
     Word3(4, 5, 6, 7, kFloat, kFormat32_32_32_32),
     {"VGPR4 = Param0.w", "VGPR5 = Param0.z", "VGPR6 = Param0.y", "VGPR7 = Param0.x"}},
    {"UscaledConverts", "buffer_load_format_x v4, v0, s[8:11], 0 idxen",
     Word3(4, 5, 6, 7, kUscaled, kFormat32),
     {"VGPR4 = ConvertF32U32(Param0.x)"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FetchInlining, ::testing::ValuesIn(kInlineCases),
                         [](const auto& info) { return std::string{info.param.name}; });

struct InlineFailureCase {
    const char* name;
    const char* load;
    u32 word3;
    // False leaves the table address unmapped, so the subroutine parses but its descriptor can't
    // be read.
    bool map_table;
    const char* message;
};

class FetchInliningFailure : public ::testing::TestWithParam<InlineFailureCase> {};

// The subroutines here are well formed, unlike those of MalformedFetchShader. The failure comes
// later, while loads are being replaced by vertex inputs, and must still be logged once and leave
// no program.
TEST_P(FetchInliningFailure, FailsTheShader) {
    KS_REQUIRE_ASSEMBLER();
    const InlineFailureCase& c = GetParam();
    FetchSetup setup;
    setup.PlaceSource(fmt::format("s_load_dwordx4 s[8:11], s[4:5], 0x0\n{}\ns_setpc_b64 s[0:1]\n",
                                  c.load));
    if (c.map_table) {
        const std::array<u32, 4> descriptor{0, 0, 0, c.word3};
        setup.memory.Map(kTableAddress, std::span<const u32>{descriptor});
    }
    Pools pools;
    const TranslationRun run =
        TranslateSource("s_swappc_b64 s[0:1], s[2:3]\ns_endpgm\n", pools, setup.records);
    EXPECT_FALSE(run.program.has_value());
    EXPECT_EQ(run.CountLines(c.message), 1u) << ::testing::PrintToString(run.log);
}

// The format row expects its own numbers in the message: 6 is kSnormNz and 4 is kFormat32, a
// combination that is rejected although each value is used in a valid pair or is a plain format
// field. The unmapped row passes 0 as word 3, which is never read.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchInliningFailure,
    ::testing::Values(
        InlineFailureCase{"DescriptorTableUnmapped", kLoadXyzw, 0, false, "cannot be read"},
        InlineFailureCase{"InvalidFormatPair", kLoadXyzw, Word3(4, 5, 6, 7, kSnormNz, kFormat32),
                          true, "num_fmt = 6, data_fmt = 4"},
        InlineFailureCase{"RegistersPastTheLimit",
                          "buffer_load_format_xyzw v[252:255], v0, s[8:11], 0 idxen",
                          Word3(4, 5, 6, 7, kFloat, kFormat32_32_32_32), true,
                          "Overflow on register arithmetic"}),
    [](const auto& info) { return std::string{info.param.name}; });

// Attributes are numbered from 0, so 32 of them fit and the thirty-third, number 32, is the one
// named in the message.
TEST(FetchInliningFailure, ThirtyThreeAttributesFailTheShader) {
    KS_REQUIRE_ASSEMBLER();
    FetchSetup setup;
    std::string source = "s_load_dwordx4 s[8:11], s[4:5], 0x0\n";
    for (int i = 0; i < 33; ++i) {
        // Destinations run from v4 to v36, well inside the register file, so the attribute count
        // is what fails. The loads share one descriptor, and the table needs just one entry.
        source += fmt::format("buffer_load_format_x v{}, v0, s[8:11], 0 idxen\n", i + 4);
    }
    setup.PlaceSource(source + "s_setpc_b64 s[0:1]\n");
    const std::array<u32, 4> descriptor{0, 0, 0, Word3(4, 5, 6, 7, kFloat, kFormat32)};
    setup.memory.Map(kTableAddress, std::span<const u32>{descriptor});
    Pools pools;
    const TranslationRun run =
        TranslateSource("s_swappc_b64 s[0:1], s[2:3]\ns_endpgm\n", pools, setup.records);
    EXPECT_FALSE(run.program.has_value());
    EXPECT_EQ(run.CountLines("vertex attribute 32"), 1u) << ::testing::PrintToString(run.log);
}

} // namespace fetch_cases
} // namespace Shader::Testing
