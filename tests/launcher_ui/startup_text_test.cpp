// Texts the window derives from the settings.
#include <gtest/gtest.h>

#include <regex>

#include "launcher/config/launcher_config.h"
#include "launcher/ui/startup_text.h"

namespace ks {
namespace {

// Checks the texts the launcher window derives from its settings: the profile name for a preset
// id, the footer summary, and the time stamp in front of log lines. The first two tests walk
// tables of inputs with exact expected texts, so a change of wording in the launcher must be made
// here as well. Joined flattens the footer's label and value pairs into one string, so that a row
// compares the whole line at once.
TEST(LauncherStartupText, ProfileNamesByPreset) {
    struct Case {
        const char* preset;
        const char* name;
    };
    const Case cases[] = {
        {"neo_60", "Neo 60 fps (1440p -> 4K Reconstructed, KS_NEO_MODE=1)"},
        {"1080p_60", "1080p 60 FPS (Native 1080p, Forced 60 FPS)"},
        {"1080p_30", "Original 1080p 30 FPS (PS4 Base experience)"},
        {"deck_720", "Steam Deck 720p (30 FPS, Blur=off, Bloom=off)"},
        {"", "Custom configuration"},
        {"vanilla", "Custom configuration"},  // an alias is not an id
        {"NEO_60", "Custom configuration"},
    };
    for (const Case& c : cases) EXPECT_STREQ(ActiveProfileName(c.preset), c.name) << c.preset;
}

std::string Joined(const LauncherConfig& config) {
    std::string text;
    // Nothing is put between the items, so the " | " separators and spaces in the expected texts
    // must come from the labels and values themselves.
    for (const SummaryItem& item : FooterSummary(config)) text += item.label + item.value;
    return text;
}

TEST(LauncherStartupText, FooterSummary) {
    struct Case {
        const char* mode;
        bool fps60;
        bool patches;
        int language;
        int volume;
        const char* text;
    };
    const Case cases[] = {
        {"1080p", false, false, 1, 100,
         "Mode: 1080p Direct | FPS: 30 FPS (PS4 Base) | Patches: None (--no-patches) | Lang: "
         "English (US) | Vol: 100%"},
        {"1440p_neo", true, true, 22, 500,
         "Mode: PS4 Pro (Neo) - 1440p Native | FPS: 60 FPS (pkg_settings) | Patches: Active "
         "(patches/) | Lang: French (CA) | Vol: 500%"},
        {"900p", false, false, 18, 155,
         "Mode: 900p (-framebuffer 900) | FPS: 30 FPS (PS4 Base) | Patches: None (--no-patches) "
         "| Lang: English (UK) | Vol: 155%"},
        {"240p", false, false, 9, 100,  // 9 is no row: English (US)
         "Mode: 240p (-framebuffer 240) | FPS: 30 FPS (PS4 Base) | Patches: None (--no-patches) "
         "| Lang: English (US) | Vol: 100%"},
        {"4k_custom", false, false, 0, 100,  // unknown modes are shown as they are
         "Mode: 4k_custom | FPS: 30 FPS (PS4 Base) | Patches: None (--no-patches) | Lang: "
         "English (US) | Vol: 100%"},
    };
    for (const Case& c : cases) {
        // A new config for each row keeps one row's settings out of the next.
        LauncherConfig config;
        config.graphics.resolution_mode = c.mode;
        config.graphics.force_60fps = c.fps60;
        config.graphics.use_binary_patches = c.patches;
        config.language = c.language;
        config.audio.volume = c.volume;
        EXPECT_EQ(Joined(config), c.text);
    }
}

TEST(LauncherStartupText, LogTimeIsHoursMinutesSeconds) {
    // The current time differs from run to run, so only its shape is checked; the seconds may
    // begin with 6 because a leap second is written as 60.
    EXPECT_TRUE(std::regex_match(GetCurrentTimeString(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));
    EXPECT_EQ(TimedLine("09:05:07", "Ready"), "[09:05:07] Ready");
}

}  // namespace
}  // namespace ks
