// The trophy notice: the icon search order over a temporary tree, the
// language choice and what reaches the pop-up queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process/child_process.h"
#include "common/trophy/trophy_table.h"
#include "gpu/gpu_library.h"
#include "gpu/imgui/trophy/trophy_ui.h"
#include "gpu/trophy_notice.h"
#include "temp_dir/temp_dir.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

// Each case gets a fresh tree, so an icon written for one case cannot be found by the next. Where
// a case has two or more icons, the expected one stands in the earlier folder of the search order.
TEST(TrophyNotice, IconSearchOrder) {
    const struct {
        const char* name;
        std::vector<std::string> files;   // icons written (relative)
        std::vector<std::string> folders; // directories carrying the icon's name
        const char* expected;             // relative, "" for none
    } cases[] = {
        {"first folder wins",
         {"trophies/icons/TROP007.PNG", "user/trophies/icons/TROP007.PNG",
          "gamedir/trophies/icons/TROP007.PNG"},
         {},
         "trophies/icons/TROP007.PNG"},
        {"a directory with the icon's name is skipped",
         {"icons/TROP007.PNG"},
         {"trophies/icons/TROP007.PNG"},
         "icons/TROP007.PNG"},
        {"user folder before the game folder",
         {"userdir/icons/TROP007.PNG", "gamedir/sce_sys/trophy/icons/TROP007.PNG"},
         {},
         "userdir/icons/TROP007.PNG"},
        {"game folder's own trophy folder",
         {"gamedir/sce_sys/trophy/icons/TROP007.PNG", "game/trophies/icons/TROP007.PNG"},
         {},
         "gamedir/sce_sys/trophy/icons/TROP007.PNG"},
        {"the fixed game folders last, in order",
         {"game/CUSA55502/trophies/icons/TROP007.PNG", "game/trophies/icons/TROP007.PNG"},
         {},
         "game/CUSA55502/trophies/icons/TROP007.PNG"},
        {"other numbers do not count", {"trophies/icons/TROP070.PNG"}, {}, ""},
        {"nothing found", {}, {}, ""},
    };
    for (const auto& c : cases) {
        const ks::testing::TempDir tree("ks_trophy_icons");
        for (const std::string& file : c.files) tree.Write(file, "png");
        // A directory at the icon's path would satisfy a plain existence check, so the search has
        // to ask for a file and move on to the next folder.
        for (const std::string& folder : c.folders) fs::create_directories(tree.path() / folder);
        // Number 7 is padded to three digits, TROP007.PNG. The relative user and game folders are
        // resolved against the tree, not against the working directory.
        const fs::path found =
            Gpu::FindTrophyIcon(Gpu::TrophyIconFolders(tree.path(), "userdir", "gamedir"), 7);
        // No expected icon is written as "" and becomes an empty path, which is how the search
        // reports that it found nothing.
        const fs::path expected = *c.expected ? tree.path() / c.expected : fs::path{};
        EXPECT_EQ(found, expected) << c.name;
    }
}

TEST(TrophyNotice, EnvironmentFoldersAreOnlyAddedWhenSetAndOnlyProbed) {
    const ks::testing::TempDir tree("ks_trophy_icons");
    const auto plain = Gpu::TrophyIconFolders(tree.path(), "", "");
    const auto both = Gpu::TrophyIconFolders(tree.path(), "/abs/user", "gamedir");
    // Empty strings stand for unset folders and add no entry. The two set ones add four between
    // them, 7 + 4 = 11, placed before the fixed game folders at the end.
    EXPECT_EQ(plain.size(), 7u);
    ASSERT_EQ(both.size(), 11u);
    EXPECT_EQ(both[4], fs::path("/abs/user/trophies/icons")) << "absolute folders stay";
    EXPECT_EQ(both[7], tree.path() / "gamedir/sce_sys/trophy/icons");
    // The tree is empty, so the folders listed under it do not exist; the search must take that as
    // not found rather than as an error.
    EXPECT_TRUE(Gpu::FindTrophyIcon(both, 3).empty());
    EXPECT_FALSE(fs::exists(tree.path() / "gamedir")) << "nothing created";
}

// The first argument wins if it is a complete number, then the second, then the default 1. Text
// after the digits spoils the value ("12x" is not read as 12), and so does a number too large for
// 32 bits.
TEST(TrophyNotice, LanguageChoice) {
    const struct {
        const char* ks;
        const char* dh;
        s32 expected;
    } cases[] = {
        {nullptr, nullptr, 1}, {"5", nullptr, 5},   {nullptr, "5", 5}, {"3", "5", 3},
        {"abc", "5", 5},       {"abc", nullptr, 1}, {"", "", 1},       {"12x", nullptr, 1},
        {"99999999999", nullptr, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Gpu::ParseTrophyLanguage(c.ks, c.dh), c.expected)
            << (c.ks ? c.ks : "(unset)") << " / " << (c.dh ? c.dh : "(unset)");
    }
}

// Runs as the child of the test below, which passes the expected language and icon in the
// environment. In a normal run it is skipped.
TEST(TrophyNotice, ChildUnlock) {
    if (!IsChild()) GTEST_SKIP();
    using namespace Libraries::Np::NpTrophy;
    // Has to be set before the first unlock, so that SDL picks its dummy audio driver and the test
    // needs no sound device.
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    // The refused numbers come first, while no pop-up has been shown yet; after a valid unlock the
    // empty check could not hold.
    ksgpu_trophy_unlock(47);
    dhgpu_trophy_unlock(1000);
    EXPECT_FALSE(CurrentTrophy().has_value()) << "numbers above 46 are ignored";
    // atoi must not get a null pointer, so each case of the parent test has to set this variable.
    const int language = std::atoi(std::getenv("KS_TEST_EXPECT_LANGUAGE"));
    ksgpu_trophy_unlock(7);
    const auto shown = CurrentTrophy();
    ASSERT_TRUE(shown.has_value()) << "the pop-up is shown at once";
    const ks::trophy::TrophyDef* trophy = ks::trophy::GetTrophy(language, 7);
    EXPECT_EQ(shown->name, trophy->name);
    EXPECT_EQ(shown->grade, std::string(1, trophy->grade));
    const char* icon = std::getenv("KS_TEST_EXPECT_ICON");
    // Without an expected icon the parent leaves the variable unset, and the pop-up must then
    // carry an empty path.
    EXPECT_EQ(shown->icon_path.string(), icon ? icon : "");
    ksgpu_trophy_unlock(0);
    EXPECT_EQ(CurrentTrophy()->grade, "P") << "a new unlock replaces the pop-up at once";
}

TEST(TrophyNotice, UnlockQueuesThePopUpInTheChosenLanguage) {
    // The child runs in this empty directory, so no folder relative to it can supply an icon by
    // chance.
    const ks::testing::TempDir work("ks_trophy_cwd");
    const ks::testing::TempDir user("ks_trophy_user");
    const fs::path icon = user.Write("icons/TROP007.PNG", "png");
    // The last two cases reach the same icon: an empty KS_GPU_USER_DIR counts as unset and
    // KS_USER_DIR is taken instead.
    const struct {
        std::vector<EnvChange> env;
        std::string expected_icon;
    } cases[] = {
        {{{"KS_LANGUAGE", std::nullopt}, {"DH_LANGUAGE", "5"}, {"KS_TEST_EXPECT_LANGUAGE", "5"}},
         ""},
        {{{"KS_LANGUAGE", "bad"}, {"DH_LANGUAGE", std::nullopt}, {"KS_TEST_EXPECT_LANGUAGE", "1"}},
         ""},
        {{{"KS_LANGUAGE", "2"},
          {"KS_GPU_USER_DIR", user.path().string()},
          {"KS_TEST_EXPECT_LANGUAGE", "2"}},
         icon.string()},
        {{{"KS_LANGUAGE", "2"},
          {"KS_GPU_USER_DIR", ""},
          {"KS_USER_DIR", user.path().string()},
          {"KS_TEST_EXPECT_LANGUAGE", "2"}},
         icon.string()},
    };
    for (const auto& c : cases) {
        std::vector<EnvChange> env = c.env;
        if (!c.expected_icon.empty()) env.push_back({"KS_TEST_EXPECT_ICON", c.expected_icon});
        const ChildResult child = RunSelf("TrophyNotice.ChildUnlock", env, work.path().string());
        EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    }
}

} // namespace
} // namespace ks::test
