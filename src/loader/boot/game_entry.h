#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "loader/boot/boot_image.h"
#include "loader/boot/link_manifest.h"

namespace ks::loader {

// A host area that code in the image jumps to (trampolines, stubs): made
// read-execute together with the image's protections.
struct CodeArea {
    void* address;
    uint64_t size;
};

// The image becomes inaccessible except for its segments, which get the
// access of their flags; the entry must be executable. Prints the mapping line.
BootMessage protect_boot_image(const BootImage& boot, const std::vector<CodeArea>& code_areas);

// What module start reads and calls, checked against the protections
// protect_boot_image set (common/image_rules.h): every initialiser executable;
// every manifest array inside its module and readable, each entry pointing
// into an executable segment of it; the TLS templates readable; the process
// parameters and the libc record they lead to readable. Reads nothing that
// is not readable, calls nothing.
BootMessage check_module_start(const BootImage& boot, const std::vector<ManifestEntry>& manifest);

// With the linked-modules flag: check_module_start, then registers module
// and executable TLS, attaches the main thread, publishes the process
// parameters and runs each module's pre-init array, initialiser and init
// array in manifest order.
BootMessage start_modules(const BootImage& boot, const std::vector<ManifestEntry>& manifest);

// Runs one initialiser array; no-op unless `bytes` is 1..4096 and a multiple
// of 8 and `offset` is non-zero.
BootMessage run_init_array(const BootImage& boot, const char* label, uint64_t module_base,
                           uint64_t offset, uint64_t bytes);

// Enters the game on an 8 MiB guest stack, setting `entered` (when given)
// just before the jump. Returns only when the entry came back
// (EntryReturned) or the stack could not be had.
BootMessage enter_game(const BootImage& boot, std::atomic<bool>* entered);

// The exit callback handed to the game.
void guest_exit();

} // namespace ks::loader

