// The Settings page's pick rules, the setting keys and the Manual Edit
// page's rows, as tables over settings records (no drawing).
#include <gtest/gtest.h>

#include "launcher/ui/manual_edit_rows.h"
#include "launcher/ui/settings_rules.h"
#include "launcher/ui_theme/setting_rows.h"

namespace ks {
namespace {

// Checks the rules behind the two pages by calling them directly on settings records, with no
// window and no file. One group turns a stored value into the row a list shows and a picked row
// back into stored values, including the memory budget that other choices force upwards. Another
// looks up setting keys and patch file names, and the last builds the table of the Manual Edit
// page from a whole record. The cases share no state: each fills its own record, calls one rule
// and compares the result.
TEST(SettingsPickRules, ResolutionModeShowsItsRowAndNeoRaisesTheBudget) {
    struct Case {
        std::string stored;
        int shown;
    };
    // The text has to match exactly. Unknown modes, an empty one, another letter case and a
    // trailing space fall back to row 0, which is only what the list shows and not a change to the
    // record.
    const Case shown[] = {{"1440p_neo", 0}, {"1080p", 1}, {"900p", 2},   {"720p", 3},
                          {"480p", 4},      {"240p", 5},  {"4k", 0},     {"", 0},
                          {"1080P", 0},     {"720p ", 0}};
    for (const Case& c : shown) EXPECT_EQ(ResolutionModeIndex(c.stored), c.shown) << c.stored;

    struct Pick {
        int budget_before;
        int index;
        std::string mode_after;
        int budget_after;
    };
    // Picking row 0 lifts a budget below 6 to 6 and leaves 6, 7 and 8 as they are; rows 1 and 5
    // leave it at 5. The indices 6 and -1 lie outside the six rows and change nothing, so the
    // starting mode "4k" remains.
    const Pick picks[] = {
        {5, 0, "1440p_neo", 6}, {4, 0, "1440p_neo", 6}, {-3, 0, "1440p_neo", 6},
        {6, 0, "1440p_neo", 6}, {7, 0, "1440p_neo", 7}, {8, 0, "1440p_neo", 8},
        {5, 1, "1080p", 5},     {5, 5, "240p", 5},      {5, 6, "4k", 5},
        {5, -1, "4k", 5},
    };
    for (const Pick& p : picks) {
        GraphicsConfig g;
        // A starting mode outside the table makes a pick that was ignored tell apart from one that
        // stored a row.
        g.resolution_mode = "4k";
        g.direct_memory_gb = p.budget_before;
        PickResolutionMode(g, p.index);
        EXPECT_EQ(g.resolution_mode, p.mode_after) << p.index << " from " << p.budget_before;
        EXPECT_EQ(g.direct_memory_gb, p.budget_after) << p.index << " from " << p.budget_before;
    }
}

TEST(SettingsPickRules, BudgetIndexAndWhatAPickStores) {
    // The row goes by thresholds, not by equality: 8 and more give row 0, 6 and 7 give row 1, and
    // what lies below, zero and negatives included, gives row 2.
    const std::pair<int, int> shown[] = {{40, 0}, {9, 0}, {8, 0}, {7, 1}, {6, 1},
                                         {5, 2}, {0, 2}, {-1, 2}};
    for (auto [gib, index] : shown) EXPECT_EQ(MemoryBudgetIndex(gib), index) << gib;

    struct Case {
        bool unlock;
        const char* mode;
        int index;
        int stored;
    };
    // Rows 0, 1 and 2 stand for 8, 6 and 5 GiB. The neo mode lifts a picked 5 to 6, and the unlock
    // turns each pick into 8, also in neo mode. Rows 3 and -1 do not exist, so the 7 set before
    // the pick stays.
    const Case cases[] = {
        {false, "1080p", 0, 8},     {false, "1080p", 1, 6},     {false, "1080p", 2, 5},
        {true, "1080p", 0, 8},      {true, "1080p", 1, 8},      {true, "1080p", 2, 8},
        {false, "1440p_neo", 2, 6}, {false, "1440p_neo", 1, 6}, {false, "1440p_neo", 0, 8},
        {true, "1440p_neo", 2, 8},  {false, "1080p", 3, 7},     {false, "1080p", -1, 7},
    };
    for (const Case& c : cases) {
        GraphicsConfig g;
        g.unlock_alloc_limits = c.unlock;
        g.resolution_mode = c.mode;
        g.direct_memory_gb = 7;  // out of the table until a pick
        PickMemoryBudget(g, c.index);
        EXPECT_EQ(g.direct_memory_gb, c.stored) << c.unlock << " " << c.mode << " " << c.index;
    }
}

TEST(SettingsPickRules, UnlockRaisesTheBudgetToEightAndSwitchingOffKeepsIt) {
    struct Case {
        int before;
        bool on;
        int after;
    };
    // Switching on sets a floor of 8 and not a fixed value: 5 and -2 become 8 while 40 stays 40.
    // Switching off touches only the flag, so 6 stays 6.
    const Case cases[] = {{5, true, 8}, {6, true, 8}, {7, true, 8},   {8, true, 8},
                          {40, true, 40}, {6, false, 6}, {8, false, 8}, {-2, true, 8}};
    for (const Case& c : cases) {
        GraphicsConfig g;
        g.direct_memory_gb = c.before;
        // Starts from the opposite state, so the check of the flag fails if the call does not
        // write it.
        g.unlock_alloc_limits = !c.on;
        SetUnlockAllocLimits(g, c.on);
        EXPECT_EQ(g.unlock_alloc_limits, c.on);
        EXPECT_EQ(g.direct_memory_gb, c.after) << c.before << " " << c.on;
    }
}

TEST(SettingsPickRules, LanguageRowFollowsTheIdAndUnknownIdsAreKept) {
    // Ids and rows part after 8: id 8 is row 7, but the next row, 8, belongs to id 12, and the
    // last row, 18, to id 22. Ids without a row show row 0.
    const std::pair<int, int> shown[] = {{1, 0}, {8, 7}, {12, 8}, {22, 18}, {9, 0}, {0, 0}, {-4, 0},
                                         {1000000, 0}};
    for (auto [id, row] : shown) EXPECT_EQ(LanguageIndex(id), row) << id;
    LauncherConfig config;
    config.language = 9;
    PickLanguage(config, 19);  // past the table: nothing changes
    EXPECT_EQ(config.language, 9);
    // The reverse of the lookup above: row 8 stores id 12, not the row number.
    PickLanguage(config, 8);
    EXPECT_EQ(config.language, 12);
}

TEST(SettingsPickRules, SliderTextShowsOffForAnFpsLimitOfZero) {
    // The suffix brings its own space, so 60 with " FPS" gives "60 FPS" and 50 with "%" gives
    // "50%".
    EXPECT_EQ(SliderValueText(0, " FPS"), "Off");
    EXPECT_EQ(SliderValueText(60, " FPS"), "60 FPS");
    EXPECT_EQ(SliderValueText(50, "%"), "50%");
}

TEST(SettingKeys, ActiveAndDisplayNameByKey) {
    LauncherConfig config;
    config.graphics.resolution_mode = "1440p_neo";
    config.graphics.disable_vblank = true;
    config.graphics.motion_blur = false;
    config.experimental.red_zone = true;
    // The second file is active but has no title in the lookup below, which shows that the two
    // questions are answered independently.
    const PatchNameSet active = {"skinning_fix.toml", "Odd Name.toml"};
    // An empty result means the file has no title, and the display name then falls back to the
    // file name itself.
    const auto title = [](std::string_view file) -> std::optional<std::string> {
        if (file == "skinning_fix.toml") return "CPU Skinning Red Zone Fix";
        return std::nullopt;
    };
    struct Case {
        const char* key;
        bool active;
        const char* name;
    };
    // Some settings answer to two keys, such as neo_mode and 1440p_neo. Keys and file names are
    // compared with their letter case, so NEO_MODE is unknown, inactive and shown as typed.
    // motion_blur is inactive because the record above turns it off, and the resolution keys
    // because the mode is 1440p_neo.
    const Case cases[] = {
        {"neo_mode", true, "PS4 Pro / Neo Mode (1440p)"},
        {"1440p_neo", true, "PS4 Pro / Neo Mode (1440p)"},
        {"NEO_MODE", false, "NEO_MODE"},
        {"disable_vblank", true, "Disable VBLANK (PC Frametime)"},
        {"vblank_disabled", true, "Disable VBLANK (PC Frametime)"},
        {"unlock_alloc_limits", false, "Unlock Allocation Limits (Settings -> Graphics)"},
        {"unlock_memory", false, "Unlock Allocation Limits (Settings -> Graphics)"},
        {"1080p", false, "1080p Resolution Mode"},
        {"900p", false, "900p Performance Mode"},
        {"720p", false, "720p Performance Mode"},
        {"480p", false, "480p"},
        {"force_60fps", false, "Force 60 FPS Target"},
        {"motion_blur", false, "Motion Blur"},
        {"disable_bloom", false, "Disable Bloom"},
        {"cap_texture_streaming", false, "Cap Texture Streaming"},
        {"fullscreen", false, "Fullscreen Mode"},
        {"occlude_all", false, "Occlude All Lights"},
        {"red_zone", true, "Red Zone AOT Protection"},
        {"sync_readbacks", false, "Synchronous Readbacks"},
        {"skinning_fix.toml", true, "CPU Skinning Red Zone Fix"},
        {"Odd Name.toml", true, "Odd Name.toml"},
        {"other.toml", false, "other.toml"},
        {"SKINNING_FIX.toml", false, "SKINNING_FIX.toml"},
        {"skinning_fix.TOML", false, "skinning_fix.TOML"},
        {".toml", false, ".toml"},  // five characters: not a file name
        {"a.toml", false, "a.toml"},
        {"", false, ""},
        {"unknown_key", false, "unknown_key"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSettingActive(config, active, c.key), c.active) << c.key;
        EXPECT_EQ(GetSettingDisplayName(c.key, title), c.name) << c.key;
    }
    // Even with ".toml" in the set of active files the answer is no: a name needs something in
    // front of the ending to count as a patch file.
    EXPECT_TRUE(IsSettingActive(config, {".toml"}, ".toml") == false);
    // With no title lookup at all the file name is shown.
    EXPECT_EQ(GetSettingDisplayName("x.toml", nullptr), "x.toml");
}

TEST(ManualEditRows, TwentyRowsFollowTheSettings) {
    // Left at the defaults, so the first table also pins the default settings: changing a default
    // changes the rows expected here.
    LauncherConfig off;
    LauncherConfig on;
    // Refers into the record itself, so the later assignments through g still reach it between
    // those to the other groups.
    GraphicsConfig& g = on.graphics;
    g.force_60fps = true;
    g.motion_blur = false;
    g.resolution_mode = "1440p_neo";
    g.direct_memory_gb = 6;
    g.unlock_alloc_limits = true;
    g.disable_bloom = true;
    g.cap_texture_streaming = true;
    g.use_binary_patches = true;
    g.fullscreen = true;
    g.window_width = 2560;
    g.window_height = 1440;
    g.internal_width = 3840;
    g.internal_height = 2160;
    on.controls.mouse_sensitivity = 1.5f;
    on.language = 18;
    on.experimental = {true, true, true};
    g.disable_vblank = true;
    g.fps_limit = 144;
    on.audio.volume = 250;
    using R = ActiveSettingRow;
    const char* env = "Environment Variable";
    // The order is part of the expectation. The fourth field is true in the rows that name
    // pkg_settings.set or commandline.txt and false in those for an environment variable or a
    // launch parameter. The budget is given in MiB as well: 5 GiB times 1024 is 5120.
    const std::vector<R> want_off = {
        {"Frame Rate Target", "30 FPS (PS4 Base Capped)", "pkg_settings.set", true, "Game.Force60FPS = false"},
        {"Motion Blur", "Enabled", "pkg_settings.set", true, "MotionBlurEnable = true"},
        {"PS4 Hardware Target", "PS4 Base Model", env, false, "(Base PS4: KS_NEO_MODE=0)"},
        {"Direct Memory Budget", "5 GiB (5120 MiB)", env, false, "KS_DMEM_MB=5120"},
        {"Allocation Limits", "Standard (PS4 Base Caps)", "pkg_settings.set", true,
         "SystemMemorySize=4608 MB, EnforceLimits=true, XMemGpu=1165 MB"},
        {"Internal Framebuffer", "1080p (Native 1920x1080)", "commandline.txt", true, "(PS4 Base 1080p native)"},
        {"Bloom Effect", "Enabled (Default)", "commandline.txt", true, "(Engine default bloom enabled)"},
        {"Texture Streaming", "Dynamic Streaming (Default)", "commandline.txt", true,
         "(Engine default dynamic streaming)"},
        {"Game Patches", "Clean (--no-patches)", "Launch Parameter", false, "--no-patches"},
        {"Display Mode", "Windowed", env, false, "(Default windowed: 0)"},
        {"Window Dimensions", "1280x720", env, false, "KS_WINDOW_WIDTH=1280, KS_WINDOW_HEIGHT=720"},
        {"Internal Render Size", "1920x1080", env, false, "KS_INTERNAL_WIDTH=1920, KS_INTERNAL_HEIGHT=1080"},
        {"Mouse Look", "Active (Sens: 1.00x)", env, false, "KS_MOUSE_LOOK=1, KS_MOUSE_SENSITIVITY=1.00"},
        {"Game Language", "English (US) (1)", env, false, "KS_LANGUAGE=1"},
        {"Occlude All Lights", "Disabled (Default)", env, false, "(Default disabled: 0)"},
        {"Red Zone Protection", "Disabled (Default, Fast)", env, false, "(Default disabled: 0)"},
        {"Synchronous Readbacks", "Disabled (Default Async, Fast)", env, false, "(Default async: 1)"},
        {"VBLANK Pacing", "Enabled (60 Hz)", env, false, "(Default: 60)"},
        {"FPS Limit", "Uncapped", env, false, "KS_FPS_LIMIT=0"},
        {"Master Audio Volume", "100%", env, false, "KS_AUDIO_VOLUME=100"},
    };
    // Every setting differs from its default, so each row must change. In neo mode the framebuffer
    // row also changes its source, from commandline.txt to an environment variable, and the budget
    // of 6 GiB becomes 6144 MiB.
    const std::vector<R> want_on = {
        {"Frame Rate Target", "60 FPS (Forced Unlocked)", "pkg_settings.set", true, "Game.Force60FPS = true"},
        {"Motion Blur", "Disabled", "pkg_settings.set", true, "MotionBlurEnable = false"},
        {"PS4 Hardware Target", "PS4 Pro (Neo) - 1440p Native", env, false, "KS_NEO_MODE=1"},
        {"Direct Memory Budget", "6 GiB (6144 MiB)", env, false, "KS_DMEM_MB=6144"},
        {"Allocation Limits", "Unlocked (High-Res / Ultrawide)", "pkg_settings.set", true,
         "SystemMemorySize=8192 MB, EnforceLimits=false, XMemGpu=3072 MB"},
        {"Internal Framebuffer", "1440p (Native PS4 Pro)", env, false, "KS_NEO_MODE=1 (PS4 Pro Mode)"},
        {"Bloom Effect", "Disabled (-no_bloom)", "commandline.txt", true, "-no_bloom"},
        {"Texture Streaming", "Capped (<=4GB VRAM)", "commandline.txt", true, "-disable_texture_streaming"},
        {"Game Patches", "Enabled (TOML Engine)", "Launch Parameter", false, "--patches patches"},
        {"Display Mode", "Exclusive Fullscreen", env, false, "KS_FULLSCREEN=1"},
        {"Window Dimensions", "2560x1440", env, false, "KS_WINDOW_WIDTH=2560, KS_WINDOW_HEIGHT=1440"},
        {"Internal Render Size", "3840x2160", env, false, "KS_INTERNAL_WIDTH=3840, KS_INTERNAL_HEIGHT=2160"},
        {"Mouse Look", "Active (Sens: 1.50x)", env, false, "KS_MOUSE_LOOK=1, KS_MOUSE_SENSITIVITY=1.50"},
        {"Game Language", "English (UK) (18)", env, false, "KS_LANGUAGE=18"},
        {"Occlude All Lights", "Active (Freeze ZpassDone)", env, false, "KS_OCCLUDE_ALL=1"},
        {"Red Zone Protection", "Active (Intel 11th+ Gen)", env, false, "KS_RED_ZONE=1"},
        {"Synchronous Readbacks", "Active (KS_READBACK_LINEAR_ASYNC=0)", env, false, "KS_READBACK_LINEAR_ASYNC=0"},
        {"VBLANK Pacing", "Disabled (Event-driven PC frametime)", env, false, "KS_VBLANK_HZ=0"},
        {"FPS Limit", "144 FPS", env, false, "KS_FPS_LIMIT=144"},
        {"Master Audio Volume", "250%", env, false, "KS_AUDIO_VOLUME=250"},
    };
    // Comparing whole vectors checks the number of rows, their order and all their fields at once.
    EXPECT_EQ(ActiveSettingRows(off), want_off);
    EXPECT_EQ(ActiveSettingRows(on), want_on);

    // Values the page offers no choice for, or that lie outside the range; just the four rows they
    // affect are checked, by position.
    LauncherConfig odd;
    odd.controls.mouse_look = false;
    odd.language = 9;
    odd.graphics.fps_limit = -7;
    odd.graphics.direct_memory_gb = 40;
    const std::vector<R> rows = ActiveSettingRows(odd);
    // The extra brackets around the row are needed, since the macro would take the commas inside
    // the braces as separators between its arguments.
    EXPECT_EQ(rows[12], (R{"Mouse Look", "Disabled", env, false, "KS_MOUSE_LOOK=0"}));
    // The label falls back to the first language, while the variable still carries the stored 9.
    EXPECT_EQ(rows[13], (R{"Game Language", "English (US) (1)", env, false, "KS_LANGUAGE=9"}));
    // A negative limit counts as none: -7 is shown as "Uncapped" and passed on as 0.
    EXPECT_EQ(rows[18], (R{"FPS Limit", "Uncapped", env, false, "KS_FPS_LIMIT=0"}));
    // The row does not cap the budget at the 8 GiB of the list: 40 times 1024 gives 40960.
    EXPECT_EQ(rows[3], (R{"Direct Memory Budget", "40 GiB (40960 MiB)", env, false, "KS_DMEM_MB=40960"}));
}

TEST(ManualEditRows, InternalFramebufferByMode) {
    using R = ActiveSettingRow;
    // The modes from 900p down put their height into the -framebuffer argument. A mode outside the
    // table is shown by its own text, even when that is empty, but is paired with the same last
    // field as 1080p.
    const std::pair<const char*, R> cases[] = {
        {"1440p_neo", {"Internal Framebuffer", "1440p (Native PS4 Pro)", "Environment Variable", false,
                       "KS_NEO_MODE=1 (PS4 Pro Mode)"}},
        {"1080p", {"Internal Framebuffer", "1080p (Native 1920x1080)", "commandline.txt", true,
                   "(PS4 Base 1080p native)"}},
        {"900p", {"Internal Framebuffer", "900p (Native 1600x900)", "commandline.txt", true, "-framebuffer 900"}},
        {"720p", {"Internal Framebuffer", "720p (Steam Deck Native)", "commandline.txt", true, "-framebuffer 720"}},
        {"480p", {"Internal Framebuffer", "480p (Performance)", "commandline.txt", true, "-framebuffer 480"}},
        {"240p", {"Internal Framebuffer", "240p (Retro / Low)", "commandline.txt", true, "-framebuffer 240"}},
        {"4k_ultra", {"Internal Framebuffer", "4k_ultra", "commandline.txt", true, "(PS4 Base 1080p native)"}},
        {"", {"Internal Framebuffer", "", "commandline.txt", true, "(PS4 Base 1080p native)"}},
    };
    for (const auto& [mode, row] : cases) {
        EXPECT_EQ(InternalFramebufferRow(mode), row) << mode;
        LauncherConfig config;
        config.graphics.resolution_mode = mode;
        // Position 5 of the full table must be the same row the function gives for the mode alone,
        // so inserting a row before it would break this check and the positions used above.
        EXPECT_EQ(ActiveSettingRows(config)[5], row) << mode;
    }
}

}  // namespace
}  // namespace ks
