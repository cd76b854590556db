#pragma once
// The states a path the launcher reads or writes can be in, built for real
// where a test can (folders closed to a plain user, links that lead
// nowhere, loops, pipes) and stood in for where it cannot (an input/output
// error through the launcher's path calls; a read-only file system and a
// full disk through the file calls of its writes):
//
//   testing::PathCaseRig rig(app.path(), app.path() / "patches/active.txt", kind, "a.toml\n");
//   if (!rig.Enter()) GTEST_SKIP() << rig.Why();
//   ... the launcher at work, its writes through rig.Calls() ...
//   rig.Leave();
//   EXPECT_EQ(rig.DataBytes(), ...);

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "launcher_fixture/path_failures.h"
#include "platform/file_replace.h"

namespace ks::testing {

enum class PathCase {
    kAbsent,            // nothing at the path (its folder is there)
    kPresent,           // a regular file with the bytes
    kUnreadableParent,  // the file in a folder a plain user may not search
    kInputOutputError,  // its folder (or the file) gives input/output errors
    kDeadLinkOnTheWay,  // its folder is a link that leads nowhere
    kDeadLinkAtTheEnd,  // the path is a link that leads nowhere
    kLinkLoop,          // the path is a link to itself
    kLinkToFile,        // a link to a file with the bytes elsewhere
    kLinkToReadOnly,    // a link to a file with the bytes on a read-only file system
    kFifo,              // a named pipe nobody writes to
    kFullDisk,          // a regular file with the bytes on a full disk
};

inline constexpr PathCase kEveryPathCase[] = {
    PathCase::kAbsent,           PathCase::kPresent,        PathCase::kUnreadableParent, PathCase::kInputOutputError,
    PathCase::kDeadLinkOnTheWay, PathCase::kDeadLinkAtTheEnd, PathCase::kLinkLoop,        PathCase::kLinkToFile,
    PathCase::kLinkToReadOnly,   PathCase::kFifo,             PathCase::kFullDisk,
};

const char* PathCaseName(PathCase kind);

class PathCaseRig {
public:
    // Builds `file` (below `root`, a test's own folder that stays searchable)
    // in the state `kind`; `bytes` are the file's where one is.
    PathCaseRig(std::filesystem::path root, std::filesystem::path file, PathCase kind, std::string bytes);
    ~PathCaseRig();
    PathCaseRig(const PathCaseRig&) = delete;
    PathCaseRig& operator=(const PathCaseRig&) = delete;

    // Puts the state in force on this thread (a plain user's file access,
    // the failing path calls); false when it cannot be, with Why() for a skip.
    bool Enter();
    const std::string& Why() const { return why_; }
    // Ends what Enter started and opens closed folders again.
    void Leave();

    // The file calls for the launcher's writes: writes fail with "no space
    // left on device" on the full disk, writes and renames with "read-only
    // file system" on the read-only one.
    platform::FileReplaceCalls Calls() const;

    // Where the bytes live: the file, or what the link leads to.
    const std::filesystem::path& DataPath() const { return data_; }
    // The bytes at DataPath() afterwards; nullopt when nothing is there.
    std::optional<std::string> DataBytes() const;
    // Where the path's link leads afterwards; nullopt when the path is no link.
    std::optional<std::filesystem::path> LinkAfter() const;
    // The link made at the path (or at its folder), for comparison with LinkAfter().
    const std::filesystem::path& LinkMade() const { return link_; }
    // Whether the path is (still) a named pipe.
    bool IsFifo() const;

private:
    std::filesystem::path root_;
    std::filesystem::path file_;
    PathCase kind_;
    std::filesystem::path data_;
    std::filesystem::path link_;
    std::filesystem::path closed_;  // the folder closed while entered
    std::optional<PathFailure> failure_;
    std::optional<PlainUserFiles> plain_;
    std::string why_;
};

}  // namespace ks::testing
