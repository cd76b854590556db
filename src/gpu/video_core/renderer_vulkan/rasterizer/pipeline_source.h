// What the rasterizer asks of the pipeline cache: the pipeline of the
// current register state (none when it cannot be built: the draw is
// dropped), with the fields the rasterizer reads, and the cache file save
// with the count of pipelines it would add.
// The pipeline cache implements it; tests use doubles.
#pragma once

#include <array>

#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_key.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

class Pipeline;

/// The fields of a graphics pipeline the rasterizer reads.
struct GraphicsPipelineView {
    vk::Pipeline handle{};
    /// Layouts, stage infos and the descriptor/push binding; null for a
    /// pipeline without guest shaders (test doubles of fixed-function passes).
    const Pipeline* pipeline = nullptr;
    /// User-data slots of the vertex stage holding the vertex and instance
    /// offsets, -1 when the stage has none.
    s32 vertex_offset_sgpr = -1;
    s32 instance_offset_sgpr = -1;
    /// Register of user-data word 0 of the stage that runs the vertex
    /// shader (SPI_SHADER_USER_DATA_VS_0 unless an ES or LS stage does).
    u32 vertex_user_data = 0x2C4C;
    /// The vertex stage fetches vertices through a fetch description.
    bool has_vertex_fetch = false;
    /// That description (attribute i feeds binding and location i) and the
    /// vertex stage's Info, whose user data hold the V#s or their table;
    /// both null without a fetch. `DescribeVertexFetch` fills the four.
    const Shader::Gcn::FetchShaderData* vertex_fetch = nullptr;
    const Shader::Info* vertex_info = nullptr;
    /// The fragment program's hash, else the vertex program's, else 0: the
    /// key each draw gives the render pass it records into in a profiled
    /// frame.
    u64 program_hash = 0;
    /// One bit per colour target the pipeline writes.
    u32 color_target_mask = 0;
    std::array<u8, 8> color_samples{1, 1, 1, 1, 1, 1, 1, 1};
    std::array<vk::ColorComponentFlags, 8> color_write_masks{};
};

struct ComputePipelineView {
    vk::Pipeline handle{};
    const Pipeline* pipeline = nullptr;
};

class PipelineSource {
public:
    virtual ~PipelineSource() = default;
    virtual const GraphicsPipelineView* GetGraphicsPipeline(const DrawIndirectParams& params) = 0;
    virtual const ComputePipelineView* GetComputePipeline() = 0;
    /// Writes the driver's pipeline-cache file.
    virtual void SaveVkPipelineCache() = 0;
    /// Pipelines created since the last save of the driver's cache file.
    virtual u32 CreatedSinceSave() const {
        return 0;
    }
    /// Logs the pipeline and program caches' "[SkipCache]" lines of one
    /// telemetry window, given the colour-mask emissions the scheduler skipped.
    virtual void DumpSkipCacheStats(u64 /*color_mask_emits_skipped*/) {}
};

} // namespace Vulkan
