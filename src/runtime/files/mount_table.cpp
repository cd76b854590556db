// The mount table: start-up's mounts, save-data mounts, and the removal of
// temporary files that an interrupted save left behind.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/files/file_state.h"
#include "runtime/files/runtime_files.h"

namespace dovo4::runtime::files {
namespace {

// The swept folder is level 0. Folders at level 4 are not entered, so the deepest files looked at
// are at level 4, as in a/b/c/x.dhtmp.
constexpr int kStaleSweepDepth = 4;
constexpr const char kTempSuffix[] = ".dhtmp";

// The guest has 1021 descriptors of its own; the host's default soft limit
// would run out first.
void raise_descriptor_limit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void make_folder(const std::string& path) {
    // EEXIST is the normal case once the folder has been made. Other failures are only printed;
    // the caller is not told.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "Runtime: cannot create folder %s (%s)\n", path.c_str(),
                     std::strerror(errno));
    }
}

// The stale sweep's view of the open descriptors' temporary copies.
const std::set<std::string>* sweep_keep = nullptr;

bool is_stale_temp(const char* name) {
    const size_t n = std::strlen(name);
    return n > 6 && std::strcmp(name + n - 6, kTempSuffix) == 0;
}

int sweep_entry(const char* path, const struct stat* st, int kind, FTW* where) {
    const char* name = path + where->base;
    // Hidden entries are left alone and hidden folders are not entered. Level 0 is exempt, so a
    // swept folder whose own name starts with a dot is still walked.
    if (where->level > 0 && name[0] == '.') {
        return kind == FTW_D ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
    }
    if (kind == FTW_D) return where->level >= kStaleSweepDepth ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
    if (kind != FTW_F && kind != FTW_SL && kind != FTW_SLN) return FTW_CONTINUE;
    if (!S_ISREG(st->st_mode) && kind == FTW_F) return FTW_CONTINUE;
    // The lookup compares whole paths, so the keep set must spell them just as nftw does.
    if (!is_stale_temp(name) || sweep_keep->count(path)) return FTW_CONTINUE;
    if (unlink(path) == 0) {
        std::printf("Runtime: removed %s (a save interrupted earlier; the file it would have "
                    "replaced is intact)\n",
                    path);
        std::fflush(stdout);
    }
    return FTW_CONTINUE;
}

} // namespace
} // namespace dovo4::runtime::files

using namespace dovo4::runtime::files;

// Collects the temporary copies of open saves, then walks the folder and deletes the other
// temporaries. It takes s.lock itself, so callers must not hold it.
void runtime_file_remove_stale(const char* host_dir) {
    static std::mutex sweep_lock; // nftw's callback has no context argument
    FileState& s = file_state();
    // Held to the end of the function, so other users of save_copies wait until the walk is over
    // and keep is no longer needed; s.lock is held only while the names are gathered.
    std::unique_lock copies(s.save_copies);
    std::set<std::string> keep;
    {
        std::lock_guard hold(s.lock);
        for (const Descriptor& d : s.files)
            if (d.in_use && d.save) keep.insert(d.save->temp_host);
    }
    // Named as the descriptors name their copies: no trailing separators.
    std::string folder = host_dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::lock_guard hold(sweep_lock);
    sweep_keep = &keep;
    // FTW_PHYS keeps the walk from following symbolic links, and FTW_ACTIONRETVAL is what gives
    // the FTW_SKIP_SUBTREE result its meaning.
    nftw(folder.c_str(), sweep_entry, 16, FTW_PHYS | FTW_ACTIONRETVAL);
    sweep_keep = nullptr;
}

int runtime_file_mount(const char* prefix, const char* host_dir) {
    if (!prefix || !host_dir) return -1;
    if (std::strlen(prefix) > kMaxPrefix || std::strlen(host_dir) > kMaxHostDir) return -1;
    // Runs before s.lock is taken below, because the sweep locks it too. A prefix only has to
    // start with these 9 characters, so "/savedata0" counts.
    if (std::strncmp(prefix, "/savedata", 9) == 0) runtime_file_remove_stale(host_dir);
    auto root = std::make_shared<MountRoot>();
    root->host_dir = host_dir;
    while (root->host_dir.size() > 1 && root->host_dir.back() == '/') root->host_dir.pop_back();
    // O_DIRECTORY makes anything but a folder fail here, before the table is touched, so a failed
    // remount keeps the old mount.
    root->fd = open(host_dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root->fd < 0) {
        std::fprintf(stderr, "Runtime: cannot mount %s on %s (%s)\n", prefix, host_dir,
                     std::strerror(errno));
        return -1;
    }
    FileState& s = file_state();
    std::lock_guard hold(s.lock);
    for (Mount& m : s.mounts) {
        if (m.prefix == prefix) {
            m.root = std::move(root);
            return 0;
        }
    }
    // Checked after the loop, so replacing an existing prefix works even when the table is full.
    if (s.mounts.size() >= kMaxMounts) return -1;
    s.mounts.push_back({prefix, std::move(root)});
    return 0;
}

void runtime_file_unmount(const char* prefix) {
    if (!prefix) return;
    FileState& s = file_state();
    std::lock_guard hold(s.lock);
    for (size_t i = 0; i < s.mounts.size(); ++i) {
        if (s.mounts[i].prefix != prefix) continue;
        // The last mount fills the gap. The order of the table does not matter, because
        // resolve_guest_path picks the longest matching prefix.
        s.mounts[i] = std::move(s.mounts.back());
        s.mounts.pop_back();
        return;
    }
}

const char* runtime_file_user_dir() {
    FileState& s = file_state();
    std::lock_guard hold(s.lock);
    // Points into user_root itself, so it is valid only until that string is next assigned, and
    // the caller must not free it.
    return s.user_root.c_str();
}

void runtime_file_configure(const char* game_dir, const char* user_dir) {
    raise_descriptor_limit();
    const std::string user = user_dir && *user_dir ? user_dir : "user";
    {
        FileState& s = file_state();
        std::lock_guard hold(s.lock);
        s.user_root = user.substr(0, kMaxHostDir);
    }
    if (game_dir) {
        runtime_file_mount("/app0", game_dir);
        runtime_file_mount("/hostapp", game_dir);
    }
    // mkdir creates one level at a time, so the user folder comes first, and each subfolder must
    // exist before it can be mounted.
    make_folder(user);
    for (const char* name : {"temp0", "download0", "data"}) {
        const std::string host = user + "/" + name;
        make_folder(host);
        runtime_file_mount((std::string("/") + name).c_str(), host.c_str());
    }
}
