#include "platform/file_make_folders.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/file_write_rule.h"

namespace ks::platform {
namespace {

std::error_code FolderError(int error) { return {error != 0 ? error : EIO, std::generic_category()}; }

std::filesystem::path HolderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : ".";
}

// A name, likely free, for a folder made apart in the same holder. Short,
// and in the holder's own folder: it is as long as a name may be wherever
// the folder's own name may be.
std::string NameApart() {
    static std::atomic<unsigned> made{0};
    unsigned random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) random = 0;
    char name[40];
    std::snprintf(name, sizeof name, ".ks-%08x%04x.tmp", random, made.fetch_add(1) & 0xffff);
    return name;
}

// Whether `name` in the holder open as `holder` is a folder (made
// meanwhile by another maker: there, as asked).
bool FolderThere(int holder, const std::string& name) {
    struct stat st {};
    return ::fstatat(holder, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Gives the folder just made as `made` in the holder open as `holder` to
// the holder's owner when the rule says so (GiveNewEntryToFolderOwner).
std::error_code GiveMadeFolderToOwner(int holder, const std::string& made) {
    // The folder just made, not whatever took its name since.
    const int fd = ::openat(holder, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::error_code error;
    // Made with the identity the kernel checks file calls against.
    const uid_t maker = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    if (::fstat(fd, &st) == 0 && st.st_uid == maker) error = GiveNewEntryToFolderOwner(fd, holder);
    ::close(fd);
    return error;
}

// Makes the one folder `name` in the holder open as `holder` at its name,
// then gives it to its owner.
std::error_code MakeFolderInPlace(int holder, const std::string& name) {
    if (::mkdirat(holder, name.c_str(), 0777) != 0) {
        const int error = errno;
        if (error == EEXIST && FolderThere(holder, name)) return {};
        return FolderError(error);
    }
    return GiveMadeFolderToOwner(holder, name);
}

// Makes the one folder `name` in the holder open as `holder`. It is made under a name of its own, given to its owner,
// then put in its place: a folder under its name is whole, as its owner
// has it, so another maker that meets it (and makes folders in it) meets
// it as it is to stay. Each step names the folder in its holder alone, so
// the folder is made wherever mkdir would make it at its whole path.
std::error_code MakeOneFolder(int holder, const std::string& name) {
    std::string apart;
    for (int names = 0;; ++names) {
        apart = NameApart();
        if (::mkdirat(holder, apart.c_str(), 0777) == 0) break;
        const int error = errno;
        if (error == EEXIST && names < 100) continue;
        if (FolderThere(holder, name)) return {};
        return FolderError(error);
    }
    if (const std::error_code error = GiveMadeFolderToOwner(holder, apart)) {
        (void)::unlinkat(holder, apart.c_str(), AT_REMOVEDIR);
        return error;
    }
    if (::renameat2(holder, apart.c_str(), holder, name.c_str(), RENAME_NOREPLACE) != 0) {
        const int rename_error = errno;
        (void)::unlinkat(holder, apart.c_str(), AT_REMOVEDIR);
        if (rename_error == EEXIST && FolderThere(holder, name)) return {};
        // No renameat2 flags on this file system.
        if (rename_error == EINVAL) return MakeFolderInPlace(holder, name);
        return FolderError(rename_error);
    }
    return {};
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
    // The holder is there (a path shorter than the folder's): the folder
    // is made in it by its name alone.
    const int holder_fd = ::open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (holder_fd < 0) return FolderError(errno);
    const std::error_code error = MakeOneFolder(holder_fd, folder.filename().string());
    ::close(holder_fd);
    return error;
}

}  // namespace ks::platform
