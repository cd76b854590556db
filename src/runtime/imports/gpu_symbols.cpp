// The GPU library is asked through the entry table start-up handed over.
// Without it (a program or test without the GPU library) imports fall
// through to the trap; a test can install a table of its own.
#include "runtime/imports/gpu_symbols.h"

#include "runtime/registry/gpu_entries.h"

namespace dovo4::runtime {

void* gpu_symbol(const char* key) {
    const auto resolve = gpu_entries().resolve;
    if (!key || !resolve) return nullptr;
    return resolve(key);
}

} // namespace dovo4::runtime
