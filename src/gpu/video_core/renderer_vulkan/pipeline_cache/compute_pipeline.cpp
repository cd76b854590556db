/*
 * Builds a compute pipeline in two steps: the constructor only stores the references and the key,
 * and Build derives the descriptor layout from the shader's resources and then asks the driver for
 * the pipeline. Create joins the two, so callers get either a finished object or null.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/compute_pipeline.h"

#include <vector>

#include <fmt/format.h>

#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"

namespace Vulkan {

std::unique_ptr<ComputePipeline> ComputePipeline::Create(
    const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
    PipelineLayoutCache& layout_cache, vk::PipelineCache pipeline_cache, ComputePipelineKey key,
    const Shader::Info& info, vk::ShaderModule module, std::string* error) {
    // The constructor is protected, which std::make_unique could not reach, so the object is made
    // with new and owned at once. A failed Build then destroys it on return.
    std::unique_ptr<ComputePipeline> pipeline{
        new ComputePipeline{instance, scheduler, desc_heap, layout_cache, key}};
    if (!pipeline->Build(pipeline_cache, info, module, error)) {
        return nullptr;
    }
    return pipeline;
}

ComputePipeline::ComputePipeline(const Instance& instance_, Scheduler& scheduler_,
                                 DescriptorHeap& desc_heap_, PipelineLayoutCache& layout_cache_,
                                 ComputePipelineKey key)
    : Pipeline{instance_, scheduler_, desc_heap_, layout_cache_, true}, compute_key{key} {}

bool ComputePipeline::Build(vk::PipelineCache pipeline_cache, const Shader::Info& info,
                            vk::ShaderModule module, std::string* error) {
    stages[static_cast<u32>(Shader::SwStage::Compute)] = &info;
    const std::string name = GetDebugString();

    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    // AddBindings advances the counter by reference; its final value is the descriptor count that
    // decides whether push descriptors fit.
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

    // Chained into the stage only where the device supports a subgroup size of 64. It is a local
    // that create_info points to, so it has to live until the create call returns.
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
    // Anything but eSuccess counts as failure, including Vulkan's positive status codes. The
    // handle is set to null so the failed object holds no undefined one when it is destroyed.
    if (result != vk::Result::eSuccess) {
        pipeline = vk::Pipeline{};
        if (error) {
            *error = fmt::format("Failed to create compute pipeline: {}", ResultName(result));
        }
        return false;
    }
    SetObjectName(device, pipeline, "Compute Pipeline {}", name);
    return true;
}

ComputePipeline::~ComputePipeline() = default;

} // namespace Vulkan
