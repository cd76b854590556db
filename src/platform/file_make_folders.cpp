#include "platform/file_make_folders.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_write_rule.h"

namespace ks::platform {
namespace {

std::error_code FolderError(int error) { return {error != 0 ? error : EIO, std::generic_category()}; }

std::filesystem::path HolderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : ".";
}

// Makes the one folder `folder` in its holder, which is there.
std::error_code MakeOneFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0777) != 0) {
        const int error = errno;
        struct stat st {};
        // Made meanwhile by another writer: there, as asked.
        if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return FolderError(error);
    }
    // The folder just made, not whatever took its name since.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat made {};
    std::error_code error;
    // Made with the identity the kernel checks file calls against.
    const uid_t maker = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    if (::fstat(fd, &made) == 0 && made.st_uid == maker) error = GiveNewEntryToFolderOwner(fd, HolderOf(folder));
    ::close(fd);
    return error;
}

}  // namespace

std::error_code MakeFolders(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? std::error_code{} : FolderError(ENOTDIR);
    if (errno != ENOENT) return FolderError(errno);
    // "a/b/" names the folder "a/b".
    if (!folder.has_filename() && folder.has_parent_path() && folder.parent_path() != folder)
        return MakeFolders(folder.parent_path());
    const std::filesystem::path holder = HolderOf(folder);
    if (holder != folder) {
        if (std::error_code error = MakeFolders(holder)) return error;
    }
    return MakeOneFolder(folder);
}

}  // namespace ks::platform
