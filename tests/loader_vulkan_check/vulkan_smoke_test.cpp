// The "--vulkan-only" check in a child process per driver set-up: lavapipe,
// lavapipe under the validation layer, and no driver at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "child_process/child_process.h"
#include "loader/vulkan_check/vulkan_smoke.h"

namespace ks::loader {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the smoke check by starting this test binary again with a changed environment, so that the
// Vulkan loader sees a fresh driver set-up. The parent tests then look at the child's exit code,
// signal and captured output.
constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Skipped in an ordinary run and does its work only as a child. std::_Exit ends the process at
// once, so the exit code is the check's own result; it does not flush stdio, hence the fflush
// before it.
TEST(VulkanSmokeChild, Run) {
    if (!test::IsChild()) GTEST_SKIP();
    const int code = vulkan_smoke();
    std::fflush(stdout);
    std::_Exit(code);
}

test::ChildResult run_smoke(std::vector<test::EnvChange> env) {
    // The Vulkan loader prefers VK_DRIVER_FILES over VK_ICD_FILENAMES, so an inherited value would
    // override the driver chosen by the case.
    env.push_back({"VK_DRIVER_FILES", std::nullopt});
    // The drivers keep allocations to the end of the process on purpose.
    env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
    return test::RunSelf("VulkanSmokeChild.Run", env);
}

TEST(VulkanSmoke, PassesOnLavapipeAlsoUnderValidation) {
    if (!std::filesystem::exists(kLavapipe)) GTEST_SKIP() << "no lavapipe driver";
    struct Case {
        const char* name;
        std::vector<test::EnvChange> env;
    } cases[] = {
        {"plain", {{"VK_ICD_FILENAMES", kLavapipe}, {"VK_INSTANCE_LAYERS", std::nullopt}}},
        {"validation",
         {{"VK_ICD_FILENAMES", kLavapipe}, {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ChildResult run = run_smoke(c.env);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr("; command submission + 4096-byte readback PASS\n"));
        // Both streams are searched, since a layer message may land on either.
        EXPECT_THAT(run.out + run.err, Not(HasSubstr("Validation")));
    }
}

TEST(VulkanSmoke, NoDriverGivesTheFailingCallAndExitCodeOne) {
    const test::ChildResult run = run_smoke({{"VK_ICD_FILENAMES", "/nonexistent/no_icd.json"}});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_EQ(run.signal, 0);
    // -9 is VK_ERROR_INCOMPATIBLE_DRIVER.
    EXPECT_THAT(run.err, HasSubstr("Vulkan: vkCreateInstance(&ici, NULL, &instance) returned -9\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("PASS")));
}

} // namespace
} // namespace ks::loader
