/*
 * Decides whether the red-zone pass runs and hands the executable segments of the image, one after
 * another, to aot_patch_redzone. Those calls get the same image and the same area. A segment that
 * fails is reported on stderr and the loop carries on. A result of 0 therefore means disabled,
 * nothing executable, or no segment that succeeded.
 */
#include "loader/red_zone/red_zone_step.h"

#include <cstdio>

#include "loader/red_zone/red_zone_entry.h"

namespace ks::loader {

int run_red_zone_step(bool enabled, uint8_t* image, uint64_t image_size,
                      const std::vector<LoaderSegment>& segments, uint8_t* area,
                      uint64_t area_size) {
    using ull = unsigned long long;
    if (!enabled) {
        std::puts("Red zone protection: disabled (default, set KS_RED_ZONE=1 for Intel 11th+ Gen "
                  "stability).");
        return 0;
    }
    int worked = 0;
    for (const LoaderSegment& segment : segments) {
        if (!(segment.flags & kSegmentExec)) continue;
        std::printf("Red zone protection: analyzing executable segment +0x%llx (size: 0x%llx)...\n",
                    ull(segment.vaddr), ull(segment.memsz));
        // With three executable segments of which the second fails, the third is still tried and
        // the result is 2.
        if (aot_patch_redzone(image, image_size, segment.vaddr, segment.memsz, area, area_size))
            ++worked;
        else
            std::fprintf(stderr, "Red zone protection: AOT analysis failed for segment +0x%llx\n",
                         ull(segment.vaddr));
    }
    return worked;
}

} // namespace ks::loader
