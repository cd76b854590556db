// The launcher's app folder, command line and UI scale.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sstream>

#include "launcher/main/launcher_options.h"
#include "launcher/main/window_scale.h"
#include "launcher_fixture/path_failures.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

// Table-driven checks of the decisions made at start-up: each row goes to one function and its
// result is compared, with the row's name or value shown on a failure. The parsing tests all go
// through Parse, which returns the options together with the error text of that one call. The app
// folder test builds real files, with a new tree and a new working folder for each row, so no row
// sees another's entries. The scale and window size tests pass plain numbers only.
TEST(LauncherStartup, AppFolderRule) {
    struct Case {
        const char* name;
        std::vector<const char*> entries;  // folders end in '/'
        const char* executable;            // relative to the tree
        const char* expected;              // relative to the tree, "/" the tree; "" the working folder
        // An entry (relative to the tree) that cannot be looked at: a share's
        // mount point that is away gives input/output errors.
        const char* unreachable = nullptr;
        // Both trailing members have defaults, so a row may stop after `expected`; a row that sets
        // only this one passes nullptr for `unreachable`.
        const char* link_to_nothing = nullptr;  // an entry made a link to a path that is not there
    };
    // Read together, the rows give the search order: the executable's folder, its parent, then its
    // grandparent, where "game" counts but "patches" does not. For out/bin/launcher, a "game" at
    // the top gives the tree, while a "patches" there gives the working folder.
    const Case cases[] = {
        {"game beside", {"bin/game/"}, "bin/launcher", "bin"},
        {"patches file beside", {"bin/patches"}, "bin/launcher", "bin"},
        {"beside wins over the parent", {"bin/game/", "game/"}, "bin/launcher", "bin"},
        {"game in the parent", {"game/", "bin/"}, "bin/launcher", "/"},
        {"patches in the parent", {"patches/", "bin/"}, "bin/launcher", "/"},
        {"game in the grandparent", {"game/", "out/bin/"}, "out/bin/launcher", "/"},
        {"patches in the grandparent do not count", {"patches/", "out/bin/"}, "out/bin/launcher", ""},
        {"nothing anywhere", {"out/bin/"}, "out/bin/launcher", ""},
        {"no executable", {"game/"}, "", ""},
        // An entry that may be there still marks the folder holding the settings.
        {"game beside that cannot be reached", {"bin/game/", "patches/"}, "bin/launcher", "bin", "bin/game"},
        {"a link to nothing beside", {"bin/", "patches/"}, "bin/launcher", "bin", nullptr, "bin/game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tree("ks_app_folder");
        // Kept apart from the tree, so that falling back to the working folder cannot be mistaken
        // for finding a folder in the tree.
        testing::TempDir cwd("ks_app_cwd");
        // back() needs a non-empty string, so no entry may be "".
        for (std::string e : c.entries) {
            if (e.back() == '/')
                std::filesystem::create_directories(tree.path() / e);
            else
                tree.Write(e, "");
        }
        // The target is never created, and making a link does not need it. The folder that holds
        // the link must exist, which is why that row lists "bin/".
        if (c.link_to_nothing != nullptr)
            std::filesystem::create_symlink(tree.path() / "share_that_is_away", tree.path() / c.link_to_nothing);
        // Made after the entries are in place and alive until the end of the row, so it spans the
        // FindAppFolder call and is gone before the tree is removed.
        std::optional<testing::PathFailure> failure;
        if (c.unreachable != nullptr) failure.emplace(tree.path() / c.unreachable, EIO);
        // An empty name must give an empty path; joining it to the tree would give the tree itself
        // with a trailing separator. No row creates the launcher file, so the rule has to work
        // from its path alone.
        const std::filesystem::path exe =
            *c.executable ? tree.path() / c.executable : std::filesystem::path();
        // "/" needs its own branch: joining an absolute path replaces the left side, so
        // tree.path() / "/" would be the file system's root.
        std::filesystem::path want = cwd.path();
        if (std::string(c.expected) == "/")
            want = tree.path();
        else if (*c.expected)
            want = tree.path() / c.expected;
        // Paths compare element by element, so a result with a trailing slash would not equal
        // `want`.
        EXPECT_EQ(FindAppFolder(exe, cwd.path()), want);
    }
}

struct Parsed {
    LauncherOptions options;
    std::string errors;
};

// The arguments start with the first option, without a program name. The text is taken from the
// stream after the parser returns, so it holds each message of this call and is empty when there
// were none.
Parsed Parse(const std::vector<std::string_view>& args) {
    std::ostringstream errors;
    Parsed p{ParseLauncherOptions(args, errors), {}};
    p.errors = errors.str();
    return p;
}

TEST(LauncherStartup, TabValues) {
    struct Case {
        const char* value;
        LauncherTab tab;
    };
    // Names match whole and in their exact case: "Settings" and "4x" both end at Play, although a
    // number option would accept the leading digits of "4x".
    const Case cases[] = {
        {"1", LauncherTab::Settings},    {"settings", LauncherTab::Settings},
        {"2", LauncherTab::Patches},     {"patch", LauncherTab::Patches},
        {"patches", LauncherTab::Patches}, {"3", LauncherTab::Controls},
        {"controls", LauncherTab::Controls}, {"4", LauncherTab::Trophies},
        {"trophies", LauncherTab::Trophies}, {"trophy", LauncherTab::Trophies},
        {"5", LauncherTab::ManualEdit},  {"manual", LauncherTab::ManualEdit},
        {"6", LauncherTab::GameSetup},   {"setup", LauncherTab::GameSetup},
        {"0", LauncherTab::Play},        {"play", LauncherTab::Play},
        {"7", LauncherTab::Play},        {"Settings", LauncherTab::Play},
        {"", LauncherTab::Play},         {"4x", LauncherTab::Play},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse({"--tab", c.value}).options.initial_tab, c.tab) << c.value;
}

TEST(LauncherStartup, OptionTable) {
    // No arguments: the defaults.
    const LauncherOptions none = Parse({}).options;
    EXPECT_EQ(none.window_width, 1280);
    EXPECT_EQ(none.window_height, 800);
    EXPECT_FALSE(none.explicit_size);
    EXPECT_FALSE(none.play_now);
    EXPECT_EQ(none.dump_screenshot_path, "");

    const Parsed all = Parse({"--dump-screenshot", "shot.png", "--playnow", "--scroll", "120.5",
                              "--tab", "manual", "--scale", "1.5e0", "--width", "1600",
                              "--height", "900"});
    EXPECT_EQ(all.options.dump_screenshot_path, "shot.png");
    EXPECT_TRUE(all.options.play_now);
    EXPECT_EQ(all.options.initial_scroll, 120.5f);
    EXPECT_EQ(all.options.initial_tab, LauncherTab::ManualEdit);
    EXPECT_EQ(all.options.forced_scale, 1.5f);
    EXPECT_EQ(all.options.window_width, 1600);
    EXPECT_EQ(all.options.window_height, 900);
    EXPECT_TRUE(all.options.explicit_size);
    EXPECT_EQ(all.errors, "");

    // An option last without its value is skipped; "--width" alone marks the size.
    const LauncherOptions width_only = Parse({"--width", "1920", "--height"}).options;
    EXPECT_EQ(width_only.window_width, 1920);
    EXPECT_EQ(width_only.window_height, 800);
    EXPECT_TRUE(width_only.explicit_size);
    EXPECT_EQ(Parse({"--tab"}).options.initial_tab, LauncherTab::Play);

    // Repeats: the later one holds; a bad "--tab" leaves an earlier good one.
    const LauncherOptions repeated =
        Parse({"--tab", "2", "--tab", "nonsense", "--width", "1100", "--width", "1300"}).options;
    // "nonsense" leaves the field alone rather than setting Play; a lone unknown value gives Play
    // only because that is the starting value.
    EXPECT_EQ(repeated.initial_tab, LauncherTab::Patches);
    EXPECT_EQ(repeated.window_width, 1300);

    // Unknown arguments and joined forms are skipped; a value is consumed whole.
    const LauncherOptions odd =
        Parse({"--width=1500", "-width", "1500", "--dump-screenshot", "--playnow"}).options;
    // "-width" is unknown and takes no value, so the "1500" after it is skipped as an argument of
    // its own.
    EXPECT_EQ(odd.window_width, 1280);
    EXPECT_FALSE(odd.explicit_size);
    EXPECT_EQ(odd.dump_screenshot_path, "--playnow");
    EXPECT_FALSE(odd.play_now);

    // Leading numbers count, as the standard conversions read them.
    EXPECT_EQ(Parse({"--width", "1440px"}).options.window_width, 1440);
    EXPECT_EQ(Parse({"--scroll", "2.5e1 lines"}).options.initial_scroll, 25.0f);
}

TEST(LauncherStartup, ValuesWithoutANumberOrOutOfRangeKeepTheDefault) {
    struct Case {
        std::vector<std::string_view> args;
        // Searched for as a part of the error text; the rows that end in a newline pin the whole
        // line.
        const char* message;
    };
    // The long height overflows even a 64-bit integer, and 1e99 is beyond a float's range, while
    // 1e6 fits a float and fails on the limits alone. 16385 is the first size past the upper
    // limit.
    const Case cases[] = {
        {{"--width", "abc"}, "[Launcher] Ignoring --width \"abc\": not a number; keeping the default.\n"},
        {{"--height", "99999999999999999999"}, "Ignoring --height"},
        {{"--width", "0"}, "outside 1 to 16384"},
        {{"--width", "-1280"}, "outside 1 to 16384"},
        {{"--height", "16385"}, "outside 1 to 16384"},
        {{"--scale", "x2"}, "Ignoring --scale \"x2\": not a finite number"},
        {{"--scale", "1e99"}, "Ignoring --scale"},
        {{"--scale", "40"}, "[Launcher] Ignoring --scale \"40\": outside 0.5 to 4; keeping the default.\n"},
        {{"--scale", "1e6"}, "outside 0.5 to 4"},
        {{"--scale", "0.1"}, "outside 0.5 to 4"},
        {{"--scroll", "nan"}, "Ignoring --scroll"},
        {{"--scroll", "inf"}, "Ignoring --scroll"},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_NE(p.errors.find(c.message), std::string::npos) << p.errors;
        // All four fields are checked for each row, so a refused value may not land in another
        // option's field either.
        EXPECT_EQ(p.options.window_width, 1280);
        EXPECT_EQ(p.options.window_height, 800);
        EXPECT_EQ(p.options.forced_scale, 0.0f);
        EXPECT_EQ(p.options.initial_scroll, 0.0f);
    }
}

TEST(LauncherStartup, UiScaleRule) {
    struct Case {
        float forced;
        bool explicit_size;
        int width;
        float display;
        float scale;
    };
    // With an explicit size of at least 2560, the scale is width / 1440: 2880 gives 2 and 3600
    // gives 2.5, the largest quotient kept. At 2559 the display's scale is used instead.
    const Case cases[] = {
        {0.0f, true, 2880, 1.0f, 2.0f},
        {0.0f, true, 3840, 1.0f, 2.0f},  // 2.67 is above 2.5: exactly 2
        {0.0f, true, 3600, 1.0f, 2.5f},
        {0.0f, true, 2560, 1.0f, 2560.0f / 1440.0f},
        {0.0f, true, 2559, 1.25f, 1.25f},
        {0.0f, false, 3840, 1.5f, 1.5f},  // the width rule needs an explicit size
        {0.0f, true, 1280, 0.0f, 1.0f},   // a display scale of 0 or below is 1
        {0.0f, true, 1280, -2.0f, 1.0f},
        {1.5f, true, 3840, 1.0f, 1.5f},   // forced beats everything
        {-1.0f, true, 2880, 1.0f, 2.0f},  // a forced value at or below 0 is none
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ChooseUiScale(c.forced, c.explicit_size, c.width, c.display), c.scale)
            << c.width << " forced " << c.forced;
}

TEST(LauncherStartup, DefaultAndMinimumWindowSize) {
    struct Case {
        float scale;
        std::optional<WindowSize> usable;
        int width, height;
    };
    // The size is 1280 by 800 times the scale, held to the usable area when one is known. At 1.5
    // that is 1920 by 1200, too big for 1366 by 700; 95 % of 1366 is 1297.7, cut down to 1297.
    const Case cases[] = {
        {1.0f, std::nullopt, 1280, 800},
        {1.0f, WindowSize{1920, 1080}, 1280, 800},
        {2.0f, WindowSize{1920, 1080}, 1824, 1026},  // 95 % of the usable area
        {1.5f, WindowSize{1366, 700}, 1297, 665},
        {1.25f, std::nullopt, 1600, 1000},
    };
    for (const Case& c : cases) {
        const WindowSize size = DefaultWindowSize(c.scale, c.usable);
        EXPECT_EQ(size.width, c.width) << c.scale;
        EXPECT_EQ(size.height, c.height) << c.scale;
    }
    // The minimum grows with the scale: 1024 * 1.5 = 1536 and 600 * 1.5 = 900.
    EXPECT_EQ(MinimumWindowSize(1.5f).width, 1536);
    EXPECT_EQ(MinimumWindowSize(1.5f).height, 900);
}

}  // namespace
}  // namespace ks
