#pragma once
// Whether a path the launcher looks at is there, is not there, or cannot be
// reached, and why. "Not there" is only the system's "no such file or
// directory" (or "not a directory" on the way to it) with nothing but
// folders on that way. Every other failure is "cannot be reached": a folder
// above it the user may not search, an input/output error of a drive or a
// share that went away, a link on the way that leads to nothing. Such a path
// may well be there; nothing the user chose is given up for it.
//
// Every query of the launcher goes through one set of system calls, which
// tests may stand in for (an input/output error cannot be made on demand).

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace ks {

enum class PathPresence { Absent, Present, Unreachable };

struct PathState {
    PathPresence presence = PathPresence::Absent;
    mode_t type = 0;     // the S_IFMT bits of what is there (Present)
    uint64_t size = 0;   // the bytes of a regular file (Present), else 0
    int error = 0;       // errno of the failed query (Absent, Unreachable)
    std::string reason;  // why it cannot be reached, in words; "" otherwise

    bool Present() const { return presence == PathPresence::Present; }
    bool Absent() const { return presence == PathPresence::Absent; }
    bool Unreachable() const { return presence == PathPresence::Unreachable; }
    bool IsDirectory() const { return Present() && S_ISDIR(type); }
    // Cannot be reached only because a link on the way leads to nothing.
    bool ThroughLinkToNothing() const { return Unreachable() && (error == ENOENT || error == ENOTDIR); }
    bool IsRegularFile() const { return Present() && S_ISREG(type); }
};

// What is at `path`, following links.
PathState QueryPath(const std::filesystem::path& path);
// The entry `path` itself: a link is there whatever it leads to.
PathState QueryEntry(const std::filesystem::path& path);

// The system's words for `error` in a sentence's case ("permission denied",
// "input/output error").
std::string ErrorWords(int error);
// The same for an error of the launcher's writes, whose refusals of what is
// at a path ("it is a named pipe, not a regular file") have words of their
// own.
std::string ErrorWords(const std::error_code& error);

// Why opening `path` failed with `error`, in words; "" when the path is
// simply not there (a link on the way that leads to nothing is a reason).
std::string OpenFailureReason(const std::filesystem::path& path, int error);
std::string OpenFailureReason(const std::filesystem::path& path, const std::error_code& error);

// The system calls behind the queries (and behind the launcher's looks into
// folders and files); a null member is the system's own call.
struct PathCalls {
    int (*stat)(const char* path, struct stat* st) = nullptr;
    int (*lstat)(const char* path, struct stat* st) = nullptr;
    int (*open)(const char* path, int flags) = nullptr;
};
// Puts `calls` in force for the whole process; PathCalls{} brings the
// system's back. Set while no other thread queries.
void SetPathCalls(const PathCalls& calls);

int PathStat(const char* path, struct stat* st);
int PathLstat(const char* path, struct stat* st);
int PathOpen(const char* path, int flags);

}  // namespace ks
