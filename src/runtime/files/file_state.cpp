// The mount and descriptor tables and the lookups shared by the operations.
#include "runtime/files/file_state.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dovo4::runtime::files {
namespace {

// True when `path` is `prefix` or lies below it.
bool at_or_below(const char* path, const char* prefix) {
    const size_t n = std::strlen(prefix);
    // The character after the prefix has to end the path or start a component: /app0/x matches,
    // /app0x does not.
    return std::strncmp(path, prefix, n) == 0 && (path[n] == 0 || path[n] == '/');
}

} // namespace

MountRoot::~MountRoot() {
    if (fd >= 0) close(fd);
}

FileState& file_state() {
    static FileState* state = new FileState; // lives to process exit
    return *state;
}

bool is_game_path(const char* guest_path) {
    return guest_path[0] != '/' || at_or_below(guest_path, "/app0") ||
           at_or_below(guest_path, "/hostapp");
}

bool is_save_path(const char* guest_path) {
    return std::strncmp(guest_path, "/savedata", 9) == 0;
}

std::string pending_copy_of(const std::string& target_host) {
    FileState& s = file_state();
    std::lock_guard hold(s.lock);
    for (const Descriptor& d : s.files) {
        if (d.in_use && d.save && d.save->target_host == target_host) return d.save->temp_host;
    }
    return {};
}

HostFileUse::~HostFileUse() {
    // fetch_sub returns the old count, so 1 means this was the last call; a moved-from use has no
    // calls_ and counts nothing down.
    if (calls_ && calls_->fetch_sub(1, std::memory_order_acq_rel) == 1) calls_->notify_all();
}

HostFileUse use_host_file(int fd) {
    // The host's standard streams pass through uncounted.
    if (fd >= 0 && fd < kFirstGuestFd) return {fd, nullptr};
    if (fd < kFirstGuestFd || fd >= kDescriptorSlots) return {-EBADF, nullptr};
    FileState& s = file_state();
    std::lock_guard hold(s.lock);
    const Descriptor& d = s.files[fd];
    if (!d.in_use || d.host_fd < 0) return {-EBADF, nullptr};
    // Counted under the lock that close needs to empty the slot, so close either waits for this
    // call or has already emptied the slot.
    d.calls->fetch_add(1, std::memory_order_relaxed);
    return {d.host_fd, d.calls};
}

void wait_for_calls(const std::shared_ptr<CallCount>& calls) {
    if (!calls) return;
    // wait returns on a change such as 2 to 1, so the count is loaded again until it reaches 0.
    for (int n = calls->load(std::memory_order_acquire); n != 0; n = calls->load(std::memory_order_acquire))
        calls->wait(n, std::memory_order_acquire);
}

} // namespace dovo4::runtime::files
