// Tree removal that never leaves the tree through a symbolic link: every
// directory is opened relative to its parent with O_NOFOLLOW, and a link is
// unlinked as itself.

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/compat.h"

namespace {

// Removes `name` inside `dirfd`. Returns 0 when it is gone, -1 otherwise.
int RemoveAt(int dirfd, const char* name) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return 0;
    return -1;
  }
  const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Replaced by a link or a file since the stat: remove what is there now.
    if (errno == ELOOP || errno == ENOTDIR) {
      return unlinkat(dirfd, name, 0) == 0 || errno == ENOENT ? 0 : -1;
    }
    return errno == ENOENT ? 0 : -1;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return -1;
  }
  int result = 0;
  while (true) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) result = -1;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (RemoveAt(::dirfd(dir), entry->d_name) != 0) result = -1;
  }
  closedir(dir);
  if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) result = -1;
  return result;
}

}  // namespace

extern "C" int compat_remove_tree(const char* path) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  // "dir/" would make the kernel follow a link named dir; drop trailing
  // slashes so the last component is looked at as itself.
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") {
    errno = EPERM;
    return -1;
  }
  return RemoveAt(AT_FDCWD, p.c_str());
}
