#pragma once
// What a write through links may put a new file in place of: the entry at
// the end of the links when it is a regular file this user may write and
// whose owner, group and mode the new file can keep, or nothing at all (in
// a folder this user may write). A folder, a pipe, a device or a socket
// there, a file this user may not write, another user's file and a file of
// the kernel's own file systems are left as they are, with words that say
// what they are. The same words name what a reader of the user's files
// finds in a regular file's place (file_read_rule.h).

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
    // A pipe without a name (what /proc/self/fd/N of one leads to).
    kPipe,
    // A regular file that no folder holds (removed while open, or made
    // without a name): there is no place beside it for a new file.
    kNoName,
    // A file of a file system the kernel makes up (/proc, /sys): no file
    // can be made there, nor take its place.
    kKernelFile,
    // Marked immutable or append-only: the kernel lets no one replace it.
    kMarkedUnchangeable,
    // Another file (or folder) is mounted on it: the kernel moves no entry
    // out of a mount's place.
    kMountedOn,
    // A file read changed each time it was read (another program rewrote
    // it meanwhile).
    kChangedWhileRead,
    // The writer's own rule keeps the file from that place (its words are
    // the writer's to give).
    kCallersRule,
};

const std::error_category& WriteRefusalCategory();
std::error_code make_error_code(WriteRefusal refusal);

// "it is a folder", "it is a named pipe, not a regular file" ... for an
// entry of this type (the S_IFMT bits); "" for a regular file.
std::string NotARegularFileWords(mode_t type);
// The refusal that names an entry of this type (not a regular file).
WriteRefusal KindRefusal(mode_t type);

// For a link of the kernel's (/proc/self/fd/N, where /dev/stdout leads)
// whose text, taken as a name (`named`), is not what the kernel reaches
// through it ("pipe:[N]", "socket:[N]", "anon_inode:[eventfd]", a removed
// file's "/x (deleted)"): the refusal naming what the kernel reaches, asked
// by following the link itself. Nothing for every other link.
std::error_code UnnamedTargetRefusal(const std::filesystem::path& link, const std::filesystem::path& named);

// Where a write through links to a path puts its new file, and what is
// there now.
struct WritePlace {
    std::filesystem::path target;  // the entry the new file takes, after the links
    bool taken = false;            // an entry is there; `st` is what lstat says of it
    struct stat st {};
    dev_t folder_device = 0;       // the folder the rule judged the place in
    ino_t folder_inode = 0;
};

// The rule, asked for `path` followed through its links: no error when a
// write may put its new file at `place->target` (a regular file that may be
// replaced, or nothing, in a folder this user may write). A link that
// cannot be followed gives FollowLinks' error (file_replace.h); a folder
// on the way or to write in that is not there, may not be searched or
// written, or is on a read-only file system gives the system's error. The
// write (FileReplacement) and the question asked without writing
// (CheckReplaceable) both ask this one function, with the process's
// file-system identity: their answers are the same for every state of the
// path. (A full disk shows only when the bytes are written.)
std::error_code FindWritePlace(const std::filesystem::path& path, WritePlace* place);

// FindWritePlace's answer alone.
std::error_code CheckReplaceable(const std::filesystem::path& path);

// A new entry (the file or folder `fd`, just made in the folder held open
// as `folder`, relative to it) the superuser made in another user's folder
// (a start with sudo in the user's game folder) is given to that user, with
// the group an entry the user made there would have: the user goes on
// writing in and over it. Anyone else's new entry stays its own, as does
// one in a folder the maker owns.
std::error_code GiveNewEntryToFolderOwner(int fd, int folder);

}  // namespace ks::platform

template <>
struct std::is_error_code_enum<ks::platform::WriteRefusal> : std::true_type {};
