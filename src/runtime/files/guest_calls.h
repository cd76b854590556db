/*
 * Lets the game use the emulated file system, mostly through pairs of calls over one host-side
 * operation: the sce_ and posix_ halves of a pair do the same work and differ in how they report a
 * failure. Calls by path first copy the guest string, and a failed copy ends the call before the
 * file system is touched; calls by descriptor go straight to the operation. A non-negative result,
 * such as a byte count or a descriptor, passes through unchanged in both forms.
 */
#pragma once
// The game-facing file functions (System V convention): guest strings are
// read with a bound, host errors become the console's, in the sce form
// (0x80020000 + number) or the errno form (-1 and the thread's errno).

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace dovo4::runtime::files {

// mode is accepted but not used.
int32_t sce_open(const char* path, int flags, int mode);
int64_t posix_open(const char* path, int flags, int mode);
int32_t sce_close(int fd);
int64_t posix_close(int fd);
int64_t sce_read(int fd, void* buffer, size_t bytes);
int64_t posix_read(int fd, void* buffer, size_t bytes);
int64_t sce_pread(int fd, void* buffer, size_t bytes, int64_t offset);
int64_t posix_pread(int fd, void* buffer, size_t bytes, int64_t offset);
int64_t sce_write(int fd, const void* buffer, size_t bytes);
int64_t posix_write(int fd, const void* buffer, size_t bytes);
int64_t sce_pwrite(int fd, const void* buffer, size_t bytes, int64_t offset);
int64_t posix_pwrite(int fd, const void* buffer, size_t bytes, int64_t offset);
int64_t sce_lseek(int fd, int64_t offset, int whence);
int64_t posix_lseek(int fd, int64_t offset, int whence);
int32_t sce_fstat(int fd, void* record);
int64_t posix_fstat(int fd, void* record);
int32_t sce_stat(const char* path, void* record);
int64_t posix_stat(const char* path, void* record);
int64_t sce_getdirentries(int fd, void* buffer, size_t bytes, int64_t* base);
int64_t posix_getdirentries(int fd, void* buffer, size_t bytes, int64_t* base);
int32_t sce_rename(const char* from, const char* to);
int64_t posix_rename(const char* from, const char* to);
int32_t sce_ftruncate(int fd, int64_t length);
int64_t posix_ftruncate(int fd, int64_t length);
int32_t sce_truncate(const char* path, int64_t length);
int64_t posix_truncate(const char* path, int64_t length);
int32_t sce_fsync(int fd);
int64_t posix_fsync(int fd);
int64_t posix_access(const char* path, int mode);
// Gives 0 when a stat of the path succeeds, else the sce error; nothing about the file is handed
// back.
int32_t sce_check_reachability(const char* path);
int32_t sce_mkdir(const char* path, int mode);
int64_t posix_mkdir(const char* path, int mode);
int32_t sce_rmdir(const char* path);
int64_t posix_rmdir(const char* path);
int32_t sce_unlink(const char* path);
int64_t posix_unlink(const char* path);


} // namespace dovo4::runtime::files
