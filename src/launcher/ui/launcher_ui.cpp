#include "launcher/ui/launcher_ui.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "launcher/config/path_state.h"
#include "launcher/ui/play_text.h"
#include "launcher/ui/startup_text.h"

#include <imgui.h>

namespace ks {
namespace {

template <size_t N>
void CopyToBuffer(char (&buffer)[N], const std::string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The text to store back from an edit buffer: the buffer, unless it holds
// exactly the cut copy of a stored text too long for it (then the stored
// text stays whole).
template <size_t N>
std::string BufferTextToStore(const char (&buffer)[N], const std::string& stored) {
    const std::string edited(buffer);
    if (stored.size() > N - 1 && stored.compare(0, N - 1, edited) == 0 && edited.size() == N - 1)
        return stored;
    return edited;
}

std::string SaveFailureNotice(const std::string& why) {
    return "Settings could not be saved to kestrane_config.json (" + why +
           "); the changes are kept while the launcher runs, every change and closing the launcher try "
           "again, and they are lost if the file still cannot be written.";
}

}  // namespace

LauncherUI::LauncherUI(std::filesystem::path app_dir, LauncherUIDeps deps)
    : app_dir_(std::move(app_dir)),
      deps_(std::move(deps)),
      config_path_(app_dir_ / "kestrane_config.json"),
      config_(LauncherConfig::LoadFromFile(config_path_, &settings_load_notice_, &settings_unread_,
                                           deps_.file_calls)) {
    // A configured folder that is gone is replaced by the first detected one
    // (and saved so); one that cannot be reached (a share that is away, a
    // folder above it the user may not search) is only stood in for in this
    // run: the settings keep it.
    std::string lost_game_path;
    const PathState configured = QueryPath(ResolveGamePath(app_dir_, config_.game_path));
    if (!configured.Present()) {
        if (const std::vector<std::string> found = DetectGameInstallations(); !found.empty()) {
            lost_game_path = config_.game_path;
            if (configured.Unreachable()) {
                kept_game_path_ = config_.game_path;
                stand_in_game_path_ = found.front();
            }
            config_.game_path = found.front();
        }
    }
    CopyToBuffer(game_path_buf_, config_.game_path);
    UpdateManualCommandFromConfig();
    status_message_ = "Ready";
    RefreshTrophies();
    RefreshPatches();

    const std::string time = GetCurrentTimeString();
    auto log = [&](const std::string& text) { process_manager_.AppendLog(TimedLine(time, text)); };
    log("Kestrane Launcher initialized.");
    if (!settings_load_notice_.empty()) log("[Launcher Warning] " + settings_load_notice_);
    // A file that is there but may not be replaced is said now, not at the
    // first change (a file that could not be read said so above).
    if (const std::string problem = SettingsFileWriteProblem(config_path_);
        !problem.empty() && settings_load_notice_.empty()) {
        settings_save_notice_ = SaveFailureNotice(problem);
        log("[Launcher Warning] " + settings_save_notice_);
    }
    intel_notice_ = deps_.show_intel_hint && deps_.show_intel_hint();
    if (intel_notice_)
        log("[Hardware] Intel CPU on Windows detected (11th+ Gen may require Red Zone AOT "
            "Protection if crashing).");
    if (!lost_game_path.empty() && kept_game_path_.empty())
        log("[Launcher Warning] The configured game folder '" + lost_game_path + "' no longer exists; the detected "
            "folder '" + config_.game_path + "' is used instead and will be saved in its place.");
    if (!kept_game_path_.empty())
        log("[Launcher Warning] The configured game folder '" + kept_game_path_ + "' cannot be reached (" +
            configured.reason + "); the detected folder '" + config_.game_path +
            "' is used for this run only, and the settings keep '" + kept_game_path_ + "'.");
    log(GameFilesLine(config_.game_path, FindGameFiles(app_dir_, config_.game_path)));
    log("Platform: Linux / Windows x86-64 (Vulkan GPU translation).");
    log(std::string("Active profile: ") + ActiveProfileName(config_.DetectMatchingPreset()) + ".");
}

LauncherUI::~LauncherUI() {
    if (prep_worker_.joinable()) {
        if (IsPreparing()) {
            const std::string line = "[Launcher] Waiting for the game preparation to finish...";
            Log(line);
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        }
        prep_worker_.join();
    }
    SaveConfig();
}

void LauncherUI::UpdateManualCommandFromConfig() {
    CopyToBuffer(manual_command_buf_,
                 ProcessManager::GenerateCommandLine(config_, ProcessManager::kHostIsWindows, false));
}

void LauncherUI::SetGamePath(const std::string& path) {
    {
        std::lock_guard lock(pending_mutex_);
        dialog_notice_.clear();
    }
    kept_game_path_.clear();  // the user's own choice is saved, whichever it is
    config_.game_path = path;
    CopyToBuffer(game_path_buf_, path);
    UpdateManualCommandFromConfig();
    SaveConfig();
    RefreshTrophies();
    Log("[Launcher] Selected game folder: " + path);
    const GameIntegrityInfo info = CheckGameIntegrity(path, true);
    if (info.has_core)
        Log("[Launcher] Verified: gamecore.so is present (" + std::to_string(info.core_size >> 20) +
            " MB) - ready to play!");
    else if (!info.has_eboot && !info.folder_error.empty())
        Log("[Launcher Warning] The game folder '" + info.resolved_path.string() + "' " + FolderProblem(info) + ".");
    else if (!info.core_error.empty())
        Log("[Launcher Warning] gamecore.so cannot be read: " + info.core_error + ".");
    else if (info.has_eboot)
        Log("[Launcher] Detected eboot.bin (" + std::to_string(info.eboot_size >> 20) +
            " MB). Native image preparation required.");
    else
        Log("[Launcher Warning] Neither gamecore.so nor eboot.bin found in '" +
            info.resolved_path.string() + "'.");
}

std::vector<std::string> LauncherUI::DetectGameInstallations() {
    return ks::DetectGameInstallations(app_dir_);
}

GameIntegrityInfo LauncherUI::CheckGameIntegrity(const std::string& path, bool force_refresh) {
    return ks::CheckGameIntegrity(app_dir_, std::filesystem::path(path), force_refresh);
}

bool LauncherUI::ValidateGameDirectory(const std::filesystem::path& dir, bool& has_eboot,
                                       bool& has_core, bool& has_content) const {
    return ks::ValidateGameDirectory(app_dir_, dir, has_eboot, has_core, has_content);
}

std::optional<ScreenRect> LauncherUI::ControlRect(std::string_view control_id) const {
    const auto it = control_rects_.find(control_id);
    if (it == control_rects_.end() || ImGui::GetCurrentContext() == nullptr ||
        it->second.frame != ImGui::GetFrameCount())
        return std::nullopt;
    return it->second.rect;
}

void LauncherUI::RememberControlRect(const char* control_id) {
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    const DrawnRect drawn{{lo.x, lo.y, hi.x, hi.y}, ImGui::GetFrameCount()};
    const auto it = control_rects_.find(std::string_view(control_id));
    if (it != control_rects_.end())
        it->second = drawn;
    else
        control_rects_.emplace(control_id, drawn);
}

bool LauncherUI::IsProcessRunning() { return process_manager_.IsRunning(); }

std::vector<std::string> LauncherUI::GetLogs() const { return process_manager_.GetLogs(); }

std::string LauncherUI::ConsoleCopyText() const {
    std::string text;
    std::lock_guard lock(process_manager_.log_mutex_);
    for (const std::string& line : process_manager_.logs_) AppendConsoleLine(&text, line);
    return text;
}

void LauncherUI::Log(const std::string& text) {
    process_manager_.AppendLog(TimedLine(GetCurrentTimeString(), text));
}

bool LauncherUI::SaveConfig() {
    config_.game_path = BufferTextToStore(game_path_buf_, config_.game_path);
    if (config_.manual_override.enabled)
        config_.manual_override.custom_command =
            BufferTextToStore(manual_command_buf_, config_.manual_override.custom_command);
    // A settings file that could not be read at start is not written over,
    // even when it can be read by now (a share that came back): the
    // start-up notice says so. Once nothing is at its path, saving resumes.
    if (settings_unread_) {
        if (!QueryEntry(config_path_).Absent()) return false;
        settings_unread_ = false;
        settings_load_notice_.clear();
    }
    // While a detected folder stands in for a configured one that cannot be
    // reached, the file keeps the configured one; a folder the user picks or
    // types ends that.
    const LauncherConfig* to_save = &config_;
    std::optional<LauncherConfig> keeping_configured_folder;
    if (!kept_game_path_.empty() && config_.game_path != stand_in_game_path_) kept_game_path_.clear();
    if (!kept_game_path_.empty()) {
        keeping_configured_folder = config_;
        keeping_configured_folder->game_path = kept_game_path_;
        to_save = &*keeping_configured_folder;
    }
    std::string error;
    if (to_save->SaveToFile(config_path_, deps_.file_calls, &error)) {
        if (!settings_save_notice_.empty()) Log("[Launcher] Settings saved to kestrane_config.json again.");
        settings_save_notice_.clear();
        return true;
    }
    const std::string notice = SaveFailureNotice(error);
    if (notice != settings_save_notice_) Log("[Launcher Warning] " + notice);
    settings_save_notice_ = notice;
    return false;
}

std::vector<std::string> LauncherUI::FileNotices() const {
    std::vector<std::string> notices;
    for (const std::string* notice : {&settings_load_notice_, &settings_save_notice_})
        if (!notice->empty()) notices.push_back(*notice);
    notices.insert(notices.end(), patch_notices_.begin(), patch_notices_.end());
    notices.insert(notices.end(), trophy_notices_.begin(), trophy_notices_.end());
    return notices;
}

void LauncherUI::QueueNewGamePath(const std::string& path) {
    std::lock_guard lock(pending_mutex_);
    pending_game_path_ = path;
    has_pending_game_path_ = true;
}

std::string LauncherUI::PendingGamePath() const {
    std::lock_guard lock(pending_mutex_);
    return has_pending_game_path_ ? pending_game_path_ : std::string();
}

void LauncherUI::NoteDialogFailure(const std::string& why) {
    const std::string notice = "No file dialog could be opened" + (why.empty() ? std::string() : " (" + why + ")") +
                               ": type the game folder's path into the field, or drop the folder onto this window.";
    {
        std::lock_guard lock(pending_mutex_);
        dialog_notice_ = notice;
    }
    Log("[Launcher Warning] " + notice);
}

std::string LauncherUI::DialogNotice() const {
    std::lock_guard lock(pending_mutex_);
    return dialog_notice_;
}

void LauncherUI::ProcessPendingUpdates() {
    std::string path;
    {
        std::lock_guard lock(pending_mutex_);
        if (!has_pending_game_path_) return;
        path = std::move(pending_game_path_);
        pending_game_path_.clear();
        has_pending_game_path_ = false;
    }
    if (!path.empty()) SetGamePath(path);
}

void LauncherUI::HandleFileDrop(const char* path) {
    if (path == nullptr) return;
    const std::filesystem::path dropped(path);
    // Anything else, a path that cannot be looked at included, is taken as
    // a file: its folder is chosen.
    if (!QueryPath(dropped).IsDirectory()) {
        QueueNewGamePath(dropped.parent_path().string());
        return;
    }
    for (const char* title : {"CUSA55501", "CUSA55502"}) {
        // A title folder that cannot be looked into is taken too: the
        // examination then says why.
        if (!QueryPath(dropped / title / "eboot.bin").Absent()) {
            QueueNewGamePath((dropped / title).string());
            return;
        }
    }
    QueueNewGamePath(dropped.string());
}


}  // namespace ks
