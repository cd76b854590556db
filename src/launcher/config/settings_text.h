#pragma once
// The settings file's bytes, for the reader and for the check before a save.

#include <filesystem>
#include <optional>
#include <string>

namespace ks {

// The whole file when it is a regular file that can be read; nothing
// otherwise (opening does not wait for a pipe's writer). `why_not` (when
// non-null) gets the reason for a path that is there, or may be, but gives
// no text ("it is a folder", "permission denied", "input/output error", a
// link that leads to nothing); it stays empty for a file that is not there.
std::optional<std::string> ReadSettingsText(const std::filesystem::path& path, std::string* why_not);

}  // namespace ks
