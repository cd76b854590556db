// The "[SkipCache]" telemetry lines of the pipeline cache, printed at each
// telemetry window: each line is made only when its condition holds, and
// the counters the line resets are reset by making it.
#pragma once

#include <optional>
#include <string>

#include <vector>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_lookup.h"
#include "gpu/video_core/renderer_vulkan/programs/program_cache.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"

namespace Vulkan {

class PipelineCache;

/// Only while stamp reuse is on; resets the six counters it prints.
std::optional<std::string> KeyReuseLine(bool stamp_reuse, KeyReuseCounters& counters);
/// Only when there is a graphics pipeline; resets the request count.
std::optional<std::string> ColorMaskLine(bool static_masks, u64 pipelines, u64 emit_skipped,
                                         KeyReuseCounters& counters);
/// Always; cumulative.
std::string LayoutsLine(size_t shapes, u64 pipelines);
std::string HeapPipesLine(u64 heap, u64 arrays, u64 pipelines);
/// Only when the heap committed a set since the last line (the heap resets).
std::optional<std::string> DescHeapLine(DescriptorHeap& heap);

// The program cache's tiers.
/// Only when a program-map hit or probe was counted; resets the seven.
std::optional<std::string> ProgramIdentityLine(ProgramCounters& programs,
                                               ProgramIdentity::Counters& identity);
/// Always (the fingerprint tier is always on); resets the twelve.
std::string SpecFpLine(ProgramCounters& programs);
/// Only while the gather memo serves lookups; resets the seven.
std::optional<std::string> GatherMemoLine(bool memo_on, ProgramCounters& programs);
/// Always; the pairs are cumulative.
std::string SharpReadLine(const SharpReadCounters& reads);
/// Always (the memo is always on); resets the six.
std::string RuntimeMemoLine(RuntimeInfoMemo::Counters& memo);

/// Every line of one telemetry window in its order: CWMASK (with the
/// colour-mask emissions the scheduler skipped), KEYREUSE, PGMID, SPECFP,
/// GIMEMO, SHARPREAD, RIMEMO, LAYOUTS, HEAPPIPES, DESCHEAP.
std::vector<std::string> SkipCacheLines(PipelineCache& pipelines, ProgramCache& programs,
                                        u64 color_mask_emits_skipped);

} // namespace Vulkan
