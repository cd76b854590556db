// Module references, the content profile hand-over, AppContent's calls and
// their stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "child_process/child_process.h"
#include "content_fixture.h"
#include "temp_dir/temp_dir.h"

namespace dovo4::runtime::content {
namespace {

using ::testing::HasSubstr;

// Checks module reference counts and the AppContent calls, which need a fixed order: hand over a
// profile, load the module, initialise, then query. This state is global to the process, so the
// fixture resets it before and after each test. Breaking the order ends the process, so those
// cases sit in child tests that the parent runs one at a time, expecting exit code 21 and a STOP
// line. The last test builds add-on folders in a temporary working directory and lists them.
class AppContent : public ::testing::Test {
protected:
    void SetUp() override { reset_content_state(); }
    void TearDown() override { reset_content_state(); }
};

enum class Op { Load, Loaded, Unload };

TEST_F(AppContent, ModuleReferenceCounts) {
    configure_profile(1);
    struct Step {
        Op op;
        uint32_t number;
        int32_t expected;
    };
    // The rows run in order and build on each other. Two loads of 0x80 need two unloads: after the
    // first it still counts as loaded, after the second it does not. 0x10080 keeps only its low 16
    // bits, 0x80, so loading it makes 0x80 loaded again. Number 0 is refused by all three calls.
    const Step steps[] = {
        {Op::Load, 0, kModuleNumberZero},     {Op::Loaded, 0, kModuleNumberZero},
        {Op::Unload, 0, kModuleNumberZero},   {Op::Loaded, 0x80, kModuleNotLoaded},
        {Op::Unload, 0x80, kModuleNotLoaded}, {Op::Load, 0x80, 0},
        {Op::Load, 0x80, 0},                  {Op::Unload, 0x80, 0},
        {Op::Loaded, 0x80, 0},                {Op::Unload, 0x80, 0},
        {Op::Loaded, 0x80, kModuleNotLoaded}, {Op::Load, 0x10080, 0},  // numbers are 16-bit
        {Op::Loaded, 0x80, 0},                {Op::Load, kAppContentModule, 0},
        {Op::Loaded, kAppContentModule, 0},
    };
    for (const Step& s : steps) {
        const int32_t got = s.op == Op::Load     ? module_load(s.number)
                            : s.op == Op::Loaded ? module_loaded(s.number)
                                                 : module_unload(s.number);
        EXPECT_EQ(got, s.expected) << static_cast<int>(s.op) << " 0x" << std::hex << s.number;
    }
}

TEST_F(AppContent, ProfileHandOver) {
    // The first word is the version, and 2 is refused.
    const int32_t version2[5] = {2, 0, 0, 0, 0};
    EXPECT_FALSE(runtime_content_configure(version2));
    EXPECT_FALSE(runtime_content_configure(nullptr));
    configure_profile(3);
    configure_profile(1);  // again before AppContent is in use: taken
    ASSERT_EQ(module_load(kAppContentModule), 0);
    const int32_t late[5] = {1, 0, 0, 0, 0};
    // Once the module is loaded the profile is fixed, so even a version 1 profile is refused.
    EXPECT_FALSE(runtime_content_configure(late)) << "AppContent already referenced";
}

TEST_F(AppContent, InitializeAndParameters) {
    configure_profile(3, 7, -8, 9, 10);
    ASSERT_EQ(module_load(kAppContentModule), 0);
    std::vector<uint8_t> init(32, 0), boot(40, 0xAA);
    // Sets the last of the 32 bytes, so the zero check has to cover the whole block to notice it.
    init[31] = 1;
    EXPECT_EQ(content_init(nullptr, boot.data()), kContentInvalidArgument);
    EXPECT_EQ(content_init(init.data(), nullptr), kContentInvalidArgument);
    EXPECT_EQ(content_init(init.data(), boot.data()), kContentInvalidArgument) << "non-zero init";
    init[31] = 0;
    // Succeeds after three refused calls, so a failed attempt must not mark the library as
    // initialised. The boot block was filled with 0xAA, so the zeros checked next were written by
    // this call.
    ASSERT_EQ(content_init(init.data(), boot.data()), 0);
    EXPECT_EQ(boot, std::vector<uint8_t>(40, 0));
    EXPECT_EQ(content_init(init.data(), boot.data()), kContentAlreadyInitialized);

    // Ids 0 to 4 return the five profile values in order; -8 checks that the sign is kept. Id 5 is
    // the first one out of range.
    const int32_t expected[5] = {3, 7, -8, 9, 10};
    for (uint32_t id = 0; id < 5; ++id) {
        int32_t value = 0;
        EXPECT_EQ(param_int(id, &value), 0);
        EXPECT_EQ(value, expected[id]) << id;
    }
    int32_t value = 0;
    EXPECT_EQ(param_int(5, &value), kContentInvalidArgument);
    EXPECT_EQ(param_int(0, nullptr), kContentInvalidArgument);

    // The last unload clears the initialisation; loading again needs a new one.
    ASSERT_EQ(module_unload(kAppContentModule), 0);
    ASSERT_EQ(module_load(kAppContentModule), 0);
    EXPECT_EQ(content_init(init.data(), boot.data()), 0);
}

// --- stops -------------------------------------------------------------------------------

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// The child is a new process in which no profile has been set, so the load itself must stop it.
TEST(AppContentStopChild, LoadWithoutProfile) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    module_load(kAppContentModule);
}
TEST(AppContentStopChild, CallBeforeLoad) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    configure_profile(1);
    auto init = zeros(32), boot = zeros(40);
    content_init(init.data(), boot.data());
}
// Profile and load are in place, so only the missing content_init can cause the stop.
TEST(AppContentStopChild, QueryBeforeInitialize) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    configure_profile(1);
    module_load(kAppContentModule);
    int32_t value;
    param_int(0, &value);
}
// Completes each earlier step, so that the first argument, 1 instead of 0, is the only thing left
// to object to.
TEST(AppContentStopChild, ServiceLabel) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    configure_profile(1);
    module_load(kAppContentModule);
    auto init = zeros(32), boot = zeros(40);
    content_init(init.data(), boot.data());
    uint32_t hits;
    addon_list(1, nullptr, 0, &hits);
}

TEST(AppContentStops, EachStopsWithItsLineAndCode21) {
    if (ks::test::IsChild()) GTEST_SKIP();
    const std::pair<const char*, const char*> cases[] = {
        {"LoadWithoutProfile", "STOP: AppContent needs --content-profile\n"},
        {"CallBeforeLoad", "STOP: AppContent called before module load\n"},
        {"QueryBeforeInitialize", "STOP: AppContent query before initialization\n"},
        {"ServiceLabel", "STOP: nonzero AppContent service label unsupported\n"},
    };
    // Each name is the part after the suite name of a child test above, so a new stop needs both a
    // child test and a row here.
    for (const auto& [name, line] : cases) {
        const auto child = ks::test::RunSelf(std::string("AppContentStopChild.") + name);
        EXPECT_EQ(child.exit_code, 21) << name;
        EXPECT_THAT(child.err, HasSubstr(line)) << name;
    }
}

// --- add-on list -------------------------------------------------------------------------

TEST_F(AppContent, AddonListFillsAndCounts) {
    // addon_list takes no path: the labels come from user/addcont under the working directory, so
    // the test must move into its own folder before calling.
    const ks::testing::TempWorkingDir folder;
    for (const char* label : {"user/addcont/A/LABEL1", "user/addcont/B/LABEL1",
                              "user/addcont/B/LABEL2", "user/addcont/C/LABEL3"})
        folder.MakeFolder(label);
    configure_profile(1);
    ASSERT_EQ(module_load(kAppContentModule), 0);
    auto init = zeros(32), boot = zeros(40);
    ASSERT_EQ(content_init(init.data(), boot.data()), 0);

    uint32_t hits = 99;
    EXPECT_EQ(addon_list(0, nullptr, 0, nullptr), kContentInvalidArgument);
    // Without a list the capacity of 5 plays no part and the call only counts. LABEL1 is in two
    // groups but counts once, which gives 3.
    EXPECT_EQ(addon_list(0, nullptr, 5, &hits), 0);
    EXPECT_EQ(hits, 3u) << "no list: every label";

    AddonInfo list[4];
    std::memset(list, 0x5A, sizeof list);
    EXPECT_EQ(addon_list(0, list, 1, &hits), 0);
    // With a list the count is the number of entries written, 1 here, and not the 3 available.
    EXPECT_EQ(hits, 1u);
    EXPECT_STREQ(list[0].label, "LABEL1");
    EXPECT_EQ(list[0].status, kAddonInstalled);
    // The label field is 17 bytes, room for 16 characters and a terminator. The 11 bytes after
    // LABEL1 must be cleared, not left at 0x5A.
    EXPECT_EQ(std::vector<uint8_t>(list[0].label + 6, list[0].label + 17), std::vector<uint8_t>(11, 0));
    EXPECT_EQ(list[1].status, 0x5A5A5A5Au) << "past the capacity nothing is written";

    EXPECT_EQ(addon_list(0, list, 4, nullptr), 0) << "the hit count is optional with a list";
    // Capacity 4 exceeds the three labels, so all of them are written, and LABEL3 comes last.
    EXPECT_STREQ(list[2].label, "LABEL3");
}

}  // namespace
}  // namespace dovo4::runtime::content
