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

// A name, likely free, for a folder made apart beside `folder`.
std::filesystem::path FolderApartBeside(const std::filesystem::path& folder) {
    static std::atomic<unsigned> made{0};
    unsigned random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) random = 0;
    char name[40];
    std::snprintf(name, sizeof name, ".ks-%08x%04x.tmp", random, made.fetch_add(1) & 0xffff);
    return HolderOf(folder) / name;
}

// Gives the folder just made at `made_at`, to be `folder`, to the owner of
// `folder`'s holder when the rule says so (GiveNewEntryToFolderOwner).
std::error_code GiveMadeFolderToOwner(const std::filesystem::path& made_at, const std::filesystem::path& folder) {
    // The folder just made, not whatever took its name since.
    const int fd = ::open(made_at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat made {};
    std::error_code error;
    // Made with the identity the kernel checks file calls against.
    const uid_t maker = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    if (::fstat(fd, &made) == 0 && made.st_uid == maker) error = GiveNewEntryToFolderOwner(fd, HolderOf(folder));
    ::close(fd);
    return error;
}

// Makes the one folder `folder` in its holder at its name, then gives it to
// its owner.
std::error_code MakeFolderInPlace(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0777) != 0) {
        const int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return FolderError(error);
    }
    return GiveMadeFolderToOwner(folder, folder);
}

// Makes the one folder `folder` in its holder, which is there. It is made
// under a name of its own, given to its owner, then put in its place: a
// folder under its name is whole, as its owner has it, so another maker
// that meets it (and makes folders in it) meets it as it is to stay.
std::error_code MakeOneFolder(const std::filesystem::path& folder) {
    const auto made_meanwhile = [&] {
        // Made meanwhile by another maker: there, as asked.
        struct stat st {};
        return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    std::filesystem::path apart;
    for (int names = 0;; ++names) {
        apart = FolderApartBeside(folder);
        if (::mkdir(apart.c_str(), 0777) == 0) break;
        const int error = errno;
        if (error == EEXIST && names < 100) continue;
        if (made_meanwhile()) return {};
        return FolderError(error);
    }
    if (const std::error_code error = GiveMadeFolderToOwner(apart, folder)) {
        (void)::rmdir(apart.c_str());
        return error;
    }
    if (::renameat2(AT_FDCWD, apart.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
        const int rename_error = errno;
        (void)::rmdir(apart.c_str());
        if (rename_error == EEXIST && made_meanwhile()) return {};
        if (rename_error == EINVAL) return MakeFolderInPlace(folder);  // no renameat2 flags on this file system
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
    return MakeOneFolder(folder);
}

}  // namespace ks::platform
