#pragma once
// Reading one of the user's files: what the path leads to is looked at
// first and opened only when it is a regular file (opening a named pipe
// lets a writer waiting on it go on; a terminal could become the reader's
// own), without waiting and never as a controlling terminal, then checked
// to be the file looked at; and read only up to a limit the caller gives:
// a larger file is refused by its size, never read whole. A read is taken
// once a write under way has ended (the seek for data waits for the lock
// such a write holds), when two reads of the file then agree byte for byte
// with no write ended meanwhile (the kernel tells of each write that ends)
// and the file's stat is the one before; where the file system takes the
// flag, each read is a direct one that a write in place waits for, and a
// second read that holds only more bytes after the first's (an append) is
// the file at one moment, and taken. A read that met a write is
// opened and taken again, within half a second; a write under way is
// waited for no longer than that (a write stalled half-way holds the
// reader no longer; the reads themselves take as long as the disk
// takes). Never a mix of two
// versions. (Where a seek waits for no write and the reads go through the
// page cache, a write stalled half-way across both reads is not seen.)
// What is there instead of a regular file
// is named in the write rule's words (file_write_rule.h).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace ks::platform {

// The system calls a read goes through; a null member is the system's own.
// Tests stand in for them (a file that grows while it is read).
struct FileReadCalls {
    int (*open)(const char* path, int flags) = nullptr;
    ssize_t (*read)(int fd, void* data, size_t size) = nullptr;
};

// Opens `path` for reading when what it leads to is a regular file: the
// descriptor (the caller closes it), and its fstat in `st` when given.
// Otherwise -1 and `error`: the system's error of the look or the open
// (ENOENT when nothing is there), what is there instead ("it is a named
// pipe, not a regular file"), or kChangedWhileRead when another entry took
// the name between each look and its open, a few times in a row (one save
// between them is met by looking again).
int OpenFileToRead(const std::filesystem::path& path, std::error_code* error, struct stat* st = nullptr,
                   const FileReadCalls& calls = {});

struct FileRead {
    std::string bytes;      // every byte of the file, when read
    std::error_code error;  // why it was not: as OpenFileToRead's, a read's, or EFBIG past the limit
    std::string too_large;  // past the limit: "larger than 4 MiB: 5368709120 bytes"

    bool Read() const { return !error; }
    bool Missing() const { return error == std::errc::no_such_file_or_directory; }
    // Why it was not read, in words: the size limit's, what is there in a
    // regular file's place, or the system's ("Permission denied").
    std::string Why() const { return !too_large.empty() ? too_large : error.message(); }
};

// The bytes of the regular file at `path`, when it holds at most `limit`.
// A read that fails part-way gives no bytes at all. A file whose size is
// past the limit is not read; one that gives more than the limit while it
// is read (it grows, or, as the kernel's files do, tells no size) is
// dropped once a byte past the limit is in.
FileRead ReadWholeFile(const std::filesystem::path& path, size_t limit, const FileReadCalls& calls = {});

// For a path that is not there: "the link <path> leads to <text>, which is
// not there" when the path itself is a link that leads to nothing (a file
// the user linked to moved away), else "".
std::string LinkToNothingWords(const std::filesystem::path& path);

// "larger than 4 MiB: 5368709120 bytes", with the size fstat gives.
std::string LargerThanWords(size_t limit, uint64_t size);
// "larger than 4 MiB: more than that was read from it", for a file whose
// size says nothing of it.
std::string LargerThanWords(size_t limit);

}  // namespace ks::platform
