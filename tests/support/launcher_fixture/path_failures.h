#pragma once
// What a user meets when the launcher cannot reach a path, for tests that
// run as anyone, the superuser included.
//
// For real: a folder of mode 000 holds a plain user back, never the
// superuser. PlainUserFiles gives this thread the file access of a plain
// user (the kernel's file-system identity is per thread), so the launcher's
// own queries on this thread meet the kernel's real "permission denied":
//
//   testing::OpenToPlainUser(app.path());   // the test's folders open to it
//   ::chmod(locked.c_str(), 0);
//   testing::PlainUserFiles plain;
//   if (!plain.Reaches(app.path())) GTEST_SKIP() << plain.Why();
//
// Standing in: an input/output error (a drive or share that went away)
// cannot be made on demand. PathFailure puts a stand-in into the launcher's
// file calls (launcher/config/path_state.h) that fails them for one path
// and what lies below it, as the kernel would:
//
//   testing::PathFailure eio(app.path() / "share", EIO);

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace ks::testing {

// Makes `folder` readable, writable and searchable by everyone (a test's
// own temporary folder, for a plain user to work in); a sticky one stays
// sticky.
void OpenToPlainUser(const std::filesystem::path& folder);

// Makes `file` one that a plain user may write (and replace) but not read:
// mode 0200, owned by that user when the test runs as the superuser.
void MakeWriteOnlyToPlainUser(const std::filesystem::path& file);

// Makes `file` the plain user's own when the test runs as the superuser, as
// the files of a user who runs the program are (another user's file it may
// not write is kept from it).
void GiveToPlainUser(const std::filesystem::path& file);

class PlainUserFiles {
public:
    // As the superuser: this thread's file-system user and group become
    // nobody's (65534) until the object goes. As anyone else nothing
    // changes: the kernel already holds that user back.
    PlainUserFiles();
    ~PlainUserFiles();
    PlainUserFiles(const PlainUserFiles&) = delete;
    PlainUserFiles& operator=(const PlainUserFiles&) = delete;

    // Whether the plain user reaches `folder` (every folder above it
    // searchable); when not, Why() says which failed, for a skip.
    bool Reaches(const std::filesystem::path& folder);
    const std::string& Why() const { return why_; }

private:
    bool dropped_ = false;
    std::string why_;
};

class PathFailure {
public:
    enum Scope {
        // stat, lstat and open of `path` and of everything below it fail (a
        // share that gives input/output errors).
        kPathAndBelow,
        // `path` itself can be looked at, but not opened, and nothing in it
        // can be looked at or opened (a folder of mode 000 to a plain user).
        kInsideFolder,
    };
    // One at a time; the system's calls come back when the object goes.
    PathFailure(std::filesystem::path path, int error, Scope scope = kPathAndBelow);
    ~PathFailure();
    PathFailure(const PathFailure&) = delete;
    PathFailure& operator=(const PathFailure&) = delete;
};

}  // namespace ks::testing
