/*
 * Condenses what the Vulkan instance reports about device and driver into the Shader::Profile
 * handed to the shader recompiler. Most fields copy one property, feature or extension query. The
 * rest are derived from limits, from the driver's identity or from both, and a few are the same on
 * every host. Nothing is cached or changed here, so equal inputs give an equal profile.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/host_profile.h"

#include "gpu/video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

namespace {

/// Driver identifiers (VkDriverId) whose waves of 64 are not relied on even
/// with 64-lane subgroups.
constexpr u32 kDriversWithoutWave64[] = {4, 5, 6, 29};

// True if any one of three conditions holds: a listed driver, a reported subgroup size below 64,
// or no support for size 64. A listed driver that reports 64 lanes still returns true, and so does
// an unlisted one that reports 32.
bool WithoutNativeWave64(const Instance& instance) {
    const auto driver = static_cast<u32>(instance.GetDriverID());
    for (const u32 listed : kDriversWithoutWave64) {
        if (driver == listed) {
            return true;
        }
    }
    return instance.vk11_props.subgroupSize < 64 || !instance.IsSubgroupSize64Supported();
}

} // namespace

Shader::Profile HostProfile(const Instance& instance, u32 dma_page_bits) {
    const vk::PhysicalDeviceLimits& limits = instance.properties.limits;
    const vk::PhysicalDeviceVulkan12Properties& vk12 = instance.vk12_props;
    const vk::PhysicalDeviceVulkan12Features& f12 = instance.vk12_features;
    const vk::DriverId driver = instance.GetDriverID();
    const bool nvidia = driver == vk::DriverId::eNvidiaProprietary;

    Shader::Profile profile{};
    profile.max_viewport_width = limits.maxViewportDimensions[0];
    profile.max_viewport_height = limits.maxViewportDimensions[1];
    profile.max_shared_memory_size = limits.maxComputeSharedMemorySize;
    profile.subgroup_size = instance.vk11_props.subgroupSize;
    profile.dma_page_bits = dma_page_bits;

    profile.supports_int8 = f12.shaderInt8;
    profile.supports_int16 = instance.features.shaderInt16;
    profile.supports_int64 = instance.features.shaderInt64;
    profile.supports_fp16 = f12.shaderFloat16;
    profile.supports_fp64 = instance.features.shaderFloat64;
    // Anything but eNone counts, including the 32-bit-only level. True therefore promises that
    // 32-bit denorm behavior can be set apart from the other widths, not that 16 and 64 bits can
    // differ from each other. The rounding mode below follows the same rule.
    profile.supports_separate_denorm_behavior =
        vk12.denormBehaviorIndependence != vk::ShaderFloatControlsIndependence::eNone;
    profile.supports_separate_rounding_mode =
        vk12.roundingModeIndependence != vk::ShaderFloatControlsIndependence::eNone;
    // Float controls are reported per width and per mode, so support at 32 bits says nothing about
    // 16 or 64 and each flag is copied separately.
    profile.supports_fp16_denorm_preserve = vk12.shaderDenormPreserveFloat16;
    profile.supports_fp16_denorm_flush = vk12.shaderDenormFlushToZeroFloat16;
    profile.supports_fp16_round_to_zero = vk12.shaderRoundingModeRTZFloat16;
    profile.supports_fp32_denorm_preserve = vk12.shaderDenormPreserveFloat32;
    profile.supports_fp32_denorm_flush = vk12.shaderDenormFlushToZeroFloat32;
    profile.supports_fp32_round_to_zero = vk12.shaderRoundingModeRTZFloat32;
    profile.supports_fp64_denorm_preserve = vk12.shaderDenormPreserveFloat64;
    profile.supports_fp64_denorm_flush = vk12.shaderDenormFlushToZeroFloat64;
    profile.supports_fp64_round_to_zero = vk12.shaderRoundingModeRTZFloat64;

    profile.supports_fp16_signed_zero_nan_preserve = vk12.shaderSignedZeroInfNanPreserveFloat16;
    profile.supports_fp32_signed_zero_nan_preserve = vk12.shaderSignedZeroInfNanPreserveFloat32;
    profile.supports_fp64_signed_zero_nan_preserve = vk12.shaderSignedZeroInfNanPreserveFloat64;
    profile.supports_image_load_store_lod = instance.IsImageLoadStoreLodSupported();
    profile.supports_gcn_shader = instance.IsAmdGcnShaderSupported();
    profile.supports_trinary_minmax = instance.IsAmdShaderTrinaryMinMaxSupported();

    profile.supports_buffer_fp32_atomic_min_max =
        instance.IsShaderAtomicFloatBuffer32MinMaxSupported();
    // Needs both the device capability and the feature bit; the feature structure is read only
    // once the capability is known to be there.
    profile.supports_image_fp32_atomic_min_max =
        instance.Capabilities().shader_atomic_float2 &&
        instance.shader_atomic_float2_features.shaderImageFloat32AtomicMinMax;
    // Vulkan reports 64-bit atomics on buffers and on shared memory as separate features, so one
    // may be present without the other.
    profile.supports_buffer_int64_atomics = f12.shaderBufferInt64Atomics;
    profile.supports_shared_int64_atomics = f12.shaderSharedInt64Atomics;
    profile.supports_shared_memory_aliasing = instance.IsWorkgroupMemoryExplicitLayoutSupported();

    profile.supports_amd_shader_explicit_vertex_parameter =
        instance.IsAmdExplicitVertexParameterSupported();
    profile.supports_fragment_shader_barycentric = instance.IsFragmentShaderBarycentricSupported();

    profile.supports_shader_clock = instance.IsShaderSubgroupClockSupported();
    profile.emulate_integer_clamp = false;
    profile.lower_left_origin_mode = false;
    // Takes both the barycentric extension and NVIDIA's proprietary driver; other drivers with the
    // extension leave it off.
    profile.barycentric_manual_interpolation =
        profile.supports_fragment_shader_barycentric && nvidia;
    // Set for each driver in the list above, whatever its subgroup size, and for devices that
    // cannot run 64 lanes.
    profile.needs_lds_barriers = WithoutNativeWave64(instance);
    // Vulkan requires storage buffer offsets to be multiples of this limit. With a limit of 4 or
    // less, any dword-aligned offset can be bound directly; with 16, offset 20 can only be bound
    // at 16, leaving 4 bytes over.
    profile.needs_buffer_offsets = limits.minStorageBufferOffsetAlignment > 4;
    profile.driver_is_29 = static_cast<u32>(driver) == 29;
    // Depends on the driver alone, not on a feature query. Passing clip distances as attributes is
    // the case in which NeedsDiscardStage may ask for a generated stage when there is no fragment
    // program.
    profile.clip_distance_via_attribute = nvidia;
    profile.supports_shader_stencil_export = instance.IsShaderStencilExportSupported();
    return profile;
}

} // namespace Vulkan
