// The GPU-side log: threshold parsing and the exact line layout, checked on
// the standard error of child processes (the threshold is read once per process).
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process/child_process.h"
#include "gpu/shim/log.h"

namespace {

using Common::Log::Level;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// In a child: one line at every level, class 101, from a fixed call site.
TEST(LogChild, EveryLevel) {
    // Threshold tests start this body by name through RunSelf. In an ordinary run it skips, so its
    // six lines do not land on the parent's own standard error.
    if (!ks::test::IsChild()) {
        GTEST_SKIP() << "runs only as a child process";
    }
    // The calls go from lowest to highest level, and the expected lists in the threshold test rely
    // on that order. The message "c 5" of the last call is also matched word for word by
    // MacroLineNamesCallSite.
    LOG_TRACE(Render_Vulkan, "t {}", 0);
    LOG_DEBUG(Render_Vulkan, "d {}", 1);
    LOG_INFO(Render_Vulkan, "i {}", 2);
    LOG_WARNING(Render_Vulkan, "w {}", 3);
    LOG_ERROR(Render_Vulkan, "e {}", 4);
    LOG_CRITICAL(Render_Vulkan, "c {}", 5);
}

// In a child: direct calls with chosen file names and a class number of its own.
TEST(LogChild, Layout) {
    if (!ks::test::IsChild()) {
        GTEST_SKIP() << "runs only as a child process";
    }
    const auto cls = static_cast<Common::Log::Class>(4242);
    // The folders must vanish from the printed line, leaving texture_cache.cpp:77. The format
    // {:#x} gives 0x1000 with its prefix, while 64 stays decimal.
    Common::Log::Log(cls, Level::Error, "src/gpu/video_core/a/b/texture_cache.cpp", 77, "Find",
                     "image {:#x} size {}", 0x1000u, 64);
    Common::Log::Log(cls, Level::Critical, "plain.cpp", 1, "F", "no folders");
    // A path that ends in a slash has an empty base name, so the expected line begins its call
    // site with ":2 G".
    Common::Log::Log(cls, Level::Warning, "dir/", 2, "G", "{}", std::string(600, 'x'));
}

// Observes the threshold from outside: runs the six-level child under the given environment and
// returns the level names that got through, in printed order.
std::vector<std::string> LevelsPrinted(const std::vector<ks::test::EnvChange>& env) {
    const auto child = ks::test::RunSelf("LogChild.EveryLevel", env);
    // This has to be an EXPECT, because the fatal ASSERT macros only compile in functions that
    // return void.
    EXPECT_EQ(child.exit_code, 0) << child.err;
    std::vector<std::string> levels;
    for (const auto& line : ks::test::Lines(child.err)) {
        const auto open = line.find('<');
        const auto close = line.find('>');
        // Other lines on standard error are ignored. Both brackets are checked before the cut,
        // since npos + 1 would wrap to 0. For "KS GPU [101] <Error> ..." open is 13 and close is
        // 19, so 5 characters are taken: "Error".
        if (line.starts_with("KS GPU [101] ") && open != std::string::npos && close != std::string::npos) {
            levels.push_back(line.substr(open + 1, close - open - 1));
        }
    }
    return levels;
}

TEST(LogThreshold, ChildProcessesPrintLevelsFromThreshold) {
    struct Case {
        // Each case names both variables, with nullopt for unset, so a value inherited from the
        // developer's shell cannot change the outcome.
        std::vector<ks::test::EnvChange> env;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> warning_up{"Warning", "Error", "Critical"};
    const std::vector<Case> cases = {
        {{{"KS_GPU_LOG", std::nullopt}, {"DH_GPU_LOG", std::nullopt}}, warning_up},
        {{{"KS_GPU_LOG", "trace"}, {"DH_GPU_LOG", std::nullopt}},
         {"Trace", "Debug", "Info", "Warning", "Error", "Critical"}},
        {{{"KS_GPU_LOG", "info"}, {"DH_GPU_LOG", std::nullopt}}, {"Info", "Warning", "Error", "Critical"}},
        {{{"KS_GPU_LOG", "critical"}, {"DH_GPU_LOG", std::nullopt}}, {"Critical"}},
        {{{"KS_GPU_LOG", "off"}, {"DH_GPU_LOG", std::nullopt}}, {}},
        // Exact comparison: capitals are not recognised and mean the default.
        {{{"KS_GPU_LOG", "Info"}, {"DH_GPU_LOG", std::nullopt}}, warning_up},
        {{{"KS_GPU_LOG", "OFF"}, {"DH_GPU_LOG", std::nullopt}}, warning_up},
        {{{"KS_GPU_LOG", ""}, {"DH_GPU_LOG", std::nullopt}}, warning_up},
        // The legacy name counts only when the KS_ name is unset.
        {{{"KS_GPU_LOG", std::nullopt}, {"DH_GPU_LOG", "error"}}, {"Error", "Critical"}},
        {{{"KS_GPU_LOG", "debug"}, {"DH_GPU_LOG", "off"}},
         {"Debug", "Info", "Warning", "Error", "Critical"}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& e : c.env) {
            label += e.name + "=" + e.value.value_or("<unset>") + " ";
        }
        // The label shows which environment failed, and EXPECT lets the remaining cases run.
        EXPECT_EQ(LevelsPrinted(c.env), c.expected) << label;
    }
}

TEST(LogLine, ExactLayoutOnStandardError) {
    const auto child = ks::test::RunSelf("LogChild.Layout", {{"KS_GPU_LOG", "trace"}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const auto lines = ks::test::Lines(child.err);
    // The lines are indexed below, so a wrong count must stop the test here. Anything else written
    // to standard error by the child also breaks this count.
    ASSERT_EQ(lines.size(), 3u) << child.err;
    EXPECT_EQ(lines[0], "KS GPU [4242] <Error> texture_cache.cpp:77 Find: image 0x1000 size 64");
    EXPECT_EQ(lines[1], "KS GPU [4242] <Critical> plain.cpp:1 F: no folders");
    // Longer than the inline buffer: the whole message still comes out.
    EXPECT_EQ(lines[2], "KS GPU [4242] <Warning> :2 G: " + std::string(600, 'x'));
}

TEST(LogLine, MacroLineNamesCallSite) {
    const auto child = ks::test::RunSelf("LogChild.EveryLevel", {{"KS_GPU_LOG", "critical"}});
    const auto lines = ks::test::Lines(child.err);
    ASSERT_EQ(lines.size(), 1u) << child.err;
    // The line number is matched as digits only, so edits above the macro do not break the test.
    // TestBody is the method in which gtest places the body of a TEST.
    EXPECT_THAT(lines[0], ::testing::MatchesRegex(
                              "KS GPU \\[101\\] <Critical> log_test\\.cpp:[0-9]+ TestBody: c 5"));
}

TEST(LogNames, LevelNamesAndThresholdWords) {
    struct Case {
        const char* text;
        Level level;
    };
    // Only the exact lower-case words count. A null pointer, a shortened word, a trailing space or
    // a digit all give Warning.
    const Case cases[] = {
        {"trace", Level::Trace},       {"debug", Level::Debug},   {"info", Level::Info},
        {"warning", Level::Warning},   {"error", Level::Error},   {"critical", Level::Critical},
        {"off", Level::Off},           {nullptr, Level::Warning}, {"Info", Level::Warning},
        {"warn", Level::Warning},      {"off ", Level::Warning},  {"2", Level::Warning},
    };
    for (const auto& c : cases) {
        // A null text must not be streamed as a C string, hence the substitute label.
        EXPECT_EQ(Common::Log::ParseThreshold(c.text), c.level) << (c.text ? c.text : "<null>");
    }
    EXPECT_EQ(Common::Log::LevelName(Level::Trace), "Trace");
    EXPECT_EQ(Common::Log::LevelName(Level::Warning), "Warning");
    EXPECT_EQ(Common::Log::LevelName(Level::Critical), "Critical");
    EXPECT_EQ(Common::Log::BaseName("a/b/c.cpp"), "c.cpp");
    EXPECT_EQ(Common::Log::BaseName("c.cpp"), "c.cpp");
}

} // namespace
