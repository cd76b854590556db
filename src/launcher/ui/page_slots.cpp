// The pages' slots. Each page that is not built yet draws nothing here; a
// page built in its own file takes its slot out of this one (see README.md).
#include "launcher/ui/launcher_ui.h"

namespace ks {

void LauncherUI::RenderPatchesTab() {}

// What the pages behind these keep up to date comes with them.
void LauncherUI::RefreshPatches() {}
void LauncherUI::SaveActivePatches() {}
std::optional<std::string> LauncherUI::PatchTitle(std::string_view) const { return std::nullopt; }

}  // namespace ks
