/*
 * Checks how ImageInfoFromVideoOut turns a display buffer's attribute and a guest address into an
 * image description. One table lists attributes it must accept, with the format, tile mode, pitch
 * and size expected; the other lists attributes for which it must return an empty optional. The
 * two tests share no state and can run in either order.
 */
#include <gtest/gtest.h>

#include "gpu/video_core/texture_cache/video_out_description.h"

namespace {

using Libraries::VideoOut::BufferAttribute;
using VideoCore::ImageInfoFromVideoOut;

TEST(ImageInfoFromVideoOut, TiledAndLinearBuffers) {
    struct Case {
        const char* name;
        BufferAttribute attrib;
        vk::Format format;
        u32 tile_mode;
        // In pixels. A tiled width is rounded up to whole macro tiles: 1000 becomes 8 * 128 =
        // 1024, while 1920 is already 15 * 128.
        u32 pitch;
        // In bytes. Tiling pads the height too: 1080 becomes 17 * 64 = 1088 rows; the linear 720
        // stays as it is.
        u64 guest_size;
    } const cases[] = {
        // Display2DThin at 32 bits: macro tiles of 128 x 64.
        {"tiled 1080p sRGB", {.pixel_format = static_cast<s32>(0x80000000u), .tiling_mode = 0,
                              .width = 1920, .height = 1080},
         vk::Format::eR8G8B8A8Srgb, 10, 1920, 1920ull * 1088 * 4},
        {"tiled 1000 wide", {.pixel_format = static_cast<s32>(0x80002200u), .tiling_mode = 0,
                             .width = 1000, .height = 64},
         vk::Format::eR8G8B8A8Srgb, 10, 1024, 1024ull * 64 * 4},
        {"linear 720p 10 bits", {.pixel_format = static_cast<s32>(0x88060000u), .tiling_mode = 1,
                                 .width = 1280, .height = 720},
         vk::Format::eA2B10G10R10UnormPack32, 8, 1280, 1280ull * 720 * 4},
    };
    for (const Case& c : cases) {
        const auto info = ImageInfoFromVideoOut(c.attrib, 0x10000000);
        // Must stop the test on failure, because the checks below dereference the optional.
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->format, c.format) << c.name;
        EXPECT_EQ(info->tile_mode, c.tile_mode) << c.name;
        EXPECT_EQ(info->pitch, c.pitch) << c.name;
        EXPECT_EQ(info->guest_size, c.guest_size) << c.name;
        EXPECT_EQ(info->guest_address, 0x10000000u) << c.name;
        EXPECT_EQ(info->element_bits, 32u) << c.name;
        EXPECT_EQ(info->width, c.attrib.width) << c.name;
    }
}

TEST(ImageInfoFromVideoOut, RefusesUnknownFormatsAndEmptyExtents) {
    // Each row has a single fault, so a refusal can be traced to it.
    const BufferAttribute cases[] = {
        {.pixel_format = 0x12345678, .width = 64, .height = 64},
        {.pixel_format = static_cast<s32>(0x80000000u), .width = 0, .height = 64},
        {.pixel_format = static_cast<s32>(0x80000000u), .width = 64, .height = 0},
        {.pixel_format = static_cast<s32>(0x80000000u), .width = 0x10000, .height = 64},
    };
    for (const BufferAttribute& attrib : cases) {
        EXPECT_FALSE(ImageInfoFromVideoOut(attrib, 0x10000000).has_value())
            << std::hex << attrib.pixel_format << " " << attrib.width << "x" << attrib.height;
    }
}

} // namespace
