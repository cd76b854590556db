// The host profile as the test device (lavapipe) fills it: the device's float
// controls, limits and extensions land in the bytes the stored profile and
// the back end read, and the hand-written lavapipe profile the shader tests
// translate with says the same about them.

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/host_profile.h"
#include "shader_records/runtime_records.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace ks::test {
namespace {

using HostProfileTest = VulkanInstanceTest;

TEST_F(HostProfileTest, FollowsTheDevicesProperties) {
    const Vulkan::Instance& vk = Vk();
    if (vk.GetDriverID() != vk::DriverId::eMesaLlvmpipe) {
        GTEST_SKIP() << "the expected values are lavapipe's";
    }
    const Shader::Profile profile = Vulkan::HostProfile(vk, 16);
    const vk::PhysicalDeviceVulkan12Properties& p12 = vk.vk12_props;
    EXPECT_EQ(profile.max_viewport_width, vk.properties.limits.maxViewportDimensions[0]);
    EXPECT_EQ(profile.max_viewport_height, vk.properties.limits.maxViewportDimensions[1]);
    EXPECT_EQ(profile.dma_page_bits, 16u);
    EXPECT_EQ(profile.supports_fp32_signed_zero_nan_preserve,
              static_cast<bool>(p12.shaderSignedZeroInfNanPreserveFloat32));
    EXPECT_EQ(profile.supports_fp16_round_to_zero,
              static_cast<bool>(p12.shaderRoundingModeRTZFloat16));
    EXPECT_EQ(profile.supports_fp64_denorm_flush,
              static_cast<bool>(p12.shaderDenormFlushToZeroFloat64));

    // Lavapipe keeps signed zeros, infinities and NaNs at every width, has
    // independent float modes, no denormal modes and no rounding to zero,
    // and exports stencil references.
    const auto* bytes = reinterpret_cast<const u8*>(&profile);
    const auto at = [&](std::size_t offset) { return static_cast<unsigned>(bytes[offset]); };
    u32 viewport = 0;
    std::memcpy(&viewport, bytes, 4);
    EXPECT_EQ(viewport, 16384u);
    EXPECT_EQ(at(29), 1u); // separate denormal behaviour
    EXPECT_EQ(at(30), 1u); // separate rounding mode
    for (std::size_t offset = 31; offset <= 39; ++offset) {
        EXPECT_EQ(at(offset), 0u) << "denormal or rounding byte " << offset;
    }
    for (std::size_t offset = 40; offset <= 42; ++offset) {
        EXPECT_EQ(at(offset), 1u) << "signed zero/inf/NaN byte " << offset;
    }
    EXPECT_EQ(at(54), 0u); // integer clamps stay clamps
    EXPECT_EQ(at(55), 0u); // upper-left origin
    EXPECT_EQ(at(58), 1u); // storage buffers align to 16 bytes
    EXPECT_EQ(at(59), 0u);
    EXPECT_EQ(at(60), 0u);
    EXPECT_EQ(at(61), 1u); // stencil export
    EXPECT_EQ(at(62), 0u);
    EXPECT_EQ(at(63), 0u);

    const Shader::Profile assumed = Shader::Testing::LavapipeProfile();
    for (std::size_t offset : {0u, 4u, 8u, 12u}) {
        EXPECT_EQ(std::memcmp(bytes + offset, reinterpret_cast<const u8*>(&assumed) + offset, 4), 0)
            << "word at " << offset;
    }
    EXPECT_EQ(std::memcmp(bytes + 27, reinterpret_cast<const u8*>(&assumed) + 27, 16), 0)
        << "float types and float controls";
    EXPECT_EQ(profile.supports_shader_stencil_export, assumed.supports_shader_stencil_export);
    EXPECT_EQ(profile.needs_buffer_offsets, assumed.needs_buffer_offsets);
}

} // namespace
} // namespace ks::test
