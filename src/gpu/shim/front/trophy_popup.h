// The overlay's trophy pop-ups: a queue under its own mutex. The first
// queued pop-up is shown at once when none is showing; the overlay finishes
// the shown one, which brings up the next.
//
//   Libraries::Np::NpTrophy::AddTrophyToQueue(icon, "Lucky Shot", "B");
//   if (auto popup = Libraries::Np::NpTrophy::ShownTrophy()) draw(*popup);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Libraries::Np::NpTrophy {

struct TrophyPopup {
    std::filesystem::path icon; // may be empty
    std::string name;
    std::string grade; // one letter: P, G, S or B
};

void AddTrophyToQueue(const std::filesystem::path& icon, const std::string& name,
                      const std::string& grade);
/// The pop-up showing now, if any.
std::optional<TrophyPopup> ShownTrophy();
/// Ends the shown pop-up and shows the next queued one.
void FinishShownTrophy();
/// The pop-ups still waiting behind the shown one.
std::vector<TrophyPopup> QueuedTrophies();

} // namespace Libraries::Np::NpTrophy
