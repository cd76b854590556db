// Start-up's pieces one by one: command line, switches, CPU check, param.sfo,
// content profile, folder names and the patch source.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "loader/startup/content_profile.h"
#include "loader/startup/cpu_check.h"
#include "loader/startup/game_identity.h"
#include "loader/startup/param_sfo.h"
#include "loader/startup/patch_source.h"
#include "loader/startup/startup_options.h"
#include "loader/startup/startup_switches.h"
#include "raw_sfo/raw_sfo.h"
#include "temp_dir/temp_dir.h"

namespace fs = std::filesystem;

namespace ks {
namespace {

using testing::RawSfo;
using testing::RawSfoEntry;
using testing::Text;
using testing::U32;

// Gives each test its own folder to write input files into. GoogleTest builds a new fixture object
// per test, so files put down by one test are not reached through another's dir_. The param.sfo,
// game identity, content profile and patch source tests use it under alias names.
class TempFiles : public ::testing::Test {
 protected:
  // Parent folders are created first, so a name may hold subfolders, as "game/sce_sys/param.sfo"
  // does. Writing a name again replaces the old contents, which the table loops rely on. The
  // stream is a temporary, closed at the end of its statement, so the file is complete before the
  // path is returned.
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return p.string();
  }
  // The text goes out byte for byte with no NUL added, and zero bytes inside the string are kept
  // because its length is used.
  std::string Put(const std::string& name, const std::string& text) {
    return Put(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  ks::testing::TempDir tmp_{"ks_startup"};
  // Initialised from tmp_, so it must stay declared after it.
  fs::path dir_ = tmp_.path();
};

// --- command line -----------------------------------------------------------

TEST(CommandLine, Verdicts) {
  struct Case {
    std::vector<std::string> args;
    CommandLineVerdict verdict;
    std::string bad_word;
  };
  // args[0] is the program name, so the boot file is args[1]. An option that needs a value but
  // ends the line is itself the bad word: "--timeout" last gives UnknownOption with "--timeout".
  const Case cases[] = {
      {{"p"}, CommandLineVerdict::Usage, ""},
      {{"p", "--vulkan-only"}, CommandLineVerdict::VulkanOnly, ""},
      // Not alone: "--vulkan-only" is the boot file, the next word an option.
      {{"p", "--vulkan-only", "--cpu-only"}, CommandLineVerdict::Run, ""},
      {{"p", "--vulkan-only", "x"}, CommandLineVerdict::UnknownOption, "x"},
      {{"p", "boot.bin"}, CommandLineVerdict::Run, ""},
      {{"p", "boot.bin", "--bogus"}, CommandLineVerdict::UnknownOption, "--bogus"},
      {{"p", "boot.bin", "--timeout"}, CommandLineVerdict::UnknownOption, "--timeout"},
      {{"p", "boot.bin", "--app0"}, CommandLineVerdict::UnknownOption, "--app0"},
      {{"p", "boot.bin", "--user", "u", "--patches"}, CommandLineVerdict::UnknownOption, "--patches"},
      {{"p", "boot.bin", "--content-profile"}, CommandLineVerdict::UnknownOption, "--content-profile"},
      {{"p", "boot.bin", "--cpu-only", "--vulkan-only"}, CommandLineVerdict::UnknownOption, "--vulkan-only"},
      {{"p", "boot.bin", "-cpu-only"}, CommandLineVerdict::UnknownOption, "-cpu-only"},
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.verdict, c.verdict) << ::testing::PrintToString(c.args);
    EXPECT_EQ(cl.bad_word, c.bad_word) << ::testing::PrintToString(c.args);
  }
}

// A repeated option replaces its earlier value: "--timeout 0" and then "--timeout 12" leaves 12.
// The flags without values stand between the repeated options, so this also shows that a value is
// not taken for a flag or the other way round.
TEST(CommandLine, OptionsLaterOnesWin) {
  const CommandLine cl = ParseCommandLine({"p", "game/gamecore.so", "--app0", "a", "--user", "u1", "--cpu-only",
                                           "--strict-imports", "--no-patches", "--content-profile", "c.bin",
                                           "--patches", "p1", "--timeout", "0", "--user", "u2", "--app0", "b",
                                           "--patches", "p2", "--timeout", "12"});
  ASSERT_EQ(cl.verdict, CommandLineVerdict::Run);
  const StartupOptions& o = cl.options;
  EXPECT_EQ(o.boot_path, "game/gamecore.so");
  EXPECT_EQ(o.app0, "b");
  EXPECT_EQ(o.user, "u2");
  EXPECT_EQ(o.UserDir(), "u2");
  EXPECT_EQ(o.patches, "p2");
  EXPECT_EQ(o.content_profile, "c.bin");
  EXPECT_EQ(o.timeout, 12u);
  EXPECT_TRUE(o.cpu_only && o.strict_imports && o.no_patches_flag);

  // With only a boot file, UserDir() falls back to "user", while app0, content_profile and patches
  // stay unset rather than taking a default here. The default patch path is chosen later, by
  // ChoosePatchSource.
  const StartupOptions bare = ParseCommandLine({"p", "boot.bin"}).options;
  EXPECT_EQ(bare.UserDir(), "user");
  EXPECT_FALSE(bare.any_option || bare.app0 || bare.content_profile || bare.patches);
}

TEST(CommandLine, UsageLine) {
  EXPECT_EQ(UsageText("./dovo4-probe"),
            "Usage: ./dovo4-probe boot.bin [--cpu-only] [--strict-imports] [--no-patches] "
            "[--content-profile file] [--app0 dir] [--user dir] [--patches file] [--timeout seconds] "
            "| --vulkan-only\n");
}

// --- switches ---------------------------------------------------------------

StartupSwitches SwitchesFor(const std::map<std::string, std::string>& vars) {
  // The map stands in for the process environment, so no test changes the real one. An absent
  // variable gives null and an empty one gives "", a difference the switch rules depend on. The
  // returned pointers lead into vars, which outlives this call.
  return ReadStartupSwitches([&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
}

// A KS_ variable that is set hides its DH_ twin even when its value is empty or does not switch
// anything on: KS_SKIP_CPU_CHECK="" with DH_SKIP_CPU_CHECK="1" still runs the CPU check. Only the
// CPU check and resolve tracing accept a DH_ name in these rows; for patches, red zone and SSE4a
// the DH_ name has no effect.
TEST(Switches, EachVariableWithItsOwnTest) {
  struct Case {
    std::map<std::string, std::string> env;
    bool skip_cpu, no_patches, red_zone, trace_resolve;
    Sse4aMode sse4a;
  };
  // The value tests differ by switch. KS_SKIP_CPU_CHECK needs exactly "1", so "11" does nothing.
  // KS_NO_PATCHES looks at the start, so "yes" turns it on and "01" does not. KS_TRACE_RESOLVE
  // accepts "1x". KS_PATCH_SSE4A knows "0" as Off and "1" as Force, and "2" leaves Auto.
  const Case cases[] = {
      {{}, false, false, false, false, Sse4aMode::Auto},
      {{{"KS_SKIP_CPU_CHECK", "1"}}, true, false, false, false, Sse4aMode::Auto},
      {{{"KS_SKIP_CPU_CHECK", "11"}}, false, false, false, false, Sse4aMode::Auto},
      {{{"KS_SKIP_CPU_CHECK", "yes"}, {"DH_SKIP_CPU_CHECK", "1"}}, false, false, false, false, Sse4aMode::Auto},
      {{{"KS_SKIP_CPU_CHECK", ""}, {"DH_SKIP_CPU_CHECK", "1"}}, false, false, false, false, Sse4aMode::Auto},
      {{{"DH_SKIP_CPU_CHECK", "1"}}, true, false, false, false, Sse4aMode::Auto},
      {{{"KS_NO_PATCHES", "1"}}, false, true, false, false, Sse4aMode::Auto},
      {{{"KS_NO_PATCHES", "yes"}}, false, true, false, false, Sse4aMode::Auto},
      {{{"KS_NO_PATCHES", "0"}}, false, false, false, false, Sse4aMode::Auto},
      {{{"KS_NO_PATCHES", "01"}}, false, false, false, false, Sse4aMode::Auto},
      {{{"DH_NO_PATCHES", "1"}}, false, false, false, false, Sse4aMode::Auto},
      {{{"KS_RED_ZONE", "1"}}, false, false, true, false, Sse4aMode::Auto},
      {{{"KS_RED_ZONE", "true"}}, false, false, false, false, Sse4aMode::Auto},
      {{{"DH_RED_ZONE", "1"}}, false, false, false, false, Sse4aMode::Auto},
      {{{"KS_TRACE_RESOLVE", "1x"}}, false, false, false, true, Sse4aMode::Auto},
      {{{"DH_TRACE_RESOLVE", "1"}}, false, false, false, true, Sse4aMode::Auto},
      {{{"KS_TRACE_RESOLVE", "0"}, {"DH_TRACE_RESOLVE", "1"}}, false, false, false, false, Sse4aMode::Auto},
      {{{"KS_PATCH_SSE4A", "0"}}, false, false, false, false, Sse4aMode::Off},
      {{{"KS_PATCH_SSE4A", "1"}}, false, false, false, false, Sse4aMode::Force},
      {{{"KS_PATCH_SSE4A", "2"}}, false, false, false, false, Sse4aMode::Auto},
      {{{"DH_PATCH_SSE4A", "1"}}, false, false, false, false, Sse4aMode::Auto},
  };
  // Each row compares all five fields, so a variable that also moves a switch it does not own
  // fails here.
  for (const Case& c : cases) {
    const StartupSwitches s = SwitchesFor(c.env);
    const std::string where = ::testing::PrintToString(c.env);
    EXPECT_EQ(s.skip_cpu_check, c.skip_cpu) << where;
    EXPECT_EQ(s.no_patches, c.no_patches) << where;
    EXPECT_EQ(s.red_zone, c.red_zone) << where;
    EXPECT_EQ(s.trace_resolve, c.trace_resolve) << where;
    EXPECT_EQ(s.sse4a, c.sse4a) << where;
  }
}

// Only a value starting with "0" switches the occlusion hook off.
TEST(Switches, OcclusionIsolationOffOnlyByALeadingZero) {
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"0", true}, {"00", true}, {"0x", true}, {"1", false}, {"", false}};
  for (const auto& [value, off] : cases) {
    std::map<std::string, std::string> env;
    // A null value leaves the variable out of the map, so the first row tests "unset" and the last
    // one "set but empty". Both keep the hook on.
    if (value) env["KS_ISOLATE_OCCLUSION_STATIC"] = value;
    EXPECT_EQ(SwitchesFor(env).occlusion_isolation_off, off) << (value ? value : "unset");
  }
}

// --- CPU check --------------------------------------------------------------

struct FakeCpu {
  // The defaults describe a CPU that passes, and each test takes something away. Both maximums are
  // the lowest that still reach the leaves needed: 7 for BMI1 and 0x80000001 for LZCNT and SSE4a.
  uint32_t max_basic = 7, max_ext = 0x80000001;
  // In order: OSXSAVE, AVX, MOVBE, POPCNT and SSE4.2.
  uint32_t leaf1_ecx = (1u << 27) | (1u << 28) | (1u << 22) | (1u << 23) | (1u << 20);
  uint32_t leaf7_ebx = 1u << 3;
  // Bit 5 is LZCNT and bit 6 is SSE4a.
  uint32_t ext1_ecx = (1u << 5) | (1u << 6);
  // Bits 0 to 2 are the x87, SSE and AVX register states. AVX is usable only if the OS has enabled
  // the last two, so 0x3 counts as no AVX.
  uint64_t xcr0 = 0x7;

  // The lambdas capture a copy of the fake, so a probe keeps the values from the moment it was
  // made. Change the fields first and call Probe() afterwards.
  CpuProbe Probe() const {
    CpuProbe p;
    // Leaves are answered even above the reported maximum. With max_basic = 6, leaf 7 still shows
    // the BMI1 bit, so the test gets "BMI1" only if the check compares the maximum before trusting
    // the leaf. The same holds for max_ext and LZCNT.
    p.cpuid = [*this](uint32_t leaf, uint32_t) {
      CpuidRegs r;
      if (leaf == 0) r.eax = max_basic;
      if (leaf == 1) r.ecx = leaf1_ecx;
      if (leaf == 7) r.ebx = leaf7_ebx;
      if (leaf == 0x80000000) r.eax = max_ext;
      if (leaf == 0x80000001) r.ecx = ext1_ecx;
      return r;
    };
    p.xgetbv0 = [*this] { return xcr0; };
    return p;
  }
};

TEST(CpuCheck, MissingFeaturesInFixedOrder) {
  struct Case {
    const char* what;
    void (*change)(FakeCpu&);
    const char* missing;
  };
  // The list follows a fixed order, not bit order: clearing bits 20 and 22 gives "MOVBE, SSE4.2".
  // AVX has three conditions, the AVX bit, OSXSAVE and the XCR0 state, and is named once however
  // many fail. SSE4a is not in the list even when every register is zero, because HostHasSse4a
  // reports it separately.
  const Case cases[] = {
      {"all present", [](FakeCpu&) {}, ""},
      {"no AVX bit", [](FakeCpu& c) { c.leaf1_ecx &= ~(1u << 28); }, "AVX"},
      {"AVX without OSXSAVE", [](FakeCpu& c) { c.leaf1_ecx &= ~(1u << 27); }, "AVX"},
      {"AVX state off in XCR0", [](FakeCpu& c) { c.xcr0 = 0x3; }, "AVX"},
      {"BMI1", [](FakeCpu& c) { c.leaf7_ebx = 0; }, "BMI1"},
      {"leaf 7 above the maximum", [](FakeCpu& c) { c.max_basic = 6; }, "BMI1"},
      {"MOVBE", [](FakeCpu& c) { c.leaf1_ecx &= ~(1u << 22); }, "MOVBE"},
      {"LZCNT", [](FakeCpu& c) { c.ext1_ecx &= ~(1u << 5); }, "LZCNT"},
      {"extended leaves absent", [](FakeCpu& c) { c.max_ext = 0x80000000; }, "LZCNT"},
      {"POPCNT", [](FakeCpu& c) { c.leaf1_ecx &= ~(1u << 23); }, "POPCNT"},
      {"SSE4.2", [](FakeCpu& c) { c.leaf1_ecx &= ~(1u << 20); }, "SSE4.2"},
      {"nothing at all", [](FakeCpu& c) { c = FakeCpu{0, 0, 0, 0, 0, 0}; },
       "AVX, BMI1, MOVBE, LZCNT, POPCNT, SSE4.2"},
      {"two", [](FakeCpu& c) { c.leaf1_ecx &= ~((1u << 20) | (1u << 22)); }, "MOVBE, SSE4.2"},
  };
  for (const Case& c : cases) {
    FakeCpu cpu;
    c.change(cpu);
    EXPECT_EQ(MissingCpuFeatures(cpu.Probe()), c.missing) << c.what;
  }
}

TEST(CpuCheck, XgetbvIsNotAskedWithoutOsxsave) {
  FakeCpu cpu;
  // The AVX bit stays set, so OSXSAVE alone has to stop the check from going on to XCR0.
  cpu.leaf1_ecx &= ~(1u << 27);
  CpuProbe probe = cpu.Probe();
  bool asked = false;
  // Replaces the fake's own function with one that records the call. It captures asked by
  // reference, so the flag can be read after the check returns.
  probe.xgetbv0 = [&] {
    asked = true;
    return uint64_t{7};
  };
  MissingCpuFeatures(probe);
  EXPECT_FALSE(asked) << "xgetbv faults when the OS has not enabled XSAVE";
}

TEST(CpuCheck, Sse4aAndMessage) {
  FakeCpu cpu;
  EXPECT_TRUE(HostHasSse4a(cpu.Probe()));
  cpu.ext1_ecx &= ~(1u << 6);
  EXPECT_FALSE(HostHasSse4a(cpu.Probe()));
  // The message takes the joined list as it is, and the whole text is compared, including the
  // final newline.
  EXPECT_EQ(CpuCheckMessage("AVX, BMI1"),
            "ERROR: this CPU lacks AVX, BMI1. Duskhallow's code was compiled for the PS4's CPU and uses "
            "these instructions directly: it needs an Intel Haswell (4th generation Core, 2013) or "
            "newer, or an AMD Ryzen. DH_SKIP_CPU_CHECK=1 starts anyway.\n");
}

TEST(CpuCheckDeath, ExitsWithCodeOne) {
  FakeCpu cpu;
  cpu.leaf7_ebx = 0;
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program, and
  // matches the pattern against its stderr. The escaped full stop straight after BMI1 shows that
  // nothing else was listed.
  EXPECT_EXIT(check_cpu(cpu.Probe()), ::testing::ExitedWithCode(1), "this CPU lacks BMI1\\. ");
}

// --- param.sfo --------------------------------------------------------------

using ParamSfo = TempFiles;

TEST_F(ParamSfo, ReadsTextAndIntegers) {
  // In these entries 0x0204 marks text and 0x0404 a 32-bit integer.
  const std::string path = Put("param.sfo", RawSfo({
      {"APP_VER", 0x0204, Text("01.09")},
      {"ATTRIBUTE", 0x0404, U32(0x12345678)},
      {"TITLE", 0x0204, Text("Zarvik & Brimbo")},
      {"TITLE_ID", 0x0204, Text("CUSA55501")},
  }));
  std::string s;
  EXPECT_TRUE(SfoText(path, "TITLE_ID", 16, &s));
  EXPECT_EQ(s, "CUSA55501");
  // A value that does not fit is cut and still counts as found: capacity 5 leaves room for 4
  // characters and the NUL.
  EXPECT_TRUE(SfoText(path, "TITLE_ID", 5, &s));
  EXPECT_EQ(s, "CUSA") << "capacity - 1 bytes and a NUL";
  uint32_t v = 0;
  EXPECT_TRUE(SfoInteger(path, "ATTRIBUTE", &v));
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_FALSE(SfoText(path, "TITLE_I", 16, &s)) << "a key prefix is not the key";
  EXPECT_FALSE(SfoText(path, "CATEGORY", 16, &s));
  // Filled with 'x' so that even a lone terminator written at capacity 0 would show.
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_TRUE(sfo_value(path.c_str(), "TITLE", buf, 0, nullptr));
  EXPECT_EQ(buf[0], 'x') << "capacity 0 writes nothing";
}

// Damage must never lead to a read outside the file. A broken file or entry counts as "not found",
// and a good entry after a bad one is still reached.
TEST_F(ParamSfo, HostileFilesAreNotFoundOrSkipped) {
  const std::vector<uint8_t> good_value = Text("GOOD");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool found;
  };
  std::vector<uint8_t> truncated = RawSfo({{"TITLE_ID", 0x0204, Text("CUSA55501")}});
  // One byte less than the 20-byte header.
  truncated.resize(19);
  std::vector<uint8_t> bad_magic = RawSfo({{"TITLE_ID", 0x0204, Text("CUSA55501")}});
  bad_magic[1] = 'X';
  // The extra numbers replace what RawSfo would normally write: the entry count after the list,
  // and key offset, length and data offset inside an entry, with -1 keeping the normal value.
  // Offsets such as 0xFFFFFFF0 would wrap round to a position inside the file if added in 32 bits,
  // so the bounds check has to survive that. A count of 0x7FFFFFFF still finds the one real entry.
  const Case cases[] = {
      {"empty", {}, false},
      {"shorter than the header", truncated, false},
      {"wrong magic", bad_magic, false},
      {"count far beyond the file", RawSfo({{"TITLE_ID", 0x0204, good_value}}, 0x7FFFFFFF), true},
      {"key offset outside", RawSfo({{"TITLE_ID", 0x0204, good_value, 0xFFFF}}), false},
      {"data offset outside", RawSfo({{"TITLE_ID", 0x0204, good_value, -1, -1, 0xFFFFFFF0}}), false},
      {"length past the end", RawSfo({{"TITLE_ID", 0x0204, good_value, -1, 0xFFFFFFFF}}), false},
      {"bad entry skipped, good one found",
       RawSfo({{"TITLE_ID", 0x0204, good_value, -1, 0x7FFFFFFF}, {"TITLE_ID", 0x0204, good_value}}), true},
      {"key runs to the end without NUL", [&] {
         // With an empty value nothing follows the key, so a string comparison without a limit
         // would run off the end of the file data.
         auto b = RawSfo({{"TITLE_ID", 0x0204, {}}});
         b.resize(b.size() - 1);  // drop the key's NUL (the value is empty)
         return b;
       }(), false},
  };
  for (const Case& c : cases) {
    const std::string path = Put("hostile.sfo", c.bytes);
    std::string s;
    EXPECT_EQ(SfoText(path, "TITLE_ID", 16, &s), c.found) << c.what;
    // The text is compared only for rows that are found; after a failure nothing is assumed about
    // s.
    if (c.found) {
      EXPECT_EQ(s, "GOOD") << c.what;
    }
  }
  std::string s;
  EXPECT_FALSE(SfoText((dir_ / "missing.sfo").string(), "TITLE_ID", 16, &s));
}

// The return value says only that the key exists, not that a number was stored. Callers must
// therefore set the variable to their default beforehand, as the 99 here shows by surviving both
// calls.
TEST_F(ParamSfo, IntegerWantedButTextGiven) {
  const std::string path = Put("param.sfo", RawSfo({{"ATTRIBUTE", 0x0204, Text("12")}, {"X", 0x0404, {1, 2}}}));
  uint32_t v = 99;
  EXPECT_TRUE(SfoInteger(path, "ATTRIBUTE", &v)) << "found, though not as an integer";
  EXPECT_EQ(v, 99u);
  EXPECT_TRUE(SfoInteger(path, "X", &v)) << "an integer of 2 bytes is not stored";
  EXPECT_EQ(v, 99u);
}

// --- folder names and game identity ------------------------------------------

TEST(FolderNames, OnlyPlainShortNames) {
  struct Case {
    const char* name;
    bool ok;
  };
  // Accepted names have 1 to 15 characters from ASCII letters, digits, '_' and '-'.
  // "CUSA55501-save_1" fails on length alone, as it has 16; "Save_Data-01" uses the same kinds of
  // characters and passes. Dots and both slashes are refused, which keeps a name from leading out
  // of its parent folder.
  const Case cases[] = {
      {"CUSA55501", true}, {"CUSA55501-save_1", false}, {"Save_Data-01", true},
      {"a", true},         {"", false},                 {"..", false},
      {".", false},        {"a/b", false},              {"../../etc", false},
      {"a b", false},      {"a\\b", false},             {"ab\xc3\xa9", false},
      {"123456789012345", true}, {"1234567890123456", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeFolderName(c.name), c.ok) << '"' << c.name << '"';
}

using GameIdentityTest = TempFiles;

TEST_F(GameIdentityTest, SaveFolderNameAndTitle) {
  struct Case {
    const char* what;
    std::vector<RawSfoEntry> entries;
    std::optional<std::string> save_dir;
    std::string title_id;
    bool warns;
  };
  // INSTALL_DIR_SAVEDATA decides the save folder if it is present, otherwise TITLE_ID does; with
  // neither there is no folder name at all. A value that is present but unfit becomes "UNKNOWN"
  // with a warning, and a bad install dir does not fall back to a good title id. An empty install
  // dir counts as present and unfit, while a missing title id stays "" without a warning.
  const Case cases[] = {
      {"install dir first",
       {{"INSTALL_DIR_SAVEDATA", 0x0204, Text("CUSA55502")}, {"TITLE_ID", 0x0204, Text("CUSA55501")}},
       "CUSA55502", "CUSA55501", false},
      {"title id otherwise", {{"TITLE_ID", 0x0204, Text("CUSA55501")}}, "CUSA55501", "CUSA55501", false},
      {"neither", {{"TITLE", 0x0204, Text("t")}}, std::nullopt, "", false},
      {"traversal in install dir",
       {{"INSTALL_DIR_SAVEDATA", 0x0204, Text("../../x")}, {"TITLE_ID", 0x0204, Text("CUSA55501")}},
       "UNKNOWN", "CUSA55501", true},
      {"traversal in title id", {{"TITLE_ID", 0x0204, Text("..")}}, "UNKNOWN", "UNKNOWN", true},
      {"too long to keep", {{"TITLE_ID", 0x0204, Text("CUSA55501CUSA55501")}}, "UNKNOWN", "UNKNOWN", true},
      {"empty", {{"INSTALL_DIR_SAVEDATA", 0x0204, Text("")}}, "UNKNOWN", "", true},
  };
  for (const Case& c : cases) {
    // ReadGameIdentity gets the game folder and finds sce_sys/param.sfo below it by itself. Each
    // row overwrites the previous file.
    Put("game/sce_sys/param.sfo", RawSfo(c.entries));
    std::string warnings;
    const GameIdentity id = ReadGameIdentity((dir_ / "game").string(), &warnings);
    EXPECT_EQ(id.save_dir_name, c.save_dir) << c.what;
    EXPECT_EQ(id.title_id, c.title_id) << c.what;
    EXPECT_EQ(!warnings.empty(), c.warns) << c.what << ": " << warnings;
    if (c.warns) {
      // rfind with position 0 can match only at the start, so this tests the prefix.
      EXPECT_EQ(warnings.rfind("Runtime: warning: ", 0), 0u) << warnings;
    }
  }
}

TEST_F(GameIdentityTest, GpuStartValuesAndDefaults) {
  std::string warnings;
  // A missing file is not an error here: the defaults are used, and the shared warnings string,
  // checked at the end, stays empty for both calls.
  GpuStartInfo none = ReadGpuStartInfo((dir_ / "missing.sfo").string(), "user", &warnings);
  EXPECT_EQ(none.title, "Zarvik & Brimbo");
  EXPECT_EQ(none.title_id, "UNKNOWN");
  EXPECT_EQ(none.attribute, 0u);
  EXPECT_EQ(none.user_dir, "user");

  const std::string long_title(200, 'T');
  const std::string path = Put("p.sfo", RawSfo({{"ATTRIBUTE", 0x0404, U32(0x20)},
                                                {"TITLE", 0x0204, Text(long_title)},
                                                {"TITLE_ID", 0x0204, Text("CUSA55501")}}));
  GpuStartInfo info = ReadGpuStartInfo(path, "u", &warnings);
  // The title is cut to 127 characters, in line with a capacity of 128 including the NUL.
  EXPECT_EQ(info.title, long_title.substr(0, 127));
  EXPECT_EQ(info.title_id, "CUSA55501");
  EXPECT_EQ(info.attribute, 0x20u);
  EXPECT_EQ(info.user_dir, "u");
  EXPECT_TRUE(warnings.empty()) << warnings;
}

// --- content profile ---------------------------------------------------------

using ContentProfileTest = TempFiles;

TEST_F(ContentProfileTest, SizeAndMagic) {
  // Builds a valid profile of 28 bytes: 8 of magic without a NUL, then five 32-bit words, the
  // version first and the four params after it. extra appends zero bytes to make the file too
  // long.
  auto profile = [](const char* magic, size_t extra = 0) {
    std::vector<uint8_t> b(magic, magic + 8);
    for (uint32_t w : {1u, 10u, 20u, 30u, 0xFFFFFFFFu}) {
      const auto x = U32(w);
      b.insert(b.end(), x.begin(), x.end());
    }
    b.resize(b.size() + extra, 0);
    return b;
  };
  std::vector<uint8_t> short27 = profile("KSCONT01");
  short27.pop_back();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ContentProfileStatus status;
  };
  // The size must be exactly 28, so 27 and 29 are both refused, and either magic is accepted.
  const Case cases[] = {
      {"KS magic", profile("KSCONT01"), ContentProfileStatus::Ok},
      {"DH magic", profile("DHCONT01"), ContentProfileStatus::Ok},
      {"29 bytes", profile("KSCONT01", 1), ContentProfileStatus::Invalid},
      {"27 bytes", short27, ContentProfileStatus::Invalid},
      {"empty", {}, ContentProfileStatus::Invalid},
      {"other magic", profile("KSCONT02"), ContentProfileStatus::Invalid},
  };
  for (const Case& c : cases) {
    ContentProfile p;
    EXPECT_EQ(ReadContentProfile(Put("content.bin", c.bytes), &p), c.status) << c.what;
    if (c.status == ContentProfileStatus::Ok) {
      EXPECT_EQ(p.version, 1u);
      // The last param shows that a full 32-bit value survives unchanged.
      EXPECT_EQ(p.params, (std::array<uint32_t, 4>{10, 20, 30, 0xFFFFFFFF}));
    }
  }
  ContentProfile p;
  EXPECT_EQ(ReadContentProfile((dir_ / "missing.bin").string(), &p), ContentProfileStatus::CannotOpen);
  // Linux lets a folder be opened for reading and fails only the read, so it counts as bad
  // content, not as a file that cannot be opened.
  EXPECT_EQ(ReadContentProfile(dir_.string(), &p), ContentProfileStatus::Invalid) << "a folder";
}

// --- patch source -------------------------------------------------------------

using PatchSourceTest = TempFiles;

TEST_F(PatchSourceTest, BinaryFilesAreRecognisedBeforeAnythingElse) {
  const std::string ks_bin = Put("p/ks.bin", std::string("KSPATCH2") + std::string(16, '\0'));
  const std::string dh_bin = Put("p/dh.bin", std::string("DHPATCH2") + std::string(16, '\0'));
  const std::string list = Put("p/active.txt", "a.toml\nb.toml\n");
  // Seven bytes, one short of the magic, so it cannot be recognised as binary and is treated as
  // TOML.
  const std::string short_file = Put("p/short", "KSPATCH");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    PatchSourceKind kind;
    std::string path;
  };
  // "none" and "off" are words for no patches, not paths, but a later --patches replaces them, so
  // "off" followed by ks_bin loads ks_bin. A file is Binary by its first 8 bytes, not by its name;
  // a list or a folder given by path is Toml.
  const Case cases[] = {
      {{}, {}, PatchSourceKind::DefaultToml, "patches"},
      {{"--no-patches"}, {}, PatchSourceKind::Disabled, ""},
      {{"--patches", "none"}, {}, PatchSourceKind::Disabled, ""},
      {{"--patches", "off"}, {}, PatchSourceKind::Disabled, ""},
      {{"--patches", "off", "--patches", ks_bin}, {}, PatchSourceKind::Binary, ks_bin},
      {{}, {{"KS_NO_PATCHES", "1"}}, PatchSourceKind::Disabled, ""},
      {{"--patches", ks_bin}, {{"KS_NO_PATCHES", "0"}}, PatchSourceKind::Binary, ks_bin},
      {{"--patches", dh_bin}, {}, PatchSourceKind::Binary, dh_bin},
      {{"--patches", list}, {}, PatchSourceKind::Toml, list},
      {{"--patches", short_file}, {}, PatchSourceKind::Toml, short_file},
      {{"--patches", (dir_ / "p").string()}, {}, PatchSourceKind::Toml, (dir_ / "p").string()},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"p", "boot.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Goes through the real command line and switch parsers, so the rows also cover how options
    // and environment work together.
    const CommandLine cl = ParseCommandLine(args);
    const PatchSource src = ChoosePatchSource(cl.options, SwitchesFor(c.env));
    EXPECT_EQ(src.kind, c.kind) << ::testing::PrintToString(args);
    // A disabled source has no path that matters, so the path is not compared.
    if (c.kind != PatchSourceKind::Disabled) {
      EXPECT_EQ(src.path, c.path);
    }
  }
}

}  // namespace
}  // namespace ks
