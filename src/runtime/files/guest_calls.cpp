// The game's file imports over the host-side operations.
#include "runtime/files/guest_calls.h"

#include <cerrno>
#include <cstring>

#include "runtime/clock/guest_errno.h"
#include "runtime/files/file_state.h"
#include "runtime/memory/guest_access.h"
#include "runtime/files/runtime_files.h"
#include "runtime/files/stat_record.h"

namespace dovo4::runtime::files {
namespace {

// Or-ed with a console error number to make an sce error code. Its low 16 bits are zero, so a
// number below 0x10000 keeps its value there.
constexpr uint32_t kKernelErrorBase = 0x80020000;

// Turns a host-side result into the sce form. Zero and above pass through; a negative host error
// is negated, mapped to the console's number and combined with the base, so -ENOENT, if mapped to
// 2, gives 0x80020002. The cast to int32_t before widening sign-extends the code, so a 64-bit
// caller also sees a negative value.
int64_t sce_result(int64_t rc) {
    if (rc >= 0) return rc;
    return static_cast<int32_t>(kKernelErrorBase | static_cast<uint32_t>(runtime_guest_errno(static_cast<int>(-rc))));
}

// The errno form: the mapped number goes to set_guest_errno and the caller gets -1. Success leaves
// the guest's errno as it was, so it says nothing unless the call returned -1.
int64_t posix_result(int64_t rc) {
    if (rc >= 0) return rc;
    set_guest_errno(runtime_guest_errno(static_cast<int>(-rc)));
    return -1;
}

// A guest path copied into host memory, or the reason it could not be.
struct GuestPath {
    // One byte more than kGuestPathCopy leaves room for the NUL. The content is meaningful only
    // while error is 0.
    char text[kGuestPathCopy + 1];
    int error = 0; // negative host error number
    explicit GuestPath(const char* guest) {
        const long n = runtime_guest_read_string(guest, text, sizeof text);
        if (n < 0) error = static_cast<int>(n);
    }
};

// Runs op on a host copy of the guest path, or returns the negative copy error without calling op.
// The copy is gone once with_path returns, so op must not keep the pointer.
template <typename Op>
int64_t with_path(const char* guest, Op op) {
    const GuestPath path(guest);
    return path.error ? path.error : op(path.text);
}

// Both strings are copied before op runs, so a bad second path leaves nothing half done. When both
// are bad, the error of the first is reported.
template <typename Op>
int64_t with_paths(const char* from, const char* to, Op op) {
    const GuestPath a(from), b(to);
    if (a.error) return a.error;
    return b.error ? b.error : op(a.text, b.text);
}

int64_t open_path(const char* path, int flags) {
    return with_path(path, [&](const char* p) { return runtime_file_open(p, flags); });
}

int64_t stat_path(const char* path, void* record) {
    return with_path(path, [&](const char* p) { return runtime_file_stat(p, record); });
}

} // namespace

// The unnamed third parameter is the mode, which is ignored. Narrowing to 32 bits loses nothing:
// descriptors are ints and error codes were built as 32-bit values.
int32_t sce_open(const char* path, int flags, int) { return static_cast<int32_t>(sce_result(open_path(path, flags))); }
int64_t posix_open(const char* path, int flags, int) { return posix_result(open_path(path, flags)); }
int32_t sce_close(int fd) { return static_cast<int32_t>(sce_result(runtime_file_close(fd))); }
int64_t posix_close(int fd) { return posix_result(runtime_file_close(fd)); }
// The count stays 64 bits wide, and the buffer pointer is handed to the operation as it came; only
// path strings are copied at this layer.
int64_t sce_read(int fd, void* buffer, size_t bytes) { return sce_result(runtime_file_read(fd, buffer, bytes)); }
int64_t posix_read(int fd, void* buffer, size_t bytes) { return posix_result(runtime_file_read(fd, buffer, bytes)); }
int64_t sce_pread(int fd, void* buffer, size_t bytes, int64_t offset) {
    return sce_result(runtime_file_pread(fd, buffer, bytes, offset));
}
int64_t posix_pread(int fd, void* buffer, size_t bytes, int64_t offset) {
    return posix_result(runtime_file_pread(fd, buffer, bytes, offset));
}
int64_t sce_write(int fd, const void* buffer, size_t bytes) { return sce_result(runtime_file_write(fd, buffer, bytes)); }
int64_t posix_write(int fd, const void* buffer, size_t bytes) { return posix_result(runtime_file_write(fd, buffer, bytes)); }
int64_t sce_pwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
    return sce_result(runtime_file_pwrite(fd, buffer, bytes, offset));
}
int64_t posix_pwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
    return posix_result(runtime_file_pwrite(fd, buffer, bytes, offset));
}
// Returns 64 bits because a file position can exceed what an int32_t holds.
int64_t sce_lseek(int fd, int64_t offset, int whence) { return sce_result(runtime_file_lseek(fd, offset, whence)); }
int64_t posix_lseek(int fd, int64_t offset, int whence) { return posix_result(runtime_file_lseek(fd, offset, whence)); }
int32_t sce_fstat(int fd, void* record) { return static_cast<int32_t>(sce_result(runtime_file_fstat(fd, record))); }
int64_t posix_fstat(int fd, void* record) { return posix_result(runtime_file_fstat(fd, record)); }
int32_t sce_stat(const char* path, void* record) { return static_cast<int32_t>(sce_result(stat_path(path, record))); }
int64_t posix_stat(const char* path, void* record) { return posix_result(stat_path(path, record)); }
int64_t sce_getdirentries(int fd, void* buffer, size_t bytes, int64_t* base) {
    return sce_result(runtime_file_getdents(fd, buffer, bytes, base));
}
int64_t posix_getdirentries(int fd, void* buffer, size_t bytes, int64_t* base) {
    return posix_result(runtime_file_getdents(fd, buffer, bytes, base));
}
int32_t sce_rename(const char* from, const char* to) {
    // runtime_file_rename already takes two path strings, so it serves as op without a lambda.
    return static_cast<int32_t>(sce_result(with_paths(from, to, runtime_file_rename)));
}
int64_t posix_rename(const char* from, const char* to) { return posix_result(with_paths(from, to, runtime_file_rename)); }
int32_t sce_ftruncate(int fd, int64_t length) { return static_cast<int32_t>(sce_result(runtime_file_ftruncate(fd, length))); }
int64_t posix_ftruncate(int fd, int64_t length) { return posix_result(runtime_file_ftruncate(fd, length)); }
int32_t sce_truncate(const char* path, int64_t length) {
    return static_cast<int32_t>(
        sce_result(with_path(path, [&](const char* p) { return runtime_file_truncate(p, length); })));
}
int64_t posix_truncate(const char* path, int64_t length) {
    return posix_result(with_path(path, [&](const char* p) { return runtime_file_truncate(p, length); }));
}
int32_t sce_fsync(int fd) { return static_cast<int32_t>(sce_result(runtime_file_fsync(fd))); }
int64_t posix_fsync(int fd) { return posix_result(runtime_file_fsync(fd)); }
int64_t posix_access(const char* path, int mode) {
    return posix_result(with_path(path, [&](const char* p) { return runtime_file_access(p, mode); }));
}
int32_t sce_check_reachability(const char* path) {
    // The record is filled and thrown away: the answer is 0 or the same error code sce_stat would
    // give for this path.
    ConsoleStat scratch;
    return static_cast<int32_t>(sce_result(
        with_path(path, [&](const char* p) { return runtime_file_stat(p, &scratch); })));
}
// The mode is ignored here as well; runtime_file_mkdir creates folders with 0700.
int32_t sce_mkdir(const char* path, int) { return static_cast<int32_t>(sce_result(with_path(path, runtime_file_mkdir))); }
int64_t posix_mkdir(const char* path, int) { return posix_result(with_path(path, runtime_file_mkdir)); }
int32_t sce_rmdir(const char* path) { return static_cast<int32_t>(sce_result(with_path(path, runtime_file_rmdir))); }
int64_t posix_rmdir(const char* path) { return posix_result(with_path(path, runtime_file_rmdir)); }
int32_t sce_unlink(const char* path) { return static_cast<int32_t>(sce_result(with_path(path, runtime_file_unlink))); }
int64_t posix_unlink(const char* path) { return posix_result(with_path(path, runtime_file_unlink)); }

} // namespace dovo4::runtime::files
