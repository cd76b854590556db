// The instance's device memory: the allocator, the budget and the usage.
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/device_choice.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

// Passes the allocator library just the two loader functions, through which it fetches the others
// it needs. The logical device must exist by now.
void Instance::CreateAllocator() {
    VmaVulkanFunctions functions{};
    functions.vkGetInstanceProcAddr = Dispatcher().vkGetInstanceProcAddr;
    functions.vkGetDeviceProcAddr = Dispatcher().vkGetDeviceProcAddr;
    VmaAllocatorCreateInfo info{};
    // Lets buffers created with device address usage get suitable memory. Vulkan requires the
    // bufferDeviceAddress feature on the device for this.
    info.flags = VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT;
    info.physicalDevice = static_cast<VkPhysicalDevice>(physical_device);
    info.device = static_cast<VkDevice>(*device);
    info.pVulkanFunctions = &functions;
    info.instance = static_cast<VkInstance>(*instance);
    // The constructor has already asserted that the device reaches this version.
    info.vulkanApiVersion = VK_API_VERSION_1_3;
    const auto result = static_cast<vk::Result>(vmaCreateAllocator(&info, &allocator));
    if (result != vk::Result::eSuccess) {
        UNREACHABLE_MSG("Failed to initialize VMA with error {}", ResultName(result));
    }
}

void Instance::CollectPhysicalMemoryInfo() {
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    // The budget record may be chained only when its extension is available. Without it, the
    // computation receives null and works from the heap sizes alone.
    vk::PhysicalDeviceMemoryProperties2 props{
        .pNext = caps.supports_memory_budget ? &budget : nullptr};
    physical_device.getMemoryProperties2(&props, Dispatcher());
    MemoryBudget result = ComputeMemoryBudget(props.memoryProperties, IsIntegrated(),
                                              caps.supports_memory_budget ? &budget : nullptr);
    total_memory_budget = result.total;
    valid_heaps = std::move(result.valid_heaps);
}

// Asks the driver anew on each call, because usage changes while the program runs.
u64 Instance::GetDeviceMemoryUsage() const {
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    vk::PhysicalDeviceMemoryProperties2 props{.pNext = &budget};
    physical_device.getMemoryProperties2(&props, Dispatcher());
    u64 usage = 0;
    // The values are heap indices: with valid heaps 0 and 2, the sum is heapUsage[0] +
    // heapUsage[2] and heap 1 is left out.
    for (u64 heap : valid_heaps) {
        usage += budget.heapUsage[heap];
    }
    return usage;
}

} // namespace Vulkan
