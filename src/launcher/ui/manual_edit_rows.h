#pragma once
// The Manual Edit page's table: every setting that reaches the game or the
// runtime, its value, where it takes effect and the rule it produces.

#include <string>
#include <vector>

#include "launcher/config/launcher_config.h"

namespace ks {

struct ActiveSettingRow {
    std::string feature;
    std::string value;
    std::string target;  // a game file, "Environment Variable" or "Launch Parameter"
    bool is_file = false;
    std::string rule;

    bool operator==(const ActiveSettingRow&) const = default;
};

// The twenty rows, in the page's order.
std::vector<ActiveSettingRow> ActiveSettingRows(const LauncherConfig& config);

// The "Internal Framebuffer" row for a resolution mode; a mode of no known
// value shows its own text with the 1080p rule of commandline.txt.
ActiveSettingRow InternalFramebufferRow(const std::string& resolution_mode);

}  // namespace ks
