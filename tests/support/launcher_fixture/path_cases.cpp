/*
 * Sets up one awkward state of a file path under a root folder and reports afterwards what became
 * of it. The constructor lays out files, links or a pipe; Enter turns on the conditions that must
 * hold only while the tested code runs, and Leave, also called by the destructor, takes them back.
 * Calls supplies failing write and rename functions for the disk cases. An empty data_ means that
 * the case has no bytes to read back.
 */
#include "launcher_fixture/path_cases.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ks::testing {
namespace fs = std::filesystem;
namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The comma expression sets errno first and then yields -1, just as a failing system call reports.
ssize_t NoSpace(int, const void*, size_t) { return errno = ENOSPC, -1; }
ssize_t ReadOnlyWrite(int, const void*, size_t) { return errno = EROFS, -1; }
int ReadOnlyRename(const char*, const char*) { return errno = EROFS, -1; }

}  // namespace

const char* PathCaseName(PathCase kind) {
    switch (kind) {
    case PathCase::kAbsent: return "absent";
    case PathCase::kPresent: return "present";
    case PathCase::kUnreadableParent: return "in a folder a plain user may not search";
    case PathCase::kInputOutputError: return "input/output error";
    case PathCase::kDeadLinkOnTheWay: return "a link on the way that leads nowhere";
    case PathCase::kDeadLinkAtTheEnd: return "a link at the end that leads nowhere";
    case PathCase::kLinkLoop: return "a link loop";
    case PathCase::kLinkToFile: return "a link to a file";
    case PathCase::kLinkToReadOnly: return "a link to a read-only file system";
    case PathCase::kFifo: return "a named pipe";
    case PathCase::kFullDisk: return "a full disk";
    }
    return "?";
}

PathCaseRig::PathCaseRig(fs::path root, fs::path file, PathCase kind, std::string bytes)
    : root_(std::move(root)), file_(std::move(file)), kind_(kind), data_(file_) {
    const fs::path folder = file_.parent_path();
    // Compares the paths as spelled: a root given as "/r/" differs from the parent "/r" of "/r/a",
    // so both need the same form.
    const bool own_folder = folder != root_;
    // For a dead link on the way, the folder's own name becomes the link, so it must not exist
    // yet.
    if (kind_ != PathCase::kDeadLinkOnTheWay) fs::create_directories(folder);
    switch (kind_) {
    case PathCase::kAbsent: break;
    case PathCase::kPresent:
    case PathCase::kFullDisk:
    case PathCase::kInputOutputError: WriteFile(file_, bytes); break;
    case PathCase::kUnreadableParent:
        if (own_folder) {
            closed_ = folder;
        } else {
            // A file directly in the root: a link into a closed folder.
            closed_ = root_ / "closed";
            data_ = closed_ / file_.filename();
            link_ = data_;
            fs::create_symlink(link_, file_);
        }
        // Written while the folder is still open; Enter closes it later.
        WriteFile(data_, bytes);
        break;
    case PathCase::kDeadLinkOnTheWay:
        if (own_folder) {
            fs::create_directories(folder.parent_path());
            // "away" is never created. For /r/cfg/a the link /r/cfg leads to the missing /r/away.
            link_ = root_ / "away";
            fs::create_symlink(link_, folder);
        } else {
            link_ = root_ / "away" / file_.filename();
            fs::create_symlink(link_, file_);
        }
        data_.clear();
        break;
    case PathCase::kDeadLinkAtTheEnd:
        // Unlike the case above, the target's folder exists and just the file is absent, so a
        // write through the link could create it.
        link_ = root_ / "gone" / file_.filename();
        fs::create_directories(link_.parent_path());
        fs::create_symlink(link_, file_);
        data_.clear();
        break;
    case PathCase::kLinkLoop:
        // A relative target equal to the link's own name makes it point at itself.
        link_ = file_.filename();
        fs::create_symlink(link_, file_);
        data_.clear();
        break;
    case PathCase::kLinkToFile:
    case PathCase::kLinkToReadOnly:
        // Both are ordinary folders; the read-only behaviour comes from the functions that Calls
        // returns.
        data_ = root_ / (kind_ == PathCase::kLinkToFile ? "synced" : "read_only") / file_.filename();
        link_ = data_;
        WriteFile(data_, bytes);
        fs::create_symlink(link_, file_);
        break;
    case PathCase::kFifo:
        if (::mkfifo(file_.c_str(), 0600) != 0) throw std::runtime_error("cannot make a pipe at " + file_.string());
        data_.clear();
        break;
    }
}

PathCaseRig::~PathCaseRig() { Leave(); }

// Returns false only if the plain user cannot reach the root; why_ then holds the reason and no
// folder has been closed.
bool PathCaseRig::Enter() {
    if (kind_ == PathCase::kInputOutputError) {
        // A file directly in the root fails alone, so the error does not cover the whole root.
        failure_.emplace(file_.parent_path() != root_ ? file_.parent_path() : file_, EIO);
    } else if (kind_ == PathCase::kUnreadableParent) {
        // Everything else stays open to the plain user; only the one folder closes.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_))
            if (entry.is_directory() && !entry.is_symlink()) OpenToPlainUser(entry.path());
        // The recursive walk yields what lies below the root but not the root itself.
        OpenToPlainUser(root_);
        plain_.emplace();
        if (!plain_->Reaches(root_)) {
            why_ = plain_->Why();
            plain_.reset();
            return false;
        }
        // The first plain_ was just a probe. It is dropped for the chmod and set again once the
        // folder is closed.
        plain_.reset();
        if (::chmod(closed_.c_str(), 0) != 0) throw std::runtime_error("cannot close " + closed_.string());
        plain_.emplace();
    }
    return true;
}

// Can be called repeatedly: resetting an empty optional does nothing, and the chmod sets the same
// mode again. plain_ goes first, so the folder is reopened outside that state.
void PathCaseRig::Leave() {
    plain_.reset();
    failure_.reset();
    if (!closed_.empty()) ::chmod(closed_.c_str(), 0755);
}

platform::FileReplaceCalls PathCaseRig::Calls() const {
    platform::FileReplaceCalls calls;
    if (kind_ == PathCase::kFullDisk) calls.write = &NoSpace;
    if (kind_ == PathCase::kLinkToReadOnly) {
        calls.write = &ReadOnlyWrite;
        calls.rename = &ReadOnlyRename;
    }
    return calls;
}

std::optional<std::string> PathCaseRig::DataBytes() const {
    if (data_.empty()) return std::nullopt;
    struct stat st {};
    // lstat does not follow a final link, so a link now standing at data_ counts as no data. The
    // regular-file test also keeps the read below from blocking on a pipe. In the closed-folder
    // case call Leave first, or a plain user's lstat fails here.
    if (::lstat(data_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(data_, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::optional<fs::path> PathCaseRig::LinkAfter() const {
    // With a folder of its own, the dead link on the way is that folder; otherwise the link is the
    // file path itself.
    const fs::path at = kind_ == PathCase::kDeadLinkOnTheWay && file_.parent_path() != root_ ? file_.parent_path()
                                                                                                : file_;
    std::error_code ec;
    // An empty result tells the test that the link is gone or was replaced by something else.
    if (!fs::is_symlink(fs::symlink_status(at, ec))) return std::nullopt;
    return fs::read_symlink(at, ec);
}

bool PathCaseRig::IsFifo() const {
    struct stat st {};
    return ::lstat(file_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace ks::testing
