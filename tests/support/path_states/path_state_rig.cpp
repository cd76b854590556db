/*
 * Puts one path into a chosen state on disk and makes the matching failures felt on the calling
 * thread. The constructor only places the files; Enter adds the failing calls or the plain user's
 * identity, and Leave takes them away. Failures of writes travel separately, through the table
 * from Calls.
 */
#include "path_states/path_state_rig.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace ks::testing {
namespace fs = std::filesystem;
namespace {

// Like a failed system call, these set errno and return -1.
ssize_t NoSpace(int, const void*, size_t) { return errno = ENOSPC, -1; }
ssize_t ReadOnlyWrite(int, const void*, size_t) { return errno = EROFS, -1; }
int ReadOnlyRename(const char*, const char*, unsigned) { return errno = EROFS, -1; }

}  // namespace

PathStateRig::PathStateRig(fs::path root, fs::path file, PathStateKind kind, std::string bytes)
    : root_(std::move(root)), kind_(kind) {
    // A folder not there is the link to nothing itself (the launcher's paths
    // are fixed: the path cannot move into one).
    if (kind_ != PathStateKind::kLinkOnTheWayToNothing) fs::create_directories(file.parent_path());
    // Uses root_, since the parameter was moved from.
    placed_ = PlacePath(kind_, file, root_ / "elsewhere", bytes);
}

PathStateRig::~PathStateRig() { Leave(); }

bool PathStateRig::Enter() {
    if (kind_ == PathStateKind::kInputOutputError) {
        const fs::path folder = placed_.path.parent_path();
        // The root itself never fails: for root/patches/a.txt the folder patches does, for
        // root/a.txt just the file.
        failure_.emplace(folder != root_ ? folder : placed_.path, EIO);
    } else if (placed_.needs_plain_user) {
        // Everything else stays open to the plain user; only the one folder closes.
        Reopen(placed_);
        // is_directory() follows links, so links are skipped to keep their targets' modes
        // unchanged.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_))
            if (entry.is_directory() && !entry.is_symlink()) OpenToPlainUser(entry.path());
        OpenToPlainUser(root_);
        plain_.emplace();
        if (!plain_->Reaches(root_)) {
            why_ = plain_->Why();
            plain_.reset();
            return false;
        }
        // Back to the test's own user, so that Close does not run as the plain one.
        plain_.reset();
        Close(placed_);
        plain_.emplace();
    }
    return true;
}

void PathStateRig::Leave() {
    // The identity goes first, so Reopen runs as the test's own user.
    plain_.reset();
    failure_.reset();
    Reopen(placed_);
}

platform::FileReplaceCalls PathStateRig::Calls() const {
    platform::FileReplaceCalls calls;
    if (kind_ == PathStateKind::kFullDisk) calls.write = &NoSpace;
    if (kind_ == PathStateKind::kLinkToReadOnly) {
        calls.write = &ReadOnlyWrite;
        calls.rename = &ReadOnlyRename;
    }
    return calls;
}

fs::path PathStateRig::DataPath() const {
    if (!placed_.target.empty()) return placed_.target;
    if (!placed_.kept.empty()) return placed_.kept.front().first;
    return {};
}

std::optional<std::string> PathStateRig::DataBytes() const {
    const fs::path data = DataPath();
    if (data.empty()) return std::nullopt;
    struct stat st {};
    // lstat keeps a pipe from being opened, which would block, and reports a link as nullopt.
    if (::lstat(data.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(data, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool PathStateRig::IsFifo() const {
    struct stat st {};
    return ::lstat(placed_.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace ks::testing
