// Every loader message, as the runtime ends start-up with it: the line on
// standard error, exit code 1 and the same line appended to dovo4_error.log.
#include <gtest/gtest.h>

#include "boot_failure_cases.h"
#include "boot_image/run_probe.h"

namespace ks::test {
namespace {

// Written to the log before each run, so that a runtime that truncates the log instead of
// appending fails the comparison.
constexpr const char* kEarlierLine = "ERROR: an earlier run\n";

// Standard error is only searched, since other output may surround the line. The log is compared
// whole, so a second line or a lost earlier one fails too.
void expect_start_up_failure(const ProbeRun& run, const char* message) {
    const std::string line = std::string("ERROR: ") + message + "\n";
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    EXPECT_EQ(run.error_log, kEarlierLine + line);
}

// This fixture has the same name as the enum, which must therefore be written loader::BootMessage
// here.
class BootMessage : public ::testing::TestWithParam<BootFailureCase> {};

// Runs the whole table, reader cases included. Each case gets its own folder, and the manifest is
// written only when the case has text for it.
TEST_P(BootMessage, EndsStartUpWithItsLine) {
    const BootFailureCase& c = GetParam();
    BootSpec spec = valid_linked_title();
    c.mutate(spec);
    const TempFolder folder;
    ASSERT_TRUE(write_boot_image(spec, folder / "gamecore.so"));
    if (!c.manifest.empty()) write_text(folder / "dovo4-link.json", c.manifest);
    write_text(folder / "dovo4_error.log", kEarlierLine);
    const ProbeRun run = run_probe(folder.path(), {"gamecore.so", "--cpu-only"});
    expect_start_up_failure(run, loader::boot_message_text(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, BootMessage, ::testing::ValuesIn(boot_failure_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(BootMessages, MissingBootFile) {
    const TempFolder folder;
    write_text(folder / "dovo4_error.log", kEarlierLine);
    const ProbeRun run = run_probe(folder.path(), {"gamecore.so", "--cpu-only"});
    expect_start_up_failure(run, "cannot open boot file; run ks_prepare.py first");
}

} // namespace
} // namespace ks::test
