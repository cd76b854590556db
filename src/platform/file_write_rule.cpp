#include "platform/file_write_rule.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/file_replace.h"

namespace ks::platform {
namespace {

class WriteRefusalWords : public std::error_category {
public:
    const char* name() const noexcept override { return "write refusal"; }
    std::string message(int value) const override {
        switch (static_cast<WriteRefusal>(value)) {
        case WriteRefusal::kFolder: return "it is a folder";
        case WriteRefusal::kNamedPipe: return "it is a named pipe, not a regular file";
        case WriteRefusal::kCharacterDevice: return "it is a character device, not a regular file";
        case WriteRefusal::kBlockDevice: return "it is a block device, not a regular file";
        case WriteRefusal::kSocket: return "it is a socket, not a regular file";
        case WriteRefusal::kOtherKind: return "it is not a regular file";
        case WriteRefusal::kReadOnly: return "the file is read-only";
        case WriteRefusal::kReadOnlyToThisUser: return "the file is read-only to this user";
        case WriteRefusal::kOwnedInStickyFolder:
            return "the file is another user's in a sticky folder, where only its owner may replace it";
        case WriteRefusal::kKeptChanging: return "it kept changing while the new file was put in its place";
        case WriteRefusal::kPipe: return "it is a pipe, not a regular file";
        case WriteRefusal::kNoName: return "it is a file that no folder holds (removed while open), with no place beside it";
        case WriteRefusal::kKernelFile:
            return "it is in a file system the kernel makes up (such as /proc), where no new file can take its place";
        case WriteRefusal::kMarkedUnchangeable:
            return "the file is marked immutable or append-only, which keeps it from being replaced";
        case WriteRefusal::kMountedOn:
            return "another file is mounted on it, which keeps it from being replaced";
        case WriteRefusal::kChangedWhileRead: return "it kept changing while it was read";
        case WriteRefusal::kCallersRule: return "the writer's own rule keeps the file from that place";
        }
        return "it may not be replaced";
    }
};

std::error_code SystemError() { return {errno ? errno : EIO, std::generic_category()}; }

std::filesystem::path FolderHolding(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : ".";
}

// How often the place is looked at again when a link appears at the end of
// the links between the walk and the look.
constexpr int kMostLooks = 8;

// The identity the kernel checks file calls against (per thread).
uid_t FileSystemUser() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }

bool HasCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

bool OnKernelFileSystem(const std::filesystem::path& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC: return true;
    default: return false;
    }
}

// Whether the entry at `path` (no link followed) carries one of the
// kernel's `marks` (STATX_ATTR_IMMUTABLE, STATX_ATTR_APPEND).
bool Marked(const std::filesystem::path& path, uint64_t marks) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &stx) != 0) return false;
    return (stx.stx_attributes & stx.stx_attributes_mask & marks) != 0;
}

// The file `target` itself (lstat `st`, no link): a regular file with a
// write permission bit that this user may write, outside the kernel's own
// file systems.
std::error_code JudgeFile(const std::filesystem::path& target, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return KindRefusal(st.st_mode);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return WriteRefusal::kReadOnly;
    if (Marked(target, STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) return WriteRefusal::kMarkedUnchangeable;
    if (Marked(target, STATX_ATTR_MOUNT_ROOT)) return WriteRefusal::kMountedOn;
    // Asked with the identity the process's file calls use (AT_EACCESS),
    // which is what writing the file in place would meet.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        if (errno == EACCES || errno == EPERM) return WriteRefusal::kReadOnlyToThisUser;
        if (errno == EROFS) return {EROFS, std::generic_category()};
        // Anything else (a program running from it) does not stand in the
        // way of a new file taking its place.
    }
    if (OnKernelFileSystem(target)) return WriteRefusal::kKernelFile;
    return {};
}

// Whether the new file can take the place of `st` in its folder as the
// kernel decides it: in a sticky folder only the file's or the folder's
// owner may. The superuser's new file is given the old one's owner and
// group; a plain user's is its own, as any file the user may write and
// whose folder it may write can be removed and made again by that user.
std::error_code JudgeOwner(const struct stat& st, const struct stat& folder) {
    const uid_t user = FileSystemUser();
    if ((folder.st_mode & S_ISVTX) != 0 && st.st_uid != user && folder.st_uid != user && !HasCapability(CAP_FOWNER))
        return WriteRefusal::kOwnedInStickyFolder;
    return {};
}

// The group a user's own new entries get where the folder gives none:
// the user's first group, else `otherwise`.
gid_t PrimaryGroupOf(uid_t user, gid_t otherwise) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return otherwise;
    return found->pw_gid;
}

}  // namespace

std::error_code GiveNewEntryToFolderOwner(int fd, int folder) {
    // Only the superuser can give it; where the kernel will not (a plain
    // user: EPERM; an owner a user namespace does not map: EINVAL) the
    // entry stays the maker's. The holder is the folder held open, where
    // the entry was made: never a path looked up again, which another
    // program may have turned to another folder meanwhile.
    struct stat holder {}, now {};
    if (::fstat(folder, &holder) != 0 || ::fstat(fd, &now) != 0 || holder.st_uid == now.st_uid) return {};
    const gid_t group = (holder.st_mode & S_ISGID) != 0 ? holder.st_gid : PrimaryGroupOf(holder.st_uid, holder.st_gid);
    if (::fchown(fd, holder.st_uid, group) != 0 && errno != EPERM && errno != EINVAL) return SystemError();
    return {};
}

const std::error_category& WriteRefusalCategory() {
    static const WriteRefusalWords category;
    return category;
}

std::error_code make_error_code(WriteRefusal refusal) {
    return {static_cast<int>(refusal), WriteRefusalCategory()};
}

WriteRefusal KindRefusal(mode_t type) {
    switch (type & S_IFMT) {
    case S_IFDIR: return WriteRefusal::kFolder;
    case S_IFIFO: return WriteRefusal::kNamedPipe;
    case S_IFCHR: return WriteRefusal::kCharacterDevice;
    case S_IFBLK: return WriteRefusal::kBlockDevice;
    case S_IFSOCK: return WriteRefusal::kSocket;
    default: return WriteRefusal::kOtherKind;
    }
}

std::string NotARegularFileWords(mode_t type) {
    if (S_ISREG(type)) return {};
    return make_error_code(KindRefusal(type)).message();
}

std::error_code FindWritePlace(const std::filesystem::path& path, WritePlace* place) {
    for (int looks = 0; looks < kMostLooks; ++looks) {
        *place = WritePlace{};
        if (std::error_code error = FollowLinks(path, &place->target)) return error;
        if (::lstat(place->target.c_str(), &place->st) == 0) {
            // A link made there after the walk looked: the place changed under it.
            if (S_ISLNK(place->st.st_mode)) continue;
            place->taken = true;
            if (std::error_code refusal = JudgeFile(place->target, place->st)) return refusal;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            return SystemError();
        }
        // The folder the new file is made in and renamed into.
        const std::filesystem::path folder = FolderHolding(place->target);
        struct stat folder_st {};
        if (::stat(folder.c_str(), &folder_st) != 0) return SystemError();
        if (!S_ISDIR(folder_st.st_mode)) return {ENOTDIR, std::generic_category()};
        place->folder_device = folder_st.st_dev;
        place->folder_inode = folder_st.st_ino;
        if (!place->taken && OnKernelFileSystem(folder)) return WriteRefusal::kKernelFile;
        if (place->taken) {
            if (std::error_code refusal = JudgeOwner(place->st, folder_st)) return refusal;
        }
        // A folder the kernel keeps from change takes no new entry; one that
        // only grows lets none be replaced, nor a new file be renamed into
        // its place (the temporary's own name cannot go).
        if (Marked(folder, STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) return {EPERM, std::generic_category()};
        if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return SystemError();
        return {};
    }
    return WriteRefusal::kKeptChanging;
}

std::error_code CheckReplaceable(const std::filesystem::path& path) {
    WritePlace place;
    return FindWritePlace(path, &place);
}

std::error_code UnnamedTargetRefusal(const std::filesystem::path& link, const std::filesystem::path& named) {
    struct statfs fs {};
    if (::statfs(FolderHolding(link).c_str(), &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return {};
    struct stat reached {};
    if (::stat(link.c_str(), &reached) != 0) return {};  // the walk meets what the kernel does
    struct stat at_name {};
    if (::stat(named.c_str(), &at_name) == 0 && at_name.st_dev == reached.st_dev && at_name.st_ino == reached.st_ino)
        return {};
    if (S_ISFIFO(reached.st_mode)) return WriteRefusal::kPipe;
    if (S_ISREG(reached.st_mode)) return WriteRefusal::kNoName;
    return KindRefusal(reached.st_mode);
}

}  // namespace ks::platform
