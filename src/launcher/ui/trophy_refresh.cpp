// The window's trophy progress: scans, the once-a-second throttle and the reset.
#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "launcher/config/path_state.h"
#include "launcher/ui/launcher_ui.h"

namespace ks {

std::filesystem::path LauncherUI::GetTrophiesLogPath() const { return TrophyLogPlaces::Primary(app_dir_, config_); }

void LauncherUI::RefreshTrophies() {
    trophy_progress_ = ScanTrophyProgress(app_dir_, config_);
    // Logs that cannot be read are said when that changes, not each scan.
    if (trophy_progress_.unreadable != trophy_notices_) {
        for (const std::string& notice : trophy_progress_.unreadable)
            if (std::find(trophy_notices_.begin(), trophy_notices_.end(), notice) == trophy_notices_.end())
                Log("[Launcher Warning] " + notice);
        trophy_notices_ = trophy_progress_.unreadable;
    }
}

void LauncherUI::CheckTrophiesRefresh(bool force) {
    const LauncherClock::time_point now = LauncherNow();
    if (!force && now - last_trophy_refresh_ < std::chrono::seconds(1)) return;
    last_trophy_refresh_ = now;
    RefreshTrophies();
}

void LauncherUI::ResetTrophyProgress() {
    // A log that cannot be removed keeps its progress; saying all of it was
    // deleted would tell the user a reset happened that did not.
    int kept = 0;
    for (const std::filesystem::path& target : TrophyLogPlaces::ResetTargets(app_dir_, config_)) {
        // Only files go: a folder in a log's place stays.
        if (QueryEntry(target).IsDirectory()) continue;
        std::error_code ec;
        std::filesystem::remove(target, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            ++kept;
            Log("[Trophies] Could not delete '" + target.string() + "' (" + ErrorWords(ec.value()) +
                "); the progress it holds is kept.");
        }
    }
    RefreshTrophies();
    if (kept == 0) {
        Log("[Trophies] All unlocked trophy progress has been deleted.");
    } else {
        Log("[Trophies] Trophy progress was not fully deleted: " + std::to_string(kept) +
            (kept == 1 ? " log could" : " logs could") + " not be removed.");
    }
}

}  // namespace ks
