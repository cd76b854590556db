#pragma once
// Replacing a file so that a crash at any moment leaves the old contents or
// the new ones: the new bytes go to a temporary file that is flushed to
// disk, closed and renamed over the target, and then the folder itself is
// flushed so the rename survives a power loss.

#include <cstddef>
#include <string>

#include "platform/file_replace.h"

namespace dovo4::runtime::files {

// Flushes and closes temp_fd (always closed), renames temp_leaf over
// target_leaf inside folder_fd and flushes the folder. The temporary file is
// deleted on failure. 0 or -errno.
int commit_replacement(int temp_fd, int folder_fd, const std::string& temp_leaf,
                       const std::string& target_leaf);

// Save files are replaced through "<leaf>.dhtmp", the name the mount-time
// sweep removes after a crash, and are created readable by the owner only.
inline ks::platform::ReplaceOptions save_replace_options() { return {".dhtmp", 0600}; }

// Writes `bytes` to "<path>.dhtmp" and commits it over `path`. 0 or -errno;
// the old file stays on failure.
int write_atomic(const std::string& path, const void* bytes, size_t size);

// Copies all of src_fd (from offset 0) to the end of dst_fd. 0 or -errno.
int copy_file_contents(int src_fd, int dst_fd);

} // namespace dovo4::runtime::files
