// Thread-local storage of the linked modules: one template per module id
// (2 to 7) and, per thread, one block per module made on first use. A
// thread's blocks are freed when it ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/registry/builtins.h"
#include "runtime/registry/registry.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {
namespace {

constexpr uint64_t kFirstModule = 2;
constexpr uint64_t kModuleSlots = 6;

// Describes one module's initial image: filesz bytes come from the template and the rest up to
// memsz is zero. The template is not copied, so it must stay readable while threads may still make
// their blocks.
struct ModuleTls {
    const void* template_address;
    uint64_t filesz;
    uint64_t memsz;
};
ModuleTls tls_modules[kModuleSlots];

struct ThreadBlocks {
    void* block[kModuleSlots] = {};
    // Slots of modules the thread never used are null, which free accepts.
    ~ThreadBlocks() {
        for (void* b : block) std::free(b);
    }
};
thread_local ThreadBlocks tls_blocks;

[[noreturn]] void unsupported() {
    runtime_stop_with(21, "STOP: unsupported TLS module/offset\n");
}

} // namespace

void* guest_tls_get_addr(const TlsIndex* index) {
    if (!index || index->module_id < kFirstModule || index->module_id >= kFirstModule + kModuleSlots)
        unsupported();
    const uint64_t slot = index->module_id - kFirstModule;
    const ModuleTls& module = tls_modules[slot];
    // An unregistered module has a null template and stops here. The offset must lie inside the
    // block, so a memsz of 0 never reaches the allocation.
    if (!module.template_address || index->offset >= module.memsz) unsupported();
    // Bound by reference so that the allocation below is stored in the thread's slot and found by
    // later calls.
    void*& block = tls_blocks.block[slot];
    if (!block) {
        // Zeroed memory supplies the part beyond filesz that the template does not cover.
        block = std::calloc(1, module.memsz);
        if (!block) {
            runtime_stop_with(1, "Cannot allocate module TLS\n");
        }
        std::memcpy(block, module.template_address, module.filesz);
    }
    return static_cast<uint8_t*>(block) + index->offset;
}

} // namespace dovo4::runtime

void runtime_set_module_tls(uint64_t module_id, const void* template_address, uint64_t filesz,
                            uint64_t memsz) {
    using namespace dovo4::runtime;
    if (module_id < kFirstModule || module_id >= kFirstModule + kModuleSlots) {
        runtime_stop_with(21, "STOP: unsupported TLS module id\n");
    }
    // Blocks already made keep their old contents; a new template only affects threads that have
    // not used the module yet.
    tls_modules[module_id - kFirstModule] = {template_address, filesz, memsz};
}
