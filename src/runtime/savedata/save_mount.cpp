// Mounting and unmounting saves.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "platform/compat.h"
#include "runtime/memory/guest_access.h"
#include "runtime/files/quit_hooks.h"
#include "runtime/files/runtime_files.h"
#include "runtime/savedata/save_state.h"
#include "runtime/savedata/savedata.h"

namespace dovo4::runtime::savedata {
namespace {

constexpr uint32_t kModeReadOnly = 0x1;
constexpr uint32_t kModeCreate = 0x4;
constexpr uint32_t kModeCreateIfMissing = 0x20;
constexpr size_t kResultSize = 64;
constexpr size_t kResultStatusOffset = 28;

struct MountRequest {
    int32_t user_id;
    const char* title; // null: the configured title
    const char* dir_name;
    uint32_t mode;
};

void (*g_creation_hook)() = nullptr;

// A save is complete once its param.bin is whole: creation makes the folders
// first and writes param.bin last, through a temporary file and a rename.
bool param_whole(const std::string& system_dir) {
    struct stat st;
    return stat((system_dir + "/param.bin").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<size_t>(st.st_size) == kParamSize;
}

bool folder_empty(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// A save folder without a whole param.bin is a creation that was interrupted.
// One the game never wrote into is removed, so that the save is created again;
// one that holds the game's files keeps them and gets its parameters back.
// Returns whether the save exists now. Call under the lock.
bool settle_incomplete(const std::string& save_dir, const std::string& system_dir) {
    if (folder_empty(save_dir)) {
        if (compat_remove_tree(save_dir.c_str()) == 0 && compat_remove_tree(system_dir.c_str()) == 0) {
            std::printf("Runtime: removed %s (a save whose creation was interrupted)\n", save_dir.c_str());
            return false;
        }
        return is_save_folder(save_dir);
    }
    if (make_dirs(system_dir) && write_param(system_dir, ParamRecord{}) == 0)
        std::printf("Runtime: %s had no whole param.bin; written again with empty parameters\n",
                    save_dir.c_str());
    return true;
}

int32_t mount(const MountRequest& req, void* result) {
    SaveState& s = save_state();
    if (!s.initialized) return kSaveNotInitialized;
    if (req.user_id < 0) return kSaveBadUser;
    if (!req.dir_name || !result) return kSaveInvalid;
    const auto name = guest_name(req.dir_name, 31);
    if (!name || !valid_name(*name)) return kSaveInvalid;
    const auto title = title_folder(req.title);
    if (!title) return kSaveInvalid;
    const std::string title_path = title_dir(req.user_id, *title);
    const std::string save_dir = title_path + "/" + *name;
    const std::string system_dir = save_dir + kSystemFolderSuffix;
    // Under the lock, so that no creation in progress is taken for an
    // interrupted one.
    std::lock_guard hold(s.lock);
    sweep_deleted(title_path);
    bool exists = is_save_folder(save_dir);
    if (exists && !param_whole(system_dir)) exists = settle_incomplete(save_dir, system_dir);
    if (!exists && !(req.mode & (kModeCreate | kModeCreateIfMissing))) return kSaveNotFound;
    if (exists && (req.mode & kModeCreate)) return kSaveExists;
    // The result is checked before anything is created.
    char out[kResultSize] = {};
    if (runtime_guest_copy_out(result, out, sizeof out) != 0) return kSaveInvalid;

    int slot = -1;
    for (size_t i = 0; i < kMountSlots; ++i) {
        if (s.slots[i].in_use && s.slots[i].save_dir == save_dir) return kSaveBusy;
        if (!s.slots[i].in_use && slot < 0) slot = static_cast<int>(i);
    }
    if (slot < 0) return kSaveNoFreeMount;
    if (!exists) {
        if (!make_dirs(save_dir) || !make_dirs(system_dir)) return kSaveIoFailure;
        if (g_creation_hook) g_creation_hook();
        if (write_param(system_dir, ParamRecord{}) != 0) return kSaveIoFailure;
    }
    const std::string mount_point = "/savedata" + std::to_string(slot);
    // Interrupted parameter and memory replacements of this title go too.
    runtime_file_remove_stale(system_dir.c_str());
    runtime_file_remove_stale((title_path + ".memory").c_str());
    if (runtime_file_mount(mount_point.c_str(), save_dir.c_str()) != 0) return kSaveIoFailure;
    s.slots[slot] = {true, save_dir, system_dir};
    std::snprintf(out, 16, "%s", mount_point.c_str());
    const uint32_t status = exists ? 0 : 1;
    std::memcpy(out + kResultStatusOffset, &status, sizeof status);
    if (runtime_guest_copy_out(result, out, sizeof out) != 0) {
        // The result went meanwhile: the game cannot know the mount point,
        // so nothing stays mounted, and a save this call made goes again.
        runtime_file_unmount(mount_point.c_str());
        s.slots[slot] = {};
        if (!exists) {
            compat_remove_tree(save_dir.c_str());
            compat_remove_tree(system_dir.c_str());
        }
        return kSaveInvalid;
    }
    s.mounts_done.fetch_add(1, std::memory_order_relaxed);
    std::printf("Runtime: save data '%s' mounted at %s (%s%s)\n", name->c_str(),
                mount_point.c_str(), exists ? "existing" : "created",
                (req.mode & kModeReadOnly) ? ", read-only" : "");
    return 0;
}

template <typename Record>
bool read_record(const void* guest, Record* out) {
    return guest && runtime_guest_copy_in(out, guest, sizeof *out) == 0;
}

} // namespace

int32_t save_mount(const void* request, void* result) {
    struct {
        int32_t user_id;
        int32_t pad;
        const char* title;
        const char* dir_name;
        uint64_t reserved[2];
        uint32_t mode;
    } raw;
    static_assert(offsetof(decltype(raw), mode) == 40);
    if (!save_state().initialized) return kSaveNotInitialized;
    if (!read_record(request, &raw)) return kSaveInvalid;
    return mount({raw.user_id, raw.title, raw.dir_name, raw.mode}, result);
}

int32_t save_mount2(const void* request, void* result) {
    struct {
        int32_t user_id;
        int32_t pad;
        const char* dir_name;
        uint64_t reserved;
        uint32_t mode;
    } raw;
    static_assert(offsetof(decltype(raw), mode) == 24);
    if (!save_state().initialized) return kSaveNotInitialized;
    if (!read_record(request, &raw)) return kSaveInvalid;
    return mount({raw.user_id, nullptr, raw.dir_name, raw.mode}, result);
}

void save_set_creation_hook(void (*hook)()) { g_creation_hook = hook; }

int32_t save_umount(const char* mount_point) {
    SaveState& s = save_state();
    if (!s.initialized) return kSaveNotInitialized;
    const auto point = guest_name(mount_point, 15);
    {
        std::lock_guard hold(s.lock);
        const int slot = point ? mounted_slot(*point) : -1;
        if (slot < 0) return kSaveNotFound;
        runtime_file_unmount(point->c_str());
        s.slots[slot] = MountSlot{};
    }
    runtime_quit_on_save_done();
    return 0;
}

} // namespace dovo4::runtime::savedata
