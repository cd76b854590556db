#pragma once
// The pass over one executable segment: every function between two starts
// of the table is decoded, analysed and patched.

#include <cstdint>
#include <vector>

#include "loader/red_zone/patch_stats.h"

namespace ks::loader::red_zone {

// Functions end at the next start (the last at the segment end); starts
// outside the segment are dropped. Needs the segment's module registered.
RedZonePatchStats PatchSegmentStatically(uint64_t segment_start, uint64_t segment_size,
                                         std::vector<uint64_t> function_starts);

} // namespace ks::loader::red_zone
