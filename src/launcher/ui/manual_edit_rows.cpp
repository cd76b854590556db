/*
 * Builds the rows of a settings table from a launcher config: for each setting a readable value,
 * the place it takes effect and the text of its rule. ActiveSettingRows derives the shared texts
 * first, then lists the rows in one braced return, with small helpers filling in target and file
 * flag. No state is kept and nothing is written, so a row is as current as the config passed in.
 * The rule texts are spelled out here for display; changing one changes what the page says, not
 * what is launched.
 */
#include "launcher/ui/manual_edit_rows.h"

#include <algorithm>

#include "launcher/launcher_process/launch_command.h"
#include "launcher/ui/languages.h"

namespace ks {
namespace {

// Target texts: callers of FileRow pass one of the two file names, while EnvRow puts in the third
// itself.
constexpr const char* kPkgSettings = "pkg_settings.set";
constexpr const char* kCommandLine = "commandline.txt";
constexpr const char* kEnvironment = "Environment Variable";

// Sets the target and is_file together, so a row naming a file cannot be flagged as something
// else. Strings come by value and are moved on, which spares a copy for the temporaries the
// callers build.
ActiveSettingRow FileRow(std::string feature, std::string value, const char* file, std::string rule) {
    return {std::move(feature), std::move(value), file, true, std::move(rule)};
}

ActiveSettingRow EnvRow(std::string feature, std::string value, std::string rule) {
    return {std::move(feature), std::move(value), kEnvironment, false, std::move(rule)};
}

std::string Pick(bool on, const char* yes, const char* no) { return on ? yes : no; }

}  // namespace

// The Neo mode is tested before the table because it yields an environment row, while the other
// modes yield commandline.txt rows. For example "900p" gives the value "900p (Native 1600x900)"
// and the rule "-framebuffer 900".
ActiveSettingRow InternalFramebufferRow(const std::string& mode) {
    struct Known {
        const char* mode;
        const char* value;
        const char* rule;
    };
    // Modes are matched by exact, case-sensitive text. A rule in parentheses describes a default
    // instead of naming a switch.
    static constexpr Known kKnown[] = {
        {"1080p", "1080p (Native 1920x1080)", "(PS4 Base 1080p native)"},
        {"900p", "900p (Native 1600x900)", "-framebuffer 900"},
        {"720p", "720p (Steam Deck Native)", "-framebuffer 720"},
        {"480p", "480p (Performance)", "-framebuffer 480"},
        {"240p", "240p (Retro / Low)", "-framebuffer 240"},
    };
    const std::string feature = "Internal Framebuffer";
    if (mode == "1440p_neo")
        return EnvRow(feature, "1440p (Native PS4 Pro)", "KS_NEO_MODE=1 (PS4 Pro Mode)");
    for (const Known& k : kKnown)
        if (mode == k.mode) return FileRow(feature, k.value, kCommandLine, k.rule);
    // This rule repeats the text of the 1080p entry above; change the two together.
    return FileRow(feature, mode, kCommandLine, "(PS4 Base 1080p native)");
}

std::vector<ActiveSettingRow> ActiveSettingRows(const LauncherConfig& config) {
    const GraphicsConfig& g = config.graphics;
    const ExperimentalConfig& x = config.experimental;
    // The same mode text is tested in InternalFramebufferRow; both must agree, or the hardware row
    // and the framebuffer row would contradict each other.
    const bool neo = g.resolution_mode == "1440p_neo";
    // Widened before the multiplication so the product is computed in 64 bits. 8 gives "8192",
    // shown as "8 GiB (8192 MiB)" and "KS_DMEM_MB=8192".
    const std::string mib = std::to_string(static_cast<long long>(g.direct_memory_gb) * 1024);
    const std::string sensitivity = TwoDecimals(config.controls.mouse_sensitivity);
    const std::string window = std::to_string(g.window_width) + "x" + std::to_string(g.window_height);
    const std::string internal =
        std::to_string(g.internal_width) + "x" + std::to_string(g.internal_height);
    // Starting from the first entry gives an id that is not in the table a name to show, while the
    // KS_LANGUAGE rule still carries the configured id. This needs a table with at least one
    // entry.
    const char* language = kLanguages.front().name;
    for (const LanguageEntry& e : kLanguages)
        if (e.id == config.language) language = e.name;

    // A row's value and rule are picked from the same setting, so edit both texts together. The
    // Game Patches row is written out in braces because its target is neither a file nor an
    // environment variable. With mouse look off, the sensitivity is left out of both texts. A
    // frame limit below 1 reads "Uncapped" and its rule is clamped to zero: -5 gives
    // "KS_FPS_LIMIT=0", while 60 gives "60 FPS" and "KS_FPS_LIMIT=60".
    return {
        FileRow("Frame Rate Target", Pick(g.force_60fps, "60 FPS (Forced Unlocked)", "30 FPS (PS4 Base Capped)"),
                kPkgSettings, Pick(g.force_60fps, "Game.Force60FPS = true", "Game.Force60FPS = false")),
        FileRow("Motion Blur", Pick(g.motion_blur, "Enabled", "Disabled"), kPkgSettings,
                Pick(g.motion_blur, "MotionBlurEnable = true", "MotionBlurEnable = false")),
        EnvRow("PS4 Hardware Target", Pick(neo, "PS4 Pro (Neo) - 1440p Native", "PS4 Base Model"),
               Pick(neo, "KS_NEO_MODE=1", "(Base PS4: KS_NEO_MODE=0)")),
        EnvRow("Direct Memory Budget", std::to_string(g.direct_memory_gb) + " GiB (" + mib + " MiB)",
               "KS_DMEM_MB=" + mib),
        FileRow("Allocation Limits",
                Pick(g.unlock_alloc_limits, "Unlocked (High-Res / Ultrawide)", "Standard (PS4 Base Caps)"),
                kPkgSettings,
                Pick(g.unlock_alloc_limits, "SystemMemorySize=8192 MB, EnforceLimits=false, XMemGpu=3072 MB",
                     "SystemMemorySize=4608 MB, EnforceLimits=true, XMemGpu=1165 MB")),
        InternalFramebufferRow(g.resolution_mode),
        FileRow("Bloom Effect", Pick(g.disable_bloom, "Disabled (-no_bloom)", "Enabled (Default)"),
                kCommandLine, Pick(g.disable_bloom, "-no_bloom", "(Engine default bloom enabled)")),
        FileRow("Texture Streaming",
                Pick(g.cap_texture_streaming, "Capped (<=4GB VRAM)", "Dynamic Streaming (Default)"),
                kCommandLine,
                Pick(g.cap_texture_streaming, "-disable_texture_streaming", "(Engine default dynamic streaming)")),
        {"Game Patches", Pick(g.use_binary_patches, "Enabled (TOML Engine)", "Clean (--no-patches)"),
         "Launch Parameter", false, Pick(g.use_binary_patches, "--patches patches", "--no-patches")},
        EnvRow("Display Mode", Pick(g.fullscreen, "Exclusive Fullscreen", "Windowed"),
               Pick(g.fullscreen, "KS_FULLSCREEN=1", "(Default windowed: 0)")),
        EnvRow("Window Dimensions", window,
               "KS_WINDOW_WIDTH=" + std::to_string(g.window_width) +
                   ", KS_WINDOW_HEIGHT=" + std::to_string(g.window_height)),
        EnvRow("Internal Render Size", internal,
               "KS_INTERNAL_WIDTH=" + std::to_string(g.internal_width) +
                   ", KS_INTERNAL_HEIGHT=" + std::to_string(g.internal_height)),
        EnvRow("Mouse Look",
               config.controls.mouse_look ? "Active (Sens: " + sensitivity + "x)" : "Disabled",
               config.controls.mouse_look ? "KS_MOUSE_LOOK=1, KS_MOUSE_SENSITIVITY=" + sensitivity
                                          : "KS_MOUSE_LOOK=0"),
        EnvRow("Game Language", language, "KS_LANGUAGE=" + std::to_string(config.language)),
        EnvRow("Occlude All Lights", Pick(x.occlude_all, "Active (Freeze ZpassDone)", "Disabled (Default)"),
               Pick(x.occlude_all, "KS_OCCLUDE_ALL=1", "(Default disabled: 0)")),
        EnvRow("Red Zone Protection", Pick(x.red_zone, "Active (Intel 11th+ Gen)", "Disabled (Default, Fast)"),
               Pick(x.red_zone, "KS_RED_ZONE=1", "(Default disabled: 0)")),
        EnvRow("Synchronous Readbacks",
               Pick(x.sync_readbacks, "Active (KS_READBACK_LINEAR_ASYNC=0)", "Disabled (Default Async, Fast)"),
               Pick(x.sync_readbacks, "KS_READBACK_LINEAR_ASYNC=0", "(Default async: 1)")),
        EnvRow("VBLANK Pacing",
               Pick(g.disable_vblank, "Disabled (Event-driven PC frametime)", "Enabled (60 Hz)"),
               Pick(g.disable_vblank, "KS_VBLANK_HZ=0", "(Default: 60)")),
        EnvRow("FPS Limit", g.fps_limit < 1 ? "Uncapped" : std::to_string(g.fps_limit) + " FPS",
               "KS_FPS_LIMIT=" + std::to_string(std::max(g.fps_limit, 0))),
        EnvRow("Master Audio Volume", std::to_string(config.audio.volume) + "%",
               "KS_AUDIO_VOLUME=" + std::to_string(config.audio.volume)),
    };
}

}  // namespace ks
