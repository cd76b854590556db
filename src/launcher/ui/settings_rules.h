#pragma once
// What the Settings page's dropdowns offer and how a pick changes the
// settings, as plain functions over the settings record (no drawing), and
// the lookups that test and name a setting or a patch by key.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/config/launcher_config.h"
#include "launcher/ui/patch_catalogue.h"

namespace ks {

struct ResolutionModeRow {
    const char* label;
    const char* value;  // stored in GraphicsConfig::resolution_mode
};

inline constexpr std::array<ResolutionModeRow, 6> kResolutionModes = {{
    {"PS4 Pro (Neo) - 1440p Native", "1440p_neo"},
    {"Direct 1080p (Native 1920x1080)", "1080p"},
    {"900p (-framebuffer 900)", "900p"},
    {"720p (-framebuffer 720) [Deck Native]", "720p"},
    {"480p (-framebuffer 480) [Performance]", "480p"},
    {"240p (-framebuffer 240) [Low / Retro]", "240p"},
}};

struct MemoryBudgetRow {
    const char* label;
    int gib;  // stored in GraphicsConfig::direct_memory_gb
};

inline constexpr std::array<MemoryBudgetRow, 3> kMemoryBudgets = {{
    {"8 GiB (Required for 4K / Ultrawide)", 8},
    {"6 GiB (Required for Neo)", 6},
    {"5 GiB (PS4 Base)", 5},
}};

inline constexpr const char* kNeoMode = "1440p_neo";

// The row shown for a stored value. A value no row holds shows row 0 and is
// kept as it is until the user picks a row.
int ResolutionModeIndex(const std::string& mode);
int MemoryBudgetIndex(int gib);  // 0 for 8 or more, 1 for 6 or 7, 2 below 6
int LanguageIndex(int language_id);

// A pick of row `index` (out-of-range picks change nothing). Choosing Neo
// raises a budget of 5 GiB or less to 6; a budget pick is raised to 8 while
// the allocation limits are unlocked, else to 6 in Neo mode.
void PickResolutionMode(GraphicsConfig& graphics, int index);
void PickMemoryBudget(GraphicsConfig& graphics, int index);
void PickLanguage(LauncherConfig& config, int index);
// Switching the unlock on raises a budget of 7 GiB or less to 8; switching
// it off changes nothing else.
void SetUnlockAllocLimits(GraphicsConfig& graphics, bool on);

// Whether a key of a patch's requirement or incompatibility list holds now:
// a patch file name ("....toml") when it is in `active_patches`, else the
// setting the key names (exact, case-sensitive; unknown keys never hold).
bool IsSettingActive(const LauncherConfig& config, const PatchNameSet& active_patches,
                     std::string_view key);

// What the user reads for such a key: a patch file's title (through
// `patch_title`, which answers for a file name it knows), a setting's name,
// else the key itself.
using PatchTitleLookup = std::function<std::optional<std::string>(std::string_view filename)>;
std::string GetSettingDisplayName(std::string_view key, const PatchTitleLookup& patch_title);

// Whether a key names a patch file rather than a setting.
bool IsPatchFileKey(std::string_view key);

}  // namespace ks
