// The window's trophy progress: scans, the once-a-second throttle and the reset.
#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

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
    // Each log says what became of it unless it was simply removed or not
    // there; a log that may still hold progress is never called deleted.
    int kept = 0;
    std::vector<std::filesystem::path> done;  // one outcome a file, however many places name it
    for (const std::filesystem::path& target : TrophyLogPlaces::ResetTargets(app_dir_, config_)) {
        std::error_code ec;
        const std::filesystem::path same = std::filesystem::absolute(target, ec).lexically_normal();
        if (std::find(done.begin(), done.end(), same) != done.end()) continue;
        done.push_back(same);
        const TrophyLogReset reset = ResetTrophyLog(target, deps_.file_calls);
        switch (reset.outcome) {
        case TrophyLogReset::Outcome::Removed:
        case TrophyLogReset::Outcome::NotThere:
            break;
        case TrophyLogReset::Outcome::Emptied:
            Log("[Trophies] '" + target.string() + "' is a link: the log it leads to, '" + reset.target.string() +
                "', was emptied and the link stays.");
            break;
        case TrophyLogReset::Outcome::NotALog:
            Log("[Trophies] '" + target.string() + "' was left as it is (" + reset.reason + ").");
            break;
        case TrophyLogReset::Outcome::Kept:
            ++kept;
            Log("[Trophies] Could not delete '" + target.string() + "' (" + reset.reason +
                "); the progress it holds is kept.");
            break;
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
