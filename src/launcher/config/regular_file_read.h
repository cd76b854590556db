#pragma once
// The launcher's one way of reading a file: opened without waiting (a pipe
// or a device in a file's place would otherwise hold the window until a
// writer comes, or for good) through its path calls (path_state.h), and read
// only when it is a regular file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace ks {

// Opens `path` for reading when it is a regular file; -1 otherwise, with
// `why_not` (when non-null) saying why ("it is a folder", "it is a named
// pipe, not a regular file", "permission denied", a link on the way that
// leads to nothing), or left empty when nothing is at the path. The caller
// closes the descriptor.
int OpenRegularFile(const std::filesystem::path& path, std::string* why_not);

// The most bytes a text file of the launcher's (its settings, the enabled
// patch list) may hold: far above any real one, far below what could not
// be held in memory.
inline constexpr size_t kTextFileLimit = size_t{4} << 20;

struct RegularFileRead {
    enum class Outcome { Read, Missing, Failed };
    Outcome outcome = Outcome::Failed;
    std::string bytes;   // Read: the file's bytes, at most the limit
    std::string reason;  // Failed: why, in words
    int error = 0;       // Failed: the system's error number, when one gave the reason

    bool Read() const { return outcome == Outcome::Read; }
    bool Missing() const { return outcome == Outcome::Missing; }
    bool Failed() const { return outcome == Outcome::Failed; }
};

// The bytes of the regular file at `path`. "Missing" only when nothing is
// at the path; a read that fails part-way gives no bytes at all. A file of
// more than `limit` bytes is not read at all (one that grows past it while
// read is dropped): "larger than 4 MiB: 5368709120 bytes".
RegularFileRead ReadRegularFile(const std::filesystem::path& path, size_t limit = kTextFileLimit);

// "larger than 4 MiB: 5368709120 bytes"
std::string LargerThanWords(size_t limit, uint64_t size);

}  // namespace ks
