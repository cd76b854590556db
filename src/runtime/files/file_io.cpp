// Reads, writes, seeks, flushes and size changes through guest descriptors.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "platform/compat.h"
#include "runtime/files/file_state.h"
#include "runtime/files/file_switches.h"
#include "runtime/memory/guest_access.h"
#include "runtime/files/runtime_files.h"

namespace dovo4::runtime::files {
namespace {

// Moves data between guest memory and the host file behind a guest descriptor. Each transfer first
// takes a HostFileUse, which keeps close from releasing the host descriptor until the call
// returns, then runs through guest_transfer and updates the shared counters. Successful writes and
// size changes also mark the descriptor written, which is what makes close commit a save copy.
// Results are counts or negative errno values, and this limit caps the bytes of one transfer.
constexpr size_t kMaxTransfer = 0x7FFFF000;

// Marks the descriptor written (the first time with the save trace line).
void mark_written(int fd) {
    // Descriptors 0 to 2 pass use_host_file but have no guest slot to mark.
    if (fd < kFirstGuestFd || fd >= kDescriptorSlots) return;
    FileState& s = file_state();
    std::lock_guard hold(s.lock);
    Descriptor& d = s.files[fd];
    if (!d.in_use || d.written) return;
    d.written = true;
    if (file_switches().save_trace && is_save_path(d.guest_path.c_str()))
        std::printf("Save trace: first write to fd %d (%s)\n", fd, d.guest_path.c_str());
}

void count_read(ssize_t got) {
    FileState& s = file_state();
    s.reads.fetch_add(1, std::memory_order_relaxed);
    // A failed read counts as a read but adds no bytes; its negative result would wrap to a huge
    // unsigned number.
    if (got > 0) s.bytes_read.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
}

} // namespace
} // namespace dovo4::runtime::files

using namespace dovo4::runtime::files;
using dovo4::runtime::guest_transfer;

// Reads and writes go through the checked transfer (guest_access.h): the
// game's buffer may hold pages the GPU side watches, which the kernel's own
// copy cannot take back from it.
ssize_t runtime_file_read(int fd, void* buffer, size_t bytes) {
    const HostFileUse use = use_host_file(fd);
    const int host = use.fd();
    if (host < 0) return host;
    bytes = std::min(bytes, kMaxTransfer);
    // The third lambda argument is unused because read moves the host file position itself.
    const long got = guest_transfer(host, buffer, bytes, true,
                                    [host](void* at, size_t n, size_t) { return read(host, at, n); });
    count_read(got);
    if (got >= 0) return got;
    if (file_switches().audio_trace)
        std::printf("Audio trace: read(fd %d, %llu) failed, errno %d\n", fd,
                    static_cast<unsigned long long>(bytes), static_cast<int>(-got));
    return got;
}

ssize_t runtime_file_pread(int fd, void* buffer, size_t bytes, int64_t offset) {
    const HostFileUse use = use_host_file(fd);
    const int host = use.fd();
    if (host < 0) return host;
    bytes = std::min(bytes, kMaxTransfer);
    // pread leaves the file position alone, so each piece adds the bytes already done: offset 4096
    // with 8192 done reads at 12288.
    const long got = guest_transfer(host, buffer, bytes, true, [host, offset](void* at, size_t n, size_t done) {
        return compat_pread(host, at, n, offset + static_cast<int64_t>(done));
    });
    count_read(got);
    if (got >= 0) return got;
    if (file_switches().audio_trace)
        std::printf("Audio trace: pread(fd %d, %llu @%lld) failed, errno %d\n", fd,
                    static_cast<unsigned long long>(bytes), static_cast<long long>(offset), static_cast<int>(-got));
    return got;
}

ssize_t runtime_file_write(int fd, const void* buffer, size_t bytes) {
    const HostFileUse use = use_host_file(fd);
    const int host = use.fd();
    if (host < 0) return host;
    // The const_cast only fits the shared transfer signature; false selects the direction that
    // takes data from the buffer.
    const long put = guest_transfer(host, const_cast<void*>(buffer), std::min(bytes, kMaxTransfer), false,
                                    [host](void* at, size_t n, size_t) { return write(host, at, n); });
    if (put < 0) return put;
    file_state().writes.fetch_add(1, std::memory_order_relaxed);
    mark_written(fd);
    return put;
}

ssize_t runtime_file_pwrite(int fd, const void* buffer, size_t bytes, int64_t offset) {
    const HostFileUse use = use_host_file(fd);
    const int host = use.fd();
    if (host < 0) return host;
    const long put = guest_transfer(host, const_cast<void*>(buffer), std::min(bytes, kMaxTransfer), false,
                                    [host, offset](void* at, size_t n, size_t done) {
                                        return compat_pwrite(host, at, n, offset + static_cast<int64_t>(done));
                                    });
    if (put < 0) return put;
    file_state().writes.fetch_add(1, std::memory_order_relaxed);
    mark_written(fd);
    return put;
}

int64_t runtime_file_lseek(int fd, int64_t offset, int whence) {
    if (fd < kFirstGuestFd || fd >= kDescriptorSlots) return -EBADF;
    // 0, 1 and 2 are SEEK_SET, SEEK_CUR and SEEK_END.
    if (whence < 0 || whence > 2) return -EINVAL;
    {
        FileState& s = file_state();
        std::lock_guard hold(s.lock);
        Descriptor& d = s.files[fd];
        if (!d.in_use) return -EBADF;
        if (d.listing) {
            // A directory position is an entry index, so it can only be set outright; 0 rewinds,
            // and with an index past the end the next getdents finds no entries.
            if (whence != SEEK_SET || offset < 0) return -EINVAL;
            d.position = static_cast<uint64_t>(offset);
            return offset;
        }
    }
    // use_host_file takes the same non-recursive lock, so the block above has to end first.
    const HostFileUse use = use_host_file(fd);
    if (use.fd() < 0) return use.fd();
    const off_t at = lseek(use.fd(), offset, whence);
    return at < 0 ? -errno : at;
}

int runtime_file_fsync(int fd) {
    const HostFileUse use = use_host_file(fd);
    const int host = use.fd();
    if (host < 0) return host;
    return fsync(host) == 0 ? 0 : -errno;
}

int runtime_file_ftruncate(int fd, int64_t length) {
    const HostFileUse use = use_host_file(fd);
    const int host = use.fd();
    if (host < 0) return host;
    if (ftruncate(host, length) != 0) return -errno;
    // A size change alone is enough for close to commit the save copy.
    mark_written(fd);
    return 0;
}

void runtime_file_report() {
    FileState& s = file_state();
    // The counters are loaded one by one, so a report during running calls may mix moments.
    std::printf("Runtime: files opened=%zu, reads=%zu (%llu bytes), writes=%zu, not found=%zu\n",
                static_cast<size_t>(s.opens.load()), static_cast<size_t>(s.reads.load()),
                static_cast<unsigned long long>(s.bytes_read.load()),
                static_cast<size_t>(s.writes.load()), static_cast<size_t>(s.missing.load()));
}
