// The Patches page and the catalogue behind it: the master switch, the
// folder buttons, one card per patch file with its tick box and parameter
// widgets. Enabled names go to patches/active.txt at once, parameter values
// into their patch files.
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "launcher/config/path_state.h"
#include "launcher/ui/folder_opener.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/patch_writeback.h"
#include "launcher/ui/settings_rules.h"
#include "launcher/ui_theme/setting_rows.h"
#include "launcher/ui_theme/ui_theme.h"
#include "platform/file_make_folders.h"

namespace ks {
namespace {

// Text colours as red, green, blue and alpha, each from 0 to 1.
constexpr ImVec4 kEnabledGreen{0.2f, 1.0f, 0.4f, 1.0f};
constexpr ImVec4 kDisabledGrey{0.6f, 0.6f, 0.6f, 1.0f};
constexpr ImVec4 kAuthorBlue{0.5f, 0.7f, 1.0f, 1.0f};
constexpr ImVec4 kLockRed{1.0f, 0.4f, 0.3f, 1.0f};

// The leading number of a value text (0 when it has none; out-of-range
// texts give the nearest bound instead of failing).
int IntOfText(const std::string& text) {
    errno = 0;
    // strtoll skips leading blanks and stops at the first character that is no digit, so "12abc"
    // gives 12 and an empty text 0. A number beyond 64 bits comes back as the nearest 64-bit
    // bound, which the clamp below then brings into int range.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // Clamped while still 64 bits wide: "3000000000" becomes 2147483647, where a bare cast would
    // wrap it to a negative number.
    return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// The leading number of a value text as a float, 0 when it has none. strtof also accepts "inf" and
// "nan" and gives infinity for a number too large; these become 0 too, so the slider gets a finite
// value.
float FloatOfText(const std::string& text) {
    const float v = std::strtof(text.c_str(), nullptr);
    return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

// Reads the patch folder anew and replaces the cards and the set of enabled names together.
// References into the old cards are invalid afterwards, so it must not run inside a loop over
// them. It leaves the locks to RefreshPatchLocks, which RenderPatchesTab calls later in the same
// frame.
void LauncherUI::RefreshPatches() {
    PatchCatalogue catalogue = LoadPatchCatalogue(app_dir_ / kPatchFolderName, std::cerr);
    loaded_patches_ = std::move(catalogue.cards);
    active_patch_filenames_ = std::move(catalogue.active);
    active_list_unread_ = catalogue.active_unread;
    // Notices are logged only when the list differs from that of the last load, so repeated
    // reloads with the same unreadable files stay quiet. When the trouble is gone the stored list
    // becomes empty, and the same trouble coming back is logged again.
    if (catalogue.unreadable != patch_notices_) {
        for (const std::string& notice : catalogue.unreadable) Log("[Launcher Warning] " + notice);
        patch_notices_ = std::move(catalogue.unreadable);
    }
}

// Locks depend on launcher settings as well as on the cards, hence the two callbacks: one tells
// whether a setting is on, the other gives the name to show for it.
void LauncherUI::RefreshPatchLocks() {
    ComputePatchLocks(
        loaded_patches_, [this](std::string_view key) { return IsSettingActive(key); },
        [this](std::string_view key) { return GetSettingDisplayName(key); });
}

// Writes the whole enabled list, not just the latest change, and returns true only when the file
// was replaced. After a failure the names and ticks in memory stay as the user set them, so a
// later save that succeeds carries them too.
bool LauncherUI::SaveActivePatches() {
    // Runs before the list text is built from the cards. RenderPatchesTab holds a reference to a
    // card during this call, so the refresh may change cards but must not add or remove them.
    RefreshPatchLocks();
    // A list that could not be read holds names this launcher has not seen
    // (the window says so): it stays as it is.
    if (active_list_unread_) return false;
    const std::filesystem::path folder = app_dir_ / kPatchFolderName;
    // A folder it cannot make fails the write below, which says why.
    (void)platform::MakeFolders(folder);
    const std::filesystem::path list = folder / kActivePatchListName;
    const std::error_code ec =
        platform::ReplaceFileContents(list, ActivePatchListText(active_patch_filenames_, loaded_patches_),
                                      {.through_links = true}, deps_.file_calls);
    if (ec) {
        std::cerr << "[Launcher] Could not write the enabled patch list " << list << ": " << ec.message()
                  << "\n";
        Log("[Launcher Warning] The enabled patch list " + list.string() + " could not be written (" +
            ErrorWords(ec) + "); the game reads it as it was.");
        return false;
    }
    return true;
}

void LauncherUI::UpdatePatchParamInFile(const std::filesystem::path& file_path,
                                        const std::string& param_name, const std::string& new_val) {
    // The reason is caught in a string because it goes to two places: stderr in full, and the
    // console log up to its first line break. When the file has no such parameter the string is
    // empty and neither place shows anything.
    std::ostringstream said;
    // The ks:: is needed: without it the name would find this member function instead of the free
    // function that edits the file.
    const ParamWriteResult result = ks::UpdatePatchParamInFile(file_path, param_name, new_val, said, deps_.file_calls);
    std::cerr << said.str();
    // The control shows the new value; the console says that the file, and
    // so the game, keeps the old one.
    if (result == ParamWriteResult::Failed)
        Log("[Launcher Warning] The value of '" + param_name + "' could not be written to " +
            file_path.filename().string() + "; the game uses the value the file holds. " +
            said.str().substr(0, said.str().find('\n')));
}

// The title of the card with exactly this file name, or nothing when no card has it. It is
// returned as a copy, so it stays valid after a reload replaces the cards.
std::optional<std::string> LauncherUI::PatchTitle(std::string_view filename) const {
    for (const PatchCardInfo& card : loaded_patches_)
        if (card.filename == filename) return card.title;
    return std::nullopt;
}

// The order matters: the header comes first because its reload button can replace the cards, then
// the locks are renewed, then the active cards are counted, and only then is the list drawn.
void LauncherUI::RenderPatchesTab() {
    const float s = scale_;
    bool switch_changed = false;

    BeginSectionPanel("PatchesHeaderPanel", "PATCH ENGINE CONFIGURATION", nullptr);
    ImGui::BeginGroup();
    bool enabled = config_.graphics.use_binary_patches;
    if (ImGui::Checkbox("##MasterPatchSwitch", &enabled)) {
        config_.graphics.use_binary_patches = enabled;
        switch_changed = true;
    }
    RememberControlRect("##MasterPatchSwitch");
    ImGui::SameLine();
    if (config_.graphics.use_binary_patches)
        ImGui::TextColored(kEnabledGreen, "GAME PATCHES ENABLED (TOML / AOB ENGINE)");
    else
        ImGui::TextColored(kDisabledGrey, "GAME PATCHES DISABLED (--no-patches)");
    ImGui::TextDisabled("%s", config_.graphics.use_binary_patches
                                  ? "Active patches are loaded dynamically at game startup via "
                                    "patches/active.txt."
                                  : "Enable the master switch above to activate game modifications.");
    ImGui::EndGroup();
    ImGui::SameLine();
    const float remaining = ImGui::GetContentRegionAvail().x;
    // Moves the two buttons to the right edge: 160 and 150 units of width plus 20 for the spacing.
    // With 500 units left at scale 1 the cursor moves on by 170; with less than 330 it stays, so
    // the buttons do not slide back over the text.
    if (remaining > 330.0f * s) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + remaining - 330.0f * s);
    if (ImGui::Button("Open Patches Folder", {160.0f * s, 32.0f * s})) {
        const std::filesystem::path folder = app_dir_ / kPatchFolderName;
        (void)platform::MakeFolders(folder);
        std::string error;
        if (!OpenFolderInFileManager(folder, &error))
            Log("[Launcher Warning] Could not open the patches folder: " + error);
    }
    RememberControlRect("Open Patches Folder");
    ImGui::SameLine();
    if (ImGui::Button("Reload Patches", {150.0f * s, 32.0f * s})) RefreshPatches();
    RememberControlRect("Reload Patches");
    EndSectionPanel();

    ImGui::Dummy({0.0f, 10.0f * s});
    // Renewed on each drawn frame, since a setting changed on another page can lock or free a
    // patch, and a reload just above brings new cards.
    RefreshPatchLocks();

    int active = 0;
    // Uses the same test as the tick boxes below. The count is taken before they are drawn, so a
    // click shows in it from the next frame on.
    for (const PatchCardInfo& card : loaded_patches_) active += CountsAsActive(card);
    const std::string summary = "Available Patches: " + std::to_string(loaded_patches_.size()) +
                                "  |  Active: " + std::to_string(active);
    BeginSectionPanel("PatchesListPanel", "INSTALLED PATCHES", summary.c_str());
    if (loaded_patches_.empty()) {
        ImGui::TextDisabled("No .toml patch files found in patches/ directory.");
        ImGui::TextDisabled("Click 'Open Patches Folder' to place patch files there.");
    }
    // With an enabled list that cannot be read no tick box can be turned
    // over: its change could not be saved without dropping the rest.
    const bool list_enabled = config_.graphics.use_binary_patches && !active_list_unread_;
    // This covers the parameter widgets as well as the tick boxes, up to the matching EndDisabled
    // after the loop.
    ImGui::BeginDisabled(!list_enabled);
    for (size_t i = 0; i < loaded_patches_.size(); ++i) {
        PatchCardInfo& card = loaded_patches_[i];
        // The index keeps the cards' widgets apart: two files may have parameters of the same
        // name, which would otherwise share an identifier.
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginGroup();

        bool ticked = CountsAsActive(card);
        // A lock disables only the tick box; the card's parameters can still be edited.
        ImGui::BeginDisabled(card.is_locked);
        const std::string box_id = "##cb_" + card.filename;
        if (ImGui::Checkbox(box_id.c_str(), &ticked)) {
            // The card and the set of names must both change before the save, because the list
            // text is made from the two together.
            card.is_active = ticked;
            if (ticked)
                active_patch_filenames_.insert(card.filename);
            else
                active_patch_filenames_.erase(card.filename);
            SaveActivePatches();
        }
        RememberControlRect(box_id.c_str());
        ImGui::EndDisabled();
        ImGui::SameLine();
        {
            ScopedFont font(LauncherFonts::Regular);
            ImGui::TextUnformatted(card.title.c_str());
        }
        ImGui::SameLine();
        // Texts from patch files go through "%s", so a percent sign in them is not taken as a
        // format.
        ImGui::TextDisabled("(%s)", card.filename.c_str());
        if (!card.author.empty()) {
            ImGui::SameLine();
            ImGui::TextColored(kAuthorBlue, "by %s", card.author.c_str());
        }
        if (card.is_locked) {
            ImGui::SameLine();
            ImGui::TextColored(kLockRed, "[ LOCKED: %s ]", card.lock_reason.c_str());
        }
        if (!card.description.empty()) {
            ImGui::Indent(28.0f * s);
            ImGui::TextWrapped("%s", card.description.c_str());
            ImGui::Unindent(28.0f * s);
        }
        if (!card.params.empty()) ImGui::Dummy({0.0f, 4.0f * s});
        for (PatchParam& param : card.params) RenderPatchParam(card, param);

        ImGui::EndGroup();
        ImGui::Dummy({0.0f, 8.0f * s});
        ImGui::Separator();
        ImGui::Dummy({0.0f, 8.0f * s});
        ImGui::PopID();
    }
    ImGui::EndDisabled();
    EndSectionPanel();

    // Handled once the page is drawn. The command is renewed before the configuration is saved,
    // the same order as when a preset card is clicked.
    if (switch_changed) {
        UpdateManualCommandFromConfig();
        SaveConfig();
    }
}

// Draws the widget for a "preset", "int" or "float" parameter; one of another type gets none. The
// value is kept as text, parsed for the slider on each frame, and on a change stored in the card
// first and then written to the file.
void LauncherUI::RenderPatchParam(const PatchCardInfo& card, PatchParam& param) {
    const float s = scale_;
    ImGui::PushID(param.name.c_str());
    const char* label = param.label.empty() ? param.name.c_str() : param.label.c_str();
    const std::string control = card.filename + "/" + param.name;
    if (param.type == "preset") {
        const auto shown = param.options.find(param.current_value);
        // A value that is not among the options is shown as it stands.
        const std::string preview =
            shown != param.options.end() ? shown->second.label : param.current_value;
        ImGui::SetNextItemWidth(320.0f * s);
        if (ImGui::BeginCombo(label, preview.c_str())) {
            // The key list sets the order of the entries, the map gives their labels; a key
            // missing from the map is shown itself.
            for (const std::string& key : param.option_keys) {
                const bool selected = key == param.current_value;
                const auto option = param.options.find(key);
                const std::string& text = option != param.options.end() ? option->second.label : key;
                if (ImGui::Selectable(text.c_str(), selected)) {
                    param.current_value = key;
                    UpdatePatchParamInFile(card.file_path, param.name, param.current_value);
                }
                RememberControlRect((control + "/" + key).c_str());
                if (selected) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        RememberControlRect(control.c_str());
    } else if (param.type == "int") {
        int value = IntOfText(param.current_value);
        ImGui::SetNextItemWidth(220.0f * s);
        // True in each frame in which the value changes, so one drag can write the file several
        // times. The clamp flag also holds typed numbers within the range.
        if (ImGui::SliderInt(label, &value, param.int_min, param.int_max, "%d",
                             ImGuiSliderFlags_AlwaysClamp)) {
            param.current_value = std::to_string(value);
            UpdatePatchParamInFile(card.file_path, param.name, param.current_value);
        }
        RememberControlRect(control.c_str());
    } else if (param.type == "float") {
        float value = FloatOfText(param.current_value);
        ImGui::SetNextItemWidth(220.0f * s);
        if (ImGui::SliderFloat(label, &value, param.float_min, param.float_max, "%.2f",
                               ImGuiSliderFlags_AlwaysClamp)) {
            char text[64];
            // Six decimals, though the slider shows two: 2 becomes "2.000000", which TOML reads as
            // a float, where "2" would be an integer. Even the largest float needs fewer than 64
            // characters this way.
            std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
            param.current_value = text;
            UpdatePatchParamInFile(card.file_path, param.name, param.current_value);
        }
        RememberControlRect(control.c_str());
    }
    ImGui::PopID();
}

}  // namespace ks
