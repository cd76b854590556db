#pragma once
// Start-up's red-zone step: off unless KS_RED_ZONE is exactly "1"; when on,
// every executable segment in order goes through aot_patch_redzone.

#include <cstdint>
#include <vector>

#include "loader/boot/boot_image.h"

namespace ks::loader {

// Returns the number of segments the pass worked on.
int run_red_zone_step(bool enabled, uint8_t* image, uint64_t image_size,
                      const std::vector<LoaderSegment>& segments, uint8_t* area,
                      uint64_t area_size);

} // namespace ks::loader
