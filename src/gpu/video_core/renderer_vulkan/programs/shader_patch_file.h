// A shader patch file: SPIR-V the user put in the shader folder's "patch"
// folder, to be compiled in place of the emitted words. It comes from outside
// and goes straight to the driver, so it is read only up to a size limit and
// must pass SPIRV-Tools' validator (for Vulkan 1.3) first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/shim/types.h"

namespace Vulkan {

/// Far above any module the emitter writes.
inline constexpr std::size_t kMaxShaderPatchBytes = 16u << 20;

/// Empty when `words` is a valid module, else what the validator found.
std::string ShaderPatchError(std::span<const u32> words);

/// The file's words (a trailing partial word dropped) when it can be read,
/// is at most kMaxShaderPatchBytes and holds a valid module; otherwise
/// nothing, with the reason in `error`.
std::optional<std::vector<u32>> ReadShaderPatch(const std::filesystem::path& file,
                                                std::string* error);

} // namespace Vulkan
