/*
 * Checks how a packed texture descriptor becomes an image description in ImageInfoFromTexture. A
 * test fills a TsharpFields with the values it cares about, Tsharp shifts them into descriptor
 * words, and the optional result is compared with formats, counts, sizes and offsets worked out by
 * hand. Separate tests cover the address width, the padding of block-compressed levels, repeated
 * calls with and without depth promotion, and descriptors that must yield no value.
 */
#include <gtest/gtest.h>

#include "gpu/video_core/texture_cache/image_description.h"

namespace {

using VideoCore::ImageInfoFromTexture;

// Raw codes that Tsharp shifts into place without masking. A data format has to stay below 64,
// because it starts at bit 20 of word 1 and the number format starts at bit 26.
constexpr u32 kFormat32 = 4;
constexpr u32 kFormat8888 = 10;
constexpr u32 kFormatBc1 = 35;
constexpr u32 kUnorm = 0;
constexpr u32 kFloat = 7;
constexpr u32 kThin1D = 13;
constexpr u32 kThin2D = 14;
constexpr u32 kLinearAligned = 8;

// The defaults describe a valid one-level image of 64 x 64 x 4 = 16384 bytes, so a case names only
// what it changes. Width and height are real sizes and must be at least 1.
struct TsharpFields {
    u32 data_format = kFormat8888;
    u32 number_format = kUnorm;
    u32 width = 64;
    u32 height = 64;
    u32 type = 9; // 2D
    u32 tile_mode = kThin1D;
    // For multisample types this is the log2 of the sample count, not a level: 2 gives 4 samples,
    // and 4 gives the refused 16.
    u32 last_level = 0;
    u32 base_level = 0;
    // A count less one: 4 makes a volume 5 deep, 2 makes 3 array layers, and 1 on a cube makes (1
    // + 1) x 6 = 12 layers.
    u32 depth_field = 0;
    u32 pitch = 0; // 0: the width
    bool pow2 = false;
    u32 word0 = 0x1000;
    u32 address_high = 0;
};

// Sizes are stored less one and ORed in unmasked, so a width of 0 would wrap to all ones and flood
// the height bits.
AmdGpu::Image Tsharp(const TsharpFields& f) {
    AmdGpu::Image image{};
    image.words[0] = f.word0;
    image.words[1] = f.address_high | (f.data_format << 20) | (f.number_format << 26);
    image.words[2] = (f.width - 1) | ((f.height - 1) << 14);
    image.words[3] = (f.base_level << 12) | (f.last_level << 16) | (f.tile_mode << 20) |
                     (u32{f.pow2} << 25) | (f.type << 28);
    image.words[4] = f.depth_field | (((f.pitch != 0 ? f.pitch : f.width) - 1) << 13);
    return image;
}

struct DescriptionCase {
    const char* name;
    TsharpFields fields;
    bool promote_depth;
    vk::Format format;
    vk::ImageType type;
    u32 mips;
    u32 layers;
    u32 samples;
    u32 depth;
    // Bytes of every level and layer, counted from level 0 even when base_level is higher.
    u64 guest_size;
    // Where base_level starts: level 2 of the 64x64 chain lies after 16384 + 4096 bytes. The
    // multisample case expects 0 although its base_level is 1.
    u32 first_mip_offset;
};

TEST(ImageInfoFromTexture, DescriptorsBecomeLayouts) {
    const DescriptionCase cases[] = {
        {"2D RGBA8, 4 levels from level 2", {.last_level = 3, .base_level = 2}, false,
         vk::Format::eR8G8B8A8Unorm, vk::ImageType::e2D, 4, 1, 1, 1,
         16384 + 4096 + 1024 + 256, 16384 + 4096},
        {"cube with depth field 1 has 12 layers",
         {.width = 8, .height = 8, .type = 11, .depth_field = 1}, false,
         vk::Format::eR8G8B8A8Unorm, vk::ImageType::e2D, 1, 12, 1, 1, 12 * 256, 0},
        {"padded cube rounds 12 layers up to 16",
         {.width = 8, .height = 8, .type = 11, .depth_field = 1, .pow2 = true}, false,
         vk::Format::eR8G8B8A8Unorm, vk::ImageType::e2D, 1, 16, 1, 1, 16 * 256, 0},
        {"arrayed multisample: 4 samples, one level, 3 layers",
         {.width = 8, .height = 8, .type = 15, .last_level = 2, .base_level = 1,
          .depth_field = 2},
         false, vk::Format::eR8G8B8A8Unorm, vk::ImageType::e2D, 1, 3, 4, 1, 3 * 1024, 0},
        {"3D volume: depth from the depth field, one layer",
         {.width = 8, .height = 8, .type = 10, .depth_field = 4}, false,
         vk::Format::eR8G8B8A8Unorm, vk::ImageType::e3D, 1, 1, 1, 5, 5 * 256, 0},
        {"1D array folds to 1D", {.height = 1, .type = 12, .depth_field = 1}, false,
         vk::Format::eR8G8B8A8Unorm, vk::ImageType::e1D, 1, 2, 1, 1, 2 * 2048, 0},
        {"R32 float read as depth", {.data_format = kFormat32, .number_format = kFloat}, true,
         vk::Format::eD32Sfloat, vk::ImageType::e2D, 1, 1, 1, 1, 16384, 0},
        {"padded BC1 16x16, 5 levels", {.data_format = kFormatBc1, .width = 16, .height = 16,
                                       .last_level = 4, .pow2 = true},
         false, vk::Format::eBc1RgbaUnormBlock, vk::ImageType::e2D, 5, 1, 1, 1, 2560, 0},
        {"macro-tiled RGBA8 pads level 0 to its macro tile",
         {.width = 1, .height = 1, .tile_mode = kThin2D}, false, vk::Format::eR8G8B8A8Unorm,
         vk::ImageType::e2D, 1, 1, 1, 1, 128 * 64 * 4, 0},
        {"linear aligned", {.width = 100, .height = 1, .tile_mode = kLinearAligned}, false,
         vk::Format::eR8G8B8A8Unorm, vk::ImageType::e2D, 1, 1, 1, 1, 512, 0},
    };
    for (const DescriptionCase& c : cases) {
        const auto info = ImageInfoFromTexture(Tsharp(c.fields), c.promote_depth);
        // The checks below dereference the optional, so an empty one has to end the test here;
        // later cases then do not run.
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->format, c.format) << c.name;
        EXPECT_EQ(info->type, c.type) << c.name;
        EXPECT_EQ(info->mip_count, c.mips) << c.name;
        EXPECT_EQ(info->layer_count, c.layers) << c.name;
        EXPECT_EQ(info->sample_count, c.samples) << c.name;
        EXPECT_EQ(info->depth, c.depth) << c.name;
        EXPECT_EQ(info->guest_size, c.guest_size) << c.name;
        EXPECT_EQ(info->first_mip_offset, c.first_mip_offset) << c.name;
        EXPECT_EQ(info->is_depth, c.promote_depth) << c.name;
    }
}

// Word 0 gives the low 32 bits and address_high the 6 above them. Shifting 0x3F12345678 left by 8
// turns 256-byte units into the expected byte address.
TEST(ImageInfoFromTexture, AddressTakes38BitsIn256ByteUnits) {
    const auto info =
        ImageInfoFromTexture(Tsharp({.word0 = 0x12345678, .address_high = 0x3F}), false);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->guest_address, 0x3F'1234'5678'00ull);
}

// A BC1 block covers 4x4 texels in 8 bytes. Padding to a micro tile of 8x8 blocks gives 32x32
// texels and 64 x 8 = 512 bytes, so even the 1x1 level takes a full step of 512.
TEST(ImageInfoFromTexture, BlockCompressedLevelsKeepAtLeast32Texels) {
    const auto info = ImageInfoFromTexture(
        Tsharp({.data_format = kFormatBc1, .width = 16, .height = 16, .last_level = 4,
                .pow2 = true}),
        false);
    ASSERT_TRUE(info.has_value());
    for (u32 level = 0; level < 5; ++level) {
        EXPECT_EQ(info->mip_layout[level].pitch, 32u) << level;
        EXPECT_EQ(info->mip_layout[level].height, 32u) << level;
        EXPECT_EQ(info->mip_layout[level].offset, level * 512u) << level;
    }
}

// The descriptor is identical in both calls, so a result remembered by descriptor alone would hand
// the colour format to the depth call. The second round repeats both questions once both answers
// have been produced.
TEST(ImageInfoFromTexture, PromotionFlagIsPartOfTheMemoKey) {
    const auto tsharp = Tsharp({.data_format = kFormat32, .number_format = kFloat});
    for (int round = 0; round < 2; ++round) {
        const auto colour = ImageInfoFromTexture(tsharp, false);
        const auto depth = ImageInfoFromTexture(tsharp, true);
        ASSERT_TRUE(colour && depth);
        EXPECT_EQ(colour->format, vk::Format::eR32Sfloat);
        EXPECT_FALSE(colour->is_depth);
        EXPECT_EQ(depth->format, vk::Format::eD32Sfloat);
        EXPECT_TRUE(depth->is_depth);
    }
}

// Each case must give an empty optional. The size case has 16384 x 16384 x 16 bytes = 4 GiB in a
// single layer, and depth_field 15 asks for 16 layers. The RGBA8 case is valid by default and
// fails only because depth is requested.
TEST(ImageInfoFromTexture, RefusesWhatTheDescriptorCannotMean) {
    struct Case {
        const char* name;
        TsharpFields fields;
        bool promote_depth;
    };
    const Case cases[] = {
        {"tile mode 27", {.tile_mode = 27}, false},
        {"tile mode 30", {.tile_mode = 30}, false},
        {"linear general", {.tile_mode = 31}, false},
        {"16 samples", {.type = 14, .last_level = 4}, false},
        {"buffer type", {.type = 0}, false},
        {"depth reading of RGBA8", {}, true},
        {"more than 4 GiB",
         {.data_format = 14 /* 32_32_32_32 */, .width = 16384, .height = 16384, .type = 13,
          .depth_field = 15},
         false},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ImageInfoFromTexture(Tsharp(c.fields), c.promote_depth).has_value())
            << c.name;
    }
}

} // namespace
