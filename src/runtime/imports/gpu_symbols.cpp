// The GPU library is asked through its plain entry point. The reference is
// weak: a program (or test) without the GPU library links, and its imports
// then fall through to the trap; a test can supply a table of its own by
// defining the entry point.
#include "runtime/imports/gpu_symbols.h"

extern "C" __attribute__((weak)) void* dhgpu_resolve(const char* import_name);

namespace dovo4::runtime {

void* gpu_symbol(const char* key) {
    if (!key || !dhgpu_resolve) return nullptr;
    return dhgpu_resolve(key);
}

} // namespace dovo4::runtime
