// One compiled compute permutation as a Vulkan compute pipeline: its
// resources' set layout (push descriptors when they fit) and the shared
// push-constant block.
#pragma once

#include <memory>
#include <string>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_key.h"

namespace Vulkan {

class ComputePipeline : public Pipeline {
public:
    /// The pipeline, or null with `error` set when the driver refuses it
    /// (the dispatch is then skipped). `info` must outlive the pipeline.
    static std::unique_ptr<ComputePipeline> Create(const Instance& instance, Scheduler& scheduler,
                                                   DescriptorHeap& desc_heap,
                                                   PipelineLayoutCache& layout_cache,
                                                   vk::PipelineCache pipeline_cache,
                                                   ComputePipelineKey key,
                                                   const Shader::Info& info,
                                                   vk::ShaderModule module, std::string* error);
    ~ComputePipeline() override;

    ComputePipelineKey Key() const {
        return compute_key;
    }

protected:
    /// An object without its Vulkan pipeline; `Build` makes it.
    ComputePipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                    PipelineLayoutCache& layout_cache, ComputePipelineKey key);
    bool Build(vk::PipelineCache pipeline_cache, const Shader::Info& info,
               vk::ShaderModule module, std::string* error);

private:
    ComputePipelineKey compute_key;
};

} // namespace Vulkan
