/*
 * Formats the counters of the pipeline and program caches into text lines and clears those that
 * count per window. SkipCacheLines is the entry point: it fetches the live counters and passes
 * them by reference to one formatter per line. A formatter that returns nullopt adds no line and,
 * apart from the descriptor heap's, leaves its counters untouched, so they run on into a later
 * line. Several formatters share one counter struct but clear separate fields of it.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/cache_statistics.h"

#include <fmt/format.h>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache.h"

namespace Vulkan {

// While stamp reuse is off the counters are not cleared, so whatever they hold shows up in the
// first line made after it is turned on.
std::optional<std::string> KeyReuseLine(bool stamp_reuse, KeyReuseCounters& c) {
    if (!stamp_reuse) {
        return std::nullopt;
    }
    std::string line = fmt::format("[SkipCache] KEYREUSE hits={} rebuilds={} misses={} "
                                   "mismatches={} hdiff={} samekey={} per300f",
                                   c.hits, c.rebuilds, c.misses, c.mismatches, c.hdiff,
                                   c.samekey);
    c.hits = c.rebuilds = c.misses = c.mismatches = c.hdiff = c.samekey = 0;
    return line;
}

// Without pipelines the request count is kept for a later window. Of the values printed here only
// requests is cleared; nonfull keeps its running value, so its figure is not a per-window one like
// draws.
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

// The statistics are drained before the test, so a window without commits has already given up its
// other figures when no line is made.
std::optional<std::string> DescHeapLine(DescriptorHeap& heap) {
    const DescriptorHeap::Stats stats = heap.DrainStats();
    if (stats.commits == 0) {
        return std::nullopt;
    }
    return fmt::format("[SkipCache] DESCHEAP commits={} reused={} fresh={} live={} pools={} per300f",
                       stats.commits, stats.reused, stats.fresh, stats.live, stats.pools);
}

// Only the two map counters decide whether there is a line. If both are zero, the identity
// counters stay as they are and are added to the next line that is printed.
std::optional<std::string> ProgramIdentityLine(ProgramCounters& p,
                                               ProgramIdentity::Counters& id) {
    if (p.map_hits == 0 && p.map_probes == 0) {
        return std::nullopt;
    }
    std::string line = fmt::format("[SkipCache] PGMID map_hits={} map_probes={} params_hits={} "
                                   "params_misses={} table_hits={} table_misses={} pf={} per300f",
                                   p.map_hits, p.map_probes, id.params_hits, id.params_misses,
                                   id.table_hits, id.table_misses, 0);
    p.map_hits = p.map_probes = 0;
    id = {};
    return line;
}

// The mru2 and pf fields are constant zeros with no counter behind them. The inplace_kb counter is
// divided by 1024 in integers, so 2047 prints as 1, and the remainder is lost when the counter is
// cleared.
std::string SpecFpLine(ProgramCounters& p) {
    std::string line = fmt::format(
        "[SkipCache] SPECFP slot={} mru={} mru2={} table={} rebuild={} vmiss={} inplace_kb={} "
        "rihash={} front={} pf={} fused={} fusedmiss={} per300f",
        p.slot, p.mru, 0, p.table, p.rebuild, p.vmiss, p.inplace_kb / 1024, p.rihash, p.front, 0,
        p.key_builds, p.fusedmiss);
    p.slot = p.mru = p.table = p.rebuild = p.vmiss = p.inplace_kb = p.rihash = p.front = 0;
    p.key_builds = p.fusedmiss = 0;
    return line;
}

// Clears only the three counters it prints; the other fields are constant zeros.
std::optional<std::string> GatherMemoLine(bool memo_on, ProgramCounters& p) {
    if (!memo_on) {
        return std::nullopt;
    }
    std::string line = fmt::format("[SkipCache] GIMEMO probes={} hits={} wprobes={} whits={} "
                                   "recs={} big={} dw={} per300f",
                                   p.probes, p.hits, 0, 0, p.recs, 0, 0);
    p.probes = p.hits = p.recs = 0;
    return line;
}

// Takes its counters as const and clears nothing, so a window's figure is the difference of two
// lines: img=120/3 followed by img=150/3 means 30 more direct image reads.
std::string SharpReadLine(const SharpReadCounters& r) {
    return fmt::format("[SkipCache] SHARPREAD img={}/{} buf={}/{} smp={}/{} gslow={} bslow={} "
                       "bconst={} per300f",
                       r.images_direct, r.images_other, r.buffers_direct, r.buffers_other,
                       r.samplers_direct, r.samplers_other, 0, 0, 0);
}

std::string RuntimeMemoLine(RuntimeInfoMemo::Counters& m) {
    std::string line = fmt::format(
        "[SkipCache] RIMEMO hits={} misses={} restores={} vmiss={} fused={} scan={} per300f",
        m.hits, m.misses, m.restores, 0, 0, 0);
    m = {};
    return line;
}

// Making the lines clears counters, so a second call in the same window would report mostly zeros.
std::vector<std::string> SkipCacheLines(PipelineCache& pipelines, ProgramCache& programs,
                                        u64 color_mask_emits_skipped) {
    std::vector<std::string> lines;
    const auto add = [&lines](std::optional<std::string> line) {
        if (line) {
            lines.push_back(std::move(*line));
        }
    };
    GraphicsLookup<GraphicsPipeline>& graphics = pipelines.Graphics();
    KeyReuseCounters& reuse = graphics.MutableCounters();
    // The line reports static masks, hence the negation of the dynamic setting.
    add(ColorMaskLine(!pipelines.DynamicColorWriteMasks(), graphics.Size(),
                      color_mask_emits_skipped, reuse));
    add(KeyReuseLine(graphics.Config().stamp_reuse, reuse));
    add(ProgramIdentityLine(programs.counters(), programs.identity().counters()));
    lines.push_back(SpecFpLine(programs.counters()));
    add(GatherMemoLine(programs.GatherMemoOn(), programs.counters()));
    lines.push_back(SharpReadLine(programs.sharp_reads()));
    lines.push_back(RuntimeMemoLine(programs.runtime_memo().counters()));
    // Taken once, so that LAYOUTS and HEAPPIPES report the same pipeline count.
    const PipelineCache::BindingShapes shapes = pipelines.Shapes();
    lines.push_back(LayoutsLine(shapes.layouts, shapes.pipelines));
    lines.push_back(HeapPipesLine(shapes.heap, shapes.arrays, shapes.pipelines));
    add(DescHeapLine(pipelines.Heap()));
    return lines;
}

} // namespace Vulkan
