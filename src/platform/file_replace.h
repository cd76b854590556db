#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ks::platform {

// The system calls a file replacement goes through; tests swap one for a
// failing stand-in.
struct FileReplaceCalls {
    ssize_t (*write)(int fd, const void* data, size_t size) = ::write;
    int (*fsync)(int fd) = ::fsync;
    int (*close)(int fd) = ::close;
    int (*rename)(const char* from, const char* to) = ::rename;
};

struct ReplaceOptions {
    // The temporary file is "<path><temp_suffix>" when set, for callers whose
    // start-up sweep finds leftovers by that name; otherwise it gets a fresh
    // unique name, so two writers of one file never share a temporary.
    std::string_view temp_suffix;
    // Permission bits of a file that did not exist; a replaced file keeps its own.
    mode_t new_file_mode = 0644;
    // Flush the new contents and the folder to disk, so that the replacement
    // survives a power loss. Files that can be rebuilt from their sources may
    // skip it: readers still never see them half-written.
    bool durable = true;
    // A path that is a link (or a chain of them) is replaced where the links
    // lead (the temporary file beside that file, see FollowLinks), so the
    // links a user made stay; otherwise the entry at the path itself is
    // replaced.
    bool through_links = false;
};

// Where a replacement of `path` through links writes. A path that is no link
// is its own target. A link, or a chain of them, leads to its last entry;
// when that is not there but the folder it would be in is, the file is made
// there, as writing through the link would make it. A link that cannot be
// followed is an error and the link is left as it is: ELOOP for a loop (or
// a chain of more than 40 links), ENOENT or ENOTDIR when the folder it
// leads into is not there, EACCES for a folder on the way the user may not
// search, ENAMETOOLONG for a name too long, and any other error of looking
// at it.
std::error_code FollowLinks(const std::filesystem::path& path, std::filesystem::path* target);

// A file being replaced: bytes go to a temporary file beside the target
// (every write checked), and Commit() flushes it to disk, closes it, renames
// it over the target and flushes the folder (unless the options say it need
// not be durable), so no reader ever sees the target half-written. Until Commit() succeeds the target is untouched; a
// replacement dropped or failed uncommitted removes its temporary file.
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

private:
    void Discard();

    std::filesystem::path path_;
    std::string temp_;
    FileReplaceCalls calls_;
    bool durable_ = true;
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
