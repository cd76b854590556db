#include "gpu/video_core/renderer_vulkan/pipeline_cache/compute_pipeline.h"

#include <vector>

#include "gpu/shim/assert.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"

namespace Vulkan {

ComputePipeline::ComputePipeline(const Instance& instance_, Scheduler& scheduler_,
                                 DescriptorHeap& desc_heap_, PipelineLayoutCache& layout_cache_,
                                 vk::PipelineCache pipeline_cache, ComputePipelineKey key,
                                 const Shader::Info& info, vk::ShaderModule module)
    : Pipeline{instance_, scheduler_, desc_heap_, layout_cache_, true}, compute_key{key} {
    stages[static_cast<u32>(Shader::SwStage::Compute)] = &info;
    const std::string name = GetDebugString();

    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    u32 counter = 0;
    AddBindings(info, vk::ShaderStageFlagBits::eCompute, counter, bindings);
    descriptor_count = counter;
    uses_push_descriptors = FitsPushDescriptors(counter);
    const vk::PushConstantRange push_range{
        .stageFlags = vk::ShaderStageFlagBits::eCompute,
        .offset = 0,
        .size = kPushDataSize,
    };
    AssignLayouts(bindings, push_range, name);

    vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup{.requiredSubgroupSize = 64};
    const bool wave64 = instance.IsSubgroupSize64Supported();
    const vk::ComputePipelineCreateInfo create_info{
        .stage =
            {
                .pNext = wave64 ? &subgroup : nullptr,
                .stage = vk::ShaderStageFlagBits::eCompute,
                .module = module,
                .pName = "main",
            },
        .layout = pipeline_layout,
    };
    const vk::Device device = instance.GetDevice();
    const vk::Result result = device.createComputePipelines(pipeline_cache, 1, &create_info,
                                                            nullptr, &pipeline, Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create compute pipeline: {}",
               ResultName(result));
    SetObjectName(device, pipeline, "Compute Pipeline {}", name);
}

ComputePipeline::~ComputePipeline() = default;

} // namespace Vulkan
