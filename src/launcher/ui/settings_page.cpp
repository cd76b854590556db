// The Settings page: four panels of setting rows over the settings record.
// Every change is saved at once and regenerates the launch command text.
#include <imgui.h>

#include <array>

#include "launcher/ui/languages.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/settings_rules.h"
#include "launcher/ui_theme/setting_rows.h"
#include "launcher/ui_theme/ui_theme.h"

namespace ks {
namespace {

// Collects the label pointers into one contiguous array, the form the dropdown rows take. Entry i
// belongs to table row i, so an index picked in a dropdown is also an index into the table. Only
// pointers are kept, so the label text must live as long as these arrays.
template <typename Row, size_t N, typename Label>
std::array<const char*, N> Labels(const std::array<Row, N>& rows, Label label) {
    std::array<const char*, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = label(rows[i]);
    return out;
}

const auto kModeLabels = Labels(kResolutionModes, [](const ResolutionModeRow& r) { return r.label; });
const auto kBudgetLabels = Labels(kMemoryBudgets, [](const MemoryBudgetRow& r) { return r.label; });
const auto kLanguageLabels = Labels(kLanguages, [](const LanguageEntry& r) { return r.label; });

void IntelNotice() {
    const float s = CurrentUiScale();
    // Two colors and two style variables are pushed here; the counts in the pops at the end must
    // change along with them, or the style leaks into the rest of the page.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(32, 18, 18, 255));
    ImGui::PushStyleColor(ImGuiCol_Border, UITheme::ColorRed());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.5f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {16.0f * s, 12.0f * s});
    // A zero width takes the space available, and the height follows the wrapped text through
    // AutoResizeY. NavFlattened lets keyboard and gamepad navigation cross the banner's border.
    ImGui::BeginChild("IntelWarningBanner", {0.0f, 0.0f},
                      ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY |
                          ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened,
                      ImGuiWindowFlags_NoScrollbar);
    {
        // The inner block ends this object's life before EndChild, so the font is scoped to the
        // banner's contents.
        ScopedFont font(LauncherFonts::Regular);
        ImGui::TextColored(UITheme::ColorRed(),
                           "Intel CPU on Windows detected, please read the following information "
                           "carefully:");
        ImGui::Dummy({0.0f, 4.0f * s});
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(235, 235, 235, 255));
        ImGui::TextWrapped(
            "If you have an 11th Gen or newer CPU, the game may crash on start or show vertex "
            "explosions without Red Zone protection. If you encounter crashes on start, enable "
            "\"Red Zone AOT Protection\" in Experimental settings below. If you see exploding "
            "vertices or stretched geometry, check the CPU Skinning Red Zone Fix patches in the "
            "\"Patches\" tab (use Extended v2 as an alternative for broader coverage).");
        ImGui::PopStyleColor();
    }
    // ImGui wants EndChild after every BeginChild, whatever that returned, so the result is not
    // tested.
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

// A panel's two-column grid; rows are filled left column first.
bool BeginGrid(const char* id) {
    // The padding has to be pushed before BeginTable and stay in force for the rows, so it is
    // popped in EndGrid rather than here.
    const float s = CurrentUiScale();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {8.0f * s, 6.0f * s});
    // BeginTable returns false when the table is not visible. The caller then skips EndGrid, so
    // the padding must be popped on this path.
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::PopStyleVar();
        return false;
    }
    ImGui::TableSetupColumn("col0", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("col1", ImGuiTableColumnFlags_WidthStretch);
    return true;
}

// Call only after BeginGrid returned true: EndTable without an open table is an error, and the
// padding would be popped twice.
void EndGrid() {
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

void EngineNote() {
    const float s = CurrentUiScale();
    ImGui::Dummy({0.0f, 4.0f * s});
    ScopedFont font(LauncherFonts::Small);
    ImGui::TextColored(UITheme::ColorCyan(), "How the engine treats the two resolutions:");
    ImGui::Dummy({0.0f, 2.0f * s});
    ImGui::PushStyleColor(ImGuiCol_Text, UITheme::TextSecondary());
    ImGui::TextWrapped(
        "- Internal render resolution equal to the resolution mode: the engine keeps its native "
        "temporal anti-aliasing.\n"
        "- Internal render resolution above the resolution mode: the engine switches to its "
        "temporal upscaler.\n"
        "- Any internal resolution above 1080p in Neo mode: the engine targets 4K and uses that "
        "upscaler for reprojection.");
    ImGui::PopStyleColor();
}

}  // namespace

// Draws the page anew each frame from config_, and the rows write their edits straight back into
// it. They report edits through one shared flag, which is acted on once after the last panel, so
// several edits in a frame still cost one save. A new row must pass its edit on to `changed`, or
// it is neither saved nor reflected in the command text.
void LauncherUI::RenderSettingsTab() {
    const float s = scale_;
    GraphicsConfig& g = config_.graphics;
    bool changed = false;
    // Draws a checkbox row that raises the shared flag, then records its rectangle under the same
    // id, so the two cannot drift apart.
    auto checkbox = [&](const char* label, const char* desc, const char* id, bool* value) {
        RenderSettingRowCheckbox(label, desc, id, value, &changed);
        RememberControlRect(id);
    };
    if (intel_notice_) {
        IntelNotice();
        RememberControlRect("IntelWarningBanner");
        ImGui::Dummy({0.0f, 10.0f * s});
    }

    BeginSectionPanel("DisplayPanel", "DISPLAY & WINDOW", nullptr);
    // When the grid is not visible only its rows are skipped; EndSectionPanel stays outside the
    // condition so that the panel is closed either way.
    if (BeginGrid("DisplayGrid")) {
        // TableNextColumn wraps to a new table row after the second column, so the order of the
        // blocks is the layout. The five rows of this panel leave the FPS limit alone on the left
        // of the third line.
        ImGui::TableNextColumn();
        checkbox("Fullscreen Mode", "Sets KS_FULLSCREEN=1 environment variable", "##Fullscreen",
                 &g.fullscreen);
        ImGui::TableNextColumn();
        checkbox("Disable VBLANK",
                 "Sets KS_VBLANK_HZ=0. Eliminates 60 Hz pacing penalties (required for high FPS)",
                 "##DisableVblank", &g.disable_vblank);
        ImGui::TableNextColumn();
        RenderSettingRowResolution("Window Dimensions",
                                   "Desktop window size (KS_WINDOW_WIDTH x KS_WINDOW_HEIGHT)",
                                   "##WinW", "##WinH", &g.window_width, &g.window_height, &changed);
        RememberControlRect("##WinH");
        ImGui::TableNextColumn();
        RenderSettingRowResolution(
            "Internal Render Resolution",
            "Console output reported to game (KS_INTERNAL_WIDTH x KS_INTERNAL_HEIGHT)", "##IntW",
            "##IntH", &g.internal_width, &g.internal_height, &changed);
        ImGui::TableNextColumn();
        RenderSettingRowIntSlider("FPS Limit", "Frame rate limiter (KS_FPS_LIMIT). 0 = Uncapped",
                                  "##FpsLimit", &g.fps_limit, 0, 240, " FPS", &changed);
        EndGrid();
    }
    EngineNote();
    EndSectionPanel();
    ImGui::Dummy({0.0f, 6.0f * s});

    BeginSectionPanel("SettingsPanel", "GRAPHICS & PERFORMANCE", nullptr);
    if (BeginGrid("SettingsGrid")) {
        ImGui::TableNextColumn();
        // The setting is a string but the dropdown works on an index, so the index is derived
        // again each frame and turned back into settings only on a pick.
        int mode = ResolutionModeIndex(g.resolution_mode);
        // Kept apart from `changed`, which an earlier row may already have raised;
        // PickResolutionMode must run only for a pick made in this dropdown.
        bool picked = false;
        RenderSettingRowDropdown("Resolution Mode", "Render resolution / performance scaling",
                                 "##ResMode", &mode, kModeLabels.data(),
                                 static_cast<int>(kModeLabels.size()), &picked);
        RememberControlRect("##ResMode");
        if (picked) PickResolutionMode(g, mode);
        changed |= picked;

        ImGui::TableNextColumn();
        int budget = MemoryBudgetIndex(g.direct_memory_gb);
        // Cleared because the variable is shared with the dropdown above; without this a
        // resolution pick would also count as a memory pick.
        picked = false;
        RenderSettingRowDropdown(
            "Direct Memory Budget",
            g.unlock_alloc_limits
                ? "Unified guest RAM allocation (KS_DMEM_MB; min 8 GiB with Unlock Allocation Limits)"
                : "Unified guest RAM allocation (KS_DMEM_MB)",
            "##MemBudget", &budget, kBudgetLabels.data(), static_cast<int>(kBudgetLabels.size()),
            &picked);
        if (picked) PickMemoryBudget(g, budget);
        changed |= picked;

        ImGui::TableNextColumn();
        checkbox("Force 60 FPS", "Writes Game.Force60FPS = true to pkg_settings.set", "##Force60FPS",
                 &g.force_60fps);
        ImGui::TableNextColumn();
        // The box says "disable" while the setting says "enabled", so a flipped copy is edited.
        // Ticking it makes the copy true and motion_blur false; on a frame without a click, the
        // write back stores the same value.
        bool no_motion_blur = !g.motion_blur;
        checkbox("Disable Motion Blur", "Writes MotionBlurEnable = false to pkg_settings.set",
                 "##DisableMotionBlur", &no_motion_blur);
        g.motion_blur = !no_motion_blur;
        ImGui::TableNextColumn();
        checkbox("Disable Bloom", "Adds -no_bloom to commandline.txt", "##DisableBloom",
                 &g.disable_bloom);
        ImGui::TableNextColumn();
        checkbox("Cap Texture Streaming", "Adds -disable_texture_streaming (for <= 4GB VRAM)",
                 "##CapTexStreaming", &g.cap_texture_streaming);
        ImGui::TableNextColumn();
        // A copy is edited so that g still holds the old value for the comparison below, and the
        // change goes through SetUnlockAllocLimits instead of a plain write. The memory budget row
        // has been drawn by then, so whatever the change does to it shows from the next frame.
        bool unlock = g.unlock_alloc_limits;
        checkbox("Unlock Allocation Limits",
                 "Unlocks pkg_settings.set memory caps (XMemGpu 3072 MB, EnforceLimits=false, "
                 "SystemMemory 8192 MB)",
                 "##UnlockAllocLimits", &unlock);
        if (unlock != g.unlock_alloc_limits) SetUnlockAllocLimits(g, unlock);
        EndGrid();
    }
    EndSectionPanel();
    ImGui::Dummy({0.0f, 6.0f * s});

    BeginSectionPanel("AudioLocalizationPanel", "AUDIO & LOCALIZATION", nullptr);
    if (BeginGrid("AudioLocalizationGrid")) {
        ImGui::TableNextColumn();
        // The range starts at the default of 100, so this slider can raise the volume up to five
        // times that figure but not lower it.
        RenderSettingRowIntSlider("Master Audio Volume",
                                  "Scales SDL3 output gain (KS_AUDIO_VOLUME). 100% is default (0 dB)",
                                  "##AudioVol", &config_.audio.volume, 100, 500, "%", &changed);
        RememberControlRect("##AudioVolValue");  // the value text right of the slider
        ImGui::TableNextColumn();
        // Same pattern as the dropdowns above: index from the setting, and PickLanguage only when
        // this row reports a pick.
        int language = LanguageIndex(config_.language);
        bool picked = false;
        RenderSettingRowDropdown("Game Language", "Sets KS_LANGUAGE environment variable",
                                 "##GameLang", &language, kLanguageLabels.data(),
                                 static_cast<int>(kLanguageLabels.size()), &picked);
        if (picked) PickLanguage(config_, language);
        changed |= picked;
        EndGrid();
    }
    EndSectionPanel();
    ImGui::Dummy({0.0f, 6.0f * s});

    // These three switches are also the ones EnvironmentReportLines lists at launch; a new one
    // needs a line there to appear in the console.
    ExperimentalConfig& x = config_.experimental;
    BeginSectionPanel("ExperimentalPanel", "EXPERIMENTAL", nullptr);
    if (BeginGrid("ExperimentalGrid")) {
        ImGui::TableNextColumn();
        checkbox("Occlude All Lights",
                 "Sets KS_OCCLUDE_ALL=1 (freezes ZpassDone counter to stop wall-bleed glow)",
                 "##OccludeAll", &x.occlude_all);
        ImGui::TableNextColumn();
        checkbox("Red Zone AOT Protection",
                 "Sets KS_RED_ZONE=1 (trampolines for Intel 11th+ Gen XSTATE crashes; keep disabled "
                 "for max FPS)",
                 "##RedZoneAot", &x.red_zone);
        ImGui::TableNextColumn();
        checkbox("Synchronous Readbacks",
                 "Sets KS_READBACK_LINEAR_ASYNC=0 (may fix visual bugs, but heavily reduces "
                 "performance)",
                 "##SyncReadbacks", &x.sync_readbacks);
        EndGrid();
    }
    EndSectionPanel();

    // Placed after all panels so that the command text and the saved file both reflect the frame's
    // final settings. A frame without an edit does neither.
    if (changed) {
        UpdateManualCommandFromConfig();
        SaveConfig();
    }
}

bool LauncherUI::IsSettingActive(std::string_view key) const {
    // The ks:: prefix is needed: inside the class the plain name finds this member, which hides
    // the free function. The free function gets the settings and the active patch files as
    // arguments.
    return ks::IsSettingActive(config_, active_patch_filenames_, key);
}

std::string LauncherUI::GetSettingDisplayName(std::string_view key) const {
    // The lambda lends PatchTitle to the free function, which can then name patch files without
    // knowing LauncherUI.
    return ks::GetSettingDisplayName(key, [this](std::string_view file) { return PatchTitle(file); });
}

}  // namespace ks
