#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"

#include "gpu/shim/assert.h"

namespace Vulkan {

vk::ShaderModule CompileSPV(std::span<const unsigned int> code, vk::Device device) {
    const vk::ShaderModuleCreateInfo info{
        .codeSize = code.size() * sizeof(unsigned int),
        .pCode = code.data(),
    };
    vk::ShaderModule module;
    const vk::Result result = device.createShaderModule(&info, nullptr, &module, Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to compile SPIR-V shader: {}",
               ResultName(result));
    return module;
}

} // namespace Vulkan
