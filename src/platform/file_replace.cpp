#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace ks::platform {
namespace {

std::error_code LastError() { return {errno ? errno : EIO, std::generic_category()}; }

std::error_code WriteAll(int fd, std::string_view bytes, const FileReplaceCalls& calls) {
    while (!bytes.empty()) {
        const ssize_t put = calls.write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return LastError();
        if (put == 0) return {EIO, std::generic_category()};
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return {};
}

// The permission bits of the file being replaced, else those of a new file.
mode_t ModeFor(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0644;
}

void FlushFolder(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::error_code ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                                    const FileReplaceCalls& calls) {
    // A unique name beside the target: the rename stays within one file
    // system, and two launchers saving at once never share a temporary.
    std::string temp = path.string() + ".XXXXXX.tmp";
    const int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    if (fd < 0) return LastError();

    std::error_code error;
    if (::fchmod(fd, ModeFor(path)) != 0) error = LastError();
    if (!error) error = WriteAll(fd, bytes, calls);
    if (!error && calls.fsync(fd) != 0) error = LastError();
    // The descriptor is gone after close whatever it returns.
    if (calls.close(fd) != 0 && !error) error = LastError();
    if (!error && calls.rename(temp.c_str(), path.c_str()) != 0) error = LastError();
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    // The new name is in place; a failing folder flush cannot undo that.
    FlushFolder(path);
    return {};
}

}  // namespace ks::platform
