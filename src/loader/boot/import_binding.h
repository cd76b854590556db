#pragma once

#include <cstdint>

#include "loader/boot/boot_image.h"

namespace ks::loader {

// Who answers the game's imports. `resolve` returns the host function (or
// data object) for an import name, or null; `unresolved` is the host routine
// every trap stub jumps to with the import index in the first argument and
// the caller's first argument in the second.
struct ImportBinder {
    void* (*resolve)(const char* import_name, bool is_data) = nullptr;
    void* unresolved = nullptr;
};

// Trap stubs (one 32-byte stub per import) and data-import pages (one
// inaccessible page per import) that unbound imports end at.
struct ImportTraps {
    uint8_t* stubs = nullptr;
    uint64_t stubs_size = 0;
    uint8_t* data_pages = nullptr;
    uint64_t data_pages_size = 0;
};

inline constexpr uint64_t kTrapStubSize = 32;

BootMessage build_import_traps(const BootImage& boot, void* unresolved, ImportTraps& out);

// Writes every relocation into the image, binding each import once.
BootMessage apply_relocations(const BootImage& boot, const ImportBinder& binder,
                              const ImportTraps& traps);

// Points the prepared gs-relative thread-pointer loads at `slot_offset`.
// Returns the number of loads rewritten.
uint64_t patch_tcb_loads(const BootImage& boot, uint32_t slot_offset);

} // namespace ks::loader
