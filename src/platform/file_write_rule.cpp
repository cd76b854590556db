#include "platform/file_write_rule.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
        }
        return "it may not be replaced";
    }
};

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

}  // namespace

const std::error_category& WriteRefusalCategory() {
    static const WriteRefusalWords category;
    return category;
}

std::error_code make_error_code(WriteRefusal refusal) {
    return {static_cast<int>(refusal), WriteRefusalCategory()};
}

std::string NotARegularFileWords(mode_t type) {
    if (S_ISREG(type)) return {};
    return make_error_code(KindRefusal(type)).message();
}

std::error_code CheckReplaceable(const std::filesystem::path& target, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return KindRefusal(st.st_mode);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return WriteRefusal::kReadOnly;
    // Asked with the identity the process's file calls use (AT_EACCESS),
    // which is what writing the file in place would meet.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        if (errno == EACCES || errno == EPERM) return WriteRefusal::kReadOnlyToThisUser;
        if (errno == EROFS) return {EROFS, std::generic_category()};
        // Anything else (a program running from it) does not stand in the
        // way of a new file taking its place.
    }
    return {};
}

std::error_code CheckReplaceable(const std::filesystem::path& path) {
    std::filesystem::path target;
    if (std::error_code error = FollowLinks(path, &target)) return error;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return {errno, std::generic_category()};
    }
    // A link made there after the walk looked: the place changed under it.
    if (S_ISLNK(st.st_mode)) return WriteRefusal::kKeptChanging;
    return CheckReplaceable(target, st);
}

}  // namespace ks::platform
