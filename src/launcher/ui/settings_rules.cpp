/*
 * Turns stored launcher settings into dropdown rows and back, and answers whether a keyed setting
 * or patch holds and what to call it. The index functions map a stored value to a row; the Pick
 * functions check the row, write its value and lift the memory budget where the mode or the unlock
 * needs it. Key queries first go through IsPatchFileKey, which sends patch file names to the
 * active set or the title lookup and other keys to FindSettingKey's table. No state is kept
 * between calls: changes land in the record passed in.
 */
#include "launcher/ui/settings_rules.h"

#include <algorithm>

#include "launcher/ui/languages.h"

namespace ks {
namespace {

// One row of the key table. `active` is a plain function pointer, which lambdas without captures
// convert to, so the whole table can be constexpr.
struct SettingKey {
    std::string_view key;
    std::string_view display_name;
    bool (*active)(const LauncherConfig&);
};

bool IsMode(const LauncherConfig& c, std::string_view mode) {
    return c.graphics.resolution_mode == mode;
}

// First match wins; keys are compared exactly.
constexpr SettingKey kSettingKeys[] = {
    {"neo_mode", "PS4 Pro / Neo Mode (1440p)", [](const LauncherConfig& c) { return IsMode(c, kNeoMode); }},
    {"1440p_neo", "PS4 Pro / Neo Mode (1440p)", [](const LauncherConfig& c) { return IsMode(c, kNeoMode); }},
    {"disable_vblank", "Disable VBLANK (PC Frametime)",
     [](const LauncherConfig& c) { return c.graphics.disable_vblank; }},
    {"vblank_disabled", "Disable VBLANK (PC Frametime)",
     [](const LauncherConfig& c) { return c.graphics.disable_vblank; }},
    {"unlock_alloc_limits", "Unlock Allocation Limits (Settings -> Graphics)",
     [](const LauncherConfig& c) { return c.graphics.unlock_alloc_limits; }},
    {"unlock_memory", "Unlock Allocation Limits (Settings -> Graphics)",
     [](const LauncherConfig& c) { return c.graphics.unlock_alloc_limits; }},
    {"1080p", "1080p Resolution Mode", [](const LauncherConfig& c) { return IsMode(c, "1080p"); }},
    {"900p", "900p Performance Mode", [](const LauncherConfig& c) { return IsMode(c, "900p"); }},
    {"720p", "720p Performance Mode", [](const LauncherConfig& c) { return IsMode(c, "720p"); }},
    {"force_60fps", "Force 60 FPS Target", [](const LauncherConfig& c) { return c.graphics.force_60fps; }},
    {"motion_blur", "Motion Blur", [](const LauncherConfig& c) { return c.graphics.motion_blur; }},
    {"disable_bloom", "Disable Bloom", [](const LauncherConfig& c) { return c.graphics.disable_bloom; }},
    {"cap_texture_streaming", "Cap Texture Streaming",
     [](const LauncherConfig& c) { return c.graphics.cap_texture_streaming; }},
    {"fullscreen", "Fullscreen Mode", [](const LauncherConfig& c) { return c.graphics.fullscreen; }},
    {"occlude_all", "Occlude All Lights", [](const LauncherConfig& c) { return c.experimental.occlude_all; }},
    {"red_zone", "Red Zone AOT Protection", [](const LauncherConfig& c) { return c.experimental.red_zone; }},
    {"sync_readbacks", "Synchronous Readbacks",
     [](const LauncherConfig& c) { return c.experimental.sync_readbacks; }},
};

// The result points into the static table, so it stays valid after the call; callers must test for
// null.
const SettingKey* FindSettingKey(std::string_view key) {
    for (const SettingKey& row : kSettingKeys)
        if (row.key == key) return &row;
    return nullptr;
}

}  // namespace

int ResolutionModeIndex(const std::string& mode) {
    for (size_t i = 0; i < kResolutionModes.size(); ++i)
        if (mode == kResolutionModes[i].value) return static_cast<int>(i);
    return 0;
}

int MemoryBudgetIndex(int gib) {
    // The row numbers are written out here and must follow the order of kMemoryBudgets.
    if (gib >= 8) return 0;
    if (gib >= 6) return 1;
    return 2;
}

int LanguageIndex(int language_id) {
    for (size_t i = 0; i < kLanguages.size(); ++i)
        if (kLanguages[i].id == language_id) return static_cast<int>(i);
    return 0;
}

void PickResolutionMode(GraphicsConfig& graphics, int index) {
    if (index < 0 || index >= static_cast<int>(kResolutionModes.size())) return;
    graphics.resolution_mode = kResolutionModes[index].value;
    // Tested after the new mode is stored, so it looks at the pick and not the old mode. A budget
    // of 5 becomes 6 and 8 stays 8; leaving Neo later does not lower it again.
    if (graphics.resolution_mode == kNeoMode && graphics.direct_memory_gb <= 5)
        graphics.direct_memory_gb = 6;
}

void PickMemoryBudget(GraphicsConfig& graphics, int index) {
    if (index < 0 || index >= static_cast<int>(kMemoryBudgets.size())) return;
    const int gib = kMemoryBudgets[index].gib;
    // The unlock is tested first because its floor of 8 also covers Neo's 6. Picking the 5 GiB row
    // stores 8 when unlocked, 6 in Neo mode without the unlock, and 5 otherwise.
    if (graphics.unlock_alloc_limits && gib < 8)
        graphics.direct_memory_gb = 8;
    else if (graphics.resolution_mode == kNeoMode && gib < 6)
        graphics.direct_memory_gb = 6;
    else
        graphics.direct_memory_gb = gib;
}

void PickLanguage(LauncherConfig& config, int index) {
    if (index < 0 || index >= static_cast<int>(kLanguages.size())) return;
    config.language = kLanguages[index].id;
}

void SetUnlockAllocLimits(GraphicsConfig& graphics, bool on) {
    graphics.unlock_alloc_limits = on;
    if (on && graphics.direct_memory_gb <= 7) graphics.direct_memory_gb = 8;
}

// The size test asks for at least one character before the extension, so a bare ".toml" is looked
// up as a setting.
bool IsPatchFileKey(std::string_view key) { return key.size() > 5 && key.ends_with(".toml"); }

bool IsSettingActive(const LauncherConfig& config, const PatchNameSet& active_patches,
                     std::string_view key) {
    if (IsPatchFileKey(key)) return active_patches.find(key) != active_patches.end();
    const SettingKey* row = FindSettingKey(key);
    return row != nullptr && row->active(config);
}

std::string GetSettingDisplayName(std::string_view key, const PatchTitleLookup& patch_title) {
    if (IsPatchFileKey(key)) {
        // Calling an empty std::function throws, so a missing lookup is skipped and the file name
        // is shown.
        if (patch_title)
            if (std::optional<std::string> title = patch_title(key)) return *title;
        return std::string(key);
    }
    const SettingKey* row = FindSettingKey(key);
    return std::string(row != nullptr ? row->display_name : key);
}

}  // namespace ks
