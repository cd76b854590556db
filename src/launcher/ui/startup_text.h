#pragma once
// Texts the window derives from the settings: the start-up log lines, the
// footer's summary, and the time prefix of console lines.

#include <filesystem>
#include <string>
#include <vector>

namespace ks {

struct LauncherConfig;

// "HH:MM:SS" in local time.
std::string GetCurrentTimeString();
// "[" + time + "] " + text, the form of every line the window logs.
std::string TimedLine(const std::string& time, const std::string& text);

// The profile name the start-up log gives a preset id ("" and unknown ids:
// "Custom configuration").
const char* ActiveProfileName(const std::string& preset_id);

// What the start-up looks for in the game folder. The boot image is taken
// from the first of the app folder, its out/dovo4-build and the game folder
// (a relative game path is taken from the app folder).
struct GameFilesFound {
    bool has_eboot = false;
    bool has_core = false;
    std::string folder_error;  // why the folder cannot be read or reached, "" when it can
    bool folder_unreachable = false;  // it cannot even be reached
};
GameFilesFound FindGameFiles(const std::filesystem::path& app_dir, const std::string& game_path);
// The start-up line about the game folder, with the path as the settings
// hold it.
std::string GameFilesLine(const std::string& game_path, const GameFilesFound& found);

// One label and value pair of the footer's summary line.
struct SummaryItem {
    std::string label;
    std::string value;
};
std::vector<SummaryItem> FooterSummary(const LauncherConfig& config);

}  // namespace ks
