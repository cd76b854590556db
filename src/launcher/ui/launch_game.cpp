// The launch flow behind LAUNCH GAME and --playnow: check the game folder,
// save, write the patch list and the game's own files, report, start.
#include "launcher/file_patcher/file_patcher.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/play_text.h"
#include "launcher/ui/startup_text.h"

namespace ks {

// Returns true only once the process was started. A missing or unusable gamecore.so and a failed
// start end the launch; trouble with saving or with the file patcher does not.
bool LauncherUI::LaunchGame() {
    // One time stamp for every line of this launch.
    const std::string time = GetCurrentTimeString();
    // Log would take a new time for each line, so the lines go to the process manager directly
    // with the shared stamp.
    auto log = [&](const std::string& text) { process_manager_.AppendLog(TimedLine(time, text)); };
    log("--- INITIATING GAME LAUNCH ---");

    const GameIntegrityInfo info = CheckGameIntegrity(config_.game_path, true);
    // Only gamecore.so decides here: with it present, the launch goes on whatever was found out
    // about eboot.bin. The branches below run from the most specific cause to plain absence, so
    // the user reads the reason that can be acted on.
    if (!info.has_core) {
        if (!info.eboot_error.empty()) {
            log("[ERROR] eboot.bin in '" + config_.game_path + "' cannot be read: " + info.eboot_error + ".");
            log("Allow your user to read it, or choose another game directory in the 'Game Setup' tab.");
        } else if (!info.has_eboot && !info.folder_error.empty()) {
            log("[ERROR] The game folder '" + config_.game_path + "' " + FolderProblem(info) + ".");
            log(std::string(FolderAdvice(info)) + ", or choose another one in the 'Game Setup' tab.");
        } else if (!info.core_error.empty()) {
            log("[ERROR] gamecore.so cannot be read: " + info.core_error + ".");
            log("Check the drive that holds it, or prepare the game again in the 'Game Setup' tab.");
        } else if (info.has_eboot && info.core_from_other_game) {
            log("[WARNING] gamecore.so was prepared from another eboot.bin! Game must be prepared from this "
                "folder's eboot.bin first.");
            log("Switching to 'Game Setup' tab. Click 'PREPARE GAME NOW' to build native image.");
        } else if (info.has_eboot) {
            log("[WARNING] gamecore.so not found! Game must be prepared from eboot.bin first.");
            log("Switching to 'Game Setup' tab. Click 'PREPARE GAME NOW' to build native image.");
        } else {
            log("[ERROR] Game files not found in '" + config_.game_path + "'.");
            log("Please select your game directory (CUSA55501 / CUSA55502) in the 'Game Setup' tab.");
        }
        // Nothing has been saved or written yet. The page change also asks for keyboard focus on
        // the new page's first control.
        OpenPage(LauncherTab::GameSetup, true);
        return false;
    }

    // SaveConfig first copies the edit buffers into config_, so it has to precede the steps that
    // read config_ below. Its result is not needed: the launch uses the settings in memory.
    SaveConfig();
    if (config_.graphics.use_binary_patches) {
        RefreshPatches();
        SaveActivePatches();
    }
    std::string error;
    // An absolute game path replaces app_dir_ in this join; a relative one is taken from app_dir_.
    if (FilePatcher::ApplyAll(app_dir_ / std::filesystem::path(config_.game_path), config_, &error)) {
        for (const std::string& line : FilePatchReportLines(config_)) log(line);
    } else {
        log("[Launcher Warning] File patcher: " + error);
    }
    for (const std::string& line : EnvironmentReportLines(config_)) log(line);

    // The string may still hold the file patcher's message, which must not appear as the reason
    // for a failed start.
    error.clear();
    if (!process_manager_.Launch(config_, app_dir_, &error)) {
        log("[Launcher Launch Error] " + error);
        return false;
    }
    log("Process spawned successfully.");
    log("Game core running in background.");
    return true;
}

}  // namespace ks
