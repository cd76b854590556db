#pragma once
// Red-zone protection of the loaded image: function starts from its
// exception-frame lookup table, then the segment pass, with the summary line.

#include <cstdint>
#include <vector>

#include "loader/red_zone/patch_stats.h"

// Protects the segment at image offset `segment_offset`, placing trampolines
// in `area` (within 32-bit jump reach of the image). False, with a line on
// standard error, when the image gives nothing to work from.
bool aot_patch_redzone(uint8_t* image, uint64_t image_size, uint64_t segment_offset,
                       uint64_t segment_size, uint8_t* area, uint64_t area_size);

namespace ks::loader::red_zone {

// The segment pass over explicit function starts (the image must have been
// registered by aot_patch_redzone).
RedZonePatchStats PatchRedZoneMemoryInstructions(uint64_t segment_start, uint64_t segment_size,
                                                 std::vector<uint64_t> function_starts);

// Forgets the registered image (a process that loads a second one, tests).
void ForgetRedZoneImage();

} // namespace ks::loader::red_zone
