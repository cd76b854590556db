/*
 * Transfers data at an explicit file offset, leaving the descriptor's own position alone. Both
 * exported functions pass a lambda around pread or pwrite to one shared loop, which checks the
 * arguments, splits long transfers and retries after signals.
 */
#include <cerrno>
#include <unistd.h>

#include "platform/compat.h"

namespace {

constexpr size_t kChunk = 0x40000000;  // 1 GiB per call

template <typename Call>
ssize_t Positioned(int fd, size_t len, int64_t offset, Call call) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  size_t done = 0;
  while (done < len) {
    // A 0x60000000-byte request goes out as 0x40000000 and then 0x20000000 bytes.
    const size_t want = len - done < kChunk ? len - done : kChunk;
    const ssize_t got = call(done, want, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      // Progress takes precedence over the error, so -1 means that nothing was transferred.
      if (done > 0) return static_cast<ssize_t>(done);
      return -1;
    }
    done += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < want) break;  // end of file or a short write
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

extern "C" ssize_t compat_pread(int fd, void* buf, size_t len, int64_t offset) {
  auto* out = static_cast<char*>(buf);
  return Positioned(fd, len, offset, [&](size_t done, size_t want, off_t at) {
    return ::pread(fd, out + done, want, at);
  });
}

extern "C" ssize_t compat_pwrite(int fd, const void* buf, size_t len, int64_t offset) {
  const auto* in = static_cast<const char*>(buf);
  return Positioned(fd, len, offset, [&](size_t done, size_t want, off_t at) {
    return ::pwrite(fd, in + done, want, at);
  });
}
