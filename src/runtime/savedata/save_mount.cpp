// Mounting and unmounting saves.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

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

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
    const std::string system_dir = save_dir + ".sce_sys";
    const bool exists = is_folder(save_dir);
    if (!exists && !(req.mode & (kModeCreate | kModeCreateIfMissing))) return kSaveNotFound;
    if (exists && (req.mode & kModeCreate)) return kSaveExists;
    // The result is checked before anything is created.
    char out[kResultSize] = {};
    if (runtime_guest_copy_out(result, out, sizeof out) != 0) return kSaveInvalid;

    std::lock_guard hold(s.lock);
    int slot = -1;
    for (size_t i = 0; i < kMountSlots; ++i) {
        if (s.slots[i].in_use && s.slots[i].save_dir == save_dir) return kSaveBusy;
        if (!s.slots[i].in_use && slot < 0) slot = static_cast<int>(i);
    }
    if (slot < 0) return kSaveNoFreeMount;
    if (!exists) {
        if (!make_dirs(save_dir) || !make_dirs(system_dir)) return kSaveIoFailure;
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
    runtime_guest_copy_out(result, out, sizeof out);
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
