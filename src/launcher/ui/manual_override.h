#pragma once
// The launch command's manual override as a two-state machine over the
// settings record. Off: the command text follows the settings. On: the
// user's text is the command, and settings changes leave it as it is.

#include <string>

#include "launcher/config/launcher_config.h"

namespace ks {

// The user changed the command text to `text`. Text equal to the generated
// command turns the override off and empties its command; any other text
// (the empty text too) turns it on with that command. True only when this
// edit switched the override on.
bool ApplyManualCommandEdit(LauncherConfig& config, const std::string& text);

// Back to the generated command: the override off, its command emptied.
void ResetManualOverride(LauncherConfig& config);

}  // namespace ks
