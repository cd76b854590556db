// Closing a guest descriptor; a written save copy replaces its target here.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "runtime/files/durable_replace.h"
#include "runtime/files/file_state.h"
#include "runtime/files/file_switches.h"
#include "runtime/files/runtime_files.h"

using namespace dovo4::runtime::files;

// Closes a descriptor by emptying its table slot under the lock and then doing the slow host work
// on the moved-out slot with that lock released. A save descriptor that was written replaces its
// target, an unwritten one loses its temporary copy, and a plain file is just closed. Directories
// hold no host descriptor, so for them the slot change is all.
int runtime_file_close(int fd) {
    if (fd >= 0 && fd < kFirstGuestFd) return 0;
    if (fd < kFirstGuestFd || fd >= kDescriptorSlots) return -EBADF;
    Descriptor slot;
    FileState& s = file_state();
    std::shared_lock copies(s.save_copies);
    {
        std::lock_guard hold(s.lock);
        Descriptor& d = s.files[fd];
        if (!d.in_use) return -EBADF;
        // From here the number is free for a new open, and a second close of it gets -EBADF.
        slot = std::move(d);
        d = Descriptor{};
    }
    // Reads and writes still running finish on the file they started on.
    wait_for_calls(slot.calls);
    int rc = 0;
    const char* outcome = "";
    if (slot.save) {
        SaveCopy& save = *slot.save;
        if (slot.written) {
            outcome = " commit";
            rc = commit_replacement(slot.host_fd, save.folder_fd, save.temp_leaf, save.target_leaf);
            if (rc != 0) {
                std::fprintf(stderr, "Runtime: save file %s not replaced (%s); the old one is kept\n",
                             slot.guest_path.c_str(), std::strerror(-rc));
            }
        } else {
            outcome = " unwritten";
            close(slot.host_fd);
            // The unlink needs folder_fd, so the folder is closed after it.
            unlinkat(save.folder_fd, save.temp_leaf.c_str(), 0);
        }
        close(save.folder_fd);
    } else if (slot.host_fd >= 0) {
        close(slot.host_fd);
    }
    if (file_switches().save_trace && is_save_path(slot.guest_path.c_str())) {
        std::printf("Save trace: close(fd %d, %s)%s -> %d\n", fd, slot.guest_path.c_str(), outcome, rc);
    }
    return rc;
}
