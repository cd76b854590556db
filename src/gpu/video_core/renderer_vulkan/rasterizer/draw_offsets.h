// The first vertex and instance of a direct draw and the vertex count the
// vertex buffers may be clamped to, from the registers and the pipeline's
// offset user-data slots.
#pragma once

#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/pipeline_source.h"

namespace Vulkan {

struct DrawOffsets {
    u32 vertex_offset = 0;
    u32 instance_offset = 0;
    /// Vertices the fetch may read (0: no clamp).
    u32 max_vertices = 0;
};

/// VGT_INDX_OFFSET, else the vertex-offset user data; the instance-offset
/// user data; with `clamp_auto_vertices`, a non-indexed single-instance draw
/// of a fetching pipeline clamps to offset + count unless that overflows.
DrawOffsets ComputeDrawOffsets(const AmdGpu::Regs& regs, const GraphicsPipelineView& pipeline,
                               bool is_indexed, bool clamp_auto_vertices);

} // namespace Vulkan
