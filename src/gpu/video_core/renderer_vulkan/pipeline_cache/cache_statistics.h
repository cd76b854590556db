// The "[SkipCache]" telemetry lines of the pipeline cache, printed at each
// telemetry window: each line is made only when its condition holds, and
// the counters the line resets are reset by making it.
#pragma once

#include <optional>
#include <string>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_lookup.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"

namespace Vulkan {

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

} // namespace Vulkan
