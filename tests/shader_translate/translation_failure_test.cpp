// How a shader the recompiler cannot take fails: alone, with its reason in the
// log, leaving the pools ready for the next shader.

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

using ::testing::HasSubstr;

void ExpectFailedWith(const TranslationRun& run, const ShaderRecords& records,
                      std::string_view reason) {
    EXPECT_FALSE(run.program.has_value());
    EXPECT_TRUE(records.info.translation_failed);
    EXPECT_EQ(run.CountLines(reason), 1u) << ::testing::PrintToString(run.log);
    EXPECT_EQ(run.CountLines("Shader translation has failed"), 1u);
    EXPECT_EQ(run.CountLines("Assertion Failed!"), 0u);
    EXPECT_EQ(run.CountLines("Unreachable code!"), 0u);
}

void ExpectNextShaderTranslates(Pools& pools) {
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    const TranslationRun run = TranslateSource("s_endpgm\n", pools, records);
    ASSERT_TRUE(run.program.has_value());
    EXPECT_FALSE(records.info.translation_failed);
    EXPECT_EQ(run.program->blocks.size(), 2u);
}

TEST(TranslationFailure, EveryUnsupportedInstructionIsLoggedOnce) {
    KS_REQUIRE_ASSEMBLER();
    Pools pools;
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    const TranslationRun run =
        TranslateSource("s_orn2_b32 s0, 1, s1\nv_mul_hi_i32_i24 v0, 1, v1\ns_endpgm\n", pools,
                        records);
    ExpectFailedWith(run, records, "Unknown opcode S_ORN2_B32");
    EXPECT_EQ(run.CountLines("Unknown opcode V_MUL_HI_I32_I24"), 1u);
    EXPECT_EQ(run.CountLines("Unknown opcode"), 2u);
    ExpectNextShaderTranslates(pools);
}

struct GuestStop {
    const char* name;
    SwStage l_stage;
    HwStage hw_stage;
    std::function<void(RuntimeInfo&)> runtime;
    std::function<std::vector<u32>()> code;
    const char* reason;
};

std::function<std::vector<u32>()> Source(const char* source) {
    return [source] { return Gcn::Testing::Assemble(source); };
}

std::function<std::vector<u32>()> Words(std::vector<u32> words) {
    return [words] { return words; };
}

const auto kNoChange = [](RuntimeInfo&) {};

const GuestStop kGuestStops[] = {
    {"FetchCallOutsideVertexStages", SwStage::Fragment, HwStage::Fragment, kNoChange,
     Source("s_swappc_b64 s[0:1], s[2:3]\ns_endpgm\n"), "S_SWAPPC_B64 in a fs shader"},
    {"InstructionOfNoCategory", SwStage::Compute, HwStage::Compute, kNoChange,
     Source("s_setkill 0\ns_endpgm\n"), "S_SETKILL"},
    // s_mov_b32 s0, <literal> without its literal.
    {"CodeEndingInsideAnInstruction", SwStage::Compute, HwStage::Compute, kNoChange,
     Words({0xBE8003FF}), "truncated instruction at 0x0"},
    // s_branch 0x100 dwords ahead.
    {"BranchPastTheEnd", SwStage::Compute, HwStage::Compute, kNoChange,
     Words({0xBF820100, 0xBF810000}), "past the end"},
    {"NoCodeAtAll", SwStage::Compute, HwStage::Compute, kNoChange, Words({}),
     "The shader has no instructions"},
    {"IndirectBasePastTheUserData", SwStage::Vertex, HwStage::Vertex,
     [](RuntimeInfo& r) { r.vs_info.base_vertex_sh_offset = 0x4C + 16; },
     Source("s_endpgm\n"), "Out of bounds indirect SGPR copy"},
    {"IndirectBaseTheFetchDoesNotAdd", SwStage::Vertex, HwStage::Vertex,
     [](RuntimeInfo& r) { r.vs_info.base_instance_sh_offset = 0x4C + 2; },
     Source("s_endpgm\n"), "Fetch shader in indirect draw uses wrong base instance"},
};

class TranslationFailureStops : public ::testing::TestWithParam<GuestStop> {};

TEST_P(TranslationFailureStops, FailsTheShaderAloneWithItsReason) {
    KS_REQUIRE_ASSEMBLER();
    const GuestStop& c = GetParam();
    Pools pools;
    ShaderRecords records{c.l_stage, c.hw_stage};
    c.runtime(records.runtime);
    const std::vector<u32> code = c.code();
    const TranslationRun run = TranslateWords(code, pools, records);
    ExpectFailedWith(run, records, c.reason);
    ExpectNextShaderTranslates(pools);
}

INSTANTIATE_TEST_SUITE_P(GuestCode, TranslationFailureStops, ::testing::ValuesIn(kGuestStops),
                         [](const auto& info) { return std::string{info.param.name}; });

// Loops nothing enters: they have predecessors of their own, so the graph
// keeps them, and no path from the entry reaches them. Translation ends.
const std::function<std::vector<u32>()> kUnreachableLoops[] = {
    Source("s_mov_b32 vcc_hi, 0\ns_endpgm\nLOOP:\nv_mov_b32 v0, 1\ns_branch LOOP\n"),
    Source("s_endpgm\nA:\ns_nop 0\ns_cbranch_scc0 B\ns_branch A\nB:\nv_mov_b32 v0, 1\n"
           "s_branch A\n"),
    Source("s_cbranch_scc0 END\ns_nop 0\nEND:\ns_endpgm\nLOOP:\ns_cbranch_execz LOOP\n"
           "s_branch LOOP\n"),
    // s_cbranch_vccz to the last s_endpgm; s_endpgm; a s_cbranch_vccnz to
    // itself; s_branch to the next word; s_cbranch_scc1 back to the entry;
    // s_endpgm. The entry's phis read through the self-loop, which has one
    // predecessor: itself.
    Words({0xBF860004, 0xBF810000, 0xBF87FFFF, 0xBF820000, 0xBF85FFFB, 0xBF810000}),
};

TEST(TranslationFailure, UnreachableLoopsTranslateAndTranslationEnds) {
    KS_REQUIRE_ASSEMBLER();
    Pools pools;
    for (const auto& code : kUnreachableLoops) {
        const std::vector<u32> words = code();
        ShaderRecords records{SwStage::Compute, HwStage::Compute};
        const TranslationRun run = TranslateWords(words, pools, records);
        EXPECT_TRUE(run.program.has_value()) << ::testing::PrintToString(run.log);
        EXPECT_FALSE(records.info.translation_failed);
    }
}

TEST(TranslationFailure, ShadersStartingAsTheConsolesCompilerEmitsThemGetNoWarning) {
    KS_REQUIRE_ASSEMBLER();
    const char* kWarning = "First instruction is not s_mov_b32 vcc_hi, #imm";
    Pools pools;
    ShaderRecords usual{SwStage::Compute, HwStage::Compute};
    EXPECT_EQ(TranslateSource("s_mov_b32 vcc_hi, 0x1234\ns_endpgm\n", pools, usual)
                  .CountLines(kWarning),
              0u);
    ShaderRecords other{SwStage::Compute, HwStage::Compute};
    const TranslationRun run = TranslateSource("s_nop 0\ns_endpgm\n", pools, other);
    EXPECT_EQ(run.CountLines(kWarning), 1u);
    EXPECT_TRUE(run.program.has_value());
}

// Runs one translation in a child process with its own environment and
// working folder, and exits 0 when the dump files exist exactly as expected.
void TranslateInFreshProcess(const char* dump_setting, bool expect_files) {
    const std::filesystem::path root = std::filesystem::path{::testing::TempDir()} /
                                       fmt::format("ks_translate_dump_{}", ::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    std::filesystem::current_path(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("DH_DUMP_SHADERS");
    if (dump_setting != nullptr) {
        ::setenv("KS_DUMP_SHADERS", dump_setting, 1);
    } else {
        ::unsetenv("KS_DUMP_SHADERS");
    }
    Pools pools;
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    const bool translated = TranslateSource("s_endpgm\n", pools, records).program.has_value();

    std::vector<std::string> names;
    size_t entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        ++entries;
        if (entry.path().parent_path().filename() == "dumps") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::ranges::sort(names);
    std::vector<std::string> expected;
    for (const char* phase : {"", "pre-lower-phi.", "pre-res-discover.", "pre-res-patch."}) {
        expected.push_back(fmt::format("cs_0x0000000000c0ffee.{}asl.txt", phase));
        expected.push_back(fmt::format("cs_0x0000000000c0ffee.{}irprogram.txt", phase));
    }
    std::ranges::sort(expected);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(root);
    const bool ok = translated && (expect_files ? names == expected : entries == 0);
    std::exit(ok ? 0 : 1);
}

// The setting is read once per process: each case runs in a freshly started child.
TEST(TranslationDumps, FourPhasesAreDumpedWithTheSettingOn) {
    KS_REQUIRE_ASSEMBLER();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TranslateInFreshProcess("1", true), ::testing::ExitedWithCode(0), "");
}

TEST(TranslationDumps, NothingIsWrittenWithTheSettingOff) {
    KS_REQUIRE_ASSEMBLER();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TranslateInFreshProcess(nullptr, false), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Shader::Testing
