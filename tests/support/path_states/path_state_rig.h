#pragma once
// A path the launcher reads or writes, placed in a state by PlacePath
// (path_states.h) and put in force on this thread: a plain user's file
// access where a folder is closed, and the stand-ins for what cannot be
// made on demand (an input/output error through the launcher's path calls;
// a read-only file system and a full disk through the file calls of its
// writes):
//
//   testing::PathStateRig rig(app.path(), app.path() / "patches/active.txt", kind, "a.toml\n");
//   if (!rig.Enter()) GTEST_SKIP() << rig.Why();
//   ... the launcher at work, its writes through rig.Calls() ...
//   rig.Leave();
//   EXPECT_EQ(rig.DataBytes(), ...);
//   EXPECT_EQ(testing::WhatLinksDiffer(rig.Placed()), "");

#include <filesystem>
#include <optional>
#include <string>

#include "launcher_fixture/path_failures.h"
#include "path_states/path_states.h"
#include "platform/file_replace.h"

namespace ks::testing {

class PathStateRig {
public:
    // Places `file` (below `root`, a test's own folder that stays
    // searchable) in the state `kind`, what links lead to under
    // root/elsewhere; `bytes` are the file's where one is.
    PathStateRig(std::filesystem::path root, std::filesystem::path file, PathStateKind kind, std::string bytes);
    ~PathStateRig();
    PathStateRig(const PathStateRig&) = delete;
    PathStateRig& operator=(const PathStateRig&) = delete;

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

    const PlacedPath& Placed() const { return placed_; }
    // Where the bytes live: the file, or what the links lead to; empty
    // where no file can be.
    std::filesystem::path DataPath() const;
    // The bytes at DataPath() afterwards; nullopt when nothing is there.
    std::optional<std::string> DataBytes() const;
    // Whether the path is (still) a named pipe.
    bool IsFifo() const;

private:
    std::filesystem::path root_;
    PathStateKind kind_;
    PlacedPath placed_;
    std::optional<PathFailure> failure_;
    std::optional<PlainUserFiles> plain_;
    std::string why_;
};

}  // namespace ks::testing
