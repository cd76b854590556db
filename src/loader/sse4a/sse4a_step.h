#pragma once
// Start-up's SSE4a step: decides from the setting and the host whether to
// patch, prints the decision and runs the pass over the loaded image.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loader/boot/boot_image.h"
#include "loader/sse4a/insertq_patcher.h"
#include "loader/startup/startup_switches.h"

namespace ks::loader {

// Prints the decision line (when there is one) and says whether to patch.
bool sse4a_patching_wanted(Sse4aMode mode, bool host_has_sse4a);

// The whole step; `failure` of the result is set when start-up must stop.
InsertqPatchResult run_sse4a_step(Sse4aMode mode, bool host_has_sse4a, uint8_t* image,
                                  uint64_t image_size, const std::vector<LoaderSegment>& segments,
                                  uint8_t* area, size_t area_size);

} // namespace ks::loader
