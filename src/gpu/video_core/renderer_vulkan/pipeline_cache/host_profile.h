// The host device as the shader translation sees it: the Shader::Profile the
// program cache compiles with and the shader store compares with the one it
// was filled under (another profile: the store is started afresh).
#pragma once

#include "gpu/shader_recompiler/profile.h"

namespace Vulkan {

class Instance;

/// The profile of the device the instance created. `dma_page_bits` is the
/// buffer cache's page-table page size (log2) for direct memory access.
Shader::Profile HostProfile(const Instance& instance, u32 dma_page_bits);

} // namespace Vulkan
