#pragma once
// What a write through links may put a new file in place of: the entry at
// the end of the links when it is a regular file this user may write, or
// nothing at all. A folder, a named pipe, a device or a socket there, and a
// file this user may not write, are left as they are, with words that say
// what they are.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

namespace ks::platform {

enum class WriteRefusal {
    kFolder = 1,
    kNamedPipe,
    kCharacterDevice,
    kBlockDevice,
    kSocket,
    kOtherKind,
    // No write permission bit is set: kept as its owner made it, whoever
    // writes (the superuser too, whom the kernel would let through).
    kReadOnly,
    // This user may not write it (another user's file, or a group's).
    kReadOnlyToThisUser,
    // Another user's file in a sticky folder: only its owner may replace it.
    kOwnedInStickyFolder,
    // What was at the place changed each time the new file was to take it.
    kKeptChanging,
};

const std::error_category& WriteRefusalCategory();
std::error_code make_error_code(WriteRefusal refusal);

// "it is a folder", "it is a named pipe, not a regular file" ... for an
// entry of this type (the S_IFMT bits); "" for a regular file.
std::string NotARegularFileWords(mode_t type);

// Whether the entry `target` (no link), whose lstat is `st`, may be
// replaced by a new regular file: a regular file with a write permission
// bit that this user may write (the kernel's answer for the process's
// file-system identity, not the folder's). A read-only file system answers
// with its own error.
std::error_code CheckReplaceable(const std::filesystem::path& target, const struct stat& st);

// The same question for `path`, following its links to their end: nothing
// there (or a link to a name not there) may be made; an error of following
// the links comes back as FollowLinks gives it (file_replace.h).
std::error_code CheckReplaceable(const std::filesystem::path& path);

}  // namespace ks::platform

template <>
struct std::is_error_code_enum<ks::platform::WriteRefusal> : std::true_type {};
