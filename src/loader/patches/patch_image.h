#pragma once
// The loaded image as the patch steps see it: writable bytes, their count and
// the loader's segments (image offsets).

#include <cstdint>
#include <iostream>
#include <span>

#include "loader/boot/boot_image.h"

namespace ks::patch {

struct PatchImage {
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    std::span<const loader::LoaderSegment> segments;
};

// Where the report lines go: progress and "[OK]" lines to `out`, "[FAIL]" and
// "[SAFETY ABORT]" lines to `err`.
struct PatchOutput {
    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
};

} // namespace ks::patch
