#pragma once
// Asking the desktop to show a folder in its file manager.

#include <filesystem>
#include <string>

namespace ks {

// Starts `xdg-open` (found on PATH) with `folder` as its one argument, no
// shell in between; the child is reaped in the background. False with the
// reason in `error` when it cannot be started.
bool OpenFolderInFileManager(const std::filesystem::path& folder, std::string* error);

}  // namespace ks
