// The layouts both passes use: one push-descriptor set and one range of push
// constants, owned together.
#pragma once

#include <span>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::HostPasses {

struct PushLayouts {
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout pipeline_layout;
};

// `pass` names the pass in error messages ("create <pass> pipeline layout").
PushLayouts MakePushLayouts(vk::Device device,
                            std::span<const vk::DescriptorSetLayoutBinding> bindings,
                            vk::ShaderStageFlags push_stages, u32 push_size, const char* pass);

} // namespace Vulkan::HostPasses
