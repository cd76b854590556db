#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace ks::platform {
namespace {

std::error_code LastError() { return {errno ? errno : EIO, std::generic_category()}; }

// The permission bits of the file being replaced, else those of a new file.
mode_t ModeFor(const std::filesystem::path& path, mode_t new_file_mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return new_file_mode;
}

void FlushFolder(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::error_code FollowLinks(const std::filesystem::path& path, std::filesystem::path* target) {
    constexpr int kMostLinks = 40;  // the kernel's own bound on a chain
    struct stat st {};
    std::filesystem::path at = path;
    if (::lstat(at.c_str(), &st) != 0) {
        // Not there: the file is made at the path (a folder on the way that
        // is not there fails the temporary file's creation with its reason).
        if (errno == ENOENT || errno == ENOTDIR) {
            *target = at;
            return {};
        }
        return LastError();
    }
    for (int links = 0; S_ISLNK(st.st_mode); ++links) {
        if (links == kMostLinks) return {ELOOP, std::generic_category()};
        std::error_code ec;
        const std::filesystem::path leads_to = std::filesystem::read_symlink(at, ec);
        if (ec) return ec;
        const std::filesystem::path folder = at.has_parent_path() ? at.parent_path() : ".";
        at = leads_to.is_absolute() ? leads_to : folder / leads_to;
        if (::lstat(at.c_str(), &st) == 0) continue;
        if (errno != ENOENT) return LastError();
        // A link to nothing: the file is made where it leads, in a folder
        // that is there; a link into a folder that is not there fails.
        const std::filesystem::path into = at.has_parent_path() ? at.parent_path() : ".";
        struct stat folder_st {};
        if (::stat(into.c_str(), &folder_st) != 0) return LastError();
        if (!S_ISDIR(folder_st.st_mode)) return {ENOTDIR, std::generic_category()};
        break;
    }
    *target = at;
    return {};
}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard() {
    if (fd_ < 0) return;
    calls_.close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
}

std::error_code FileReplacement::Open(const std::filesystem::path& path,
                                      const ReplaceOptions& options,
                                      const FileReplaceCalls& calls) {
    Discard();
    path_ = path;
    if (options.through_links) {
        if (std::error_code error = FollowLinks(path, &path_)) return error;
    }
    calls_ = calls;
    durable_ = options.durable;
    if (options.temp_suffix.empty()) {
        temp_ = path_.string() + ".XXXXXX.tmp";
        fd_ = ::mkostemps(temp_.data(), 4, O_CLOEXEC);
    } else {
        // A fixed name may be left over from a crash: start it afresh, and
        // never write through a link planted in its place.
        temp_ = path_.string() + std::string(options.temp_suffix);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd_ < 0) return LastError();
    if (::fchmod(fd_, ModeFor(path_, options.new_file_mode)) != 0) {
        const std::error_code error = LastError();
        Discard();
        return error;
    }
    return {};
}

std::error_code FileReplacement::Write(std::string_view bytes) {
    if (fd_ < 0) return {EBADF, std::generic_category()};
    while (!bytes.empty()) {
        const ssize_t put = calls_.write(fd_, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        std::error_code error;
        if (put < 0) error = LastError();
        if (put == 0) error = {EIO, std::generic_category()};
        if (error) {
            Discard();
            return error;
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return {};
}

std::error_code FileReplacement::Commit() {
    if (fd_ < 0) return {EBADF, std::generic_category()};
    std::error_code error;
    if (durable_ && calls_.fsync(fd_) != 0) error = LastError();
    // The descriptor is gone after close whatever it returns.
    if (calls_.close(fd_) != 0 && !error) error = LastError();
    fd_ = -1;
    if (!error && calls_.rename(temp_.c_str(), path_.c_str()) != 0) error = LastError();
    if (error) {
        ::unlink(temp_.c_str());
        return error;
    }
    // The new name is in place; a failing folder flush cannot undo that.
    if (durable_) FlushFolder(path_);
    return {};
}

std::error_code ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                                    const ReplaceOptions& options,
                                    const FileReplaceCalls& calls) {
    FileReplacement file;
    if (std::error_code error = file.Open(path, options, calls)) return error;
    if (std::error_code error = file.Write(bytes)) return error;
    return file.Commit();
}

std::error_code ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                                    const FileReplaceCalls& calls) {
    return ReplaceFileContents(path, bytes, ReplaceOptions{}, calls);
}

}  // namespace ks::platform
