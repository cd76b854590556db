// Choosing the physical device, its queue family and its extensions and
// features. Pure functions over plain device descriptions, so that any
// device (also one no test machine has) can be described as a table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/device_capabilities.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

inline constexpr u32 kDriverIdMoltenVk = 29;
inline constexpr std::size_t kMaxEnabledDeviceExtensions = 32;

/// What the ranking looks at of one physical device.
struct DeviceRankInfo {
    u32 api_version = 0;
    vk::PhysicalDeviceType type = vk::PhysicalDeviceType::eOther;
    u64 largest_device_local_heap = 0;
};

/// The largest heap with DEVICE_LOCAL, 0 when there is none.
u64 LargestDeviceLocalHeap(const vk::PhysicalDeviceMemoryProperties& memory);

/// Device indices, best first: Vulkan 1.3, then discrete, then not CPU, then
/// the larger device-local heap; ties keep enumeration order.
std::vector<std::size_t> RankPhysicalDevices(std::span<const DeviceRankInfo> devices);

struct QueueChoice {
    u32 family_index = 0;
    u32 timestamp_valid_bits = 0;
};

/// The last family with GRAPHICS; nothing when none has it.
std::optional<QueueChoice> ChooseGraphicsQueueFamily(
    std::span<const vk::QueueFamilyProperties> families);

/// The device's answers for the feature records the negotiation reads.
struct DeviceFeatureReport {
    vk::PhysicalDeviceFeatures core{};
    vk::PhysicalDeviceVulkan11Features vk11{};
    vk::PhysicalDeviceVulkan12Features vk12{};
    vk::PhysicalDeviceVulkan13Features vk13{};
    vk::PhysicalDeviceRobustness2FeaturesEXT robustness2{};
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state_3{};
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT list_restart{};
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT shader_atomic_float2{};
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_memory_explicit_layout{};
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d{};
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock{};
};

/// The outcome of asking for the extension table's rows on one device.
struct ExtensionPlan {
    std::vector<const char*> enabled;
    DeviceCapabilities caps;
    /// The first required extension that is missing, else null.
    const char* missing_extension = nullptr;
    /// The first required robustness feature that is missing, else null.
    const char* missing_feature = nullptr;
};

/// Asks for every row of the extension table in order, logging each answer
/// ("Enabling extension: {}" or "Extension {} unavailable.") and the feature
/// lines of the extensions that report features. Stops at the first missing
/// requirement.
ExtensionPlan NegotiateDeviceExtensions(const std::vector<std::string>& available, u32 driver_id,
                                        const DeviceFeatureReport& report);

/// The device creation chain: every record in its place, the optional ones
/// unlinked when their capability is off. Not copyable (it points into itself).
struct DeviceCreateChain {
    vk::PhysicalDeviceFeatures2 features2{};
    vk::PhysicalDeviceVulkan11Features vk11{};
    vk::PhysicalDeviceVulkan12Features vk12{};
    vk::PhysicalDeviceVulkan13Features vk13{};
    vk::PhysicalDeviceCustomBorderColorFeaturesEXT custom_border_color{};
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state_3{};
    vk::PhysicalDeviceDepthClipControlFeaturesEXT depth_clip_control{};
    vk::PhysicalDeviceDepthClipEnableFeaturesEXT depth_clip_enable{};
    vk::PhysicalDeviceRobustness2FeaturesEXT robustness2{};
    vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT vertex_input_dynamic_state{};
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT list_restart{};
    vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR fragment_shader_barycentric{};
    vk::PhysicalDeviceProvokingVertexFeaturesEXT provoking_vertex{};
    vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT vertex_attribute_divisor{};
    vk::PhysicalDeviceMaintenance5FeaturesKHR maintenance5{};
    vk::PhysicalDeviceMaintenance6FeaturesKHR maintenance6{};
    vk::PhysicalDeviceMaintenance8FeaturesKHR maintenance8{};
    vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT feedback_loop_layout{};
    vk::PhysicalDeviceAttachmentFeedbackLoopDynamicStateFeaturesEXT feedback_loop_dynamic{};
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT shader_atomic_float2{};
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_memory_explicit_layout{};
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d{};
    vk::PhysicalDeviceImageViewMinLodFeaturesEXT image_view_min_lod{};
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock{};

    DeviceCreateChain() = default;
    DeviceCreateChain(const DeviceCreateChain&) = delete;
    DeviceCreateChain& operator=(const DeviceCreateChain&) = delete;

    /// The head that the device creation record points at.
    const void* Head() const {
        return &features2;
    }
};

/// Fills the chain from the device's answers and links the records the
/// capabilities keep.
void BuildDeviceCreateChain(const DeviceFeatureReport& report, const DeviceCapabilities& caps,
                            DeviceCreateChain& chain);

/// The structure types along a pNext chain, from its head.
std::vector<vk::StructureType> ChainTypes(const void* head);

/// "major.minor.patch" of a packed Vulkan version.
std::string ReadableVersion(u32 version);

/// The driver version as its vendor writes it (NVIDIA, Intel on Windows,
/// else the Vulkan packing).
std::string DriverVersionName(u32 driver_id, u32 driver_version);

struct MemoryBudget {
    u64 total = 0;
    std::vector<u64> valid_heaps;
};

/// The device memory the system may use, and which heaps count: every heap
/// of an integrated GPU, else the device-local ones. With budget records
/// (heap_budget and heap_usage indexed by heap) they replace the heap sizes.
MemoryBudget ComputeMemoryBudget(const vk::PhysicalDeviceMemoryProperties& memory, bool integrated,
                                 const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget);

} // namespace Vulkan
