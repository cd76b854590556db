// Changes by path: rename, folders, unlink and truncate. Game paths are
// read-only; everything acts inside its mount folder.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "runtime/files/beneath.h"
#include "runtime/files/file_state.h"
#include "runtime/files/runtime_files.h"

namespace dovo4::runtime::files {
namespace {

// The folder of a writable guest path and the last component in it.
struct ParentLeaf {
    // Owned by this object: the destructor closes it, so early returns, such as a bad second path
    // in a rename, leave no descriptor open.
    int folder_fd = -1;
    std::string leaf;
    ResolvedPath path;
    ~ParentLeaf() {
        if (folder_fd >= 0) close(folder_fd);
    }
};

// Fills out with an open folder descriptor and the last path component, or returns a negative
// error number. The game-path check comes before resolving, so a change there gives -EROFS whether
// or not the file exists.
int open_parent(const char* guest_path, ParentLeaf* out) {
    if (!guest_path || !*guest_path) return -ENOENT;
    if (is_game_path(guest_path)) return -EROFS;
    const int translated = resolve_guest_path(guest_path, &out->path);
    // resolve_guest_path reports positive error numbers, while the functions here return negative
    // ones.
    if (translated != 0) return -translated;
    const int fd = open_parent_beneath(*out->path.root, out->path.below, &out->leaf);
    if (fd < 0) return fd == -EINVAL ? -EBUSY : fd;
    out->folder_fd = fd;
    return 0;
}

// action must return 0, or set errno and return something else. The result is computed before p is
// destroyed, so closing the folder cannot overwrite errno first.
template <typename Action>
int at_parent(const char* guest_path, Action action) {
    ParentLeaf p;
    const int rc = open_parent(guest_path, &p);
    if (rc != 0) return rc;
    return action(p.folder_fd, p.leaf.c_str()) == 0 ? 0 : -errno;
}

// The first writer's pending copy marked written, for truncate by path.
bool mark_pending_written(const std::string& target_host) {
    FileState& s = file_state();
    std::lock_guard hold(s.lock);
    for (Descriptor& d : s.files) {
        if (d.in_use && d.save && d.save->target_host == target_host) {
            // Without this the descriptor would look unchanged, although its temporary copy is
            // about to be cut or extended.
            d.written = true;
            return true;
        }
    }
    return false;
}

} // namespace
} // namespace dovo4::runtime::files

using namespace dovo4::runtime::files;

int runtime_file_rename(const char* from, const char* to) {
    ParentLeaf a, b;
    if (int rc = open_parent(from, &a)) return rc;
    if (int rc = open_parent(to, &b)) return rc;
    return renameat(a.folder_fd, a.leaf.c_str(), b.folder_fd, b.leaf.c_str()) == 0 ? 0 : -errno;
}

int runtime_file_mkdir(const char* guest_path) {
    return at_parent(guest_path, [](int fd, const char* leaf) { return mkdirat(fd, leaf, 0700); });
}

int runtime_file_rmdir(const char* guest_path) {
    return at_parent(guest_path,
                     [](int fd, const char* leaf) { return unlinkat(fd, leaf, AT_REMOVEDIR); });
}

int runtime_file_unlink(const char* guest_path) {
    return at_parent(guest_path, [](int fd, const char* leaf) { return unlinkat(fd, leaf, 0); });
}

int runtime_file_truncate(const char* guest_path, int64_t length) {
    ParentLeaf p;
    if (int rc = open_parent(guest_path, &p)) return rc;
    std::string leaf = p.leaf;
    if (is_save_path(guest_path)) {
        const std::string pending = pending_copy_of(p.path.host);
        // While a save is being written, the truncation goes to its temporary copy and not to the
        // finished file. The copy's name is the target's plus a suffix, so the part past the
        // target's length is added to leaf: "a.sav" with a copy "a.sav.dhtmp" makes leaf
        // "a.sav.dhtmp".
        if (!pending.empty() && mark_pending_written(p.path.host))
            leaf += pending.substr(p.path.host.size());
    }
    // O_NOFOLLOW makes a symbolic link as the last component fail instead of truncating what it
    // points to.
    const int fd = openat(p.folder_fd, leaf.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -errno;
    const int rc = ftruncate(fd, length) == 0 ? 0 : -errno;
    close(fd);
    return rc;
}
