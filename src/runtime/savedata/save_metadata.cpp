// Parameters, icons and deletion of saves.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "platform/compat.h"
#include "runtime/files/durable_replace.h"
#include "runtime/memory/guest_access.h"
#include "runtime/savedata/save_state.h"
#include "runtime/savedata/savedata.h"

namespace dovo4::runtime::savedata {
namespace {

// The limit is 16 * 1,048,576 = 16,777,216 bytes, and an icon of exactly that size still passes.
constexpr uint64_t kMaxIconSize = 16u << 20;

// Called by save_delete between its steps while the save lock is held; null means no hook.
void (*g_delete_hook)(int step) = nullptr;

// kAll replaces the whole record; the other values each select one field of it.
enum ParamType : uint32_t { kAll = 0, kTitle = 1, kSubtitle = 2, kDetail = 3, kUserParam = 4 };

// `limit` leaves out the closing NUL, so a field takes limit + 1 bytes: {128, 127} covers bytes
// 128 to 255, and the next field starts at 256.
struct TextField {
    size_t offset, limit;
};

// Copies at most `size` characters, cut to the field's limit, up to a NUL.
bool set_text(ParamRecord* param, TextField field, const void* buffer, size_t size) {
    // All `want` bytes are asked for, even past a NUL, so the whole range must be readable. A
    // title of size 200 gives want = 127.
    const size_t want = std::min(size, field.limit);
    std::vector<char> text(want + 1, 0);
    if (runtime_guest_copy_in(text.data(), buffer, want) != 0) return false;
    const size_t length = strnlen(text.data(), want);
    // The whole field is cleared first, so a shorter text leaves no tail of the old one and the
    // last byte stays NUL. The copy from the game came before this, so a failed one leaves the
    // record as it was.
    std::memset(param->data() + field.offset, 0, field.limit + 1);
    std::memcpy(param->data() + field.offset, text.data(), length);
    return true;
}

// The system folder of a mounted save, or empty.
std::string mounted_system_dir(const char* mount_point) {
    // Slots are read here, so the caller must hold the lock. Fifteen characters are enough for
    // "/savedata" and two digits, which take 11.
    const auto point = guest_name(mount_point, 15);
    if (!point) return {};
    const int slot = mounted_slot(*point);
    return slot < 0 ? std::string() : save_state().slots[slot].system_dir;
}

} // namespace

// Reads the whole record, patches one part and writes the whole record back. The lock covers all
// three steps, so two calls cannot lose each other's change. write_param then stamps the current
// time, also over a time that came in with kAll.
int32_t save_set_param(const char* mount_point, uint32_t type, const void* buffer, size_t size) {
    SaveState& s = save_state();
    if (!s.initialized) return kSaveNotInitialized;
    if (!buffer) return kSaveInvalid;
    std::lock_guard hold(s.lock);
    const std::string system_dir = mounted_system_dir(mount_point);
    if (system_dir.empty()) return kSaveNotMounted;
    ParamRecord param = read_param(system_dir);
    bool ok = false;
    switch (type) {
    case kAll:
        // A larger buffer is accepted and its excess ignored; a smaller one is refused.
        ok = size >= kParamSize && runtime_guest_copy_in(param.data(), buffer, kParamSize) == 0;
        break;
    case kTitle: ok = set_text(&param, {0, 127}, buffer, size); break;
    case kSubtitle: ok = set_text(&param, {128, 127}, buffer, size); break;
    case kDetail: ok = set_text(&param, {256, 1023}, buffer, size); break;
    case kUserParam:
        // save_search sorts by these same four bytes at 1280.
        ok = size >= 4 && runtime_guest_copy_in(param.data() + 1280, buffer, 4) == 0;
        break;
    // An unknown type leaves `ok` false, so nothing is written.
    default: break;
    }
    if (!ok) return kSaveInvalid;
    return write_param(system_dir, param) == 0 ? 0 : kSaveIoFailure;
}

int32_t save_icon(const char* mount_point, const void* icon) {
    SaveState& s = save_state();
    if (!s.initialized) return kSaveNotInitialized;
    struct {
        const void* data;
        uint64_t reserved;
        uint64_t size;
    } record;
    // The checks below work on this host copy, which the game can no longer change.
    if (!icon || runtime_guest_copy_in(&record, icon, sizeof record) != 0 || !record.data)
        return kSaveInvalid;
    // Must come before the vector, whose allocation takes its size from the game's record.
    if (record.size > kMaxIconSize) return kSaveInvalid;
    std::vector<unsigned char> bytes(record.size);
    if (runtime_guest_copy_in(bytes.data(), record.data, bytes.size()) != 0) return kSaveInvalid;
    std::lock_guard hold(s.lock);
    const std::string system_dir = mounted_system_dir(mount_point);
    if (system_dir.empty()) return kSaveNotMounted;
    return files::write_atomic(system_dir + "/icon0.png", bytes.data(), bytes.size()) == 0
               ? 0
               : kSaveIoFailure;
}

void save_set_delete_hook(void (*hook)(int step)) { g_delete_hook = hook; }

// The save folder is renamed first, because its hidden name is the mark by which sweep_deleted
// finds a system folder left behind. Removal starts only after both renames were tried.
int32_t save_delete(const void* request) {
    SaveState& s = save_state();
    if (!s.initialized) return kSaveNotInitialized;
    struct {
        int32_t user_id;
        int32_t pad;
        const char* title;
        const char* dir_name;
    } raw;
    if (!request || runtime_guest_copy_in(&raw, request, sizeof raw) != 0 || !raw.dir_name)
        return kSaveInvalid;
    const auto name = guest_name(raw.dir_name, 31);
    if (!name || !valid_name(*name)) return kSaveInvalid;
    // title_folder takes the save lock itself, so it is called before the lock is taken below.
    const auto title = title_folder(raw.title);
    if (!title || raw.user_id < 0) return kSaveInvalid;
    const std::string title_path = title_dir(raw.user_id, *title);
    const std::string save_dir = title_path + "/" + *name;
    const std::string system_dir = save_dir + kSystemFolderSuffix;
    // The hidden names depend only on the save's name, so an earlier interrupted deletion may
    // still occupy them. A rename cannot replace a folder with entries in it, hence both are
    // cleared first.
    const std::string hidden_save = title_path + "/" + deleting_save_folder(*name);
    const std::string hidden_system = title_path + "/" + deleting_system_folder(*name);
    std::lock_guard hold(s.lock);
    if (!is_save_folder(save_dir)) return kSaveNotFound;
    struct stat st;
    // Out of sight in one step before anything is removed: a deletion cut
    // short leaves no save that mount or search would take for one.
    if (compat_remove_tree(hidden_save.c_str()) != 0 ||
        compat_remove_tree(hidden_system.c_str()) != 0 ||
        rename(save_dir.c_str(), hidden_save.c_str()) != 0)
        return kSaveIoFailure;
    if (g_delete_hook) g_delete_hook(kDeleteHidden);
    // A save without a system folder counts as hidden: there is nothing to rename.
    const bool system_hidden =
        lstat(system_dir.c_str(), &st) != 0 || rename(system_dir.c_str(), hidden_system.c_str()) == 0;
    if (g_delete_hook) g_delete_hook(kDeleteSystemHidden);
    const int removed = compat_remove_tree(hidden_save.c_str());
    if (g_delete_hook) g_delete_hook(kDeleteSaveRemoved);
    const int removed_system = compat_remove_tree(hidden_system.c_str());
    // Even on this failure the save is already gone from mount and search; what remains under a
    // hidden name is left to the next sweep_deleted.
    if (!system_hidden || removed != 0 || removed_system != 0) return kSaveIoFailure;
    std::printf("Runtime: save data '%s' deleted\n", name->c_str());
    return 0;
}

} // namespace dovo4::runtime::savedata
