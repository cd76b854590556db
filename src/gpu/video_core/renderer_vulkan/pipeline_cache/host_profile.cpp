#include "gpu/video_core/renderer_vulkan/pipeline_cache/host_profile.h"

#include "gpu/video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

namespace {

/// Driver identifiers (VkDriverId) whose waves of 64 are not relied on even
/// with 64-lane subgroups.
constexpr u32 kDriversWithoutWave64[] = {4, 5, 6, 29};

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
    const vk::SubgroupFeatureFlags subgroups = instance.vk11_props.subgroupSupportedOperations;
    const bool nvidia = instance.GetDriverID() == vk::DriverId::eNvidiaProprietary;

    Shader::Profile profile{};
    profile.device_value =
        (u64{instance.properties.vendorID} << 32) | u64{instance.properties.deviceID};
    profile.max_shared_memory_size = limits.maxComputeSharedMemorySize;
    profile.subgroup_size = instance.vk11_props.subgroupSize;
    profile.dma_page_bits = dma_page_bits;

    profile.support_int8 = f12.shaderInt8;
    profile.support_int16 = instance.features.shaderInt16;
    profile.support_int64 = instance.features.shaderInt64;
    profile.supports_fp16 = f12.shaderFloat16;
    profile.supports_fp64 = instance.features.shaderFloat64;
    profile.support_float_controls = true;
    profile.support_separate_denorm_behavior =
        vk12.denormBehaviorIndependence != vk::ShaderFloatControlsIndependence::eNone;
    profile.support_separate_rounding_mode =
        vk12.roundingModeIndependence != vk::ShaderFloatControlsIndependence::eNone;
    profile.support_fp32_denorm_preserve = vk12.shaderDenormPreserveFloat32;
    profile.support_fp32_denorm_flush = vk12.shaderDenormFlushToZeroFloat32;
    profile.support_fp32_round_to_zero = vk12.shaderRoundingModeRTZFloat32;
    profile.support_explicit_workgroup_layout = instance.IsWorkgroupMemoryExplicitLayoutSupported();
    profile.support_robust_buffer_access = instance.features.robustBufferAccess;
    profile.support_buffer_int64_atomics = f12.shaderBufferInt64Atomics;

    profile.support_shared_int64_atomics = f12.shaderSharedInt64Atomics;
    profile.support_image_fp32_atomic_min_max =
        instance.Capabilities().shader_atomic_float2 &&
        instance.shader_atomic_float2_features.shaderImageFloat32AtomicMinMax;
    profile.support_shader_clock = instance.IsShaderSubgroupClockSupported();
    profile.supports_image_load_store_lod = instance.IsImageLoadStoreLodSupported();
    profile.support_demote_to_helper = instance.vk13_features.shaderDemoteToHelperInvocation;
    profile.support_primitive_restart = instance.IsListRestartSupported();

    profile.supports_buffer_fp32_atomic_min_max =
        instance.IsShaderAtomicFloatBuffer32MinMaxSupported();
    profile.support_multi_draw_indirect = instance.features.multiDrawIndirect;
    profile.support_depth_clip_control = instance.IsDepthClipControlSupported();
    profile.supports_shared_memory_aliasing = instance.IsWorkgroupMemoryExplicitLayoutSupported();

    profile.supports_fragment_barycentric = instance.IsFragmentShaderBarycentricSupported();
    profile.needs_manual_interpolation = profile.supports_fragment_barycentric && nvidia;

    profile.support_subgroup_ballot = static_cast<bool>(subgroups & vk::SubgroupFeatureFlagBits::eBallot);
    profile.support_subgroup_shuffle =
        static_cast<bool>(subgroups & vk::SubgroupFeatureFlagBits::eShuffle);
    profile.support_subgroup_quad = static_cast<bool>(subgroups & vk::SubgroupFeatureFlagBits::eQuad);
    profile.supports_explicit_vertex_parameter = instance.IsAmdExplicitVertexParameterSupported();
    profile.needs_lds_barriers = WithoutNativeWave64(instance);
    profile.support_vertex_input_dynamic = instance.IsVertexInputDynamicState();
    profile.support_workgroup_memory_zero = instance.vk13_features.shaderZeroInitializeWorkgroupMemory;
    return profile;
}

} // namespace Vulkan
