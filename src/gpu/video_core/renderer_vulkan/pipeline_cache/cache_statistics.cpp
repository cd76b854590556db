#include "gpu/video_core/renderer_vulkan/pipeline_cache/cache_statistics.h"

#include <fmt/format.h>

namespace Vulkan {

std::optional<std::string> KeyReuseLine(bool stamp_reuse, KeyReuseCounters& c) {
    if (!stamp_reuse) {
        return std::nullopt;
    }
    std::string line = fmt::format("[SkipCache] KEYREUSE hits={} rebuilds={} misses={} "
                                   "mismatches={} hdiff={} samekey={} per300f",
                                   c.hits, c.rebuilds, c.misses, c.mismatches, 0, c.samekey);
    c.hits = c.rebuilds = c.misses = c.mismatches = c.samekey = 0;
    return line;
}

std::optional<std::string> ColorMaskLine(bool static_masks, u64 pipelines, u64 emit_skipped,
                                         KeyReuseCounters& c) {
    if (pipelines == 0) {
        return std::nullopt;
    }
    std::string line =
        fmt::format("[SkipCache] CWMASK static={} pipes={} nonfull={} emitskip={} draws={} per300f",
                    static_masks ? 1 : 0, pipelines, c.nonfull, emit_skipped, c.requests);
    c.requests = 0;
    return line;
}

std::string LayoutsLine(size_t shapes, u64 pipelines) {
    return fmt::format("[SkipCache] LAYOUTS shapes={} pipelines={}", shapes, pipelines);
}

std::string HeapPipesLine(u64 heap, u64 arrays, u64 pipelines) {
    return fmt::format("[SkipCache] HEAPPIPES heap={} arrays={} of {}", heap, arrays, pipelines);
}

std::optional<std::string> DescHeapLine(DescriptorHeap& heap) {
    const DescriptorHeap::Stats stats = heap.DrainStats();
    if (stats.commits == 0) {
        return std::nullopt;
    }
    return fmt::format("[SkipCache] DESCHEAP commits={} reused={} fresh={} live={} pools={} per300f",
                       stats.commits, stats.reused, stats.fresh, stats.live, stats.pools);
}

} // namespace Vulkan
