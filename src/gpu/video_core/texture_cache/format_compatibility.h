// Which Vulkan formats may stand for one another when an image is found for
// a request: formats of one family (same components and bit layout, another
// numeric reading) are compatible; every other format only with itself.
// Depth and depth-stencil formats each form a family of their own.
#pragma once

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

/// The format's family; 0 for formats in none.
u32 CompatibilityClassOf(vk::Format format);

bool IsVulkanFormatCompatible(vk::Format a, vk::Format b);

} // namespace VideoCore
