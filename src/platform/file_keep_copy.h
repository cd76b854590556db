#pragma once
// Keeping a copy of a file's bytes under a name no other entry has: the
// first free one of "<name>", "<name>.1", "<name>.2" ... An entry already at
// a name (a file, a folder, a link, one that leads nowhere) is never
// replaced or written through: the next name is tried.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file_replace.h"

namespace ks::platform {

// How many names are tried before giving up ("file exists").
inline constexpr int kKeepCopyNames = 1000;

// Writes `bytes` to a temporary file beside `first_name`, flushes it to disk
// and links it at the first free name, so the copy appears whole or not at
// all (on a file system without hard links it is created exclusively at that
// name and written there). `kept` gets the name used. On failure nothing is
// left behind and the error comes back. The copy is made like `like` (the
// file copied) as a replacement is like the file it replaces (GiveFileLike):
// its mode, its owner and group where this user may give them, and the
// access list and attributes of the file at `like_path` (none when that is
// empty), never a folder's default list; without `like`, 0600 and this
// user's.
std::error_code KeepCopyUnderNewName(const std::filesystem::path& first_name, std::string_view bytes,
                                     std::filesystem::path* kept, const FileReplaceCalls& calls = {},
                                     const struct stat* like = nullptr, const std::filesystem::path& like_path = {});

}  // namespace ks::platform
