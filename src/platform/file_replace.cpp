#include "platform/file_replace.h"

#include <fcntl.h>
#include <stdio.h>  // RENAME_NOREPLACE, RENAME_EXCHANGE
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace ks::platform {
namespace {

std::error_code LastError() { return {errno ? errno : EIO, std::generic_category()}; }

// How often a replacement through links looks again at a place that
// changed under it before it gives up.
constexpr int kMostPlacings = 8;

std::filesystem::path FolderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : ".";
}

void FlushFolder(const std::filesystem::path& path) {
    const std::filesystem::path folder = FolderOf(path);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// One walk of FollowLinks; `changed` when a link on the chain was removed
// (or became something else) between looking at it and reading it.
std::error_code WalkLinks(const std::filesystem::path& path, std::filesystem::path* target, bool* changed) {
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
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::invalid_argument) {
            *changed = true;
            return ec;
        }
        if (ec) return ec;
        const std::filesystem::path link = at;
        at = leads_to.is_absolute() ? leads_to : FolderOf(link) / leads_to;
        // A kernel's link to what has no name ("pipe:[N]"): named as what it is.
        if (std::error_code refusal = UnnamedTargetRefusal(link, at)) return refusal;
        if (::lstat(at.c_str(), &st) == 0) continue;
        if (errno != ENOENT) return LastError();
        // A link to nothing: the file is made where it leads, in a folder
        // that is there; a link into a folder that is not there fails.
        struct stat folder_st {};
        if (::stat(FolderOf(at).c_str(), &folder_st) != 0) return LastError();
        if (!S_ISDIR(folder_st.st_mode)) return {ENOTDIR, std::generic_category()};
        break;
    }
    *target = at;
    return {};
}

// Whether an attribute of this name goes with the file's contents to its
// replacement: the access list and the user's own ones (not the security
// labels, which the system gives a new file itself).
bool CopiedAttribute(std::string_view name) {
    return name == "system.posix_acl_access" || name.starts_with("user.");
}

// Copies the kept attributes of the file at `from` to `to`. One the new
// file's file system does not keep (a copy onto a file system without
// them) is left.
std::error_code CopyExtendedAttributes(const std::string& from, int to) {
    std::vector<char> names(4096);
    ssize_t size;
    while ((size = ::listxattr(from.c_str(), names.data(), names.size())) < 0 && errno == ERANGE) {
        const ssize_t needed = ::listxattr(from.c_str(), nullptr, 0);
        if (needed < 0) return {};
        names.resize(static_cast<size_t>(needed) + 1);
    }
    if (size <= 0) return {};  // none, or a file system that keeps none
    std::vector<char> value;
    for (size_t at = 0; at < static_cast<size_t>(size);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (!CopiedAttribute(name)) continue;
        const ssize_t length = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (length < 0) continue;  // gone meanwhile
        value.resize(static_cast<size_t>(length));
        const ssize_t got = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0) continue;
        if (::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(got), 0) != 0 && errno != ENOTSUP &&
            errno != EOPNOTSUPP && errno != EPERM && errno != EINVAL)
            return LastError();
    }
    return {};
}

}  // namespace

std::error_code FollowLinks(const std::filesystem::path& path, std::filesystem::path* target) {
    std::error_code error;
    for (int walks = 0; walks < kMostPlacings; ++walks) {
        bool changed = false;
        error = WalkLinks(path, target, &changed);
        if (!changed) return error;
    }
    return error;
}

int MakeTemporaryIn(int folder, std::string* name) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, 0) != sizeof random) return -1;
        *name = ".ks-";
        for (const unsigned char byte : random) *name += kLetters[byte % (sizeof kLetters - 1)];
        *name += ".tmp";
        const int fd = ::openat(folder, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string TemporaryBeside(const std::filesystem::path& path) {
    return (FolderOf(path) / ".ks-XXXXXX.tmp").string();
}

int RenameFile(const char* from, const char* to, unsigned flags) {
    if (flags == 0) return ::rename(from, to);
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard() {
    Release();
    if (fd_ >= 0) {
        calls_.close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
    }
    LetFolderGo();
}

void FileReplacement::LetFolderGo() {
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

void FileReplacement::Release() {
    if (held_ >= 0) ::close(held_);
    held_ = -1;
    if (place_folder_ >= 0) ::close(place_folder_);
    place_folder_ = -1;
    had_file_ = false;
}

static std::string NameInFolder(int folder, const std::filesystem::path& path) {
    // The kernel's link to the folder held open: the name is looked up
    // there, whatever the folder's path leads to by now.
    static const bool held_folders_named = ::access("/proc/self/fd", X_OK) == 0;
    if (folder < 0 || !held_folders_named) return path.string();
    return "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
}

std::string FileReplacement::PlaceName() const {
    return NameInFolder(place_folder_ >= 0 ? place_folder_ : folder_, path_);
}

std::error_code FileReplacement::Decide() {
    Release();
    for (int looks = 0; looks < kMostPlacings; ++looks) {
        WritePlace place;
        if (std::error_code error = FindWritePlace(asked_, &place)) return error;
        path_ = place.target;
        if (place_rule_) {
            refusal_words_ = place_rule_(asked_, place);
            if (!refusal_words_.empty()) return WriteRefusal::kCallersRule;
        }
        // The folder the rule judged is held: every later step names the
        // place in it, so a link on the way turned meanwhile turns nothing.
        place_folder_ = ::open(FolderOf(path_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat folder {};
        if (place_folder_ < 0 || ::fstat(place_folder_, &folder) != 0 || folder.st_dev != place.folder_device ||
            folder.st_ino != place.folder_inode) {
            Release();
            continue;
        }
        if (!place.taken) return {};
        // The file is held (without opening it for reading or writing) until
        // it is replaced: its inode number cannot be given to another entry
        // meanwhile, so the one taken out of the place can be told from it.
        held_ = ::openat(place_folder_, path_.filename().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat held {};
        if (held_ >= 0 && ::fstat(held_, &held) == 0 && held.st_dev == place.st.st_dev &&
            held.st_ino == place.st.st_ino) {
            had_file_ = true;
            replaced_ = place.st;
            return {};
        }
        Release();
    }
    return WriteRefusal::kKeptChanging;
}

std::error_code GiveFileLike(int fd, const struct stat& like, const std::string& like_path) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return LastError();
    // The old file's owner and group where this user may give them (the
    // superuser always; a plain user its own files and its groups); else
    // the new file is this user's, as one the user removed and made again.
    // In a user namespace an owner or group it does not map cannot be
    // given at all (EINVAL), whoever writes.
    const auto not_given = [] { return errno == EPERM || errno == EINVAL; };
    if (now.st_uid != like.st_uid || now.st_gid != like.st_gid) {
        if (::fchown(fd, like.st_uid, like.st_gid) != 0) {
            if (!not_given()) return LastError();
            if (now.st_gid != like.st_gid && ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0 && !not_given())
                return LastError();
        }
    }
    // A folder's default access list was given to the new file as it was
    // made: it goes, so the file carries the old one's list or none.
    if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP &&
        errno != EOPNOTSUPP)
        return LastError();
    // After the owner: a change of owner takes set-user-ID bits away.
    if (::fchmod(fd, like.st_mode & 07777) != 0) return LastError();
    // The access list and the user's own attributes go with the file; so
    // the access list's mask is what the group class bits now say.
    if (like_path.empty()) return {};
    return CopyExtendedAttributes(like_path, fd);
}


std::error_code FileReplacement::GiveAttributes(int fd) const {
    struct stat like {};
    if (had_file_) {
        like = replaced_;
    } else if (through_links_ || ::stat(path_.c_str(), &like) != 0 || !S_ISREG(like.st_mode)) {
        return GiveNewFileAttributes(fd);
    }
    // The file held is reached through its descriptor's link in /proc.
    return GiveFileLike(fd, like, had_file_ ? "/proc/self/fd/" + std::to_string(held_) : path_.string());
}

std::error_code FileReplacement::GiveNewFileAttributes(int fd) const {
    if (std::error_code error = GiveNewEntryToFolderOwner(fd, folder_)) return error;
    return ::fchmod(fd, new_file_mode_) == 0 ? std::error_code{} : LastError();
}

std::error_code FileReplacement::GiveAttributesByName() const {
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return LastError();
    const std::error_code error = GiveAttributes(fd);
    ::close(fd);
    return error;
}

bool FileReplacement::IsHeldFile(const char* name) const {
    struct stat at {}, held {};
    return had_file_ && ::lstat(name, &at) == 0 && ::fstat(held_, &held) == 0 && at.st_dev == held.st_dev &&
           at.st_ino == held.st_ino;
}

std::error_code FileReplacement::MakeTemporary() {
    // The temporary is made in the folder held open, by its name alone, and
    // a new file is given that folder's owner (GiveNewEntryToFolderOwner):
    // the folder it is in, whatever its path leads to by then.
    LetFolderGo();
    const std::filesystem::path folder = FolderOf(path_);
    folder_ = place_folder_ >= 0 ? ::fcntl(place_folder_, F_DUPFD_CLOEXEC, 0)
                                 : ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return LastError();
    std::string name;
    if (temp_suffix_.empty()) {
        fd_ = MakeTemporaryIn(folder_, &name);
    } else {
        // A fixed name may be left over from a crash: start it afresh, and
        // never write through a link planted in its place.
        name = path_.filename().string() + temp_suffix_;
        fd_ = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    temp_ = NameInFolder(folder_, folder / name);
    if (fd_ < 0) {
        const std::error_code error = LastError();
        LetFolderGo();
        return error;
    }
    if (const std::error_code error = GiveAttributes(fd_)) {
        Discard();
        return error;
    }
    return {};
}

std::error_code FileReplacement::Open(const std::filesystem::path& path,
                                      const ReplaceOptions& options,
                                      const FileReplaceCalls& calls) {
    Discard();
    asked_ = path;
    path_ = path;
    calls_ = calls;
    durable_ = options.durable;
    through_links_ = options.through_links;
    place_rule_ = options.place_rule;
    refusal_words_.clear();
    temp_suffix_ = std::string(options.temp_suffix);
    new_file_mode_ = options.new_file_mode;
    if (through_links_) {
        if (std::error_code error = Decide()) return error;
    }
    return MakeTemporary();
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

std::error_code FileReplacement::PlaceIfUnchanged(bool* changed) {
    *changed = false;
    const std::string place = PlaceName();
    const auto place_changed = [&] {
        *changed = true;
        return std::error_code{};
    };
    const auto refused = [&](int error) -> std::error_code {
        // The kernel keeps another user's file in a sticky folder for its owner.
        struct stat folder {};
        const bool looked = place_folder_ >= 0 ? ::fstat(place_folder_, &folder) == 0
                                               : ::stat(FolderOf(path_).c_str(), &folder) == 0;
        if (error == EPERM && looked && (folder.st_mode & S_ISVTX))
            return WriteRefusal::kOwnedInStickyFolder;
        return {error, std::generic_category()};
    };
    if (!had_file_) {
        // The name is taken only while it is free.
        if (calls_.rename(temp_.c_str(), place.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno == EEXIST) return place_changed();
        if (errno != EINVAL) return LastError();
        // A file system without such renames: a look just before a plain one.
        struct stat st {};
        if (::lstat(place.c_str(), &st) == 0 || errno != ENOENT) return place_changed();
        if (calls_.rename(temp_.c_str(), place.c_str(), 0) != 0) return LastError();
        return {};
    }
    // A look just before the exchange: what took the file's place since it
    // was chosen is never moved aside, not even for the moment an exchange
    // and its undoing take.
    if (!IsHeldFile(place.c_str())) return place_changed();
    if (calls_.rename(temp_.c_str(), place.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return place_changed();  // gone meanwhile
        if (errno != EINVAL) return refused(errno);
        if (!IsHeldFile(place.c_str())) return place_changed();
        if (calls_.rename(temp_.c_str(), place.c_str(), 0) != 0) return refused(errno);
        return {};
    }
    // What was at the place is at the temporary's name now.
    if (IsHeldFile(temp_.c_str())) {
        ::unlink(temp_.c_str());  // the replaced file
        return {};
    }
    // Something else took the file's place meanwhile: it gets it back.
    if (calls_.rename(temp_.c_str(), place.c_str(), RENAME_EXCHANGE) == 0) return place_changed();
    // The new file went from the place in between (another program removed
    // it): what was taken out goes back while the place is free, and the
    // bytes are gone.
    const std::error_code error =
        errno == ENOENT && calls_.rename(temp_.c_str(), place.c_str(), RENAME_NOREPLACE) == 0
            ? std::error_code(WriteRefusal::kKeptChanging)
            : LastError();
    temp_.clear();  // nothing of ours is at that name
    return error;
}

std::error_code FileReplacement::MoveTemporary() {
    const std::string from = temp_;
    // It has the attributes of the file it was to replace, which may not
    // let this user read it.
    ::chmod(from.c_str(), S_IRUSR | S_IWUSR);
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return LastError();
    // The old temporary is named in its folder, held until it is removed.
    const int old_folder = folder_;
    folder_ = -1;
    std::error_code error = MakeTemporary();
    char buffer[64 * 1024];
    while (!error) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = LastError();
        if (got <= 0) break;
        error = Write({buffer, static_cast<size_t>(got)});  // removes the new one on failure
    }
    ::close(in);
    ::unlink(from.c_str());
    if (old_folder >= 0) ::close(old_folder);
    if (error) {
        Discard();
        temp_.clear();  // nothing of ours is left to remove
        return error;
    }
    if (durable_ && calls_.fsync(fd_) != 0) error = LastError();
    if (calls_.close(fd_) != 0 && !error) error = LastError();
    fd_ = -1;
    return error;
}

std::error_code FileReplacement::PlaceThroughLinks() {
    for (int placings = 0; placings < kMostPlacings; ++placings) {
        bool changed = false;
        if (std::error_code error = PlaceIfUnchanged(&changed)) return error;
        if (!changed) return {};
        // Where do the bytes go now, and may they?
        const std::filesystem::path before = path_;
        if (std::error_code error = Decide()) return error;
        struct stat temporarys {}, places {};
        const bool same_folder = ::fstat(folder_, &temporarys) == 0 && ::fstat(place_folder_, &places) == 0 &&
                                 temporarys.st_dev == places.st_dev && temporarys.st_ino == places.st_ino;
        if (path_ != before || !same_folder) {
            if (std::error_code error = MoveTemporary()) return error;
        } else if (std::error_code error = GiveAttributesByName()) {
            return error;
        }
    }
    return WriteRefusal::kKeptChanging;
}

std::error_code FileReplacement::Commit() {
    if (fd_ < 0) return {EBADF, std::generic_category()};
    std::error_code error;
    if (durable_ && calls_.fsync(fd_) != 0) error = LastError();
    // The descriptor is gone after close whatever it returns.
    if (calls_.close(fd_) != 0 && !error) error = LastError();
    fd_ = -1;
    if (!error) {
        if (through_links_) error = PlaceThroughLinks();
        else if (calls_.rename(temp_.c_str(), PlaceName().c_str(), 0) != 0) error = LastError();
    }
    if (error && !temp_.empty()) ::unlink(temp_.c_str());
    Release();
    LetFolderGo();
    if (error) return error;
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
