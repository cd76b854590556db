// The file library in the resolver chain, and the routed replacements for
// the game's own standard-library file functions.
#include <cerrno>
#include <cstdint>

#include "platform/compat.h"
#include "runtime/clock/guest_errno.h"
#include "runtime/memory/guest_access.h"
#include "runtime/files/guest_calls.h"
#include "runtime/files/runtime_files.h"
#include "runtime/imports/host_functions.h"
#include "runtime/registry/export_table.h"
#include "runtime/registry/registry.h"

namespace {

using namespace dovo4::runtime::files;

// Connects the file calls to the guest in two ways. The rows from file_exports.def feed a table
// that runtime_file_resolve searches by key, and runtime_file_install hands a fixed set of
// functions to the host slots. Several of those functions forward to the posix_ calls, while
// failures raised here go through fail_with, which stores a guest error number and returns -1.
// Neither route is in place until runtime_file_install has run.
const dovo4::runtime::ExportRow kExports[] = {
#define KS_EXPORT KS_EXPORT_ROW
#include "runtime/files/file_exports.def"
#undef KS_EXPORT
};

int64_t fail_with(int host_errno) {
    dovo4::runtime::set_guest_errno(runtime_guest_errno(host_errno));
    return -1;
}

} // namespace

void* runtime_file_resolve(const char* key) {
    // Built on the first lookup and shared by later ones; C++ lets one thread build it while
    // others wait.
    static const dovo4::runtime::ExportTable table(kExports);
    return table.find(key);
}

namespace dovo4::runtime {

int file_open(const char* path, int flags, int mode) {
    return static_cast<int>(posix_open(path, flags, mode));
}
ssize_t file_read(int fd, void* buffer, size_t bytes) { return posix_read(fd, buffer, bytes); }
ssize_t file_write(int fd, const void* buffer, size_t bytes) { return posix_write(fd, buffer, bytes); }
int file_close(int fd) { return static_cast<int>(posix_close(fd)); }
int64_t file_lseek(int fd, int64_t offset, int whence) { return posix_lseek(fd, offset, whence); }
int file_fsync(int) { return 0; }
int file_ftruncate(int, int64_t) { return static_cast<int>(fail_with(ENAMETOOLONG)); }
int file_unlink(const char*) { return static_cast<int>(fail_with(ENAMETOOLONG)); }

int file_select(int, void*, void*, void*, const void* timeout) {
    struct GuestTimeval {
        int64_t seconds;
        int64_t microseconds;
    } wait{};
    if (!timeout) return static_cast<int>(fail_with(EBADF));
    if (runtime_guest_copy_in(&wait, timeout, sizeof wait) != 0) return static_cast<int>(fail_with(EFAULT));
    // Negative parts are refused before the unsigned casts below, which would turn -1 into an
    // enormous sleep.
    if (wait.seconds < 0 || wait.microseconds < 0) return static_cast<int>(fail_with(EINVAL));
    // 1 second and 500000 microseconds give 1500000000 ns.
    const uint64_t ns = static_cast<uint64_t>(wait.seconds) * 1000000000ull +
                        static_cast<uint64_t>(wait.microseconds) * 1000ull;
    // The descriptor sets are not looked at, so this acts as a plain sleep that reports no ready
    // descriptor.
    compat_sleep_ns(ns);
    return 0;
}

} // namespace dovo4::runtime

void runtime_file_install() {
    using namespace dovo4::runtime;
    runtime_install_library(RuntimeLibrary::file, runtime_file_resolve, runtime_file_report);
    const struct {
        HostFunction slot;
        // The cast to void* drops the signature, so the compiler cannot catch a function that does
        // not fit its slot.
        void* function;
    } routed[] = {
        {HostFunction::file_open, reinterpret_cast<void*>(&file_open)},
        {HostFunction::file_read, reinterpret_cast<void*>(&file_read)},
        {HostFunction::file_write, reinterpret_cast<void*>(&file_write)},
        {HostFunction::file_close, reinterpret_cast<void*>(&file_close)},
        {HostFunction::file_lseek, reinterpret_cast<void*>(&file_lseek)},
        {HostFunction::file_fsync, reinterpret_cast<void*>(&file_fsync)},
        {HostFunction::file_ftruncate, reinterpret_cast<void*>(&file_ftruncate)},
        {HostFunction::file_unlink, reinterpret_cast<void*>(&file_unlink)},
        {HostFunction::file_select, reinterpret_cast<void*>(&file_select)},
    };
    for (const auto& r : routed) imports_provide_host(r.slot, r.function);
}
