// How a shader the recompiler cannot take fails: alone, with its reason in the
// log, leaving the pools ready for the next shader.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/ir/work_bound.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

using ::testing::HasSubstr;

// Feeds shader code the translator must refuse, or must get through without hanging, and checks
// the outcome in three places: the returned program, the failure flag in the info record and the
// captured log. A refused shader has to log its reason once and the general failure line once,
// without tripping an assertion. Tests then translate a trivial shader with the same pools, since
// pools left half used by the failed run would show up there. The dump tests at the end work
// differently: they run in child processes and report through the exit code.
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
    // New records but the caller's pools, so that only the pools can carry something over from the
    // shader before. The assertion has to come first, because the block count below reads the
    // program.
    const TranslationRun run = TranslateSource("s_endpgm\n", pools, records);
    ASSERT_TRUE(run.program.has_value());
    EXPECT_FALSE(records.info.translation_failed);
    EXPECT_EQ(run.program->blocks.size(), 2u);
}

TEST(TranslationFailure, EveryUnsupportedInstructionIsLoggedOnce) {
    KS_REQUIRE_ASSEMBLER();
    Pools pools;
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    // Both instructions are unsupported, and the second is still reported, so translation goes on
    // after the first one and fails at the end. The total of 2 shows that neither is logged twice.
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
    // A function and not the words themselves: the table below is built before any test runs,
    // while assembling has to wait until the test has checked for the assembler.
    std::function<std::vector<u32>()> code;
    const char* reason;
};

std::function<std::vector<u32>()> Source(const char* source) {
    // Keeps the pointer, not the text, so the source has to outlive the table, as a string literal
    // does.
    return [source] { return Gcn::Testing::Assemble(source); };
}

std::function<std::vector<u32>()> Words(std::vector<u32> words) {
    // For code given as exact words, including broken encodings that have no source text. The
    // words are copied into the function.
    return [words] { return words; };
}

const auto kNoChange = [](RuntimeInfo&) {};

// Each row is one shader that must fail with its own reason. In the branch row the target is 4 +
// 0x100 * 4 = 0x404, far beyond the 8 bytes of code. The two indirect-draw rows have valid code
// and fail through the run-time record alone.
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
    // The row's change has to be in the record before translation reads it.
    c.runtime(records.runtime);
    const std::vector<u32> code = c.code();
    const TranslationRun run = TranslateWords(code, pools, records);
    ExpectFailedWith(run, records, c.reason);
    ExpectNextShaderTranslates(pools);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(GuestCode, TranslationFailureStops, ::testing::ValuesIn(kGuestStops),
                         [](const auto& info) { return std::string{info.param.name}; });

// A lane mask the code reads bit by bit at its wave lane (v_mbcnt), as
// compilers emit ballots. Under a per-lane if the wave's 64-bit mask cannot be
// rebuilt from narrower host subgroups: the shader fails and names the
// instruction that made the mask; with 64-lane subgroups, or outside the if,
// it translates.
constexpr const char* kBallotUnderLaneIf = "v_cmp_gt_u32 vcc, 16, v0\n"
                                           "s_and_saveexec_b64 s[0:1], vcc\n"
                                           "s_cbranch_execz END\n"
                                           "v_and_b32 v1, 2, v0\n"
                                           "v_cmp_ne_u32 vcc, 0, v1\n" // at 0x10
                                           "v_mbcnt_lo_u32_b32 v2, -1, 0\n"
                                           "v_mbcnt_hi_u32_b32 v2, -1, v2\n"
                                           "v_lshr_b64 v[3:4], vcc, v2\n"
                                           "v_lshlrev_b32 v5, 2, v0\n"
                                           "ds_write_b32 v5, v3\n"
                                           "END:\n"
                                           "s_or_b64 exec, exec, s[0:1]\n"
                                           "s_endpgm\n";
// The same ballot without the branch: the comparison runs in every lane, so narrow host subgroups
// are accepted as well.
constexpr const char* kBallotInEveryLane = "v_and_b32 v1, 2, v0\n"
                                           "v_cmp_ne_u32 vcc, 0, v1\n"
                                           "v_mbcnt_lo_u32_b32 v2, -1, 0\n"
                                           "v_mbcnt_hi_u32_b32 v2, -1, v2\n"
                                           "v_lshr_b64 v[3:4], vcc, v2\n"
                                           "v_lshlrev_b32 v5, 2, v0\n"
                                           "ds_write_b32 v5, v3\n"
                                           "s_endpgm\n";

TEST(TranslationFailure, WaveMasksUnderPerLaneIfsNeedWaveWideHostSubgroups) {
    KS_REQUIRE_ASSEMBLER();
    struct Row {
        const char* source;
        u32 subgroup;
        bool refused;
    };
    const Row rows[] = {
        {kBallotUnderLaneIf, 8, true},   {kBallotUnderLaneIf, 32, true},
        {kBallotUnderLaneIf, 64, false}, {kBallotInEveryLane, 8, false},
        {kBallotInEveryLane, 32, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.subgroup << " " << row.source);
        Pools pools;
        ShaderRecords records{SwStage::Compute, HwStage::Compute};
        records.runtime.cs.workgroup_size = {64, 1, 1};
        // The shader stores one dword per lane at v0 * 4, so 64 lanes need 64 * 4 = 256 bytes of
        // shared memory.
        records.runtime.cs.shared_memory_size = 256;
        records.profile.subgroup_size = row.subgroup;
        records.profile.max_shared_memory_size = 32768;
        const TranslationRun run = TranslateSource(row.source, pools, records);
        if (row.refused) {
            // Four instructions of 4 bytes each stand before the comparison, which puts it at
            // 0x10. An instruction added to the source above it would move this offset.
            ExpectFailedWith(run, records, "V_CMP_NE_U32 at 0x10");
            // The message names the host's subgroup width. Whichever of the two widths the row
            // uses, one such line is expected in total.
            EXPECT_EQ(run.CountLines("8-lane") + run.CountLines("32-lane"), 1u);
            ExpectNextShaderTranslates(pools);
        } else {
            EXPECT_TRUE(run.program.has_value()) << ::testing::PrintToString(run.log);
            EXPECT_FALSE(records.info.translation_failed);
        }
    }
}

// Two nested loops, the inner one left by a per-lane break: every pass that
// loops over the program takes steps on it. Under any bound below what the
// translation takes, the shader fails with one line naming the pass that
// reached it; each of those passes is named by some bound.
constexpr const char* kNestedLoops = "v_mov_b32 v1, 0\n"
                                     "s_mov_b32 s4, 0\n"
                                     "OUTER:\n"
                                     "s_mov_b32 s5, 0\n"
                                     "INNER:\n"
                                     "v_add_i32 v1, vcc, v0, v1\n"
                                     "v_cmp_gt_u32 vcc, 40, v1\n"
                                     "s_and_b64 exec, exec, vcc\n"
                                     "s_cbranch_execz BREAK\n"
                                     "s_add_u32 s5, s5, 1\n"
                                     "s_cmp_lt_u32 s5, 4\n"
                                     "s_cbranch_scc1 INNER\n"
                                     "BREAK:\n"
                                     "s_mov_b64 exec, -1\n"
                                     "s_add_u32 s4, s4, 1\n"
                                     "s_cmp_lt_u32 s4, 3\n"
                                     "s_cbranch_scc1 OUTER\n"
                                     "v_lshlrev_b32 v5, 2, v0\n"
                                     "ds_write_b32 v5, v1\n"
                                     "s_endpgm\n";

TEST(TranslationFailure, LoopsOverTheProgramAreBoundedByItsSize) {
    KS_REQUIRE_ASSEMBLER();
    const std::vector<u32> code = Gcn::Testing::Assemble(kNestedLoops);
    Pools pools;
    u64 steps = 0;
    {
        // The bound is not handed to the translation; it works by being alive while the
        // translation runs. This one is too large to be reached and only counts the steps. The
        // braces end it before the loop below sets its own bounds.
        IR::WorkBound measure{~u64{0} - 1};
        ShaderRecords records{SwStage::Compute, HwStage::Compute};
        const TranslationRun run = TranslateWords(code, pools, records);
        ASSERT_TRUE(run.program.has_value()) << ::testing::PrintToString(run.log);
        steps = measure.Used();
    }
    ASSERT_GT(steps, 0u);
    std::set<std::string> passes;
    // Samples the range of bounds so that the test stays short: 10000 steps give a stride of 25
    // and 400 translations. Below 800 steps each bound is tried. A pass that takes fewer steps
    // than the stride can fall between two samples and be missing from the set below.
    const u64 stride = std::max<u64>(1, steps / 400);
    // Every bound tried is smaller than what the full translation used, so each run has to fail,
    // the one with bound 0 included. All runs share the pools, which therefore go through hundreds
    // of aborted translations before the last check.
    for (u64 bound = 0; bound < steps; bound += stride) {
        SCOPED_TRACE(bound);
        IR::WorkBound work{bound};
        ShaderRecords records{SwStage::Compute, HwStage::Compute};
        const TranslationRun run = TranslateWords(code, pools, records);
        ExpectFailedWith(run, records, "passed the translation's bound on its work");
        for (const std::string& line : run.log) {
            if (const size_t at = line.find(" passed the translation's bound"); at != std::string::npos) {
                // Cuts the pass name out of the line: from behind the last colon and space before
                // the match up to the match. A line ending in ": SSA repair passed the
                // translation's bound on its work" gives "SSA repair".
                passes.insert(line.substr(line.rfind(": ", at) + 2, at - line.rfind(": ", at) - 2));
            }
        }
    }
    for (const char* pass : {"SSA construction", "Constant propagation", "Phi simplification",
                             "Structurization", "SSA repair"}) {
        // Each of these passes must have been the one to hit the bound at least once. This shows
        // that it counts its steps; a loop that did not count could run on without limit.
        EXPECT_TRUE(passes.contains(pass)) << pass << " in " << ::testing::PrintToString(passes);
    }
    ExpectNextShaderTranslates(pools);
}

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
        // A pass that never settles on such a loop would hang here and not fail a check, so a test
        // that does not finish is the sign of a break.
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
    // The value moved into vcc_hi does not matter, only the form of the first instruction.
    EXPECT_EQ(TranslateSource("s_mov_b32 vcc_hi, 0x1234\ns_endpgm\n", pools, usual)
                  .CountLines(kWarning),
              0u);
    ShaderRecords other{SwStage::Compute, HwStage::Compute};
    const TranslationRun run = TranslateSource("s_nop 0\ns_endpgm\n", pools, other);
    // A different start is worth one warning and nothing more: the shader still has to translate.
    EXPECT_EQ(run.CountLines(kWarning), 1u);
    EXPECT_TRUE(run.program.has_value());
}

// Runs one translation in a child process with its own environment and
// working folder, and exits 0 when the dump files exist exactly as expected.
void TranslateInFreshProcess(const char* dump_setting, bool expect_files) {
    // The process id keeps children that run at the same time apart. An old folder with the same
    // id is removed first, since leftover files would count as dumps.
    const std::filesystem::path root = std::filesystem::path{::testing::TempDir()} /
                                       fmt::format("ks_translate_dump_{}", ::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // The working folder and the data folders all point into root, so a file written relative to
    // any of them is found by the scan below. This has to be set up before the first translation.
    std::filesystem::current_path(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("DH_DUMP_SHADERS");
    // A null setting removes the variable, so that a value inherited from the parent's environment
    // cannot turn the dumps on.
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
        // Counts folders as well as files. With the setting off, even an empty dump folder makes
        // the check fail.
        ++entries;
        if (entry.path().parent_path().filename() == "dumps") {
            names.push_back(entry.path().filename().string());
        }
    }
    // A folder is listed in no particular order, so both lists are sorted before they are
    // compared.
    std::ranges::sort(names);
    std::vector<std::string> expected;
    // Four phases with two files each give eight names. The phase carries its own trailing dot, so
    // the empty one yields "cs_0x0000000000c0ffee.asl.txt" without a double dot.
    for (const char* phase : {"", "pre-lower-phi.", "pre-res-discover.", "pre-res-patch."}) {
        expected.push_back(fmt::format("cs_0x0000000000c0ffee.{}asl.txt", phase));
        expected.push_back(fmt::format("cs_0x0000000000c0ffee.{}irprogram.txt", phase));
    }
    std::ranges::sort(expected);
    // Steps out of the folder before deleting it, as it is still the working folder.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(root);
    const bool ok = translated && (expect_files ? names == expected : entries == 0);
    // The death test needs the process to exit here; a plain return would count as a failure
    // whatever the result was.
    std::exit(ok ? 0 : 1);
}

// The setting is read once per process: each case runs in a freshly started child.
TEST(TranslationDumps, FourPhasesAreDumpedWithTheSettingOn) {
    KS_REQUIRE_ASSEMBLER();
    // This style starts the test program anew for the child. A plain fork would inherit a setting
    // that an earlier test in the same process had already caused to be read.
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
