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
// `why_not` (when non-null) saying why ("it is a folder", "it is not a
// regular file", "permission denied", a link on the way that leads to
// nothing), or left empty when nothing is at the path. The caller closes
// the descriptor.
int OpenRegularFile(const std::filesystem::path& path, std::string* why_not);

struct RegularFileRead {
    enum class Outcome { Read, Missing, Failed };
    Outcome outcome = Outcome::Failed;
    std::string bytes;   // Read: the file's bytes, at most limit + 1 of them
    std::string reason;  // Failed: why, in words
    int error = 0;       // Failed: the system's error number, when one gave the reason

    bool Read() const { return outcome == Outcome::Read; }
    bool Missing() const { return outcome == Outcome::Missing; }
    bool Failed() const { return outcome == Outcome::Failed; }
};

// The bytes of the regular file at `path`, read to its end or to one byte
// past `limit` (so a caller sees it is larger). "Missing" only when nothing
// is at the path; a read that fails part-way gives no bytes at all.
RegularFileRead ReadRegularFile(const std::filesystem::path& path, size_t limit = SIZE_MAX - 1);

}  // namespace ks
