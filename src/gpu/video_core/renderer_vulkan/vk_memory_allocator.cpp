// Vulkan Memory Allocator, compiled once; it fetches its functions at run
// time through the procedure lookups the instance hands it.
#define VMA_IMPLEMENTATION
#define VMA_STATIC_VULKAN_FUNCTIONS 0
#define VMA_DYNAMIC_VULKAN_FUNCTIONS 1
#include "gpu/video_core/renderer_vulkan/vk_memory_allocator.h"
