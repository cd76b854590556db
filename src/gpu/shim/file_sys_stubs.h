// File-system entry points the GPU side's own code calls. The game's files are
// served by the runtime's file emulation; these only answer the GPU side's
// game-folder search: no archive is ever recognised and no guest path is
// ever turned into a host path.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "gpu/shim/types.h"

namespace Core::FileSys {

/// Always false: the GPU side knows no game archives.
bool IsZArchiveFile(const std::filesystem::path& path);

/// Always empty: no archive contents are readable here.
std::vector<u8> ReadGameFile(const std::filesystem::path& path, std::string_view name);

/// Opaque handle of an opened guest file; never produced here.
struct File;

class MntPoints {
public:
    /// Sets *is_read_only to true when given and returns an empty path: guest
    /// paths are resolved only by the runtime's file emulation.
    static std::filesystem::path GetHostPath(std::string_view guest_path,
                                             bool* is_read_only = nullptr, int path_kind = 0);

    /// Always an empty handle.
    static std::shared_ptr<File> Open(const std::filesystem::path& path, int flags = 0,
                                      int mode = 0);
};

} // namespace Core::FileSys
