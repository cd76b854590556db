// Shader modules from SPIR-V words.
#pragma once

#include <span>

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

/// A shader module of the complete SPIR-V module `code`; the caller destroys
/// it. Creation failure stops with "Failed to compile SPIR-V shader: {}".
vk::ShaderModule CompileSPV(std::span<const unsigned int> code, vk::Device device);

} // namespace Vulkan
