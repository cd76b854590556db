#pragma once
// The launcher's whole window: it owns the settings, the runtime's process
// and the state of every page, and draws one frame of the window on each
// call of Render (between ImGui::NewFrame and ImGui::Render).
//
// The window is four fixed regions: a header with the product name, a
// sidebar with one button per page, the content area with the current page
// and a footer with a summary of the active settings and a Save button.
// Everything here runs on the interface thread, except QueueNewGamePath,
// which any thread may call.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/process_manager.h"
#include "launcher/ui/game_folder.h"
#include "launcher/ui/launcher_clock.h"
#include "launcher/ui/trophies_text.h"
#include "launcher/ui/trophy_progress.h"
#include "launcher/ui/view_end.h"
#include "launcher/ui/patch_catalogue.h"
#include "platform/file_replace.h"

struct SDL_Window;

namespace ks {

enum class LauncherTab : int32_t {
    Play = 0,
    Settings = 1,
    Patches = 2,
    Controls = 3,
    Trophies = 4,
    ManualEdit = 5,
    GameSetup = 6,
};

// Window units, multiplied by the UI scale.
inline constexpr float kHeaderHeight = 56.0f;
inline constexpr float kSidebarWidth = 220.0f;
inline constexpr float kFooterHeight = 56.0f;
inline constexpr float kPageButtonHeight = 50.0f;

struct PresetCardText;

// A rectangle on the screen (pixels), as a page drew it in its last frame.
struct ScreenRect {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;
};

// Where the Play page put its controls (tests click them).
struct PlayPageRects {
    ScreenRect badge;
    ScreenRect cards[4];
    ScreenRect state;  // the game folder's state text
    ScreenRect change_game;
    ScreenRect action;
    ScreenRect copy;
    ScreenRect clear;
};

// Where the Trophies page put its controls (tests click them).
struct TrophiesPageRects {
    ScreenRect counters;
    ScreenRect reset;
    ScreenRect filters[3];  // All, Unlocked, Locked
    ScreenRect search;
    ScreenRect hidden;
    std::vector<ScreenRect> cards;  // the cards shown, in order
    bool modal_open = false;
    ScreenRect yes;
    ScreenRect cancel;
};

// Where the Controls page put its controls (tests click them).
struct BindingRowRects {
    std::string id;
    ScreenRect primary;
    ScreenRect secondary;
    ScreenRect clear;  // empty when both slots are unbound
};
struct ControlsPageRects {
    ScreenRect reset;
    ScreenRect cancel;  // while a capture waits
    std::vector<BindingRowRects> rows;  // the action table's order
};

// What the window asks of its surroundings at start-up; tests replace them.
struct LauncherUIDeps {
    std::function<bool()> show_intel_hint = &ShouldShowIntelWarning;
    // The settings file's writes go through these (tests count or fail them).
    platform::FileReplaceCalls file_calls;
    // Puts a text on the system clipboard; empty: SDL's clipboard.
    std::function<bool(const char*)> set_clipboard_text;
};

class LauncherUI {
public:
    // Loads the settings from app_dir/kestrane_config.json and writes the
    // start-up lines to the console log.
    explicit LauncherUI(std::filesystem::path app_dir, LauncherUIDeps deps = {});
    // Waits for a running game preparation, saves the settings once more;
    // the process manager then ends a running runtime.
    ~LauncherUI();
    LauncherUI(const LauncherUI&) = delete;
    LauncherUI& operator=(const LauncherUI&) = delete;

    void SetWindow(SDL_Window* window) { window_ = window; }
    void SetScale(float scale) { scale_ = scale; }
    float GetScale() const { return scale_; }
    void SetInitialScroll(float y) { initial_scroll_y_ = y; }
    void SetTab(LauncherTab tab) { current_tab_ = drawn_tab_ = tab; }
    LauncherTab GetTab() const { return current_tab_; }
    void SetAutoLaunch(bool on) { auto_launch_pending_ = on; }
    // A key went down on the keyboard (its SDL scancode, whatever the
    // layout calls it): what a waiting binding slot records, as the runtime
    // matches keys by their position.
    void NotePhysicalKeyDown(int scancode);
    bool IsProcessRunning();

    void Render();
    // Writes the settings file; false when it could not be written (the old
    // file is then untouched, the settings stay as they are in memory, the
    // window says why until a later save succeeds).
    bool SaveConfig();
    // What the window says about its files, shown under its title: a
    // settings file or patch file that could not be read, settings that
    // could not be saved.
    std::vector<std::string> FileNotices() const;
    // Checks the game folder, saves, writes the patch list and the game's own
    // files, reports and starts the runtime; true when it was started. With
    // the game not prepared or missing, switches to Game Setup instead.
    bool LaunchGame();

    // A file or folder dropped on the window: its game folder is applied in
    // the next frame.
    void HandleFileDrop(const char* path);
    // Any thread: a game folder to apply in the next frame.
    void QueueNewGamePath(const std::string& path);
    // The folder waiting to be applied (empty when none).
    std::string PendingGamePath() const;
    // Any thread: a folder or file dialog could not be shown (`why`: SDL's
    // words); said in the console and on the Game Setup page, whose
    // notice stays until a folder is chosen.
    void NoteDialogFailure(const std::string& why);
    std::string DialogNotice() const;
    // Makes `path` the game folder: saved, logged and examined at once.
    void SetGamePath(const std::string& path);
    std::vector<std::string> DetectGameInstallations();
    // The configured or given folder examined (see game_folder.h).
    GameIntegrityInfo CheckGameIntegrity(const std::string& path, bool force_refresh);
    bool ValidateGameDirectory(const std::filesystem::path& dir, bool& has_eboot, bool& has_core,
                               bool& has_content) const;
    // Trophy progress (trophy_refresh.cpp): the primary trophies.log (it need
    // not exist); a fresh scan of every log; a scan when forced or when a
    // second has passed since the last throttled one; deleting every known
    // log, then a scan and a console line.
    std::filesystem::path GetTrophiesLogPath() const;
    void RefreshTrophies();
    void CheckTrophiesRefresh(bool force);
    void ResetTrophyProgress();
    const TrophyProgress& Trophies() const { return trophy_progress_; }
    const TrophiesPageRects& TrophiesRects() const { return trophies_rects_; }
    const ControlsPageRects& ControlsRects() const { return controls_rects_; }
    // The action whose binding slot waits for input ("" when none).
    const std::string& RebindingAction() const { return rebinding_action_; }
    // The patch catalogue: rebuilt from app_dir/patches, locks from the
    // settings, and patches/active.txt written (enabled names without a
    // locked card; false, with one line on standard error and one in the
    // console, when it cannot be; false without a word when the list could
    // not be read, which the window already says: it stays as it is).
    void RefreshPatches();
    void RefreshPatchLocks();
    bool SaveActivePatches();
    // The launch command text follows the settings (or the override).
    void UpdateManualCommandFromConfig();

    // Game preparation: prepares the examined folder into the app folder on
    // a worker thread; its progress goes to the preparation log and the
    // console. Interface thread; does nothing while one runs.
    void StartPreparation(const std::filesystem::path& game_dir);
    bool IsPreparing() const { return is_preparing_.load(std::memory_order_acquire); }
    // Whether the Play page's console is still on its way to where it must
    // stand (its end, or the row the user was reading before a resize): the
    // frame loop draws on until it is there.
    bool ConsoleSettling() const;
    // The same for the page and the trophy list on their way back to their
    // end after a resize.
    bool ViewsSettling() const { return page_end_.Settling() || trophy_list_end_.Settling(); }
    std::string PreparationLog() const;
    // Screen rectangle of the Game Setup page's preparation button in the
    // last frame that drew it (min x, min y, max x, max y).
    ScreenRect PrepareButtonRect() const { return prepare_button_rect_; }

    // Tests and names a setting or a patch file by the key of a patch's
    // requirement or incompatibility list (see settings_rules.h).
    bool IsSettingActive(std::string_view key) const;
    std::string GetSettingDisplayName(std::string_view key) const;
    // Screen rectangle (min x, min y, max x, max y) of a page control, by its
    // identifier ("##DisableBloom"), when the last frame drew it.
    std::optional<ScreenRect> ControlRect(std::string_view control_id) const;
    const char* ManualCommandText() const { return manual_command_buf_; }

    const std::vector<PatchCardInfo>& LoadedPatches() const { return loaded_patches_; }
    const PatchNameSet& ActivePatchFilenames() const { return active_patch_filenames_; }

    const LauncherConfig& Config() const { return config_; }
    LauncherConfig& MutableConfig() { return config_; }
    const std::string& StatusMessage() const { return status_message_; }
    std::vector<std::string> GetLogs() const;
    // The Play page's console text and controls as last drawn.
    // The console's text as shown (long lines broken at the view's width);
    // what Copy takes: the same lines unbroken.
    const std::string& ConsoleText() const { return flat_log_text_; }
    std::string ConsoleCopyText() const;
    const PlayPageRects& PlayRects() const { return play_rects_; }
    ProcessManager& Processes() { return process_manager_; }

private:
    struct PageSlot {
        const char* label;
        LauncherTab tab;
        void (LauncherUI::*render)();
    };
    static const PageSlot kPages[7];

    void Log(const std::string& text);
    void ProcessPendingUpdates();
    void RenderHeader(float width, float height);
    void DrawFileNotices(float width, float height);
    void RenderSidebar(float width, float height);
    void RenderContentArea(float width, float height);
    void RenderFooter(float width, float height);
    void DrawNavTab(const PageSlot& page, float width);
    // Makes `tab` the current page from the next frame; with
    // `focus_first_control` (the control that chose it goes away with the
    // old page) the keyboard's focus moves to the new page's first control.
    void OpenPage(LauncherTab tab, bool focus_first_control);

    // Page slots, one per page; each page's own file fills its slot.
    void RenderPlayTab();
    void RenderSettingsTab();
    void RenderPatchesTab();
    void RenderControlsTab();
    void RenderTrophiesTab();
    void RenderManualEditTab();
    void RenderGameSetupTab();
    void DrawPresetBadge(const std::string& matched);
    void DrawPresetCard(const PresetCardText& card, bool active, float width, float height, ScreenRect* rect);
    void DrawActionButton();
    void DrawConsolePanel();
    // Brings the console's text up to the log: drops the lines the log
    // dropped, adds the new ones (all of them anew at another width).
    void SyncConsoleText(float wrap);
    // Empties the log and the console's text and gives their memory back.
    void ClearConsole();
    void DrawTrophyFilterButton(const char* label, int value, float width, ScreenRect* rect);
    void DrawTrophyCard(const TrophyCardText& card);
    void DrawTrophyResetModal(bool* open_request);
    bool DrawCaptureBannerAndStep(bool over_reset);
    bool DrawBindingTable();
    bool DrawBindingSlot(const std::string& id, bool secondary, std::string& binding, ScreenRect* rect);
    void EndBindingCapture();
    void RenderPatchParam(const PatchCardInfo& card, PatchParam& param);
    // Writes a parameter's new value into its patch file.
    void UpdatePatchParamInFile(const std::filesystem::path& file_path, const std::string& param_name,
                                const std::string& new_val);
    // The title of the loaded patch card for `filename`, if one is loaded.
    std::optional<std::string> PatchTitle(std::string_view filename) const;
    void RememberControlRect(const char* control_id);
    void RunPreparation(std::filesystem::path game_dir, std::filesystem::path out_dir);
    void AppendPreparationLog(const std::string& text);

    std::filesystem::path app_dir_;
    LauncherUIDeps deps_;
    std::filesystem::path config_path_;
    std::string settings_load_notice_;  // filled while config_ is loaded, so declared before it
    // The settings file was there (or may have been) but gave no text: its
    // settings were never seen, and no save of this run replaces them while
    // anything is at its path. Filled with config_, so declared before it.
    bool settings_unread_ = false;
    LauncherConfig config_;
    std::string settings_save_notice_;  // why the last save failed; empty after a good one
    std::vector<std::string> patch_notices_;
    std::vector<std::string> trophy_notices_;  // the trophy logs that could not be read at the last scan
    ProcessManager process_manager_;
    LauncherTab current_tab_ = LauncherTab::Play;
    SDL_Window* window_ = nullptr;
    float scale_ = 1.0f;
    float initial_scroll_y_ = 0.0f;
    LauncherTab drawn_tab_ = LauncherTab::Play;  // the page the content area showed last
    ViewEnd page_end_;          // the content area's end across resizes (reset with the page)
    ViewEnd trophy_list_end_;   // the trophy list's
    bool focus_page_start_ = false;  // the next page change focuses the page's first control
    char manual_command_buf_[4096] = {};
    char game_path_buf_[1024] = {};
    // A configured game folder that could not be reached at start, kept in
    // the settings file while the detected `stand_in_game_path_` is used
    // ("" when there is none, or once the user chose a folder).
    std::string kept_game_path_;
    std::string stand_in_game_path_;
    std::string status_message_;
    bool auto_launch_pending_ = false;
    // "Copied!" stands on the copy button until then (the launcher's clock,
    // which tests hold still).
    LauncherClock::time_point copy_feedback_until_{};
    std::string rebinding_action_;
    bool intel_notice_ = false;
    // The patch catalogue (patches_page.cpp): cards in path order and the
    // enabled file names, which may name files without a card.
    std::vector<PatchCardInfo> loaded_patches_;
    PatchNameSet active_patch_filenames_;
    bool active_list_unread_ = false;  // active.txt is there but could not be read: never written over
    struct DrawnRect {
        ScreenRect rect;
        int frame;  // Dear ImGui's frame count when it was drawn
    };
    std::map<std::string, DrawnRect, std::less<>> control_rects_;

    mutable std::mutex pending_mutex_;
    std::string pending_game_path_;
    bool has_pending_game_path_ = false;
    std::string dialog_notice_;  // guarded by pending_mutex_

    // Preparation: the log is guarded by pending_mutex_; the flag is cleared
    // last by the worker (release), which the destructor joins.
    std::string prep_log_;
    std::atomic<bool> is_preparing_{false};
    std::thread prep_worker_;
    ScreenRect prepare_button_rect_;

    // Play page: the console's text follows the process manager's count of
    // appended lines; it holds the shown form of the lines from
    // last_log_count_ - shown_line_bytes_.size() up to last_log_count_, each
    // taking its entry's bytes of the text.
    std::string flat_log_text_;
    std::deque<size_t> shown_line_bytes_;
    uint64_t last_log_count_ = 0;
    float console_wrap_width_ = 0.0f;  // the width flat_log_text_ was broken at
    bool should_scroll_bottom_ = false;
    int scroll_request_frame_ = 0;  // the frame that set should_scroll_bottom_
    bool auto_scroll_log_ = true;
    // The view as the last frame left it: its size, whether it stood at its
    // end (or was on its way there) and whether the user worked in it. A
    // view at its end stays there across a resize; one scrolled up keeps its
    // top row, also when its lines are broken anew at another width
    // (`console_place_target_`, a scroll position, < 0 when none; asked for
    // in `console_place_frame_`).
    float console_view_width_ = 0.0f, console_view_height_ = 0.0f;
    bool console_view_drawn_ = false;  // the last frame had room to draw it
    bool console_at_end_ = true;
    bool console_interacting_ = false;
    float console_place_target_ = -1.0f;
    int console_place_frame_ = 0;
    PlayPageRects play_rects_;

    // Trophy progress, rebuilt from the files on every scan.
    TrophyProgress trophy_progress_;
    LauncherClock::time_point last_trophy_refresh_{};
    // Trophies page: kept for the whole run, not saved.
    TrophyFilter trophy_filter_ = TrophyFilter::All;
    bool show_hidden_trophies_ = false;
    char trophy_search_buf_[128] = {};
    TrophiesPageRects trophies_rects_;

    // Controls page: the slot waiting for input is rebinding_action_ (above).
    bool rebinding_is_secondary_ = false;
    bool rebinding_just_started_ = false;  // the next capture step reads nothing
    int physical_key_down_ = 0;  // SDL scancode pressed during the capture, 0 for none
    // The frame whose input ended a capture: Space or Enter taken as a
    // binding does not also press the slot that holds the keyboard's focus.
    int capture_taken_frame_ = -1;
    ControlsPageRects controls_rects_;
};

// Completion callbacks of SDL's folder and file dialogs (user data: the
// LauncherUI). Any thread: the choice is queued for the next frame.
void OnFolderDialogCallback(void* userdata, const char* const* filelist, int filter);
void OnFileDialogCallback(void* userdata, const char* const* filelist, int filter);

}  // namespace ks
