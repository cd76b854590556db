// The Manual Edit page: the table of active settings and their targets, and
// the editable launch command with its manual override. Sizes here are
// fixed pixels, except inside the section panels' own frames.
#include <imgui.h>

#include <chrono>

#include <SDL3/SDL_clipboard.h>

#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/manual_edit_rows.h"
#include "launcher/ui/manual_override.h"
#include "launcher/ui_theme/setting_rows.h"
#include "launcher/ui_theme/ui_theme.h"

namespace ks {
namespace {

// The button widths here also enter the offset that pushes the copy and reset buttons to the
// right, so both faces of the copy button must keep this one width.
constexpr float kCopyButtonWidth = 110.0f;
// How long "Copied!" stands on the copy button.
constexpr std::chrono::seconds kCopyFeedback{2};
constexpr float kResetButtonWidth = 150.0f;
constexpr float kButtonHeight = 26.0f;
// At or below this width a cell's text is never wrapped, so a column without its real width yet
// does not break text into very tall rows.
constexpr float kMinimumWrapWidth = 80.0f;

// A cell's text; one longer than its column goes on in the next line of the
// cell instead of being cut at the column's edge (not in the table's first
// frame, before its columns have their widths).
void CellText(const ImVec4& colour, const std::string& text) {
    const float room = ImGui::GetContentRegionAvail().x;
    const bool wrap = room > kMinimumWrapWidth && ImGui::CalcTextSize(text.c_str()).x > room;
    // Position 0 wraps at the right edge of the cell. The pop below tests the same flag, which
    // keeps the wrap stack balanced.
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    // The text goes in as an argument, not as the format, so a percent sign in a setting's value
    // is printed as it is.
    ImGui::TextColored(colour, "%s", text.c_str());
    if (wrap) ImGui::PopTextWrapPos();
}

// The cells are filled by position, so their order must match the four columns set up in
// ActiveSettingsTable.
void Row(const ActiveSettingRow& row) {
    ImGui::TableNextRow(ImGuiTableRowFlags_None, 18.0f);
    ImGui::TableNextColumn();
    CellText(ImGui::GetStyleColorVec4(ImGuiCol_Text), row.feature);
    ImGui::TableNextColumn();
    CellText(UITheme::TextPrimary(), row.value);
    ImGui::TableNextColumn();
    if (row.is_file)
        CellText(UITheme::ColorCyan(), "[FILE] " + row.target);
    else
        CellText(UITheme::TextSecondary(), row.target);
    ImGui::TableNextColumn();
    CellText(UITheme::ColorGreen(), row.rule);
}

void ActiveSettingsTable(const LauncherConfig& config) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {8.0f, 2.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8.0f, 2.0f});
    if (ImGui::BeginTable("ActiveSettingsTable", 4,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                              ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("Feature / Setting", ImGuiTableColumnFlags_WidthFixed, 200.0f);
        ImGui::TableSetupColumn("Active Value", ImGuiTableColumnFlags_WidthFixed, 220.0f);
        ImGui::TableSetupColumn("Target Location", ImGuiTableColumnFlags_WidthFixed, 190.0f);
        ImGui::TableSetupColumn("Applied Rule / Parameter", ImGuiTableColumnFlags_WidthStretch);
        DrawTableHeaders();
        // Pushed after the headers, so the small font applies to the setting rows only.
        ScopedFont font(LauncherFonts::Small);
        // The rows are built anew from the settings in each frame that draws the table, so a
        // changed setting shows without any refresh call.
        for (const ActiveSettingRow& row : ActiveSettingRows(config)) Row(row);
        ImGui::EndTable();
    }
    // Stands outside the if because both styles were pushed before BeginTable, which may return
    // false; EndTable, in contrast, belongs only to a table that began.
    ImGui::PopStyleVar(2);
}

}  // namespace

void LauncherUI::RenderManualEditTab() {
    BeginSectionPanel("AppliedFilesPanel", "ACTIVE CONFIGURATION & MODIFICATION TARGETS",
                      "Overview of all active engine features, current values, and which game file "
                      "or launch parameter they modify:");
    ActiveSettingsTable(config_);
    EndSectionPanel();
    ImGui::Dummy({0.0f, 10.0f});

    BeginSectionPanel("CmdEditPanel", "LAUNCH COMMAND LINE (EDITABLE)", nullptr);
    const float panel_width = ImGui::GetWindowWidth();
    ImGui::BeginGroup();
    {
        ScopedFont font(LauncherFonts::Small);
        if (config_.manual_override.enabled)
            ImGui::TextColored(UITheme::ColorWarn(),
                               "[!] CUSTOM COMMAND LINE ACTIVE (Manual edit mode - engine settings "
                               "auto-sync paused)");
        else
            ImGui::TextColored(UITheme::ColorGreen(),
                               "[OK] COMMAND LINE SYNCHRONIZED (Generated automatically from "
                               "current Settings)");
        // The offset counts from the group's left edge. In a panel 900 wide it is 900 - 110 - 150
        // - 30 = 610: copy spans 610 to 720, reset 728 to 878 after the gap of 8, and the other 22
        // cover the panel's insets.
        ImGui::SameLine(panel_width - kCopyButtonWidth - kResetButtonWidth - 30.0f);
        // While the feedback stands, the button's result is not read, so another click neither
        // copies again nor extends the time.
        if (LauncherNow() < copy_feedback_until_) {
            ImGui::PushStyleColor(ImGuiCol_Button, UITheme::ColorGreen());
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UITheme::ColorGreen());
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, UITheme::ColorGreen());
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4{0.0f, 0.0f, 0.0f, 1.0f});
            // One identifier for both faces: the keyboard's focus stays.
            ImGui::Button("Copied!###CopyCommand", {kCopyButtonWidth, kButtonHeight});
            ImGui::PopStyleColor(4);
            // The rectangle is stored under the label shown, so a lookup by name also tells which
            // face was drawn.
            RememberControlRect("Copied!");
        } else {
            if (ImGui::Button("Copy Command###CopyCommand", {kCopyButtonWidth, kButtonHeight})) {
                if (deps_.set_clipboard_text)
                    deps_.set_clipboard_text(manual_command_buf_);
                else
                    SDL_SetClipboardText(manual_command_buf_);
                // Takes effect in the next frame: a click at 10.0 s shows the green face until
                // 12.0 s.
                copy_feedback_until_ = LauncherNow() + kCopyFeedback;
            }
            RememberControlRect("Copy Command");
        }
        ImGui::SameLine(0.0f, 8.0f);
        if (ImGui::Button("Reset to Generated", {kResetButtonWidth, kButtonHeight})) {
            // The override must go first: the command text follows it while it is set, so
            // rebuilding earlier would bring the custom text back. Saving comes last to store the
            // cleared state.
            ResetManualOverride(config_);
            UpdateManualCommandFromConfig();
            SaveConfig();
            Log("[Launcher] Manual override reset: restored auto-generated command line.");
        }
        RememberControlRect("Reset to Generated");
    }
    ImGui::EndGroup();

    ImGui::Dummy({0.0f, 4.0f});
    {
        ScopedFont font(LauncherFonts::Small);
        ImGui::TextColored(UITheme::TextMuted(),
                           "Directly customize the process execution string. You can append "
                           "custom engine flags or imports:");
    }
    ImGui::Dummy({0.0f, 6.0f});

    {
        // Ends inside the panel: a font pushed there must be popped there.
        ScopedFont font(LauncherFonts::Small);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, UITheme::BgConsole());
        ImGui::PushStyleColor(ImGuiCol_Border, UITheme::BorderBright());
        // True in each frame whose input changed the text, so settings are saved while the user
        // types. The buffer holds 4096 bytes with the closing zero, which leaves 4095 for the
        // command.
        if (ImGui::InputTextMultiline("##ManualCmd", manual_command_buf_, sizeof(manual_command_buf_),
                                      {ImGui::GetContentRegionAvail().x, 64.0f})) {
            // The result decides only whether a console line is written; the save below follows
            // every edit.
            if (ApplyManualCommandEdit(config_, manual_command_buf_))
                Log("[Launcher] Manual edit: launch command line customized by user.");
            SaveConfig();
        }
        RememberControlRect("##ManualCmd");
        ImGui::PopStyleColor(2);
    }
    EndSectionPanel();
}

}  // namespace ks
