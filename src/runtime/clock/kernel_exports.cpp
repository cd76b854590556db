// The kernel library's table and the time library's one key.
#include <cstddef>

#include "runtime/clock/import_keys.h"
#include "runtime/clock/kernel_calls.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/registry/registry.h"


namespace {

using namespace dovo4::runtime;

const runtime_entry kExports[] = {
#define KS_KERNEL_EXPORT(name, function) {#name, reinterpret_cast<void*>(&kernel::function)},
#include "runtime/clock/kernel_exports.def"
#undef KS_KERNEL_EXPORT
    // Thread-specific keys, served by the guest thread library.
    {"scePthreadKeyCreate", reinterpret_cast<void*>(key_create)},
    {"scePthreadKeyDelete", reinterpret_cast<void*>(key_delete)},
    {"scePthreadSetspecific", reinterpret_cast<void*>(key_set_specific)},
    {"scePthreadGetspecific", reinterpret_cast<void*>(key_get_specific)},
    {"pthread_key_create", reinterpret_cast<void*>(posix_key_create)},
    {"pthread_key_delete", reinterpret_cast<void*>(posix_key_delete)},
    {"pthread_setspecific", reinterpret_cast<void*>(posix_key_set_specific)},
    {"pthread_getspecific", reinterpret_cast<void*>(key_get_specific)},
};

const ImportKeyRow kTimeRows[] = {
    {"gettimeofday", "#I#J", reinterpret_cast<void*>(&guest_gettimeofday)},
};

} // namespace

void* runtime_kernel_resolve(const char* key) {
    return runtime_lookup(kExports, sizeof kExports / sizeof kExports[0], key);
}

void* runtime_time_resolve(const char* key) {
    static const ImportKeyTable table(kTimeRows, 1);
    return table.find(key);
}
