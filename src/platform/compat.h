#pragma once
// Small POSIX-flavoured helpers the emulated libraries call instead of the
// operating system directly (plain functions, `compat_` prefix).

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

extern "C" {

// Console error number (FreeBSD numbering) for a Linux errno value.
// 0 stays 0; a host number the console has no name for becomes 5 (EIO).
int compat_freebsd_errno(int host_errno);

// Positioned read/write: the descriptor's file position is left untouched.
// Transfers in chunks of at most 1 GiB; a short chunk ends the transfer.
// Returns bytes transferred (0 at end of file), or -1 with errno set
// (EBADF for a bad descriptor, EINVAL for a negative offset). A failure
// after some bytes were moved returns those bytes.
ssize_t compat_pread(int fd, void* buf, size_t len, int64_t offset);
ssize_t compat_pwrite(int fd, const void* buf, size_t len, int64_t offset);

// Offset of local time from UTC at `t` (seconds, positive east); 0 on failure.
int32_t compat_utc_offset(int64_t t);

// Fills `buf` from the kernel's random generator. 0, or -1 on failure.
int compat_random(void* buf, size_t len);

// Sleeps at least `ns` nanoseconds (CLOCK_MONOTONIC); 0 only yields.
void compat_sleep_ns(uint64_t ns);

// Removes `path` and, when it is a directory, everything below it. Never
// follows a symbolic link: a link is removed as a link. 0 on success or when
// the path does not exist; -1 when anything could not be removed (the walk
// goes on past failures).
int compat_remove_tree(const char* path);

// User and kernel processor time in microseconds of the calling thread
// (per_thread != 0) or of the whole process. 0, or -1 on failure.
int compat_cpu_times(int per_thread, uint64_t* user_us, uint64_t* kernel_us);

}  // extern "C"

namespace ks::platform {

// One row of the errno table: host name, host value, console value.
struct ErrnoMapping {
  const char* name;
  int host;
  int freebsd;
};
// Every row of the table, in table order.
const ErrnoMapping* ErrnoTable(size_t* count);

}  // namespace ks::platform
