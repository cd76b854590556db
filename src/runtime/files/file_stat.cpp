// stat, fstat and directory entry records.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "runtime/files/beneath.h"
#include "runtime/files/file_state.h"
#include "runtime/memory/guest_access.h"
#include "runtime/files/runtime_files.h"
#include "runtime/files/stat_record.h"

namespace dovo4::runtime::files {
namespace {

// Answers questions about files: stat, fstat, access checks and directory records. Path lookups go
// through stat_guest_path, which prefers the pending copy of a save file so that the guest sees
// the size written so far. Host results are rebuilt as a ConsoleStat and reach guest memory
// through the checked copy. Directory reads use the listing taken at open and move the
// descriptor's position, holding the table lock throughout.
constexpr size_t kMinDirentBuffer = 512;
constexpr size_t kMaxDirentName = 255;

int write_record(const struct stat& st, void* record) {
    const ConsoleStat out = console_stat(st);
    return runtime_guest_copy_out(record, &out, sizeof out);
}

// The pending copy of a save file when a descriptor is writing it.
void prefer_pending(const char* guest_path, ResolvedPath* r) {
    if (!is_save_path(guest_path)) return;
    const std::string pending = pending_copy_of(r->host);
    if (pending.empty()) return;
    // The suffix is cut using the old host length, so below is extended before host is replaced.
    r->below += pending.substr(r->host.size());
    r->host = pending;
}

} // namespace

ConsoleStat console_stat(const struct stat& st) {
    ConsoleStat out{};
    out.device = static_cast<uint32_t>(st.st_dev);
    out.inode = static_cast<uint32_t>(st.st_ino);
    // Host permissions are not passed on: a directory reports octal 040755 and anything else a
    // regular file's 0100644.
    out.mode = S_ISDIR(st.st_mode) ? 0x41ED : 0x81A4;
    out.links = static_cast<uint16_t>(st.st_nlink);
    out.accessed = {st.st_atim.tv_sec, 0};
    out.modified = {st.st_mtim.tv_sec, 0};
    out.changed = {st.st_ctim.tv_sec, 0};
    out.size = st.st_size;
    // Blocks of 512 bytes, rounded up: 513 bytes give 2, an empty file gives 0.
    out.blocks = (st.st_size + 511) / 512;
    out.block_size = 4096;
    out.born = out.changed;
    return out;
}

// The host's stat of a guest path (pending save copies preferred).
int stat_guest_path(const char* guest_path, struct stat* st) {
    ResolvedPath r;
    const int translated = resolve_guest_path(guest_path, &r);
    if (translated != 0) return -translated;
    prefer_pending(guest_path, &r);
    int rc = stat_beneath(*r.root, r.below, st);
    if (rc == -ENOENT && fold_game_path_case(&r)) rc = stat_beneath(*r.root, r.below, st);
    return rc;
}

} // namespace dovo4::runtime::files

using namespace dovo4::runtime::files;

int runtime_file_stat(const char* guest_path, void* record) {
    if (!record) return -EFAULT;
    struct stat st;
    const int rc = stat_guest_path(guest_path, &st);
    return rc != 0 ? rc : write_record(st, record);
}

int runtime_file_fstat(int fd, void* record) {
    if (!record) return -EFAULT;
    struct stat st;
    if (fd >= 0 && fd < kFirstGuestFd) {
        if (fstat(fd, &st) != 0) return -errno;
        return write_record(st, record);
    }
    if (fd < kFirstGuestFd || fd >= kDescriptorSlots) return -EBADF;
    // The use lives to the end of this if, so the host descriptor stays open during fstat.
    if (const HostFileUse use = use_host_file(fd); use.fd() >= 0) {
        if (fstat(use.fd(), &st) != 0) return -errno;
        return write_record(st, record);
    }
    // An open descriptor that gets here is a directory, which has no host descriptor. Its path is
    // copied under the lock and looked up after release, since pending_copy_of takes the same
    // lock.
    std::string guest_path;
    {
        FileState& s = file_state();
        std::lock_guard hold(s.lock);
        const Descriptor& d = s.files[fd];
        if (!d.in_use) return -EBADF;
        guest_path = d.guest_path;
    }
    if (stat_guest_path(guest_path.c_str(), &st) != 0) return -EBADF;
    return write_record(st, record);
}

int runtime_file_access(const char* guest_path, int mode) {
    struct stat st;
    const int rc = stat_guest_path(guest_path, &st);
    if (rc != 0) return rc;
    ResolvedPath r;
    resolve_guest_path(guest_path, &r);
    prefer_pending(guest_path, &r);
    // Bit 1, execute, is ignored, so a mode of 0 or 1 only asks whether the path exists.
    const int want = ((mode & 4) ? R_OK : 0) | ((mode & 2) ? W_OK : 0);
    if (want == 0) return 0;
    const int fd = open_beneath(*r.root, r.below, O_PATH);
    if (fd < 0) return fd;
    // The empty name with AT_EMPTY_PATH checks the file fd refers to, so the path is not walked
    // again for the check.
    const int ok = faccessat(fd, "", want, AT_EMPTY_PATH) == 0 ? 0 : -errno;
    close(fd);
    return ok;
}

ssize_t runtime_file_getdents(int fd, void* buffer, size_t bytes, int64_t* base) {
    if (fd < kFirstGuestFd || fd >= kDescriptorSlots) return -EBADF;
    FileState& s = file_state();
    std::lock_guard hold(s.lock);
    Descriptor& d = s.files[fd];
    if (!d.in_use) return -EBADF;
    // A record takes at most (255 + 16) & ~7 = 264 bytes, so 512 hold at least one and an empty
    // result means the end of the listing.
    if (!d.listing || bytes < kMinDirentBuffer) return -EINVAL;
    if (!buffer) return -EFAULT;
    if (runtime_guest_prepare_destination(buffer, bytes) != 0) return -EFAULT;
    // The records are made here and copied out whole through the checked
    // copy, since another thread may unmap the buffer meanwhile; the
    // position moves only once the records and the base have landed.
    const DirListing& listing = *d.listing;
    std::vector<unsigned char> records;
    size_t position = d.position;
    while (position < listing.names.size()) {
        const std::string& name = listing.names[position];
        const size_t name_size = std::min(name.size(), kMaxDirentName);
        // 8 header bytes, the name and at least one zero, in multiples of 8: 7 characters take 16
        // bytes, 8 take 24.
        const size_t record = (name_size + 16) & ~size_t{7};
        if (records.size() + record > bytes) break;
        const size_t offset = records.size();
        records.resize(offset + record);  // zero bytes after the name
        unsigned char* at = records.data() + offset;
        // Entry numbers start at 1, so the first record does not carry 0.
        const uint32_t number = static_cast<uint32_t>(position + 1);
        const uint16_t length = static_cast<uint16_t>(record);
        std::memcpy(at, &number, 4);
        std::memcpy(at + 4, &length, 2);
        at[6] = listing.types[position];
        at[7] = static_cast<unsigned char>(name_size);
        std::memcpy(at + 8, name.data(), name_size);
        ++position;
    }
    if (runtime_guest_copy_out(buffer, records.data(), records.size()) != 0) return -EFAULT;
    if (base) {
        // base receives the position this call started from.
        const int64_t start = static_cast<int64_t>(d.position);
        if (runtime_guest_copy_out(base, &start, sizeof start) != 0) return -EFAULT;
    }
    d.position = position;
    return static_cast<ssize_t>(records.size());
}
