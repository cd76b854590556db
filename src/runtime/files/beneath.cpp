// openat2(2) with RESOLVE_BENEATH under a mount's folder descriptor.
#include "runtime/files/beneath.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace dovo4::runtime::files {
namespace {

// RESOLVE_BENEATH reports a path that leaves the folder as EXDEV; callers get EACCES instead.
int escape_as_denied(int error) { return error == EXDEV ? EACCES : error; }

int openat2_beneath(int dir_fd, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask must match. The distinction
    // matters because openat2 rejects a nonzero mode with EINVAL when nothing is being created.
    const bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = creates ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // With RESOLVE_BENEATH the kernel may return EAGAIN when a rename or mount elsewhere races
        // with resolving "..", so the call is repeated.
        if (errno == EINTR || errno == EAGAIN) continue;
        return -escape_as_denied(errno);
    }
}

std::vector<std::string> folder_names(int folder_fd) {
    std::vector<std::string> names;
    // Opens a second descriptor because fdopendir takes ownership of the one it is given and
    // closedir closes it; folder_fd stays with the caller.
    const int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return names;
    }
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

// Listings of game folders by root and relative folder.
struct CaseCache {
    std::mutex lock;
    std::map<std::string, std::vector<std::string>> listings;
};

CaseCache& case_cache() {
    static CaseCache cache;
    return cache;
}

} // namespace

int open_beneath(const MountRoot& root, const std::string& below, int flags, mode_t mode) {
    return openat2_beneath(root.fd, below.empty() ? "." : below.c_str(), flags, mode);
}

// Splits at the last slash: "a/b/c.bin" opens "a/b" and sets the leaf to "c.bin", while a plain
// "c.bin" opens the root itself. A path ending in a slash has an empty leaf and gives -EINVAL.
int open_parent_beneath(const MountRoot& root, const std::string& below, std::string* leaf) {
    const size_t slash = below.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : below.substr(0, slash);
    *leaf = slash == std::string::npos ? below : below.substr(slash + 1);
    if (leaf->empty() || *leaf == "." ) return -EINVAL;
    return openat2_beneath(root.fd, folder.empty() ? "." : folder.c_str(),
                           O_RDONLY | O_DIRECTORY, 0);
}

int stat_beneath(const MountRoot& root, const std::string& below, struct stat* st) {
    // O_PATH needs no read permission on the file and does not really open it, so a stat cannot
    // block on a pipe or trigger a device.
    const int fd = open_beneath(root, below, O_PATH);
    if (fd < 0) return fd;
    const int rc = fstat(fd, st) == 0 ? 0 : -errno;
    close(fd);
    return rc;
}

// Walks the path one component at a time and keeps the host spelling found so far in resolved. If
// the disk holds "data/map.bin", "DATA/Map.BIN" first resolves to "data" and then to
// "data/map.bin". Empty parts and "." are dropped, so an empty path yields ".".
bool fold_case_beneath(const MountRoot& root, const std::string& below, std::string* found) {
    std::string resolved;
    size_t start = 0;
    while (start <= below.size()) {
        size_t end = below.find('/', start);
        if (end == std::string::npos) end = below.size();
        const std::string part = below.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        const std::string candidate = resolved.empty() ? part : resolved + "/" + part;
        struct stat st;
        // An exact match wins and never touches the cache, so listings are read just for folders
        // where a name was missing.
        if (stat_beneath(root, candidate, &st) == 0) {
            resolved = candidate;
            continue;
        }
        const std::string folder = resolved.empty() ? "." : resolved;
        CaseCache& cache = case_cache();
        // Held while the folder is read as well as during the search, because the iterator and the
        // match point into the shared map.
        std::lock_guard hold(cache.lock);
        const std::string key = root.host_dir + "\n" + folder;
        auto it = cache.listings.find(key);
        if (it == cache.listings.end()) {
            const int fd = open_beneath(root, folder, O_RDONLY | O_DIRECTORY);
            // A folder that cannot be opened is not cached, so a later call tries it again.
            if (fd < 0) return false;
            it = cache.listings.emplace(key, folder_names(fd)).first;
            close(fd);
        }
        const std::string* match = nullptr;
        for (const std::string& name : it->second) {
            // Where two names differ only in case, the first in listing order is taken.
            if (name.size() == part.size() && strcasecmp(name.c_str(), part.c_str()) == 0) {
                match = &name;
                break;
            }
        }
        if (!match) return false;
        resolved = resolved.empty() ? *match : resolved + "/" + *match;
    }
    *found = resolved.empty() ? "." : resolved;
    return true;
}

} // namespace dovo4::runtime::files
