/*
 * Creates the descriptor set layout of a pass and the pipeline layout built on it, and hands both
 * back as owning handles.
 */
#include "gpu/video_core/renderer_vulkan/host_passes/push_layouts.h"

#include <string>

#include "gpu/video_core/renderer_vulkan/host_passes/owned_handle.h"
#include "gpu/video_core/renderer_vulkan/vk_check.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"

namespace Vulkan::HostPasses {

PushLayouts MakePushLayouts(vk::Device device,
                            std::span<const vk::DescriptorSetLayoutBinding> bindings,
                            vk::ShaderStageFlags push_stages, u32 push_size, const char* pass) {
    PushLayouts layouts;
    // With the push-descriptor flag the descriptors are written straight into the command buffer,
    // so no pool or allocated set is needed.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        .flags = vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR,
        .bindingCount = static_cast<u32>(bindings.size()),
        .pBindings = bindings.data(),
    };
    vk::DescriptorSetLayout set_layout;
    Check(device.createDescriptorSetLayout(&set_info, nullptr, &set_layout, Dispatcher()),
          ("create " + std::string{pass} + " descriptor set layout").c_str());
    // Ownership is taken once the creation check is done; the raw handle stays valid for
    // `layout_info` below, since `layouts` keeps the object alive.
    layouts.set_layout = Own(device, set_layout);

    // Vulkan wants a push constant size that is non-zero and a multiple of 4, such as 12; nothing
    // here checks `push_size`.
    const vk::PushConstantRange push_range{
        .stageFlags = push_stages,
        .offset = 0,
        .size = push_size,
    };
    const vk::PipelineLayoutCreateInfo layout_info{
        .setLayoutCount = 1,
        .pSetLayouts = &set_layout,
        .pushConstantRangeCount = 1,
        .pPushConstantRanges = &push_range,
    };
    vk::PipelineLayout layout;
    const std::string layout_name = std::string{pass} + " pipeline layout";
    Check(device.createPipelineLayout(&layout_info, nullptr, &layout, Dispatcher()),
          ("create " + layout_name).c_str());
    layouts.pipeline_layout = Own(device, layout);
    SetObjectName(device, layout, layout_name.c_str());
    return layouts;
}

} // namespace Vulkan::HostPasses
