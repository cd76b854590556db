/*
 * Combines the mode with what the host CPU offers and either runs the INSERTQ pass or returns an
 * empty result. Off and Force settle the matter whatever the host has; Auto patches just when
 * native SSE4a is missing, and does so without a message here.
 */
#include "loader/sse4a/sse4a_step.h"

#include <cstdio>

namespace ks::loader {

bool sse4a_patching_wanted(Sse4aMode mode, bool host_has_sse4a) {
    switch (mode) {
    case Sse4aMode::Off:
        std::puts("AOT SSE4a: disabled via KS_PATCH_SSE4A=0.");
        return false;
    case Sse4aMode::Force:
        std::printf("AOT SSE4a: force-enabled via KS_PATCH_SSE4A=1 (host CPU %s native SSE4a).\n",
                    host_has_sse4a ? "has" : "lacks");
        return true;
    case Sse4aMode::Auto:
        break;
    }
    if (!host_has_sse4a) return true;
    std::puts("AOT SSE4a: host CPU has native SSE4a; skipping patching.");
    return false;
}

InsertqPatchResult run_sse4a_step(Sse4aMode mode, bool host_has_sse4a, uint8_t* image,
                                  uint64_t image_size, const std::vector<LoaderSegment>& segments,
                                  uint8_t* area, size_t area_size) {
    // The empty result has a null failure, so a skipped step looks like success with nothing
    // patched.
    if (!sse4a_patching_wanted(mode, host_has_sse4a)) return {};
    return patch_insertq_instructions(image, image_size, segments, area, area_size);
}

} // namespace ks::loader
