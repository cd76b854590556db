/*
 * Decides whether the launch command is generated or typed by comparing the edited text with a
 * command generated from the current settings.
 */
#include "launcher/ui/manual_override.h"

#include "launcher/launcher_process/process_manager.h"

namespace ks {

bool ApplyManualCommandEdit(LauncherConfig& config, const std::string& text) {
    ManualOverrideConfig& override = config.manual_override;
    const std::string generated =
        ProcessManager::GenerateCommandLine(config, ProcessManager::kHostIsWindows, true);
    if (text == generated) {
        ResetManualOverride(config);
        return false;
    }
    // Read before the flag is set: a further edit returns false, yet its text is stored.
    const bool switched_on = !override.enabled;
    override.enabled = true;
    override.custom_command = text;
    return switched_on;
}

void ResetManualOverride(LauncherConfig& config) {
    config.manual_override.enabled = false;
    config.manual_override.custom_command.clear();
}

}  // namespace ks
