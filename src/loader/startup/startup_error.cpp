#include "loader/startup/startup_error.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ks {

[[noreturn]] void fail(const std::string& message) {
  const std::string line = "ERROR: " + message + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // One write with O_APPEND: lines of processes failing at once stay whole.
  const int fd = open(kErrorLogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, line.data(), line.size());
    close(fd);
  }
  // The GPU library's threads may already run: end without host destructors.
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace ks
