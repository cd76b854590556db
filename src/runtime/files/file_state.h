#pragma once
// The file system emulation's shared state: the mount table and the guest
// descriptor table, under one mutex that is never held during host I/O.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace dovo4::runtime::files {

// Room for the five start-up mounts and all sixteen save-data mount points.
constexpr size_t kMaxMounts = 32;
constexpr size_t kMaxPrefix = 63;
constexpr size_t kMaxHostDir = 511;
constexpr int kDescriptorSlots = 1024;
constexpr int kFirstGuestFd = 3;
constexpr size_t kGuestPathCopy = 1023; // characters of a guest path's working copy

// An open folder that a mount resolves beneath. Shared by the descriptors
// and lookups that use it, so an unmount never closes it under them.
struct MountRoot {
    std::string host_dir;
    int fd = -1; // O_PATH descriptor of the folder
    ~MountRoot();
};

struct Mount {
    std::string prefix;
    std::shared_ptr<MountRoot> root;
};

// A directory's names, taken once at open.
struct DirListing {
    std::vector<std::string> names;
    std::vector<uint8_t> types; // 4 directory, 8 regular file, 0 anything else
};

// A save file opened for writing: the game writes a temporary copy beside
// the target, which replaces the target at close.
struct SaveCopy {
    int folder_fd = -1;      // the target's folder (read-only descriptor)
    std::string target_leaf; // name in that folder
    std::string temp_leaf;
    std::string target_host; // full host paths, for readers and the stale sweep
    std::string temp_host;
};

// The calls using a descriptor's host file at this moment. Its close waits
// for them before the host descriptor goes, so a number that a later open is
// handed again is never used by a call made through the closed one.
using CallCount = std::atomic<int>;

struct Descriptor {
    bool in_use = false;
    int host_fd = -1; // -1 for a directory
    std::shared_ptr<CallCount> calls; // with host_fd
    bool written = false;
    std::unique_ptr<DirListing> listing;
    uint64_t position = 0; // next listing entry
    std::string guest_path;
    std::unique_ptr<SaveCopy> save;
};

struct FileState {
    std::mutex lock;
    // Held shared from the creation of a save copy until its descriptor is
    // in the table, and from a save descriptor's removal until its copy is
    // committed or deleted; the stale sweep holds it exclusively, so it never
    // sees a copy that belongs to no descriptor for a moment.
    std::shared_mutex save_copies;
    std::vector<Mount> mounts;
    std::string user_root = "user";
    Descriptor files[kDescriptorSlots];
    std::atomic<uint64_t> opens{0}, reads{0}, bytes_read{0}, writes{0}, missing{0};
    std::atomic<uint32_t> temp_serial{0};
};

FileState& file_state();

// A guest path resolved to a mount: the root folder and the path below it
// ("." for the mount folder itself).
struct ResolvedPath {
    std::shared_ptr<MountRoot> root;
    std::string below;
    std::string host; // root folder + rest, as the game would see it on the host
    bool game_path = false;
};

// Checked, translated guest path; 0 or a positive host error number.
int resolve_guest_path(const char* guest_path, ResolvedPath* out);

// When a game path is missing: its components matched without regard to case
// (the game's own file system does so). True when *r changed.
bool fold_game_path_case(ResolvedPath* r);

// True for relative paths and paths at or below /app0 and /hostapp.
bool is_game_path(const char* guest_path);
// True for a guest path at or below a "/savedata" mount point.
bool is_save_path(const char* guest_path);

// The temporary copy of a descriptor writing `target_host`, or empty. Takes
// the lock.
std::string pending_copy_of(const std::string& target_host);

// A descriptor's host file held open for one call.
class HostFileUse {
public:
    HostFileUse(int fd, std::shared_ptr<CallCount> calls) : fd_(fd), calls_(std::move(calls)) {}
    HostFileUse(HostFileUse&& other) noexcept : fd_(other.fd_), calls_(std::move(other.calls_)) {}
    HostFileUse(const HostFileUse&) = delete;
    HostFileUse& operator=(const HostFileUse&) = delete;
    HostFileUse& operator=(HostFileUse&&) = delete;
    ~HostFileUse();
    // The host descriptor, or -EBADF.
    int fd() const { return fd_; }

private:
    int fd_;
    std::shared_ptr<CallCount> calls_;
};

// The guest descriptor's host file when it is a valid open file (counted
// until the use ends); else a use whose fd() is -EBADF.
HostFileUse use_host_file(int fd);
// Returns once no call uses the host file any more.
void wait_for_calls(const std::shared_ptr<CallCount>& calls);

} // namespace dovo4::runtime::files
