#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_write_rule.h"

namespace ks::platform {

// rename(2), or renameat2(2) with `flags` (RENAME_NOREPLACE,
// RENAME_EXCHANGE) when they are not 0.
int RenameFile(const char* from, const char* to, unsigned flags);

// The system calls a file replacement goes through; tests swap one for a
// failing stand-in.
struct FileReplaceCalls {
    ssize_t (*write)(int fd, const void* data, size_t size) = ::write;
    int (*fsync)(int fd) = ::fsync;
    int (*close)(int fd) = ::close;
    int (*rename)(const char* from, const char* to, unsigned flags) = RenameFile;
};

struct ReplaceOptions {
    // The temporary file is "<path><temp_suffix>" when set, for callers whose
    // start-up sweep finds leftovers by that name; otherwise it gets a fresh
    // unique short name in the same folder (TemporaryBeside), so two
    // writers of one file never share a temporary.
    std::string_view temp_suffix;
    // Permission bits of a file that did not exist. A replaced file keeps its
    // owner, group and permission bits: through links the rule lets through
    // only a file whose owner and group this user can give the new one
    // (file_write_rule.h); the entry itself keeps them where it can.
    mode_t new_file_mode = 0644;
    // Flush the new contents and the folder to disk, so that the replacement
    // survives a power loss. Files that can be rebuilt from their sources may
    // skip it: readers still never see them half-written.
    bool durable = true;
    // A path that is a link (or a chain of them) is replaced where the links
    // lead (the temporary file beside that file, see FollowLinks), so the
    // links a user made stay; otherwise the entry at the path itself is
    // replaced. The user's files are written this way, under one rule
    // (file_write_rule.h): what is at the end of the links is replaced only
    // when it is a regular file this user may write, or nothing; anything
    // else is an error that names it, and stays. The rule is asked again
    // whenever the place changes before the new file takes it.
    bool through_links = false;
    // The caller's own rule for the place, asked through links each time the
    // place is decided (when the file is opened, and again whenever the
    // place changed before the new file took it): words that keep the new
    // file from `place` (the path as given, and where its links end), or ""
    // when it may go there. A refusal is WriteRefusal::kCallersRule, its
    // words in FileReplacement::refusal_words().
    std::function<std::string(const std::filesystem::path& asked, const WritePlace& place)> place_rule = {};
};

// Makes the new file open as `fd` like the file `like` (its stat) that it
// replaces or copies: its owner and group where this user may give them
// (else this user's), its mode, and exactly its access list and user
// attributes, read from `like_path` (none when that is ""): a folder's
// default list given to the new file as it was made goes.
std::error_code GiveFileLike(int fd, const struct stat& like, const std::string& like_path);

// Makes a new empty file of a short name of its own (".ks-" six letters
// ".tmp", `name`) in the folder held open as `folder`, for reading and
// writing, only this user's to read (0600): its descriptor, or -1 with
// errno.
int MakeTemporaryIn(int folder, std::string* name);

// The mkostemps pattern (ending "XXXXXX.tmp") of a temporary file beside
// `path`, in its folder: a short name of its own, which fits wherever the
// file's own name does.
std::string TemporaryBeside(const std::filesystem::path& path);

// Where a replacement of `path` through links writes. A path that is no link
// is its own target. A link, or a chain of them, leads to its last entry;
// when that is not there but the folder it would be in is, the file is made
// there, as writing through the link would make it. A link that cannot be
// followed is an error and the link is left as it is: ELOOP for a loop (or
// a chain of more than 40 links), ENOENT or ENOTDIR when the folder it
// leads into is not there, EACCES for a folder on the way the user may not
// search, ENAMETOOLONG for a name too long, and any other error of looking
// at it. A link of the kernel's whose text is no name of what it leads to
// (/proc/self/fd/N of a pipe: "pipe:[N]") is followed by the kernel, and
// what it reaches named (UnnamedTargetRefusal, file_write_rule.h).
std::error_code FollowLinks(const std::filesystem::path& path, std::filesystem::path* target);

// A file being replaced: bytes go to a temporary file beside the target
// (every write checked), and Commit() flushes it to disk, closes it, renames
// it over the target and flushes the folder (unless the options say it need
// not be durable), so no reader ever sees the target half-written. Until
// Commit() succeeds the target is untouched; a replacement dropped or failed
// uncommitted removes its temporary file.
//
// Through links, the new file takes the place Open() chose only while that
// place still holds what Open() found there: nothing (the name is taken only
// while it is free), or the same file (the two are exchanged and the one
// taken out is looked at; anything else, a link made there meanwhile, a
// pipe, gets its place back). When the place changed, the links are
// followed again and the rule asked again, a few times at most. A new file
// that lands while nothing is at the name (another tool between removing a
// link there and making it again) is where that tool then finds the name
// taken: one step of the kernel cannot wait for an entry that is not there.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    std::error_code Open(const std::filesystem::path& path, const ReplaceOptions& options = {},
                         const FileReplaceCalls& calls = {});
    std::error_code Write(std::string_view bytes);
    std::error_code Commit();

    // The temporary file's descriptor, for callers that fill it themselves
    // (copies, positioned writes); -1 before Open and after Commit.
    int fd() const { return fd_; }
    // Why the caller's place rule refused, after kCallersRule.
    const std::string& refusal_words() const { return refusal_words_; }

private:
    void Discard();
    void Release();
    void LetFolderGo();
    // The place's name in its folder held open (path_ where none is).
    std::string PlaceName() const;
    // Whether the entry `name` is the file Decide() found.
    bool IsHeldFile(const char* name) const;
    // Where the bytes go (through links) and what is there now.
    std::error_code Decide();
    // Gives the temporary file `fd` the owner, group and permission bits of
    // the file it replaces, or a new file's bits.
    std::error_code GiveAttributes(int fd) const;
    std::error_code GiveAttributesByName() const;
    // A new file's: its permission bits, and the owner of the folder it is
    // made in when the superuser makes it in another user's folder.
    std::error_code GiveNewFileAttributes(int fd) const;
    std::error_code MakeTemporary();
    // Puts the closed temporary in place; `changed` when the place no longer
    // holds what Decide() found, and nothing was moved.
    std::error_code PlaceIfUnchanged(bool* changed);
    std::error_code PlaceThroughLinks();
    // Moves the closed temporary's bytes beside a new place.
    std::error_code MoveTemporary();

    std::filesystem::path asked_;  // the path as given
    std::filesystem::path path_;   // the place the new file takes
    std::string temp_;
    std::string temp_suffix_;
    mode_t new_file_mode_ = 0644;
    FileReplaceCalls calls_;
    bool durable_ = true;
    bool through_links_ = false;
    std::function<std::string(const std::filesystem::path&, const WritePlace&)> place_rule_;
    std::string refusal_words_;
    // What Decide() found at path_: a file, held by `held_`, or nothing.
    bool had_file_ = false;
    struct stat replaced_ {};  // what lstat said of it
    int held_ = -1;
    // The folder the temporary was made in, held while it is there; its
    // name (temp_) is looked up in it.
    int folder_ = -1;
    // The folder of the place Decide() judged, held: the place is named in it.
    int place_folder_ = -1;
    int fd_ = -1;
};

// Replaces the file at `path` with `bytes` through a FileReplacement. On
// failure the temporary file is removed, whatever was at `path` is untouched,
// and the error comes back.
std::error_code ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                                    const ReplaceOptions& options,
                                    const FileReplaceCalls& calls = {});
std::error_code ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                                    const FileReplaceCalls& calls = {});

}  // namespace ks::platform
