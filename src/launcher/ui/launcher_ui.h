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

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/process_manager.h"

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

// What the window asks of its surroundings at start-up; tests replace them.
struct LauncherUIDeps {
    std::function<bool()> show_intel_hint = &ShouldShowIntelWarning;
};

class LauncherUI {
public:
    // Loads the settings from app_dir/kestrane_config.json and writes the
    // start-up lines to the console log.
    explicit LauncherUI(std::filesystem::path app_dir, LauncherUIDeps deps = {});
    // Saves the settings once more; the process manager then ends a running
    // runtime.
    ~LauncherUI();
    LauncherUI(const LauncherUI&) = delete;
    LauncherUI& operator=(const LauncherUI&) = delete;

    void SetWindow(SDL_Window* window) { window_ = window; }
    void SetScale(float scale) { scale_ = scale; }
    float GetScale() const { return scale_; }
    void SetInitialScroll(float y) { initial_scroll_y_ = y; }
    void SetTab(LauncherTab tab) { current_tab_ = tab; }
    LauncherTab GetTab() const { return current_tab_; }
    void SetAutoLaunch(bool on) { auto_launch_pending_ = on; }
    bool IsProcessRunning();

    void Render();
    // Writes the settings file; false when it could not be written (the old
    // file is then untouched).
    bool SaveConfig();
    bool LaunchGame();

    // A file or folder dropped on the window: its game folder is applied in
    // the next frame.
    void HandleFileDrop(const char* path);
    // Any thread: a game folder to apply in the next frame.
    void QueueNewGamePath(const std::string& path);
    // The folder waiting to be applied (empty when none).
    std::string PendingGamePath() const;
    void SetGamePath(const std::string& path);
    std::vector<std::string> DetectGameInstallations();
    void RefreshTrophies();

    const LauncherConfig& Config() const { return config_; }
    LauncherConfig& MutableConfig() { return config_; }
    const std::string& StatusMessage() const { return status_message_; }
    std::vector<std::string> GetLogs() const;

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
    void RenderSidebar(float width, float height);
    void RenderContentArea(float width, float height);
    void RenderFooter(float width, float height);
    void DrawNavTab(const PageSlot& page, float width);

    // Page slots, one per page; each page's own file fills its slot.
    void RenderPlayTab();
    void RenderSettingsTab();
    void RenderPatchesTab();
    void RenderControlsTab();
    void RenderTrophiesTab();
    void RenderManualEditTab();
    void RenderGameSetupTab();
    void RefreshPatches();

    std::filesystem::path app_dir_;
    std::filesystem::path config_path_;
    LauncherConfig config_;
    ProcessManager process_manager_;
    LauncherTab current_tab_ = LauncherTab::Play;
    SDL_Window* window_ = nullptr;
    float scale_ = 1.0f;
    float initial_scroll_y_ = 0.0f;
    char manual_command_buf_[4096] = {};
    char game_path_buf_[1024] = {};
    std::string status_message_;
    bool auto_launch_pending_ = false;
    float copy_feedback_timer_ = 0.0f;
    std::string rebinding_action_;

    mutable std::mutex pending_mutex_;
    std::string pending_game_path_;
    bool has_pending_game_path_ = false;
};

}  // namespace ks
