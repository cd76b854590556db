#include "launcher_fixture/path_failures.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "launcher/config/path_state.h"

namespace ks::testing {
namespace fs = std::filesystem;
namespace {

constexpr uid_t kNobody = 65534;

// The path that fails, how, and with which error (one PathFailure at a time).
struct Failure {
    std::string path;  // lexically normal, without a trailing separator
    int error = 0;
    PathFailure::Scope scope = PathFailure::kPathAndBelow;
    bool active = false;
};
Failure g_failure;

std::string Normal(const fs::path& p) {
    std::string s = fs::absolute(p).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Whether a call on `path` fails; `looks` is true for stat and lstat.
bool Fails(const char* path, bool looks) {
    if (!g_failure.active) return false;
    const std::string p = Normal(path);
    const std::string& root = g_failure.path;
    if (p == root) return !(looks && g_failure.scope == PathFailure::kInsideFolder);
    return p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/';
}

int FailingStat(const char* path, struct stat* st) {
    if (Fails(path, true)) {
        errno = g_failure.error;
        return -1;
    }
    return ::stat(path, st);
}

int FailingLstat(const char* path, struct stat* st) {
    if (Fails(path, true)) {
        errno = g_failure.error;
        return -1;
    }
    return ::lstat(path, st);
}

int FailingOpen(const char* path, int flags) {
    if (Fails(path, false)) {
        errno = g_failure.error;
        return -1;
    }
    return ::open(path, flags);
}

}  // namespace

void OpenToPlainUser(const fs::path& folder) {
    // A sticky folder stays one.
    struct stat st {};
    const mode_t sticky = ::stat(folder.c_str(), &st) == 0 ? (st.st_mode & S_ISVTX) : 0;
    if (::chmod(folder.c_str(), 0777 | sticky) != 0)
        throw std::runtime_error("cannot open " + folder.string() + " to everyone: " + std::strerror(errno));
}

void MakeWriteOnlyToPlainUser(const fs::path& file) {
    if (::geteuid() == 0 && ::chown(file.c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("cannot give " + file.string() + " to a plain user: " + std::strerror(errno));
    if (::chmod(file.c_str(), 0200) != 0)
        throw std::runtime_error("cannot make " + file.string() + " write-only: " + std::strerror(errno));
}

void GiveToPlainUser(const fs::path& file) {
    if (::geteuid() == 0 && ::chown(file.c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("cannot give " + file.string() + " to a plain user: " + std::strerror(errno));
}

PlainUserFiles::PlainUserFiles() {
    if (::geteuid() != 0) return;
    // Group first: once the user is not the superuser, it may not change
    // the group any more.
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    dropped_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == kNobody;
}

PlainUserFiles::~PlainUserFiles() {
    if (!dropped_) return;
    ::setfsuid(0);
    ::setfsgid(0);
}

bool PlainUserFiles::Reaches(const fs::path& folder) {
    if (::access(folder.c_str(), X_OK) == 0) {
        // access() asks with the real user, not the file-system one: look
        // into the folder as the file system sees this thread.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    why_ = "a plain user cannot reach " + folder.string() + " (" + std::strerror(errno) +
           "): a folder above it is closed to other users";
    return false;
}

PathFailure::PathFailure(fs::path path, int error, Scope scope) {
    if (g_failure.active) throw std::logic_error("one PathFailure at a time");
    g_failure = {Normal(path), error, scope, true};
    SetPathCalls({&FailingStat, &FailingLstat, &FailingOpen});
}

PathFailure::~PathFailure() {
    SetPathCalls({});
    g_failure = {};
}

}  // namespace ks::testing
