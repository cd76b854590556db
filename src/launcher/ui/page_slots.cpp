// The pages' slots. Each page that is not built yet draws nothing here; a
// page built in its own file takes its slot out of this one (see README.md).
#include "launcher/ui/launcher_ui.h"

namespace ks {

void LauncherUI::RenderSettingsTab() {}
void LauncherUI::RenderPatchesTab() {}
void LauncherUI::RenderManualEditTab() {}

// What the pages behind these keep up to date comes with them.
void LauncherUI::RefreshPatches() {}
void LauncherUI::SaveActivePatches() {}

}  // namespace ks
