/*
 * Cuts a segment into functions at the given start addresses and takes them in ascending order
 * through decoding, liveness analysis and patching. Functions that do not use the red zone are
 * counted but not patched. The patches work on one shared module, whose mutex is held for the
 * whole loop.
 */
#include "loader/red_zone/segment_pass.h"

#include <algorithm>

#include "loader/red_zone/function_patch.h"

namespace ks::loader::red_zone {

RedZonePatchStats PatchSegmentStatically(uint64_t segment_start, uint64_t segment_size,
                                         std::vector<uint64_t> function_starts) {
    RedZonePatchStats stats;
    PatchModule* module = GetContainingModule(segment_start);
    // Without a module or any starts the counters come back as zeros.
    if (!module || function_starts.empty()) return stats;
    const uint64_t segment_end = segment_start + segment_size;
    std::erase_if(function_starts,
                  [&](uint64_t start) { return start < segment_start || start >= segment_end; });
    std::sort(function_starts.begin(), function_starts.end());
    // std::unique drops equal neighbours, which is why the sort comes first.
    function_starts.erase(std::unique(function_starts.begin(), function_starts.end()),
                          function_starts.end());
    std::lock_guard lock(module->mutex);
    for (size_t i = 0; i < function_starts.size(); ++i) {
        const uint64_t start = function_starts[i];
        // In a segment from 0x100 to 0x400, the starts 0x300, 0x100, 0x300 give the functions
        // 0x100 to 0x300 and 0x300 to 0x400.
        const uint64_t end = i + 1 < function_starts.size() ? function_starts[i + 1] : segment_end;
        if (start >= end) continue;
        ++stats.functions_scanned;
        DecodedFunction function = DecodeFunction(start, end, segment_start, segment_end);
        AnalyzeRedZoneLiveness(function);
        stats.instructions_decoded += function.instructions.size();
        if (!function.uses_red_zone) continue;
        ++stats.red_zone_functions;
        if (function.has_unresolved_indirect_jumps) ++stats.unresolved_indirect_functions;
        FunctionPatch(*module, function, stats).run();
    }
    return stats;
}

} // namespace ks::loader::red_zone
