// The Game Setup page: the game folder's path field, dialogs and detected
// folders, what the folder holds, and the preparation that turns the dump
// into the boot image on a worker thread.
#include <SDL3/SDL_dialog.h>

#include <algorithm>

#include "imgui.h"
#include "launcher/ui/game_setup_text.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/startup_text.h"
#include "launcher/ui_theme/setting_rows.h"
#include "launcher/ui_theme/ui_theme.h"
#include "tools/ks_prepare/prepare_game.h"

namespace ks {
namespace {

// The switch has no default, so a tone added to SetupTone can be reported by compiler warnings
// instead of passing unnoticed; the return after it covers only values outside the enumerators.
ImVec4 ToneColour(SetupTone tone) {
    switch (tone) {
        case SetupTone::Green: return UITheme::ColorGreen();
        case SetupTone::Orange: return UITheme::ColorOrange();
        case SetupTone::Red: return UITheme::ColorRed();
        case SetupTone::Warn: return UITheme::ColorWarn();
    }
    return UITheme::TextPrimary();
}

// The dialogs may finish on another thread after the call returned, so what
// they are given lives on.
const SDL_DialogFileFilter kGameFileFilters[] = {
    {"Game Executables (eboot.bin, gamecore.so)", "bin;so;elf;*"},
    {"All Files", "*"},
};
std::string g_dialog_location;

// Draws one row of the two-column integrity table, so it may only be called between BeginTable and
// EndTable. Texts go through "%s" or TextUnformatted because paths and system errors may contain
// percent signs. The small font lasts until the end of the details block, so the next row starts
// in the normal font again.
void RowStatus(const IntegrityRow& row) {
    ImGui::TableNextRow(ImGuiTableRowFlags_None, 28.0f);
    ImGui::TableSetColumnIndex(0);
    ImGui::TextUnformatted(row.component.c_str());
    ImGui::TableSetColumnIndex(1);
    ImGui::TextColored(ToneColour(row.tone), "%s", row.status.c_str());
    if (!row.details.empty()) {
        ImGui::SameLine();
        ScopedFont small(LauncherFonts::Small);
        ImGui::TextColored(UITheme::TextMuted(), " (%s)", row.details.c_str());
    }
}

// Pushes the button's colours; returns how many were pushed. `hovered`:
// the pointer or the keyboard's focus is on the button, whose label must
// then stand out from the hovered fill.
int PushPrepareButtonColours(PrepareButtonLook look, bool hovered) {
    // The caller pops as many colours as are returned here, so a push added to a case must raise
    // its count, or the colour leaks into everything drawn afterwards. Busy and Missing give the
    // button the same fill in its normal, hovered and pressed states, so it does not seem to
    // react.
    switch (look) {
        case PrepareButtonLook::Busy:
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f));
            return 4;
        case PrepareButtonLook::Reprepare:
            ImGui::PushStyleColor(ImGuiCol_Button, UITheme::BgCardSub());
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UITheme::ColorOrange());
            ImGui::PushStyleColor(ImGuiCol_Border, UITheme::ColorOrange());
            // The label is orange on the dark fill and turns black once the fill itself becomes
            // orange; otherwise it would vanish into it.
            ImGui::PushStyleColor(ImGuiCol_Text, hovered ? ImVec4(0, 0, 0, 1) : UITheme::ColorOrange());
            return 4;
        case PrepareButtonLook::PrepareNow:
            ImGui::PushStyleColor(ImGuiCol_Button, UITheme::ColorOrange());
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UITheme::ColorOrangeHover());
            ImGui::PushStyleColor(ImGuiCol_Border, UITheme::ColorOrange());
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
            return 4;
        case PrepareButtonLook::Missing:
            ImGui::PushStyleColor(ImGuiCol_Button, UITheme::BgCardSub());
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UITheme::BgCardSub());
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, UITheme::BgCardSub());
            ImGui::PushStyleColor(ImGuiCol_Text, UITheme::TextDisabled());
            return 4;
    }
    return 0;
}

}  // namespace

// Returns a copy made under the lock, so the page can draw the text while the worker goes on
// appending.
std::string LauncherUI::PreparationLog() const {
    std::lock_guard lock(pending_mutex_);
    return prep_log_;
}

// Called from the worker thread during a run; takes the same mutex as PreparationLog, so it must
// not be called with that mutex held.
void LauncherUI::AppendPreparationLog(const std::string& text) {
    std::lock_guard lock(pending_mutex_);
    prep_log_ += text;
}

// Starts one run at a time: a call during a run does nothing. The busy flag is set before the
// thread exists, because a very short run could otherwise clear it first and leave the page busy
// for good.
void LauncherUI::StartPreparation(const std::filesystem::path& game_dir) {
    if (IsPreparing()) return;
    // A std::thread stays joinable after its function has returned, and assigning a new thread
    // over a joinable one ends the program.
    if (prep_worker_.joinable()) prep_worker_.join();  // a finished run
    is_preparing_.store(true, std::memory_order_release);
    {
        // Replaces the text of the previous run; the lines of this one are appended to it.
        std::lock_guard lock(pending_mutex_);
        prep_log_ = "Starting native image preparation...\n";
    }
    // The thread gets its own copies of both paths, so choosing another folder during the run does
    // not change what is being prepared.
    prep_worker_ = std::thread(&LauncherUI::RunPreparation, this, game_dir, app_dir_);
}

// Body of the worker thread. PrepareGame reports failure by returning false with `error` filled or
// by throwing; both end in the same error branch below. Nothing may escape from the calls in the
// try block, since an exception leaving a thread's function ends the program.
void LauncherUI::RunPreparation(std::filesystem::path game_dir, std::filesystem::path out_dir) {
    std::string error;
    // Each progress line goes to two places: the process manager's log with a prefix, and the
    // page's own log with the line break it needs there.
    const auto forward = [this](const std::string& line) {
        process_manager_.AppendLog("[ks_prepare] " + line);
        AppendPreparationLog(line + "\n");
    };
    bool ok = false;
    try {
        ok = PrepareGame(game_dir, out_dir, &error, forward);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown failure";
    }
    if (ok) {
        Log("[Launcher] Native preparation finished successfully! gamecore.so ready.");
        AppendPreparationLog("[SUCCESS] Preparation complete! gamecore.so created successfully.\n");
    } else {
        Log("[Launcher Prep Error] " + error);
        AppendPreparationLog("[ERROR] " + error + "\n");
    }
    // Comes last, after the closing message is in the log: once the flag is clear,
    // StartPreparation may join this thread and begin a run that replaces the log.
    is_preparing_.store(false, std::memory_order_release);
}

// Draws the whole tab anew each frame: the upper panel changes config_.game_path, the lower one
// examines the folder that path names and offers the preparation. An edit in the upper panel is
// therefore already seen by the lower one in the same frame.
void LauncherUI::RenderGameSetupTab() {
    const float gap_after_buttons = 12.0f;
    BeginSectionPanel("GameDirPanel", "GAME DIRECTORY (CUSA55501 / CUSA55502)", nullptr);
    {
        // What is left beside the two buttons (160 and 170 wide) and the two gaps of 12: with 1000
        // available the field gets 646. With 500 it would get 146, so the minimum of 200 applies.
        // The numbers must follow the button sizes below.
        const float width = std::max(200.0f, ImGui::GetContentRegionAvail().x - 160 - 170 - 24);
        ImGui::SetNextItemWidth(width);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 8));
        // True on each edit, not just on Enter, so the setting is stored while the user types.
        if (ImGui::InputText("##GamePathInput", game_path_buf_, sizeof game_path_buf_)) {
            config_.game_path = game_path_buf_;
            UpdateManualCommandFromConfig();
            SaveConfig();
        }
        RememberControlRect("##GamePathInput");
        ImGui::PopStyleVar();

        // With no path set, both dialogs are given the game folder beside the launcher as their
        // starting place.
        g_dialog_location = !config_.game_path.empty() ? config_.game_path
                                                       : (app_dir_ / "game").string();
        ImGui::SameLine(0, gap_after_buttons);
        ImGui::PushStyleColor(ImGuiCol_Button, UITheme::ColorCyan());
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UITheme::ColorCyanHover());
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.0f, 0.72f, 0.9f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
        if (ImGui::Button("Browse Folder...", ImVec2(160, 38)))
            SDL_ShowOpenFolderDialog(&OnFolderDialogCallback, this, window_,
                                     g_dialog_location.c_str(), false);
        RememberControlRect("Browse Folder...");
        ImGui::PopStyleColor(4);

        ImGui::SameLine(0, gap_after_buttons);
        ImGui::PushStyleColor(ImGuiCol_Button, UITheme::BgCardSub());
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UITheme::BgInputHover());
        ImGui::PushStyleColor(ImGuiCol_Border, UITheme::BorderDim());
        ImGui::PushStyleColor(ImGuiCol_Text, UITheme::TextPrimary());
        if (ImGui::Button("Select eboot.bin...", ImVec2(170, 38)))
            SDL_ShowOpenFileDialog(&OnFileDialogCallback, this, window_, kGameFileFilters, 2,
                                   g_dialog_location.c_str(), false);
        RememberControlRect("Select eboot.bin...");
        ImGui::PopStyleColor(4);

        ImGui::Dummy(ImVec2(0, 6));
        ScopedFont small(LauncherFonts::Small);
        if (const std::string notice = DialogNotice(); !notice.empty()) {
            // Zero wraps at the right edge of the content area, so a long notice stays inside the
            // panel.
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(UITheme::ColorWarn(), "[!] %s", notice.c_str());
            ImGui::PopTextWrapPos();
            RememberControlRect("##DialogNotice");
        }
        const std::vector<std::string> detected = DetectGameInstallations();
        if (!detected.empty()) {
            ImGui::TextColored(UITheme::ColorCyan(), "Auto-detected in workspace: ");
            for (const std::string& candidate : detected) {
                ImGui::SameLine(0, 8);
                // The candidate is part of the label and so of the button's ImGui identifier,
                // which keeps the buttons apart.
                if (ImGui::Button(("Use: " + candidate).c_str())) SetGamePath(candidate);
            }
        }
        // Beside the found folders while it fits, else on a line of its own,
        // wrapped at the panel's edge.
        const char* hint = "(Or drag & drop CUSA55501 / CUSA55502 / eboot.bin directly onto this window)";
        if (!detected.empty()) {
            // The cursor moves beside the last button first, because the width left there can only
            // be measured from that place; NewLine takes it back when the hint does not fit.
            ImGui::SameLine(0, 16);
            if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(hint).x) ImGui::NewLine();
        }
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(UITheme::TextMuted(), "%s", hint);
        ImGui::PopTextWrapPos();
    }
    EndSectionPanel();

    ImGui::Dummy(ImVec2(0, 10));
    BeginSectionPanel("PrepAndIntegrityPanel", "PREPARATION & INTEGRITY STATUS", nullptr);
    {
        // Not forced, so frames within one second share a result instead of querying the disk each
        // time; a change on disk may show up to a second late. Headline, button and table all use
        // this one result and so agree with each other.
        const GameIntegrityInfo info = CheckGameIntegrity(config_.game_path, false);
        const SetupStatus status = DescribeSetupStatus(info);
        // Grouped so that the two lines count as one item and SameLine puts the button beside
        // both, level with the headline.
        ImGui::BeginGroup();
        ImGui::TextColored(ToneColour(status.tone), "%s", status.headline.c_str());
        {
            ScopedFont small(LauncherFonts::Small);
            ImGui::TextColored(UITheme::TextMuted(), "%s", status.sentence.c_str());
        }
        ImGui::EndGroup();

        const PrepareButton button = DescribePrepareButton(info, IsPreparing());
        const float window_right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth();
        ImGui::SameLine();
        // Aligns the button's right edge 20 pixels inside the window's: with that edge at 1000 and
        // a width of 230 it starts at 750.
        ImGui::SetCursorScreenPos(
            ImVec2(window_right - 20 - button.width, ImGui::GetCursorScreenPos().y));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Under the pointer or the keyboard's focus the button takes its
        // hovered fill, and its label the colour that reads on it.
        const bool hovered = (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
                              ImGui::IsMouseHoveringRect(at, {at.x + button.width, at.y + 38})) ||
                             KeyboardFocusIsOn("###PrepareGame");
        const int pushed = PushPrepareButtonColours(button.look, hovered);
        // One identifier whatever the label says: the keyboard's focus stays.
        const bool clicked = ImGui::Button((button.label + "###PrepareGame").c_str(), ImVec2(button.width, 38));
        ImGui::PopStyleColor(pushed);
        // These describe the item drawn last, so they must be read before the Dummy below.
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        prepare_button_rect_ = {min.x, min.y, max.x, max.y};
        // ImGui still reports clicks on a button that only looks inactive; `clickable` drops them.
        // The resolved path is handed on, so the folder prepared is the one just examined.
        if (clicked && button.clickable) StartPreparation(info.resolved_path);

        ImGui::Dummy(ImVec2(0, 8));
        if (ImGui::BeginTable("IntegrityTable", 2,
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
            ImGui::TableSetupColumn("Component", ImGuiTableColumnFlags_WidthFixed, 260.0f);
            ImGui::TableSetupColumn("Status & Details", ImGuiTableColumnFlags_WidthStretch);
            DrawTableHeaders();
            for (const IntegrityRow& row : DescribeIntegrityRows(info)) RowStatus(row);
            // Belongs inside the branch: EndTable may only follow a BeginTable that returned true,
            // whereas EndChild below is due whatever BeginChild returned.
            ImGui::EndTable();
        }

        const std::string log = PreparationLog();
        // The log stays visible after a run has ended, so its outcome can be read; before the
        // first run there is nothing to show.
        if (IsPreparing() || !log.empty()) {
            ImGui::Dummy(ImVec2(0, 8));
            ImGui::PushStyleColor(ImGuiCol_ChildBg, UITheme::BgConsole());
            ImGui::PushStyleColor(ImGuiCol_Border, UITheme::BorderDim());
            if (ImGui::BeginChild("PrepLogChild", ImVec2(-1, 130),
                                  ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding)) {
                // Taken before the text is added. Within 32 pixels of the end counts as being at
                // the end: with a maximum of 500, a position of 480 keeps following new lines,
                // while 400 stays where the user scrolled.
                const bool follow = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 32.0f;
                ScopedFont small(LauncherFonts::Small);
                ImGui::TextUnformatted(log.c_str(), log.c_str() + log.size());
                // The cursor is now below the last line, and 1.0 aligns that place with the bottom
                // of the view.
                if (follow) ImGui::SetScrollHereY(1.0f);
            }
            ImGui::EndChild();
            ImGui::PopStyleColor(2);
        }
    }
    EndSectionPanel();
}

}  // namespace ks
