// Sampler state from guest sampler descriptors: filters, anisotropy against
// the device's limit, LOD fields and bias clamped on both sides, border
// colours; creation on the test device.
#include <gtest/gtest.h>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/texture_cache/sampler.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using VideoCore::SamplerCreateInfo;
using VideoCore::SamplerLimits;

/// An S# from its fields.
struct SamplerFields {
    u32 clamp_x = 0;
    u32 aniso_ratio = 0;
    u32 depth_compare = 0;
    u32 min_lod = 0;
    u32 max_lod = 0;
    u32 lod_bias = 0;
    // The filter defaults of 1 are linear, so a test gets anisotropy only by asking for it with
    // mag 2 or min 3.
    u32 mag = 1;
    u32 min = 1;
    u32 mip = 0;
    u32 border_index = 0;
    u32 border_type = 0;

    // Fields are shifted in without masking, so each must fit its width: an aniso_ratio of 8 would
    // set bit 12 and read as depth_compare 1.
    AmdGpu::Sampler Make() const {
        AmdGpu::Sampler s{};
        s.words[0] = clamp_x | (aniso_ratio << 9) | (depth_compare << 12);
        s.words[1] = min_lod | (max_lod << 12);
        s.words[2] = lod_bias | (mag << 20) | (min << 22) | (mip << 26);
        s.words[3] = border_index | (border_type << 30);
        return s;
    }
};

// Low enough that both clamps show: ratio 4 asks for 16x and gets 8, and a bias field of 0x1FFF
// asks for almost 32 and gets 4.
constexpr SamplerLimits kLimits{.anisotropy = true, .max_anisotropy = 8.0f, .max_lod_bias = 4.0f};

// The filters and the device feature decide whether anisotropy is on, the ratio only how much:
// ratio 0 with an anisotropic filter stays enabled at 1.0. The expected maximum is two to the
// power of the ratio, capped by the limits, so ratio 1 gives 2 and ratio 3 gives 8.
TEST(SamplerState, AnisotropyFromFiltersRatioAndDeviceLimit) {
    struct Case {
        const char* what;
        SamplerFields fields;
        SamplerLimits limits;
        bool enabled;
        float max;
    } const cases[] = {
        {"bilinear, ratio 4", {.aniso_ratio = 4}, kLimits, false, 1.0f},
        {"anisotropic min, ratio 4, device 8", {.aniso_ratio = 4, .min = 3}, kLimits, true, 8.0f},
        {"anisotropic mag, ratio 1", {.aniso_ratio = 1, .mag = 2}, kLimits, true, 2.0f},
        {"ratio 0", {.aniso_ratio = 0, .min = 3}, kLimits, true, 1.0f},
        {"ratio 3", {.aniso_ratio = 3, .min = 3}, kLimits, true, 8.0f},
        {"ratio 7 counts as 16x", {.aniso_ratio = 7, .min = 3},
         {.anisotropy = true, .max_anisotropy = 16.0f}, true, 16.0f},
        {"ratio 5 on a device limited to 8", {.aniso_ratio = 5, .min = 3}, kLimits, true, 8.0f},
        {"no device feature", {.aniso_ratio = 4, .min = 3}, {}, false, 1.0f},
    };
    for (const Case& c : cases) {
        const auto info = SamplerCreateInfo(c.fields.Make(), false, c.limits);
        EXPECT_EQ(static_cast<bool>(info.anisotropyEnable), c.enabled) << c.what;
        EXPECT_EQ(info.maxAnisotropy, c.max) << c.what;
    }
}

// The bias is a signed 14-bit field in steps of 1/256. 0x0180 is 384 / 256 = 1.5; 0x3F00 has the
// sign bit set, so it is 0x3F00 - 0x4000 = -256, or -1.0. 0x2000 is the lowest value, -32, and
// clamps to -4, while 0x3C00 is exactly -4.
TEST(SamplerState, LodFieldsAndBiasClampedBothWays) {
    struct Case {
        u32 bias_field;
        float bias;
    } const cases[] = {
        {0x0000, 0.0f}, {0x3F00, -1.0f}, {0x0180, 1.5f}, {0x1FFF, 4.0f},
        {0x2000, -4.0f}, {0x3C00, -4.0f}, {0x0400, 4.0f}, {0x3FFF, -1.0f / 256.0f},
    };
    for (const Case& c : cases) {
        const auto info = SamplerCreateInfo(SamplerFields{.lod_bias = c.bias_field}.Make(), false,
                                            kLimits);
        EXPECT_EQ(info.mipLodBias, c.bias) << std::hex << c.bias_field;
    }
    // The LOD fields are unsigned 12-bit values in the same 1/256 steps: 0x100 is 1.0, and 0xFFF
    // is 4095 / 256, not a negative number.
    const auto lods =
        SamplerCreateInfo(SamplerFields{.min_lod = 0x100, .max_lod = 0xFFF}.Make(), false, kLimits);
    EXPECT_EQ(lods.minLod, 1.0f);
    EXPECT_EQ(lods.maxLod, 15.99609375f);
}

TEST(SamplerState, FiltersModesCompareAndBorder) {
    const auto info = SamplerCreateInfo(
        SamplerFields{.clamp_x = 6, .depth_compare = 3, .mag = 0, .min = 1, .mip = 2,
                      .border_type = 3}
            .Make(),
        true, kLimits);
    EXPECT_EQ(info.magFilter, vk::Filter::eNearest);
    EXPECT_EQ(info.minFilter, vk::Filter::eLinear);
    EXPECT_EQ(info.mipmapMode, vk::SamplerMipmapMode::eLinear);
    EXPECT_EQ(info.addressModeU, vk::SamplerAddressMode::eClampToBorder);
    // Only clamp_x was set; the V field stays 0, which is repeat, so a clamp applied to the wrong
    // axis would show here.
    EXPECT_EQ(info.addressModeV, vk::SamplerAddressMode::eRepeat);
    EXPECT_TRUE(info.compareEnable);
    EXPECT_EQ(info.borderColor, vk::BorderColor::eFloatCustomEXT);
    EXPECT_FALSE(info.unnormalizedCoordinates);
    // The mip filter value 3 names no filter: linear, never a stop.
    EXPECT_EQ(SamplerCreateInfo(SamplerFields{.mip = 3}.Make(), false, kLimits).mipmapMode,
              vk::SamplerMipmapMode::eLinear);
    // The table base counts in units of 256 bytes and each colour takes 16, so entry 3 lies 48
    // bytes in, at 0x1234530.
    EXPECT_EQ(VideoCore::BorderColorAddress(0x12345, 3), 0x12345ull * 256 + 48);
}

// Gives these tests a suite with a real Vulkan device; the SamplerState tests only inspect the
// create info and need none.
class SamplerDeviceTest : public ks::test::VulkanInstanceTest {};

TEST_F(SamplerDeviceTest, SamplersOfEveryKindAreCreated) {
    auto& memory = *Core::MemoryManager::Instance();
    const SamplerFields kinds[] = {
        {},
        {.aniso_ratio = 4, .min = 3, .mip = 1},
        {.clamp_x = 6, .depth_compare = 5, .lod_bias = 0x2000, .border_type = 2},
        // A custom colour from an unmapped table entry reads as zeros.
        {.clamp_x = 6, .border_index = 5, .border_type = 3},
    };
    for (const SamplerFields& fields : kinds) {
        // The compare flag follows the field, so only the kind with depth_compare 5 passes true.
        // Each sampler is destroyed at the end of its iteration, while the fixture's device still
        // exists.
        VideoCore::Sampler sampler{Vk(), memory, fields.Make(), 0, fields.depth_compare != 0};
        EXPECT_TRUE(sampler.handle);
    }
}

} // namespace
