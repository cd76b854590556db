#pragma once
// The file system emulation's host-side functions: mounts, path translation
// and the file operations for host callers (save data, content, trophies).
// Results are non-negative, or a negative host error number.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Mounts "/app0" and "/hostapp" on the game folder, creates the user folder
// with temp0, download0 and data and mounts "/temp0", "/download0", "/data".
void runtime_file_configure(const char* game_dir, const char* user_dir);
// Replaces the host folder of `prefix` or adds the mount; -1 when 32 mounts
// exist, a string is too long or the folder cannot be opened. A prefix
// beginning with "/savedata" first removes stale temporary files below it.
int runtime_file_mount(const char* prefix, const char* host_dir);
void runtime_file_unmount(const char* prefix);
const char* runtime_file_user_dir();
// Guest path -> host path; 0 or a positive host error number.
int runtime_file_translate(const char* guest_path, char* out, size_t out_size);
// Deletes interrupted saves' temporary files below a host folder (not those
// of open descriptors), printing one line for each.
void runtime_file_remove_stale(const char* host_dir);

// flags are the console's (FreeBSD) open flags.
int runtime_file_open(const char* guest_path, int flags);
int runtime_file_close(int fd);
ssize_t runtime_file_read(int fd, void* buffer, size_t bytes);
ssize_t runtime_file_pread(int fd, void* buffer, size_t bytes, int64_t offset);
ssize_t runtime_file_write(int fd, const void* buffer, size_t bytes);
ssize_t runtime_file_pwrite(int fd, const void* buffer, size_t bytes, int64_t offset);
int64_t runtime_file_lseek(int fd, int64_t offset, int whence);
int runtime_file_fsync(int fd);
int runtime_file_ftruncate(int fd, int64_t length);
int runtime_file_truncate(const char* guest_path, int64_t length);
int runtime_file_rename(const char* from, const char* to);
int runtime_file_mkdir(const char* guest_path);
int runtime_file_rmdir(const char* guest_path);
int runtime_file_unlink(const char* guest_path);
// mode: bit 2 write, bit 4 read (other bits are not tested).
int runtime_file_access(const char* guest_path, int mode);
// Writes the console's 120-byte stat record.
int runtime_file_stat(const char* guest_path, void* record);
int runtime_file_fstat(int fd, void* record);
// Directory entry records; base (optional) receives the listing position.
ssize_t runtime_file_getdents(int fd, void* buffer, size_t bytes, int64_t* base);

void* runtime_file_resolve(const char* key);
void runtime_file_report();

// Console file functions that the game's own standard library keeps, bound
// by the import routes (System V convention, errno form).
namespace dovo4::runtime {
int file_open(const char* path, int flags, int mode);
ssize_t file_read(int fd, void* buffer, size_t bytes);
ssize_t file_write(int fd, const void* buffer, size_t bytes);
int file_close(int fd);
int64_t file_lseek(int fd, int64_t offset, int whence);
int file_fsync(int fd);
int file_ftruncate(int fd, int64_t length);
int file_unlink(const char* path);
int file_select(int count, void* read_set, void* write_set, void* error_set, const void* timeout);
} // namespace dovo4::runtime

// Joins the file library to the resolver chain and installs the routed
// functions above.
void runtime_file_install();
