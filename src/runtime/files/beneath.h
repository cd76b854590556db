#pragma once
// Host file operations that stay inside a mount folder: every path below a
// mount is resolved beneath the mount's open folder, so neither ".." nor a
// symbolic link inside it can lead out (-EACCES). The mount folder itself
// may be a link.

#include <string>
#include <sys/stat.h>

#include "runtime/files/file_state.h"

namespace dovo4::runtime::files {

// open(2) of `below` beneath the root; the descriptor or -errno.
int open_beneath(const MountRoot& root, const std::string& below, int flags, mode_t mode = 0600);
// The folder holding `below`, opened read-only, and the last component in
// *leaf; the descriptor or -errno.
int open_parent_beneath(const MountRoot& root, const std::string& below, std::string* leaf);
// stat(2) without leaving the root; 0 or -errno.
int stat_beneath(const MountRoot& root, const std::string& below, struct stat* st);

// `below` with every component that is missing matched without regard to
// case against its folder's names (listings are cached: game folders do not
// change). False when some component has no match.
bool fold_case_beneath(const MountRoot& root, const std::string& below, std::string* found);

} // namespace dovo4::runtime::files
