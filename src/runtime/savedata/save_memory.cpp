// The save-data memory area: one file, memory.dat, that every write
// replaces through a patched temporary copy.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runtime/files/durable_replace.h"
#include "runtime/memory/guest_access.h"
#include "runtime/files/runtime_files.h"
#include "runtime/savedata/save_state.h"
#include "runtime/savedata/savedata.h"

namespace dovo4::runtime::savedata {
namespace {

using dovo4::runtime::guest_transfer;

// Copies memory.dat to its temporary file, writes the range there and
// commits the copy over memory.dat.
int patch_memory_file(const std::string& path, const void* bytes, size_t size, int64_t offset) {
    const int src = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (src < 0) return -EIO;
    ks::platform::FileReplacement copy;
    int rc = copy.Open(path, files::save_replace_options()) ? -EIO : 0;
    if (rc == 0) rc = files::copy_file_contents(src, copy.fd());
    close(src);
    if (rc == 0 && pwrite(copy.fd(), bytes, size, offset) != static_cast<ssize_t>(size)) rc = -EIO;
    if (rc != 0) return rc;  // the copy removes its temporary file
    const std::error_code error = copy.Commit();
    return error ? -error.value() : 0;
}

// Makes memory.dat at least `size` bytes long. A new file appears whole,
// zero-filled at its full size through a temporary file, so a kill while it
// is made never leaves a short memory.dat behind; a shorter existing one
// grows in place, which keeps every byte it holds.
bool open_memory_file(const std::string& path, size_t size) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno != ENOENT) return false;
        ks::platform::FileReplacement fresh;
        return !fresh.Open(path, files::save_replace_options()) &&
               ftruncate(fresh.fd(), static_cast<off_t>(size)) == 0 && !fresh.Commit();
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && static_cast<uint64_t>(st.st_size) < size) ok = ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
    close(fd);
    return ok;
}

int32_t check_range(size_t size, int64_t offset, uint64_t area) {
    if (offset < 0) return kSaveInvalid;
    const uint64_t start = static_cast<uint64_t>(offset);
    if (start > area || size > area - start) return kSaveInvalid;
    return 0;
}

} // namespace

int32_t memory_setup(int32_t user_id, size_t size, const void* param) {
    SaveState& s = save_state();
    if (!s.initialized) return kSaveNotInitialized;
    if (size == 0) return kSaveInvalid;
    if (user_id < 0) return kSaveBadUser;
    ParamRecord record{};
    if (param && runtime_guest_copy_in(record.data(), param, kParamSize) != 0) return kSaveInvalid;
    const auto title = title_folder(nullptr);
    const std::string folder = title_dir(user_id, *title) + ".memory";
    if (!make_dirs(folder)) return kSaveIoFailure;
    const std::string path = folder + "/memory.dat";
    std::lock_guard hold(s.lock);
    if (!open_memory_file(path, size)) return kSaveIoFailure;
    s.memory_path = path;
    s.memory_size = size;
    if (param && write_param(folder, record) != 0) return kSaveIoFailure;
    std::printf("Runtime: save data memory ready (%llu bytes)\n", static_cast<unsigned long long>(size));
    return 0;
}

int32_t memory_get(int32_t, void* buffer, size_t size, int64_t offset) {
    SaveState& s = save_state();
    if (!s.initialized) return kSaveNotInitialized;
    if (!buffer || offset < 0) return kSaveInvalid;
    std::lock_guard hold(s.lock);
    if (s.memory_size == 0) return kSaveNoMemory;
    if (const int32_t rc = check_range(size, offset, s.memory_size)) return rc;
    if (runtime_guest_prepare_destination(buffer, size) != 0) return kSaveInvalid;
    const int fd = open(s.memory_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kSaveIoFailure;
    // Through the checked transfer: the buffer may hold pages the GPU side
    // watches (guest_access.h).
    const long got = guest_transfer(fd, buffer, size, true, [fd, offset](void* at, size_t n, size_t done) {
        return pread(fd, at, n, offset + static_cast<int64_t>(done));
    });
    close(fd);
    if (got == -EFAULT) return kSaveInvalid;
    return got == static_cast<long>(size) ? 0 : kSaveIoFailure;
}

int32_t memory_set(int32_t, const void* buffer, size_t size, int64_t offset) {
    SaveState& s = save_state();
    if (!s.initialized) return kSaveNotInitialized;
    if (!buffer || offset < 0) return kSaveInvalid;
    std::vector<unsigned char> bytes;
    {
        std::lock_guard hold(s.lock);
        if (s.memory_size == 0) return kSaveNoMemory;
        if (const int32_t rc = check_range(size, offset, s.memory_size)) return rc;
    }
    bytes.resize(size);
    if (runtime_guest_copy_in(bytes.data(), buffer, size) != 0) return kSaveInvalid;
    std::lock_guard hold(s.lock);
    if (patch_memory_file(s.memory_path, bytes.data(), size, offset) != 0) return kSaveIoFailure;
    s.memory_writes.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

} // namespace dovo4::runtime::savedata
