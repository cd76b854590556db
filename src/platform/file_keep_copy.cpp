/*
 * Saves bytes under the first free name of a numbered series without replacing an existing file.
 * The content is completed and flushed in a temporary file beside the target, then given its final
 * name by a hard link, so that name never shows a partial copy. Where the link is refused for
 * reasons other than a taken name, exclusive creation of the final name can take over. Both routes
 * share the same helpers for attributes, writing and numbering.
 */
#include "platform/file_keep_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace ks::platform {
namespace {

// An errno of 0 becomes EIO, so a failure can never turn into an error_code that reads as success.
std::error_code ErrorOf(int error) { return {error != 0 ? error : EIO, std::generic_category()}; }

// Every byte of `bytes` to `fd`, then to disk; the first failure's error.
std::error_code WriteAll(int fd, std::string_view bytes, const FileReplaceCalls& calls) {
    while (!bytes.empty()) {
        const ssize_t put = calls.write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return ErrorOf(errno);
        // A write that makes no progress is treated as an error; otherwise the loop would never
        // end.
        if (put == 0) return ErrorOf(EIO);
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    if (calls.fsync(fd) != 0) return ErrorOf(errno);
    return {};
}

// The copied file's permission bits, owner and group, access list and
// attributes, as a replacement is given the replaced file's.
std::error_code MakeLike(int fd, const struct stat* like, const std::filesystem::path& like_path) {
    if (like == nullptr) return {};
    return GiveFileLike(fd, *like, like_path.string());
}

// Number 0 is the plain name and later ones get a suffix: "a.bak", "a.bak.1", "a.bak.2".
std::filesystem::path NameNumber(const std::filesystem::path& first_name, int number) {
    if (number == 0) return first_name;
    std::filesystem::path name = first_name;
    name += "." + std::to_string(number);
    return name;
}

// Syncing the folder makes the new directory entry durable, not just the file's content. This is
// best effort: the copy already exists, so failures are ignored.
void FlushFolderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Without hard links: each free name is created exclusively and written.
std::error_code KeepByExclusiveCreate(const std::filesystem::path& first_name, std::string_view bytes,
                                      std::filesystem::path* kept, const FileReplaceCalls& calls,
                                      const struct stat* like, const std::filesystem::path& like_path) {
    for (int number = 0; number < kKeepCopyNames; ++number) {
        const std::filesystem::path name = NameNumber(first_name, number);
        // O_EXCL makes the check for a free name and the creation one step, and a symbolic link at
        // that name counts as taken. The mode stays 0600 unless MakeLike changes it.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return ErrorOf(errno);
        std::error_code error = MakeLike(fd, like, like_path);
        if (!error) error = WriteAll(fd, bytes, calls);
        // Close runs even after an error, but its own error is reported only when nothing failed
        // earlier.
        if (calls.close(fd) != 0 && !error) error = ErrorOf(errno);
        // The final name is already visible here, so an incomplete copy has to be removed.
        if (error) {
            ::unlink(name.c_str());
            return error;
        }
        if (kept != nullptr) *kept = name;
        FlushFolderOf(name);
        return {};
    }
    return ErrorOf(EEXIST);
}

}  // namespace

std::error_code KeepCopyUnderNewName(const std::filesystem::path& first_name, std::string_view bytes,
                                     std::filesystem::path* kept, const FileReplaceCalls& calls,
                                     const struct stat* like, const std::filesystem::path& like_path) {
    std::string temp = TemporaryBeside(first_name);
    // The 4 is the length of the suffix that follows the XXXXXX part of the name from
    // TemporaryBeside; the two must match. The call writes the chosen name back into temp.
    const int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    if (fd < 0) return ErrorOf(errno);
    std::error_code error = MakeLike(fd, like, like_path);
    if (!error) error = WriteAll(fd, bytes, calls);
    if (calls.close(fd) != 0 && !error) error = ErrorOf(errno);
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    // A hard link fails, rather than replaces, when the name is taken.
    for (int number = 0; number < kKeepCopyNames; ++number) {
        const std::filesystem::path name = NameNumber(first_name, number);
        if (::link(temp.c_str(), name.c_str()) == 0) {
            ::unlink(temp.c_str());
            if (kept != nullptr) *kept = name;
            FlushFolderOf(name);
            return {};
        }
        // Saved at once, because the unlink below may overwrite errno.
        const int link_error = errno;
        if (link_error == EEXIST) continue;
        ::unlink(temp.c_str());
        // These errors concern linking itself (not permitted, not supported, too many links), so
        // another number would not help. The fallback starts again from number 0 and writes the
        // bytes anew.
        if (link_error == EPERM || link_error == ENOTSUP || link_error == EMLINK)
            return KeepByExclusiveCreate(first_name, bytes, kept, calls, like, like_path);
        return ErrorOf(link_error);
    }
    ::unlink(temp.c_str());
    return ErrorOf(EEXIST);
}

}  // namespace ks::platform
