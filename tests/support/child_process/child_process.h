// Re-running a test binary as a child process.
//
// Settings read once per process (log threshold, environment switches) need
// a fresh process per case. A test binary re-runs itself on one of its own
// test cases with a changed environment and captures what it printed:
//
//   TEST(LogChild, Scenario) {
//       if (!ks::test::IsChild()) GTEST_SKIP();   // only does work in a child
//       ...
//   }
//   auto child = ks::test::RunSelf("LogChild.Scenario", {{"KS_GPU_LOG", "info"}});
//   EXPECT_EQ(child.exit_code, 0);
//   EXPECT_THAT(child.err, HasSubstr(...));
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ks::test {

struct ChildResult {
    int exit_code = -1;  // when it exited, else -1
    int signal = 0;      // the signal that ended it, else 0
    std::string out;     // standard output
    std::string err;     // standard error
};

struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // nullopt removes the variable
};

/// Variable set in every child run by RunSelf; IsChild() tests for it.
inline constexpr const char* kChildMarker = "KS_TEST_CHILD";

bool IsChild();

/// Runs this binary with --gtest_filter=test_filter and the environment
/// changes, in working_dir when given. The marker variable is set.
ChildResult RunSelf(const std::string& test_filter, const std::vector<EnvChange>& env = {},
                    const std::string& working_dir = {});

/// Lines of text without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace ks::test
