#pragma once
// The launcher's one way of reading a file: the host layer's rule for the
// user's files (platform/file_read_rule.h: opened without waiting, read only
// when a regular file, up to a limit), through the launcher's path calls
// (path_state.h), with its words for what stands in the way.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_read_rule.h"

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
// read is dropped): "larger than 4 MiB: 5368709120 bytes", or "larger than
// 4 MiB: more than that was read from it" for one whose size does not show
// it.
RegularFileRead ReadRegularFile(const std::filesystem::path& path, size_t limit = kTextFileLimit);

using platform::LargerThanWords;

}  // namespace ks
