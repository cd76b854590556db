// The kernel library's table and the time library's one key.
#include <cstddef>

#include "runtime/clock/import_keys.h"
#include "runtime/clock/kernel_calls.h"
#include "runtime/registry/registry.h"

// Thread-specific keys belong to the guest thread library; their rows join
// this table when that library is linked into the program.
namespace dovo4::runtime {
using KeyDestructor = void (*)(void*);
int32_t key_create(uint32_t* key, KeyDestructor destructor) __attribute__((weak));
int32_t key_delete(uint32_t key) __attribute__((weak));
int32_t key_set_specific(uint32_t key, const void* value) __attribute__((weak));
void* key_get_specific(uint32_t key) __attribute__((weak));
int32_t posix_key_create(uint32_t* key, KeyDestructor destructor) __attribute__((weak));
int32_t posix_key_delete(uint32_t key) __attribute__((weak));
int32_t posix_key_set_specific(uint32_t key, const void* value) __attribute__((weak));
} // namespace dovo4::runtime

namespace {

using namespace dovo4::runtime;

const runtime_entry kExports[] = {
#define KS_KERNEL_EXPORT(name, function) {#name, reinterpret_cast<void*>(&kernel::function)},
#include "runtime/clock/kernel_exports.def"
#undef KS_KERNEL_EXPORT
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
