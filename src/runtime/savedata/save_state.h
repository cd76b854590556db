#pragma once
// The save-data library's state, error codes, host paths and param.bin.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace dovo4::runtime::savedata {

constexpr int32_t kSaveInvalid = static_cast<int32_t>(0x809F0000);
constexpr int32_t kSaveNotInitialized = static_cast<int32_t>(0x809F0001);
constexpr int32_t kSaveNotMounted = static_cast<int32_t>(0x809F0004);
constexpr int32_t kSaveExists = static_cast<int32_t>(0x809F0007);
constexpr int32_t kSaveNotFound = static_cast<int32_t>(0x809F0008);
constexpr int32_t kSaveIoFailure = static_cast<int32_t>(0x809F000B);
constexpr int32_t kSaveNoFreeMount = static_cast<int32_t>(0x809F000C);
constexpr int32_t kSaveBusy = static_cast<int32_t>(0x809F000D);
constexpr int32_t kSaveBadUser = static_cast<int32_t>(0x809F0011);
constexpr int32_t kSaveNoMemory = static_cast<int32_t>(0x809F0012);

constexpr size_t kMountSlots = 16;
constexpr size_t kParamSize = 1328;
constexpr size_t kParamTimeOffset = 1288;

struct MountSlot {
    bool in_use = false;
    std::string save_dir;
    std::string system_dir;
};

struct SaveState {
    std::mutex lock;
    std::atomic<bool> initialized{false};
    std::array<MountSlot, kMountSlots> slots;
    std::string title_id = "UNKNOWN";
    std::string memory_path;
    uint64_t memory_size = 0;
    std::atomic<uint64_t> mounts_done{0}, memory_writes{0};
};

SaveState& save_state();

using ParamRecord = std::array<unsigned char, kParamSize>;

// A save's system folder is its folder's name with this suffix, beside it.
inline constexpr char kSystemFolderSuffix[] = ".sce_sys";

// Directory names: 1 to 31 characters, no '/' or '\', no leading '.', no "..",
// and not ending in ".sce_sys" (the name of another save's system folder:
// "A.sce_sys" is where save "A" keeps param.bin and icon0.png). Byte for
// byte, as the console's file system and the host's tell names apart:
// "A.SCE_SYS" is a name of its own. The one rule of mount, delete and search.
bool valid_name(const std::string& name);

// A name read from the game: nullopt for a null, unreadable or too long one.
std::optional<std::string> guest_name(const char* guest, size_t max_length);
// The title folder: the game's id when given (it must be a safe folder name,
// else nullopt), else the configured one.
std::optional<std::string> title_folder(const char* guest_title);

// <user>/savedata/<user id>/<title>
std::string title_dir(int32_t user_id, const std::string& title);

// Whether a save's folder is there: a folder, or a link that leads to one
// (a save moved to another disk and linked back). The one rule by which
// mount, search, the sweep and delete decide that a save exists; a dangling
// link or a file of that name is no save (and nothing of it is removed).
bool is_save_folder(const std::string& path);

// Every parent along the path and the path itself; true when it exists.
bool make_dirs(const std::string& path);

// param.bin of a folder: its modification time replaces offset 1288; a
// missing file reads as zeros.
ParamRecord read_param(const std::string& folder);
// Stamps the current time and replaces param.bin. 0 or -errno.
int write_param(const std::string& folder, ParamRecord param);

// The slot of a "/savedataN" mount point in use, or -1. Call under the lock.
int mounted_slot(const std::string& mount_point);

// A save being deleted is first renamed out of sight, in one step: its save
// folder to ".deleting-save-<name>", then its system folder to
// ".deleting-system-<name>", and only then removed. No save name starts
// with '.' and neither prefix starts the other, so such a name is never a
// save's, a system folder's, or that of another save's deletion. Mount and
// search skip them and sweep what an interrupted deletion left.
std::string deleting_save_folder(const std::string& name);
std::string deleting_system_folder(const std::string& name);

// Removes in a title folder what interrupted deletions left, and only that:
// the names above, and "<name>.sce_sys" beside a ".deleting-save-<name>"
// (the kill fell between the two renames) while no entry called <name> is
// there at all. A system folder without such a mark is never removed, so a
// save whose folder is a link, dangling or not, keeps its parameters and
// icon. Call under the lock.
void sweep_deleted(const std::string& title_path);

} // namespace dovo4::runtime::savedata
