#pragma once
// The launcher's start-up: where its app folder is, and its command line.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/ui/launcher_ui.h"

namespace ks {

// The folder that holds the launcher's settings, game and patches: the
// executable's folder when it holds an entry "game" or "patches", else its
// parent when that does, else the grandparent when it holds "game", else
// `working_dir`. An empty `executable` gives `working_dir`.
std::filesystem::path FindAppFolder(const std::filesystem::path& executable,
                                    const std::filesystem::path& working_dir);

struct LauncherOptions {
    std::string dump_screenshot_path;  // empty: no screenshot
    bool play_now = false;
    float initial_scroll = 0.0f;
    LauncherTab initial_tab = LauncherTab::Play;
    float forced_scale = 0.0f;  // 0 or below: none
    int window_width = 1280;
    int window_height = 800;
    bool explicit_size = false;  // "--width" or "--height" was given
};

// Reads the arguments after the program name. A value is the next argument;
// an option standing last, and any argument not known, is skipped. A value
// that holds no number or lies out of range is reported on `errors` and the
// option keeps its default. Later options overwrite earlier ones.
LauncherOptions ParseLauncherOptions(const std::vector<std::string_view>& args,
                                     std::ostream& errors);

// "--tab" values: "1"/"settings" ... "6"/"setup"; false for anything else.
bool ParseTabName(std::string_view value, LauncherTab* tab);

}  // namespace ks
