// Vulkan::Instance: the system's one Vulkan context. The instance and its
// layers, the chosen physical device, the logical device with its one queue,
// the memory allocator, the device's properties and limits, the format
// feature table and one flag per optional capability. Built once at
// start-up, never changed afterwards, read from every GPU-side thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/device_capabilities.h"
#include "gpu/video_core/renderer_vulkan/format_table.h"
#include "gpu/video_core/renderer_vulkan/vk_memory_allocator.h"
#include "gpu/video_core/renderer_vulkan/window_system.h"

namespace Vulkan {

// The order of the data members matters: they are built in that order and destroyed in reverse,
// which puts the instance first in and last out. The constructor writes the state and the queries
// are const, so reads after construction need no lock.
class Instance {
public:
    /// Full construction: instance, device choice (a negative index ranks the
    /// devices), logical device, allocator and tables.
    Instance(const Frontend::WindowSystemInfo& window, int physical_device_index,
             bool enable_validation, bool enable_crash_diagnostic);
    /// A headless instance that only enumerates the physical devices.
    Instance(bool enable_validation, bool enable_crash_diagnostic);
    ~Instance();

    // The object owns a raw allocator handle and several unique ones, so a copy would release the
    // allocator twice. Deleting the copies also rules out moves, and references to the object stay
    // valid for its lifetime.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vk::Instance GetInstance() const {
        return *instance;
    }
    vk::PhysicalDevice GetPhysicalDevice() const {
        return physical_device;
    }
    // Null on a headless instance, as are the allocator and the queues.
    vk::Device GetDevice() const {
        return *device;
    }
    // Still owned by this object. Whatever was allocated from it has to be freed before the
    // Instance is destroyed.
    VmaAllocator GetAllocator() const {
        return allocator;
    }
    vk::Queue GetGraphicsQueue() const {
        return graphics_queue;
    }
    // The same queue as GetGraphicsQueue(), under a second name.
    vk::Queue GetPresentQueue() const {
        return present_queue;
    }
    u32 GetGraphicsQueueFamilyIndex() const {
        return queue_family_index;
    }
    // Equal to the graphics family, so images need no queue family ownership transfer before a
    // present.
    u32 GetPresentQueueFamilyIndex() const {
        return queue_family_index;
    }
    // The number of meaningful low bits in a timestamp written on this queue; zero means the
    // family has no timestamps. With 36 valid bits, the counter wraps after 2^36 ticks.
    u32 GetTimestampValidBits() const {
        return timestamp_valid_bits;
    }
    // Nanoseconds per timestamp tick: at a period of 10, a difference of 1000 ticks is 10000 ns.
    float GetTimestampPeriod() const {
        return properties.limits.timestampPeriod;
    }
    vk::DriverId GetDriverID() const {
        return driver_id;
    }
    // A view into `properties`, so it must not outlive this object.
    std::string_view GetModelName() const {
        return properties.deviceName.data();
    }
    std::string GetDriverVersionName() const;
    const std::string& GetVendorName() const {
        return vendor_name;
    }
    bool IsIntegrated() const {
        return properties.deviceType == vk::PhysicalDeviceType::eIntegratedGpu;
    }
    /// A device that renders on the CPU (lavapipe): its presents read the
    /// image on the presenting thread once the rendering is done.
    bool IsCpuDevice() const {
        return properties.deviceType == vk::PhysicalDeviceType::eCpu;
    }
    u32 GetMaxPushDescriptors() const {
        return push_descriptor_props.maxPushDescriptors;
    }
    u32 GetMaxViewportWidth() const {
        return properties.limits.maxViewportDimensions[0];
    }
    u32 GetMaxViewportHeight() const {
        return properties.limits.maxViewportDimensions[1];
    }
    u32 GetMaxFramebufferWidth() const {
        return properties.limits.maxFramebufferWidth;
    }
    u32 GetMaxFramebufferHeight() const {
        return properties.limits.maxFramebufferHeight;
    }
    vk::SampleCountFlags GetColorSampleCounts() const {
        return properties.limits.framebufferColorSampleCounts;
    }
    // Flushed and invalidated ranges of non-coherent memory must be aligned to this size. With 64,
    // a range starting at byte 100 has to be widened to start at 64.
    u64 NonCoherentAtomSize() const {
        return properties.limits.nonCoherentAtomSize;
    }
    // A combined depth-stencil attachment needs a count that both aspects allow. Depth flags 0xF
    // (1, 2, 4, 8) and stencil flags 0x5 (1, 4) leave 0x5.
    vk::SampleCountFlags GetDepthSampleCounts() const {
        return properties.limits.framebufferDepthSampleCounts &
               properties.limits.framebufferStencilSampleCounts;
    }
    u32 GetMaxSamplerAllocationCount() const;
    u64 GetTotalMemoryBudget() const {
        return total_memory_budget;
    }
    // Holds heap indices, not sizes; GetDeviceMemoryUsage() uses them to index the driver's
    // per-heap usage array.
    const std::vector<u64>& GetValidHeaps() const {
        return valid_heaps;
    }
    /// Memory in use on the valid heaps; only with the memory budget extension.
    u64 GetDeviceMemoryUsage() const;

    const std::vector<std::string>& GetAvailableExtensions() const {
        return available_extensions;
    }
    const std::vector<vk::PhysicalDevice>& GetPhysicalDevices() const {
        return physical_devices;
    }

    // This query and the next four read the core features as the physical device reported them.
    bool IsGeometryStageSupported() const {
        return features.geometryShader;
    }
    bool IsTessellationSupported() const {
        return features.tessellationShader;
    }
    bool IsLogicOpSupported() const {
        return features.logicOp;
    }
    bool IsDepthBoundsSupported() const {
        return features.depthBounds;
    }
    bool IsAnisotropicFilteringSupported() const {
        return features.samplerAnisotropy;
    }
    // Reads the features requested at device creation, so it can be false on a device whose
    // hardware has the feature.
    bool IsShaderInt8Supported() const {
        return vk12_features.shaderInt8;
    }
    bool IsBufferInt64AtomicsSupported() const {
        return vk12_features.shaderBufferInt64Atomics;
    }
    // Both parts are needed: the size must be within the device's range and the pipeline must be
    // able to ask for it. A maximum of 32 gives false even with size control present.
    bool IsSubgroupSize64Supported() const {
        return vk13_features.subgroupSizeControl && vk13_props.maxSubgroupSize >= 64;
    }
    bool IsDepthClipEnableSupported() const {
        return caps.depth_clip_enable;
    }
    bool IsVertexInputDynamicState() const {
        return caps.vertex_input_dynamic_state;
    }
    bool IsDynamicColorWriteMaskEnabled() const {
        return caps.dynamic_color_write_mask;
    }
    // Narrower than IsListRestartSupported(): the extension may be present without restart for
    // patch lists, which has its own feature bit.
    bool IsPatchListRestartSupported() const {
        return caps.list_restart && list_restart_features.primitiveTopologyPatchListRestart;
    }
    // Either of the two vendor extensions is enough.
    bool IsMixedDepthSamplesSupported() const {
        return caps.nv_framebuffer_mixed_samples || caps.amd_mixed_attachment_samples;
    }
    // Needs the extension and, within it, the bit for 32-bit min/max on buffers; the extension's
    // other atomics have separate bits.
    bool IsShaderAtomicFloatBuffer32MinMaxSupported() const {
        return caps.shader_atomic_float2 &&
               shader_atomic_float2_features.shaderBufferFloat32AtomicMinMax;
    }
    // Tests the 16-bit access bit, not just the presence of the extension, so a device with the
    // plain explicit layout alone answers false.
    bool IsWorkgroupMemoryExplicitLayoutSupported() const {
        return caps.workgroup_memory_explicit_layout &&
               workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayout16BitAccess;
    }
    // Covers the subgroup clock only; the device-wide clock is another bit of the same record.
    bool IsShaderSubgroupClockSupported() const {
        return caps.shader_clock && shader_clock_features.shaderSubgroupClock;
    }
    // Answers for sampled 2D views of 3D images. Storage views depend on a different bit,
    // image2DViewOf3D, which is not tested here.
    bool Is2dViewOf3dSupported() const {
        return caps.image_2d_view_of_3d && image_2d_view_of_3d_features.sampler2DViewOf3D;
    }
    bool IsMaintenance6Supported() const {
        return caps.maintenance6;
    }
    bool IsAttachmentFeedbackLoopLayoutSupported() const {
        return caps.attachment_feedback_loop;
    }
    bool IsCustomBorderColorSupported() const {
        return caps.custom_border_color;
    }
    bool IsFragmentShaderBarycentricSupported() const {
        return caps.fragment_shader_barycentric;
    }
    bool IsAmdExplicitVertexParameterSupported() const {
        return caps.amd_shader_explicit_vertex_parameter;
    }
    bool IsDepthClipControlSupported() const {
        return caps.depth_clip_control;
    }
    bool IsDynamicState3Supported() const {
        return caps.dynamic_state_3;
    }
    bool IsDepthRangeUnrestrictedSupported() const {
        return caps.depth_range_unrestricted;
    }
    bool IsListRestartSupported() const {
        return caps.list_restart;
    }
    bool IsProvokingVertexSupported() const {
        return caps.provoking_vertex;
    }
    bool IsShaderStencilExportSupported() const {
        return caps.shader_stencil_export;
    }
    bool IsImageLoadStoreLodSupported() const {
        return caps.image_load_store_lod;
    }
    bool IsAmdGcnShaderSupported() const {
        return caps.amd_gcn_shader;
    }
    bool IsAmdShaderTrinaryMinMaxSupported() const {
        return caps.amd_shader_trinary_minmax;
    }
    bool IsMaintenance5Supported() const {
        return caps.maintenance5;
    }
    bool IsMaintenance8Supported() const {
        return caps.maintenance8;
    }
    bool IsImageViewMinLodSupported() const {
        return caps.image_view_min_lod;
    }
    // Check this before calling GetDeviceMemoryUsage(), which chains the budget record without
    // testing the flag itself.
    bool IsMemoryBudgetSupported() const {
        return caps.supports_memory_budget;
    }
    const DeviceCapabilities& Capabilities() const {
        return caps;
    }

    // Format feature table.
    FormatFeatureFlags2 GetFormatFeatureFlags(vk::Format format) const;
    // This and its two neighbours answer from the table read at start-up, without a further driver
    // query.
    bool IsFormatSupported(vk::Format format, FormatFeatureFlags2 flags) const;
    vk::Format GetSupportedFormat(vk::Format format, FormatFeatureFlags2 flags) const;
    bool IsBlockTexelViewSupported() const {
        return block_texel_view;
    }
    const FormatPropertiesMap& GetFormatTable() const {
        return format_properties;
    }

private:
    // The constructor runs CollectDeviceParameters() before this and the other collectors after
    // it; CreateAllocator() is called from inside it.
    bool CreateDevice();
    void CreateAllocator();
    void CollectDeviceParameters();
    void CollectPhysicalMemoryInfo();
    void CollectImageFormatInfo();
    void CollectToolingInfo() const;

    // Declared first because `physical_devices` is initialised from it, and because the device and
    // the debug messenger must be gone before it is destroyed.
    vk::UniqueInstance instance;
    vk::PhysicalDevice physical_device;
    vk::UniqueDevice device;

public:
    // Device records, read directly where no query names the property.
    vk::PhysicalDeviceProperties properties{};
    vk::PhysicalDeviceMemoryProperties memory_properties{};
    // The four records from here on were filled through one linked query; their pNext fields are
    // cleared and they stand alone.
    vk::PhysicalDeviceVulkan11Properties vk11_props{};
    vk::PhysicalDeviceVulkan12Properties vk12_props{};
    vk::PhysicalDeviceVulkan13Properties vk13_props{};
    vk::PhysicalDevicePushDescriptorPropertiesKHR push_descriptor_props{};
    // What the device reported, whereas the Vulkan 1.2 and 1.3 records below hold what was
    // requested of it.
    vk::PhysicalDeviceFeatures features{};
    vk::PhysicalDeviceVulkan12Features vk12_features{};
    vk::PhysicalDeviceVulkan13Features vk13_features{};
    // This record and the optional ones after the core records stay zero unless their flag in
    // `caps` is set.
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state_3_features{};
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT shader_atomic_float2_features{};
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR
        workgroup_memory_explicit_layout_features{};
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d_features{};
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT list_restart_features{};
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock_features{};

private:
    vk::DriverId driver_id{};
    // Empty unless validation was asked for. Being declared after `instance`, it is destroyed
    // before it.
    vk::UniqueDebugUtilsMessengerEXT debug_callback;
    std::string vendor_name;
    // A raw handle that no member destructor releases; the class destructor does so while the
    // device is still alive.
    VmaAllocator allocator = VK_NULL_HANDLE;
    // Queues belong to the device and are never destroyed on their own.
    vk::Queue present_queue;
    vk::Queue graphics_queue;
    std::vector<vk::PhysicalDevice> physical_devices;
    std::vector<std::string> available_extensions;
    FormatPropertiesMap format_properties;
    u32 queue_family_index = 0;
    u32 timestamp_valid_bits = 0;
    // Holds defaults until CreateDevice() stores the negotiated set, so start-up steps that read
    // it must run after that.
    DeviceCapabilities caps;
    bool block_texel_view = false;
    u64 total_memory_budget = 0;
    std::vector<u64> valid_heaps;
};

} // namespace Vulkan
