#pragma once
// Rewrites every INSERTQ with immediates in the executable segments into a
// jump to a trampoline in a code area near the image.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loader/boot/boot_image.h"

namespace ks::loader {

struct InsertqPatchResult {
    uint64_t patched = 0;
    size_t trampoline_bytes = 0;
    // Null on success; else the line start-up stops with. What was patched
    // before the failure stays patched.
    const char* failure = nullptr;
};

inline constexpr const char* kTrampolineAreaExhausted = "AOT SSE4a trampoline buffer exhausted";
inline constexpr const char* kJumpOutOfRange = "AOT SSE4a trampoline jump out of 32-bit range";
inline constexpr const char* kReturnOutOfRange = "AOT SSE4a return jump out of 32-bit range";

// Scans the segments flagged executable, in order, each cut to the image;
// prints one line per patch and the closing summary (not after a failure).
InsertqPatchResult patch_insertq_instructions(uint8_t* image, uint64_t image_size,
                                              const std::vector<LoaderSegment>& segments,
                                              uint8_t* area, size_t area_size);

} // namespace ks::loader
