// Storage of Vulkan-Hpp's default dynamic dispatcher, defined once per program.
#include "gpu/video_core/renderer_vulkan/vk_common.h"

VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE
