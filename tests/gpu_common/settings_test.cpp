// The settings reader: flag and number rules, fallbacks, and the cached
// accessors (read once per process, so checked in child processes).
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process/child_process.h"
#include "gpu/common/settings.h"

namespace {

// Pins the rule that a flag is decided by one character, so longer words need no list of their
// own.
TEST(SettingsParse, FlagFirstCharacterRule) {
    struct Case {
        const char* value;
        bool expected;
    };
    // Only a leading "1", "t" or "y" in lower case is true. "10" therefore counts as true, while
    // "on", "T" and " 1" with its leading space are false. A null pointer is false as well.
    const Case cases[] = {
        {"1", true},   {"true", true},  {"yes", true}, {"t", true},  {"y", true},
        {"10", true},  {"0", false},    {"", false},   {"T", false}, {"Y", false},
        {"on", false}, {"false", false}, {" 1", false}, {nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmulatorSettingsImpl::ParseFlag(c.value), c.expected) << (c.value ? c.value : "<null>");
    }
}

TEST(SettingsParse, NumberIsLeadingDecimal) {
    struct Case {
        const char* value;
        s32 expected;
    };
    // Leading spaces are skipped and reading stops at the first character that is not a digit.
    // "0x10" stops at the x and gives 0, and "010" is decimal 10, not octal 8. Values too large
    // for s32 stop at its limits. The lowest limit is written as a subtraction because 2147483648
    // does not fit an int.
    const Case cases[] = {
        {"42", 42},         {"-7", -7},          {"  12", 12},       {"12abc", 12},
        {"abc", 0},         {"", 0},             {"0x10", 0},        {"010", 10},
        {"99999999999", 2147483647},             {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmulatorSettingsImpl::ParseNumber(c.value), c.expected) << c.value;
    }
}

TEST(SettingsParse, WindowInKiBClampedAndRoundedUp) {
    struct Case {
        const char* value;
        u64 expected;
    };
    // The number is held between 4 and 16384 KiB, raised to the next power of two and returned in
    // bytes. For example 5 becomes 8 KiB or 8192, and 100 becomes 128 KiB or 131072. Text without
    // a number counts as 0 and ends at the lower limit of 4096.
    const Case cases[] = {
        {"3", 4096},          {"4", 4096},     {"5", 8192},         {"100", 131072},
        {"256", 262144},      {"16384", 16777216}, {"100000", 16777216}, {"00", 4096},
        {"-5", 4096},         {"junk", 4096},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmulatorSettingsImpl::ParseWindowKiB(c.value), c.expected) << c.value;
    }
}

TEST(SettingsLookup, FallbackOnlyWhenPrimaryUnset) {
    // Both names are cleared first, so that only this test decides their values. Unlike the cached
    // accessors, these lookups must see each later change to the environment.
    unsetenv("KS_TEST_SETTING_A");
    unsetenv("DH_TEST_SETTING_A");
    // With neither name set, the caller's default comes back, here true and 17.
    EXPECT_TRUE(EmulatorSettingsImpl::Flag("KS_TEST_SETTING_A", "DH_TEST_SETTING_A", true));
    EXPECT_EQ(EmulatorSettingsImpl::Number("KS_TEST_SETTING_A", "DH_TEST_SETTING_A", 17), 17);
    setenv("DH_TEST_SETTING_A", "y", 1);
    EXPECT_TRUE(EmulatorSettingsImpl::Flag("KS_TEST_SETTING_A", "DH_TEST_SETTING_A", false));
    // A null fallback name means there is none. The DH_ variable still holds "y" but is not
    // consulted, so the default false is returned.
    EXPECT_FALSE(EmulatorSettingsImpl::Flag("KS_TEST_SETTING_A", nullptr, false));
    // An empty primary value is set: it is false and hides the fallback.
    setenv("KS_TEST_SETTING_A", "", 1);
    EXPECT_FALSE(EmulatorSettingsImpl::Flag("KS_TEST_SETTING_A", "DH_TEST_SETTING_A", true));
    setenv("KS_TEST_SETTING_A", "25", 1);
    setenv("DH_TEST_SETTING_A", "99", 1);
    EXPECT_EQ(EmulatorSettingsImpl::Number("KS_TEST_SETTING_A", "DH_TEST_SETTING_A", 0), 25);
    // The environment is shared by the whole process, so the names are removed again for tests
    // that run later.
    unsetenv("KS_TEST_SETTING_A");
    unsetenv("DH_TEST_SETTING_A");
}

// In a child: prints the cached accessors, changes the environment, prints again.
TEST(SettingsChild, PrintAccessors) {
    // Running this in the parent would fill the cached settings there and leave the changed
    // variables behind for other tests.
    if (!ks::test::IsChild()) {
        GTEST_SKIP() << "runs only as a child process";
    }
    auto& s = EmulatorSettingsImpl::GetInstance();
    // The text is a contract with the tests below: RunAccessors looks for the "fault=" prefix, and
    // the expected strings repeat the fields in this order. Flags print as 0 or 1.
    auto print = [&] {
        std::printf("fault=%llu readback=%llu stream=%llu minbytes=%u present=%s perf=%d gpuid=%d "
                    "dump=%d occlude=%d vblank=%d fps=%d\n",
                    static_cast<unsigned long long>(s.GetFaultWindow()),
                    static_cast<unsigned long long>(s.GetReadbackWindow()),
                    static_cast<unsigned long long>(s.GetStreamThreshold()), s.GetStreamCopyMinBytes(),
                    s.GetPresentMode().c_str(), s.IsPerfLog(), s.GetGpuId(), s.IsDumpShaders(),
                    s.IsOccludeAll(), s.GetVblankFrequency(), s.GetFrameLimit());
    };
    // This first call reads each printed accessor before the environment changes. Without it, the
    // new values would be the first ones seen.
    print();
    for (const char* name : {"KS_FAULT_WINDOW", "KS_READBACK_WINDOW", "KS_STREAM_THRESHOLD",
                             "KS_STREAM_COPY_MIN_BYTES", "KS_PRESENT_MODE", "KS_PERF_LOG", "KS_GPU_ID",
                             "KS_DUMP_SHADERS", "KS_OCCLUDE_ALL", "KS_VBLANK_HZ", "KS_FPS_LIMIT"}) {
        // Seven differs from the number defaults, such as 60 for vblank, so an accessor that read
        // again would change the second line.
        setenv(name, "7", 1);
    }
    print();
}

// Runs the child with the listed settings unset unless the case sets them, so that the developer's
// own environment does not leak in. A new setting, or a new fallback name, belongs in this list
// too.
std::vector<std::string> RunAccessors(const std::vector<ks::test::EnvChange>& env) {
    std::vector<ks::test::EnvChange> all = {
        {"KS_FAULT_WINDOW", std::nullopt},      {"KS_READBACK_WINDOW", std::nullopt},
        {"KS_STREAM_THRESHOLD", std::nullopt},  {"DH_STREAM_THRESHOLD", std::nullopt},
        {"KS_STREAM_COPY_MIN_BYTES", std::nullopt}, {"KS_STREAM_MIN_BYTES", std::nullopt},
        {"DH_STREAM_COPY_MIN_BYTES", std::nullopt}, {"KS_PRESENT_MODE", std::nullopt},
        {"DH_PRESENT_MODE", std::nullopt},      {"KS_PERF_LOG", std::nullopt},
        {"DH_PERF_LOG", std::nullopt},          {"KS_GPU_ID", std::nullopt},
        {"DH_GPU_ID", std::nullopt},            {"KS_DUMP_SHADERS", std::nullopt},
        {"DH_DUMP_SHADERS", std::nullopt},      {"KS_OCCLUDE_ALL", std::nullopt},
        {"DH_OCCLUDE_ALL", std::nullopt},       {"KS_VBLANK_HZ", std::nullopt},
        {"DH_VBLANK_HZ", std::nullopt},         {"KS_FPS_LIMIT", std::nullopt},
        {"DH_FPS_LIMIT", std::nullopt},
    };
    // The case's values go after the unset entries for the same names, so they rely on the changes
    // being applied in order.
    all.insert(all.end(), env.begin(), env.end());
    const auto child = ks::test::RunSelf("SettingsChild.PrintAccessors", all);
    EXPECT_EQ(child.exit_code, 0) << child.err;
    std::vector<std::string> lines;
    for (const auto& line : ks::test::Lines(child.out)) {
        // The child's standard output also carries gtest's own report, so only the accessor lines
        // are kept. A good run gives two, one for each print.
        if (line.starts_with("fault=")) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(SettingsCached, DefaultsAndReadOnce) {
    const auto lines = RunAccessors({});
    ASSERT_EQ(lines.size(), 2u);
    // Adding a setting means extending the printed format, this string and each expected string in
    // the next test together.
    const std::string defaults = "fault=262144 readback=0 stream=16384 minbytes=192 present=Mailbox "
                                 "perf=0 gpuid=-1 dump=0 occlude=0 vblank=60 fps=0";
    EXPECT_EQ(lines[0], defaults);
    // Changing the environment after the first read changes nothing.
    EXPECT_EQ(lines[1], defaults);
}

// The minimum byte count has three names. KS_STREAM_MIN_BYTES with 64 beats the DH_ name with 32,
// but loses to KS_STREAM_COPY_MIN_BYTES with 1. DH_OCCLUDE_ALL has no effect: set to 1, it still
// gives occlude=0.
TEST(SettingsCached, ValuesAndFallbacks) {
    struct Case {
        std::vector<ks::test::EnvChange> env;
        std::string expected;
    };
    // For the windows, "0" stays 0, but "00" is taken as a number and raised to 4096. The stream
    // threshold is also given in KiB, so 64 prints as 65536. Negative rates come out as 0, as with
    // vblank "-5" and fps "-1". The last case reaches both ends of the window range, 16777216 and
    // 4096.
    const std::vector<Case> cases = {
        {{{"KS_FAULT_WINDOW", "0"}, {"KS_READBACK_WINDOW", "100"}, {"KS_STREAM_THRESHOLD", "0"},
          {"KS_STREAM_MIN_BYTES", "64"}, {"DH_STREAM_COPY_MIN_BYTES", "32"},
          {"DH_PRESENT_MODE", "Fifo"}, {"DH_PERF_LOG", "yes"}, {"KS_GPU_ID", "2"},
          {"DH_DUMP_SHADERS", "1"}, {"DH_OCCLUDE_ALL", "1"}, {"KS_VBLANK_HZ", "-5"},
          {"KS_FPS_LIMIT", "30"}},
         "fault=0 readback=131072 stream=0 minbytes=64 present=Fifo perf=1 gpuid=2 dump=1 "
         "occlude=0 vblank=0 fps=30"},
        {{{"KS_FAULT_WINDOW", "00"}, {"KS_READBACK_WINDOW", "0"}, {"DH_STREAM_THRESHOLD", "64"},
          {"KS_STREAM_COPY_MIN_BYTES", "1"}, {"KS_STREAM_MIN_BYTES", "64"},
          {"KS_PRESENT_MODE", "Immediate"}, {"KS_PERF_LOG", "Y"}, {"KS_OCCLUDE_ALL", "t"},
          {"KS_FPS_LIMIT", "-1"}},
         "fault=4096 readback=0 stream=65536 minbytes=1 present=Immediate perf=0 gpuid=-1 dump=0 "
         "occlude=1 vblank=60 fps=0"},
        {{{"KS_FAULT_WINDOW", "100000"}, {"KS_READBACK_WINDOW", "3"}},
         "fault=16777216 readback=4096 stream=16384 minbytes=192 present=Mailbox perf=0 gpuid=-1 "
         "dump=0 occlude=0 vblank=60 fps=0"},
    };
    for (const auto& c : cases) {
        const auto lines = RunAccessors(c.env);
        ASSERT_EQ(lines.size(), 2u);
        // Only the first line matters here, since the second would merely repeat the check that
        // values are read once.
        EXPECT_EQ(lines[0], c.expected);
    }
}

} // namespace
