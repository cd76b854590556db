// What the rasterizer asks of the pipeline cache: the pipeline of the
// current register state (none when it cannot be built: the draw is
// dropped), with the fields the rasterizer reads, and the cache file save.
// The pipeline cache implements it; tests use doubles.
#pragma once

#include <array>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_key.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

/// The fields of a graphics pipeline the rasterizer reads.
struct GraphicsPipelineView {
    vk::Pipeline handle{};
    /// One bit per colour target the pipeline writes.
    u32 color_target_mask = 0;
    std::array<u8, 8> color_samples{1, 1, 1, 1, 1, 1, 1, 1};
    std::array<vk::ColorComponentFlags, 8> color_write_masks{};
};

struct ComputePipelineView {
    vk::Pipeline handle{};
};

class PipelineSource {
public:
    virtual ~PipelineSource() = default;
    virtual const GraphicsPipelineView* GetGraphicsPipeline(const DrawIndirectParams& params) = 0;
    virtual const ComputePipelineView* GetComputePipeline() = 0;
    /// Writes the driver's pipeline-cache file.
    virtual void SaveVkPipelineCache() = 0;
};

} // namespace Vulkan
