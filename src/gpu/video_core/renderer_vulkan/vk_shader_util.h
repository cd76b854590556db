// Shader modules from SPIR-V words, and the SPIR-V validation every module
// the runtime makes can go through before the driver sees it.
#pragma once

#include <span>
#include <string>

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

/// A shader module of the complete SPIR-V module `code`; the caller destroys
/// it. Creation failure stops with "Failed to compile SPIR-V shader: {}".
/// For the shaders built into the program.
vk::ShaderModule CompileSPV(std::span<const unsigned int> code, vk::Device device);

/// Validates a module with SPIRV-Tools for the Vulkan 1.3 environment; false
/// with the validator's messages in `error` when it is not valid.
bool ValidateSpirv(std::span<const u32> words, std::string* error);

/// ValidateSpirv for the shaders built into the program, with the rule the
/// build checks them by: buffer blocks may use scalar block layout (the
/// tiling shader's do; the device enables scalarBlockLayout).
bool ValidateBuiltInSpirv(std::span<const u32> words, std::string* error);

/// Whether modules are validated before use: always in sanitizer builds,
/// elsewhere when KS_VALIDATE_SPIRV (else DH_VALIDATE_SPIRV) is on (the test
/// programs set it). Read once.
bool SpirvValidationEnabled();

/// A module of words from a file or a translation: validated first when
/// validation is enabled; VK_NULL_HANDLE with `error` set when the words are
/// refused by the validator or the driver. Never stops the process.
vk::ShaderModule MakeShaderModule(std::span<const u32> words, vk::Device device,
                                  std::string* error);

} // namespace Vulkan
