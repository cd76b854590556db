#pragma once
// What the Play page and the launch flow say, as plain functions of the
// settings and the game folder, so tests reach them without a frame.

#include <string>
#include <string_view>
#include <vector>

#include "launcher/config/launcher_config.h"
#include "launcher/ui/game_folder.h"

namespace ks {

struct PresetCardText {
    const char* id;
    const char* title;
    const char* description;  // two lines
    const char* applied_log;  // the console line after a click
};

// The four cards, left to right.
extern const PresetCardText kPresetCards[4];

// The badge beside "PRESETS" for the matched preset id ("" when none).
std::string PresetBadgeText(const std::string& matched_id);

enum class GameStateTone { Green, Orange, Red };
struct GameStateText {
    std::string text;
    GameStateTone tone;
};
// The Play page's word on the examined game folder.
GameStateText DescribeGameState(const GameIntegrityInfo& info);

// The lines a launch writes after the game's files were edited, and the
// environment it reports (texts without the time prefix).
std::vector<std::string> FilePatchReportLines(const LauncherConfig& config);
std::vector<std::string> EnvironmentReportLines(const LauncherConfig& config);

// Appends a console log line and its line break to the console's text.
// Every byte stays visible: control bytes other than a tab and a line break
// (a NUL included) and bytes that are not part of valid UTF-8 are written
// as "\xNN", so the text can be shown and copied whole; a line break inside
// the line (one message of several lines) starts a new line of the text.
void AppendConsoleLine(std::string* text, std::string_view line);

// The most bytes of one log line the console's view shows: a longer line
// (the runtime may write up to a mebibyte without a break) would fill the
// view with thousands of rows.
inline constexpr size_t kConsoleShownLineBytes = 2048;
// AppendConsoleLine for the view: a line longer than kConsoleShownLineBytes
// is shown up to there (never inside a UTF-8 sequence), followed by
// " ... [N more bytes: Copy takes the whole line]".
void AppendShownConsoleLine(std::string* text, std::string_view line);

}  // namespace ks
