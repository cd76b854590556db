// SPIR-V read back from the shader store is validated before any driver sees
// it: the file is the user's and may hold anything.
#pragma once

#include <span>

#include "gpu/shim/types.h"

namespace Vulkan {

/// Whether the words are a valid module for Vulkan 1.3.
bool StoredSpirvValid(std::span<const u32> words);

} // namespace Vulkan
