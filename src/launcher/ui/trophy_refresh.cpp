// The window's trophy progress: scans, the once-a-second throttle and the reset.
#include <chrono>
#include <system_error>

#include "launcher/config/path_state.h"
#include "launcher/ui/launcher_ui.h"

namespace ks {

std::filesystem::path LauncherUI::GetTrophiesLogPath() const { return TrophyLogPlaces::Primary(app_dir_, config_); }

void LauncherUI::RefreshTrophies() { trophy_progress_ = ScanTrophyProgress(app_dir_, config_); }

void LauncherUI::CheckTrophiesRefresh(bool force) {
    const LauncherClock::time_point now = LauncherNow();
    if (!force && now - last_trophy_refresh_ < std::chrono::seconds(1)) return;
    last_trophy_refresh_ = now;
    RefreshTrophies();
}

void LauncherUI::ResetTrophyProgress() {
    for (const std::filesystem::path& target : TrophyLogPlaces::ResetTargets(app_dir_, config_)) {
        // Only files go: a folder in a log's place stays. A failure leaves
        // that file, and the scan below shows it.
        if (QueryEntry(target).IsDirectory()) continue;
        std::error_code ec;
        std::filesystem::remove(target, ec);
    }
    RefreshTrophies();
    Log("[Trophies] All unlocked trophy progress has been deleted.");
}

}  // namespace ks
