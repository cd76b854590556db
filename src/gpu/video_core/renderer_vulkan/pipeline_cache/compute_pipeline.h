// One compiled compute permutation as a Vulkan compute pipeline: its
// resources' set layout (push descriptors when they fit) and the shared
// push-constant block.
#pragma once

#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_key.h"

namespace Vulkan {

class ComputePipeline : public Pipeline {
public:
    /// `info` must outlive the pipeline. Stops (assertion) when the driver
    /// refuses the pipeline.
    ComputePipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                    PipelineLayoutCache& layout_cache, vk::PipelineCache pipeline_cache,
                    ComputePipelineKey key, const Shader::Info& info, vk::ShaderModule module);
    ~ComputePipeline() override;

    ComputePipelineKey Key() const {
        return compute_key;
    }

private:
    ComputePipelineKey compute_key;
};

} // namespace Vulkan
