// Opening guest paths: read-only game paths, directories as listings, save
// files through a temporary copy, and the lowest free guest descriptor.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/files/beneath.h"
#include "runtime/files/console_flags.h"
#include "runtime/files/durable_replace.h"
#include "runtime/files/file_state.h"
#include "runtime/files/file_switches.h"
#include "runtime/files/quit_hooks.h"
#include "runtime/files/runtime_files.h"

namespace dovo4::runtime::files {
namespace {

// Turns a guest path into a slot in the descriptor table. runtime_file_open resolves the path,
// open_resolved picks one of the ways to open it and fills an Opened, and the result moves into
// the lowest free slot under the lock. Directories become a name listing with no host descriptor,
// regular save files opened for writing become a temporary copy, and other paths open directly.
// Until a slot is filled the Opened holds the descriptors, so discard has to release them when the
// table is full. Failures return negative errno values.
uint8_t listing_type(int folder_fd, const dirent* entry) {
    struct stat st;
    // Links are not followed, so a symbolic link is listed as type 0.
    if (fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return 4;
    if (S_ISREG(st.st_mode)) return 8;
    return 0;
}

// Takes ownership of folder_fd.
int read_listing(int folder_fd, std::unique_ptr<DirListing>* out) {
    // On success the DIR owns folder_fd and closedir closes it; on failure it has to be closed
    // here.
    DIR* dir = fdopendir(folder_fd);
    if (!dir) {
        close(folder_fd);
        return -EACCES;
    }
    auto listing = std::make_unique<DirListing>();
    while (const dirent* entry = readdir(dir)) {
        // names and types grow together, since getdents reads both by the same index.
        listing->names.emplace_back(entry->d_name);
        listing->types.push_back(listing_type(dirfd(dir), entry));
    }
    closedir(dir);
    *out = std::move(listing);
    return 0;
}

void report_missing(const char* guest_path) {
    file_state().missing.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr, "Runtime: open(%s) -> not found\n", guest_path);
}

struct Opened {
    int host_fd = -1;
    std::unique_ptr<DirListing> listing;
    std::unique_ptr<SaveCopy> save;
};

void discard(Opened& o) {
    if (o.host_fd >= 0) close(o.host_fd);
    if (o.save) {
        // The temporary file goes first because unlinkat still needs the open folder.
        unlinkat(o.save->folder_fd, o.save->temp_leaf.c_str(), 0);
        close(o.save->folder_fd);
    }
}

// A save file opened for writing: the writes go to a fresh temporary copy.
int open_save_copy(const ResolvedPath& r, int flags, Opened* out) {
    FileState& s = file_state();
    auto save = std::make_unique<SaveCopy>();
    save->target_host = r.host;
    const int folder_fd = open_parent_beneath(*r.root, r.below, &save->target_leaf);
    if (folder_fd < 0) return folder_fd;
    save->folder_fd = folder_fd;
    // The argument is computed before close runs, so fail(-errno) keeps the original error.
    auto fail = [&](int rc) {
        close(folder_fd);
        return rc;
    };
    // The newest pending copy of the same file is the source, else the file.
    std::string source_leaf = save->target_leaf;
    const std::string pending = pending_copy_of(r.host);
    // With host dir/a.sav and pending dir/a.sav.7.dhtmp the suffix .7.dhtmp is added, giving the
    // leaf a.sav.7.dhtmp.
    if (!pending.empty()) source_leaf += pending.substr(r.host.size());
    struct stat st;
    const bool exists = fstatat(folder_fd, source_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return fail(-errno);
    if (!exists && !(flags & kConsoleCreate)) return fail(-ENOENT);
    if (exists && (flags & kConsoleCreate) && (flags & kConsoleExclusive)) return fail(-EEXIST);
    // Something other than a regular file, such as a pipe, has no contents to copy and replace, so
    // it is opened directly with no SaveCopy.
    if (exists && !S_ISREG(st.st_mode)) {
        close(folder_fd);
        const int fd = open_beneath(*r.root, r.below, host_open_flags(flags));
        if (fd < 0) return fd;
        out->host_fd = fd;
        return 0;
    }
    // fetch_add returns the old value, so the first copy gets serial 1; the serial keeps two
    // copies of one target from sharing a name.
    const unsigned serial = s.temp_serial.fetch_add(1) + 1;
    save->temp_leaf = save->target_leaf + "." + std::to_string(serial) + ".dhtmp";
    save->temp_host = r.host + "." + std::to_string(serial) + ".dhtmp";
    const int temp = openat(folder_fd, save->temp_leaf.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (temp < 0) return fail(-errno);
    int rc = 0;
    // With truncate the copy simply starts empty.
    if (exists && !(flags & kConsoleTruncate)) {
        const int src = openat(folder_fd, source_leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        rc = src < 0 ? -errno : copy_file_contents(src, temp);
        if (src >= 0) close(src);
    }
    close(temp);
    int fd = -1;
    if (rc == 0) {
        // These flags have done their work on the target. Kept, truncate would erase the contents
        // just copied, and create with exclusive would fail because the temporary file already
        // exists.
        const int keep = flags & ~(kConsoleCreate | kConsoleTruncate | kConsoleExclusive);
        fd = openat(folder_fd, save->temp_leaf.c_str(), host_open_flags(keep) | O_NOFOLLOW);
        if (fd < 0) rc = -errno;
    }
    if (rc != 0) {
        unlinkat(folder_fd, save->temp_leaf.c_str(), 0);
        return fail(rc);
    }
    out->host_fd = fd;
    out->save = std::move(save);
    return 0;
}

int open_resolved(const char* guest_path, ResolvedPath& r, int flags, Opened* out) {
    const bool write_access = (flags & kConsoleAccessMode) != 0;
    struct stat st;
    int found = stat_beneath(*r.root, r.below, &st);
    // Folding rewrites r, so everything after this uses the corrected path.
    if (found == -ENOENT && fold_game_path_case(&r)) found = stat_beneath(*r.root, r.below, &st);
    if (found == 0 && S_ISDIR(st.st_mode)) {
        if (write_access) return -EISDIR;
        const int fd = open_beneath(*r.root, r.below, O_RDONLY | O_DIRECTORY);
        if (fd < 0) return fd == -ENOMEM ? fd : -EACCES;
        return read_listing(fd, &out->listing);
    }
    if (flags & kConsoleDirectory) {
        if (found == -ENOENT) {
            report_missing(guest_path);
            return -ENOENT;
        }
        return found < 0 ? found : -ENOTDIR;
    }
    // found is not checked here, since a missing save file may be created; open_save_copy makes
    // that decision.
    if (is_save_path(guest_path) && write_access) return open_save_copy(r, flags, out);
    std::string below = r.below;
    if (is_save_path(guest_path)) {
        // A reader gets the copy being written, so it sees data that has not reached the target
        // yet.
        const std::string pending = pending_copy_of(r.host);
        if (!pending.empty()) below += pending.substr(r.host.size());
    }
    const int fd = open_beneath(*r.root, below, host_open_flags(flags));
    if (fd < 0) {
        if (fd == -ENOENT) report_missing(guest_path);
        return fd;
    }
    out->host_fd = fd;
    return 0;
}

void trace_open(const char* guest_path, int guest_fd, int host_fd) {
    const FileSwitches& sw = file_switches();
    if (sw.audio_trace && std::strstr(guest_path, "sound/")) {
        struct stat st {};
        if (host_fd >= 0) fstat(host_fd, &st);
        std::printf("Audio trace: open(%s) -> fd %d, %lld bytes\n", guest_path, guest_fd,
                    static_cast<long long>(st.st_size));
    }
}

void trace_save_open(const char* guest_path, int flags, const Opened& o, int rc) {
    if (!file_switches().save_trace || !is_save_path(guest_path)) return;
    const bool copy = rc == 0 && o.save;
    std::printf("Save trace: open(%s, flags 0x%x) -> host %d%s%s\n", guest_path, flags,
                rc == 0 ? o.host_fd : -1, copy ? ", copy " : "",
                copy ? o.save->temp_host.c_str() : "");
}

void trace_mod_open(const char* guest_path, const ResolvedPath& r) {
    const FileSwitches& sw = file_switches();
    if (!sw.mod_trace || sw.mods_dir.empty()) return;
    static std::atomic<int> traced{0};
    const std::string& dir = sw.mods_dir;
    // The separator test keeps a sibling out: with dir /mods, /mods/a counts and /mods2/a does
    // not.
    const bool inside = r.host.compare(0, dir.size(), dir) == 0 && r.host.size() > dir.size() &&
                        (r.host[dir.size()] == '/' || r.host[dir.size()] == '\\');
    // Tested in this order, opens elsewhere do not use up the 32 lines.
    if (inside && traced.fetch_add(1) < 32) std::printf("Mods: open %s -> %s\n", guest_path, r.host.c_str());
}

} // namespace
} // namespace dovo4::runtime::files

using namespace dovo4::runtime::files;

int runtime_file_open(const char* guest_path, int flags) {
    if (!guest_path || !*guest_path) return -ENOENT;
    runtime_quit_on_open(guest_path);
    if (is_game_path(guest_path) && (flags & kConsoleWriteIntent)) return -EROFS;
    ResolvedPath r;
    const int translated = resolve_guest_path(guest_path, &r);
    // resolve_guest_path gives positive error numbers, while this function returns negative ones.
    if (translated != 0) return -translated;
    FileState& s = file_state();
    std::shared_lock copies(s.save_copies, std::defer_lock);
    // Taken before s.lock, as close does, and held to the return, so that the copy is in the table
    // or discarded by then.
    if (is_save_path(guest_path) && (flags & kConsoleAccessMode)) copies.lock();
    Opened opened;
    const int rc = open_resolved(guest_path, r, flags, &opened);
    trace_save_open(guest_path, flags, opened, rc);
    if (rc != 0) return rc;
    trace_mod_open(guest_path, r);
    int fd = -1;
    {
        std::lock_guard hold(s.lock);
        for (int i = kFirstGuestFd; i < kDescriptorSlots; ++i) {
            if (s.files[i].in_use) continue;
            Descriptor& d = s.files[i];
            d.in_use = true;
            // Decided before listing is moved out below. With -1 here, use_host_file answers
            // -EBADF for a directory.
            d.host_fd = opened.listing ? -1 : opened.host_fd;
            // The count starts at zero and is shared with each HostFileUse, so it outlives the
            // slot.
            d.calls = d.host_fd >= 0 ? std::make_shared<CallCount>(0) : nullptr;
            d.written = false;
            d.listing = std::move(opened.listing);
            d.position = 0;
            d.guest_path.assign(guest_path, std::min<size_t>(std::strlen(guest_path), 511));
            d.save = std::move(opened.save);
            fd = i;
            break;
        }
    }
    if (fd < 0) {
        discard(opened);
        return -EMFILE;
    }
    s.opens.fetch_add(1, std::memory_order_relaxed);
    trace_open(guest_path, fd, opened.host_fd);
    return fd;
}
