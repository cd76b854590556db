/*
 * Swaps a finished temporary file for its target and copies contents between descriptors. A caller
 * that fills the temporary file itself finishes with commit_replacement, which takes over its
 * descriptor; write_atomic leaves the whole sequence to the platform layer. Results are 0 or a
 * negated error number.
 */
#include "runtime/files/durable_replace.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/file_replace.h"

namespace dovo4::runtime::files {
namespace {

int write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, bytes, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        // A write that makes no progress becomes an error, since retrying it could loop forever.
        if (put == 0) return -EIO;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

} // namespace

int commit_replacement(int temp_fd, int folder_fd, const std::string& temp_leaf,
                       const std::string& target_leaf) {
    // Must come before the rename, or a crash could leave the target name on data that never
    // reached the disk.
    int rc = fsync(temp_fd) == 0 ? 0 : -errno;
    // Runs even after a failed flush, and the first error is kept. On Linux the descriptor is
    // already released when close reports EINTR, so that is not counted as a failure.
    if (close(temp_fd) != 0 && rc == 0 && errno != EINTR) rc = -errno;
    if (rc == 0 && renameat(folder_fd, temp_leaf.c_str(), folder_fd, target_leaf.c_str()) != 0)
        rc = -errno;
    if (rc != 0) {
        unlinkat(folder_fd, temp_leaf.c_str(), 0);
        return rc;
    }
    // The new name is in place; a failing folder flush cannot undo it.
    fsync(folder_fd);
    return 0;
}

int copy_file_contents(int src_fd, int dst_fd) {
    char buffer[64 * 1024];
    for (int64_t offset = 0;;) {
        // pread works from its own offset and leaves the file position of src_fd unchanged.
        const ssize_t got = pread(src_fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno ? -errno : -EIO;
        }
        if (got == 0) return 0;
        const int rc = write_all(dst_fd, buffer, static_cast<size_t>(got));
        if (rc != 0) return rc;
        offset += got;
    }
}

int write_atomic(const std::string& path, const void* bytes, size_t size) {
    const std::error_code error = ks::platform::ReplaceFileContents(
        path, {static_cast<const char*>(bytes), size}, save_replace_options());
    return error ? -error.value() : 0;
}

} // namespace dovo4::runtime::files
