// The four graphics presets: applying one by id or alias, and naming the one
// the current settings equal. Both read the same table.
#include <array>
#include <string_view>

#include "launcher/config/launcher_config.h"

namespace ks {
namespace {

// One row of the table that both ApplyPreset and DetectMatchingPreset walk. The views point at
// string literals, so a row owns nothing.
struct PresetRow {
    std::string_view id;
    std::string_view alias;  // "" when the preset has none
    std::string_view resolution_mode;
    bool force_60fps;
    bool motion_blur;
    bool disable_bloom;
    int direct_memory_gb;
    bool handheld_size;  // window and internal size become 1280 by 720
};

// No two rows agree in all five compared settings, so at most one can match; 1080p_60 and 1080p_30
// differ only in force_60fps.
constexpr std::array<PresetRow, 4> kPresets = {{
    {"neo_60", "", "1440p_neo", true, true, false, 6, false},
    {"1080p_60", "p1080_60", "1080p", true, true, false, 5, false},
    {"1080p_30", "vanilla", "1080p", false, true, false, 5, false},
    {"deck_720", "deck_30", "720p", false, false, true, 5, true},
}};

// The window and internal sizes are not compared, so deck_720 still matches after the window is
// resized.
bool MatchesRow(const GraphicsConfig& g, const PresetRow& row) {
    return g.resolution_mode == row.resolution_mode && g.force_60fps == row.force_60fps &&
           g.motion_blur == row.motion_blur && g.disable_bloom == row.disable_bloom &&
           g.direct_memory_gb == row.direct_memory_gb;
}

}  // namespace

// An unknown name is kept in `preset` as given. It still clears the allocation unlock and the
// manual override, but leaves the other graphics settings alone.
void LauncherConfig::ApplyPreset(const std::string& name) {
    preset = name;
    graphics.unlock_alloc_limits = false;
    manual_override = ManualOverrideConfig{};
    for (const PresetRow& row : kPresets) {
        // Without the test for an empty alias, an empty name would match neo_60, whose alias is
        // "".
        if (name != row.id && (row.alias.empty() || name != row.alias)) continue;
        // An alias is stored as its id: "vanilla" becomes "1080p_30".
        preset = row.id;
        graphics.resolution_mode = row.resolution_mode;
        graphics.force_60fps = row.force_60fps;
        graphics.motion_blur = row.motion_blur;
        graphics.disable_bloom = row.disable_bloom;
        graphics.direct_memory_gb = row.direct_memory_gb;
        graphics.cap_texture_streaming = false;
        graphics.use_binary_patches = false;
        if (row.handheld_size) {
            graphics.window_width = graphics.internal_width = 1280;
            graphics.window_height = graphics.internal_height = 720;
        }
        return;
    }
}

std::string LauncherConfig::DetectMatchingPreset() const {
    // These switches have no column in the table, so one that is on rules out every preset before
    // the rows are compared.
    if (manual_override.enabled || graphics.use_binary_patches || graphics.unlock_alloc_limits ||
        graphics.cap_texture_streaming) {
        return "";
    }
    for (const PresetRow& row : kPresets) {
        if (MatchesRow(graphics, row)) return std::string(row.id);
    }
    return "";
}

}  // namespace ks
