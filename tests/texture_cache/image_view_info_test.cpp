/*
 * Checks how raw descriptor and register words become view descriptions. The texture tests fill a
 * ViewFields, pack it into descriptor words with ViewTsharp and compare the type, format, mapping
 * and subresource range that ViewInfoFromTexture returns. The target test writes colour and depth
 * register words directly and expects both kinds of target to clamp their slices alike. The last
 * table maps type values to Vulkan view types and to the images they can be made on. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "gpu/video_core/texture_cache/image_view_info.h"

namespace {

using AmdGpu::ImageType;
using VideoCore::ConvertImageViewType;
using VideoCore::IsViewTypeCompatible;
using VideoCore::ViewInfoFromColorBuffer;
using VideoCore::ViewInfoFromDepthBuffer;
using VideoCore::ViewInfoFromTexture;

// The defaults give a Color2D view of one level and one layer with the identity mapping, so a case
// names only the fields it changes.
struct ViewFields {
    u32 type = 9;
    u32 depth_field = 0;
    u32 base_array = 0;
    u32 last_array = 0;
    u32 base_level = 0;
    u32 last_level = 0;
    u32 number_format = 0;
    // Three bits per component, lowest first: 0xFAC splits into 4, 5, 6, 7, and the 0xF2E used
    // below into 6, 5, 4, 7.
    u32 dst_select = 0xFAC; // identity: x y z w
    u32 min_lod = 0;
};

// Values are shifted in without masking, so one wider than its field would spill into the next: a
// base_level of 16 would set the lowest bit of last_level.
AmdGpu::Image ViewTsharp(const ViewFields& f) {
    AmdGpu::Image image{};
    image.words[1] = (10u << 20) | (f.number_format << 26) | (f.min_lod << 8);
    image.words[2] = 63 | (63u << 14);
    image.words[3] = f.dst_select | (f.base_level << 12) | (f.last_level << 16) | (13u << 20) |
                     (f.type << 28);
    image.words[4] = f.depth_field | (63u << 13);
    image.words[5] = f.base_array | (f.last_array << 13);
    return image;
}

TEST(ViewInfoFromTexture, TypesLevelsAndLayers) {
    struct Case {
        const char* name;
        ViewFields fields;
        // For type 13 this flag decides between Color2DArray and a flat Color2D of one layer; the
        // six-face cube gives the same view either way.
        bool arrayed;
        ImageType type;
        u16 base_level, levels, base_layer, layers;
    };
    // A count is last minus base plus one: levels 2 to 5 give 4, and last array 5 gives a cube 6
    // layers. In the flat read, base 9 is clamped to 3. The multisample case keeps one level
    // although its last_level is 2.
    const Case cases[] = {
        {"cube of 6 faces, arrayed", {.type = 11, .last_array = 5}, true, ImageType::Cube, 0, 1,
         0, 6},
        {"cube of 6 faces, not arrayed", {.type = 11, .last_array = 5}, false, ImageType::Cube, 0,
         1, 0, 6},
        {"cube with last array 0 has one layer", {.type = 11}, true, ImageType::Cube, 0, 1, 0,
         1},
        {"2D array read flat: one layer at the clamped base",
         {.type = 13, .depth_field = 3, .base_array = 9, .last_array = 3}, false,
         ImageType::Color2D, 0, 1, 3, 1},
        {"2D array, layers 1-2", {.type = 13, .depth_field = 3, .base_array = 1, .last_array = 2},
         true, ImageType::Color2DArray, 0, 1, 1, 2},
        {"arrayed multisample keeps its type, one level",
         {.type = 15, .depth_field = 3, .last_array = 3, .last_level = 2}, true,
         ImageType::Color2DMsaaArray, 0, 1, 0, 4},
        {"levels 2-5", {.base_level = 2, .last_level = 5}, false, ImageType::Color2D, 2, 4, 0, 1},
        {"last level below the base gives one level", {.base_level = 2, .last_level = 1}, false,
         ImageType::Color2D, 2, 1, 0, 1},
    };
    for (const Case& c : cases) {
        const auto view = ViewInfoFromTexture(ViewTsharp(c.fields), false, false, c.arrayed);
        // Must be fatal: the checks below dereference the optional.
        ASSERT_TRUE(view.has_value()) << c.name;
        EXPECT_EQ(view->type, c.type) << c.name;
        EXPECT_EQ(view->range.base_level, c.base_level) << c.name;
        EXPECT_EQ(view->range.level_count, c.levels) << c.name;
        EXPECT_EQ(view->range.base_layer, c.base_layer) << c.name;
        EXPECT_EQ(view->range.layer_count, c.layers) << c.name;
    }
}

TEST(ViewInfoFromTexture, FormatsMappingAndMinLod) {
    const auto swizzled = ViewFields{.number_format = 9, .dst_select = 0xF2E /* z y x w */};
    const auto sampled = ViewInfoFromTexture(ViewTsharp(swizzled), false, false, false);
    const auto storage = ViewInfoFromTexture(ViewTsharp(swizzled), true, false, false);
    ASSERT_TRUE(sampled && storage);
    EXPECT_EQ(sampled->format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(sampled->mapping.r, AmdGpu::CompSwizzle::Blue);
    // The same descriptor as a storage view loses both the sRGB encoding and the swizzle, since
    // Vulkan requires the identity swizzle for storage image descriptors.
    EXPECT_EQ(storage->format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_EQ(storage->mapping.r, AmdGpu::CompSwizzle::Red);
    EXPECT_EQ(storage->mapping.b, AmdGpu::CompSwizzle::Blue);
    EXPECT_TRUE(storage->storage);

    const auto sharp = ViewInfoFromTexture(ViewTsharp({.min_lod = 0}), false, false, false);
    const auto blurred = ViewInfoFromTexture(ViewTsharp({.min_lod = 0x180}), false, false, false);
    ASSERT_TRUE(sharp && blurred);
    EXPECT_EQ(blurred->min_lod, 0x180u);
    // The minimum LOD has to take part in equality, or a lookup by description would hand the
    // sharp view to a blurred request.
    EXPECT_NE(*sharp, *blurred);

    // The default descriptor is refused once the third argument is set; with it clear, the same
    // words gave the view in sharp above.
    EXPECT_FALSE(ViewInfoFromTexture(ViewTsharp({}), false, true, false).has_value());
    // Selector 2 names no component: a sampled view is refused; a storage
    // view keeps the identity mapping and does not read the selectors.
    EXPECT_FALSE(ViewInfoFromTexture(ViewTsharp({.dst_select = 0xFAA}), false, false, false));
    EXPECT_TRUE(ViewInfoFromTexture(ViewTsharp({.dst_select = 0xFAA}), true, false, false));
}

TEST(ViewInfoFromTargets, SliceRangesClampInsteadOfWrapping) {
    struct Case {
        const char* name;
        u32 slice_start, slice_max;
        bool linear_general;
        ImageType type;
        u16 base_layer, layers;
    };
    // Linear general ignores the start, so slices 0 to 5 make 6 layers. With start 7 and maximum 5
    // the start clamps to 5 and one layer remains; unclamped, 5 - 7 + 1 would wrap to 65535 in a
    // u16.
    const Case cases[] = {
        {"slices 2-5", 2, 5, false, ImageType::Color2DArray, 2, 4},
        {"linear general starts at 0", 2, 5, true, ImageType::Color2DArray, 0, 6},
        {"one slice", 3, 3, false, ImageType::Color2D, 3, 1},
        {"start past the maximum", 7, 5, false, ImageType::Color2D, 5, 1},
    };
    for (const Case& c : cases) {
        AmdGpu::ColorBuffer cb{};
        cb.words[AmdGpu::ColorBuffer::View] = c.slice_start | (c.slice_max << 13);
        cb.words[AmdGpu::ColorBuffer::Info] = (10u << 2) | (u32{c.linear_general} << 7);
        const auto colour = ViewInfoFromColorBuffer(cb);
        EXPECT_EQ(colour.type, c.type) << c.name;
        EXPECT_EQ(colour.range.base_layer, c.base_layer) << c.name;
        EXPECT_EQ(colour.range.layer_count, c.layers) << c.name;
        EXPECT_EQ(colour.format, vk::Format::eR8G8B8A8Unorm) << c.name;
        // The depth words built below carry no linear general bit, so a depth view would start at
        // slice 2 and miss this case's expectations.
        if (c.linear_general) {
            continue;
        }
        AmdGpu::DepthBuffer db{};
        db.words[AmdGpu::DepthBuffer::ZInfo] = 3;
        // The slice range of a depth target is passed as its own word, packed like the colour View
        // word, with the maximum from bit 13.
        const auto depth = ViewInfoFromDepthBuffer(db, c.slice_start | (c.slice_max << 13), true);
        EXPECT_EQ(depth.type, c.type) << c.name;
        EXPECT_EQ(depth.range.base_layer, c.base_layer) << c.name;
        EXPECT_EQ(depth.range.layer_count, c.layers) << c.name;
        EXPECT_EQ(depth.format, vk::Format::eD32Sfloat) << c.name;
        EXPECT_TRUE(depth.storage) << c.name;
    }
}

TEST(ViewTypes, VulkanTypesAndCompatibility) {
    struct Case {
        u32 type;
        std::optional<vk::ImageViewType> vk_type;
        bool on_2d_image;
        bool on_3d_image;
    };
    // Cubes become 2D arrays, and types 14 and 15 share the plain 2D and 2D array view types. Type
    // 10 alone is limited to 3D images; 0 and 7 have no view type and fit neither image.
    const Case cases[] = {
        {8, vk::ImageViewType::e2D, true, true},      {9, vk::ImageViewType::e2D, true, true},
        {10, vk::ImageViewType::e3D, false, true},    {11, vk::ImageViewType::e2DArray, true, true},
        {12, vk::ImageViewType::e2DArray, true, true}, {13, vk::ImageViewType::e2DArray, true, true},
        {14, vk::ImageViewType::e2D, true, true},     {15, vk::ImageViewType::e2DArray, true, true},
        {0, std::nullopt, false, false},              {7, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        const auto type = static_cast<ImageType>(c.type);
        EXPECT_EQ(ConvertImageViewType(type), c.vk_type) << c.type;
        EXPECT_EQ(IsViewTypeCompatible(type, ImageType::Color2D), c.on_2d_image) << c.type;
        EXPECT_EQ(IsViewTypeCompatible(type, ImageType::Color3D), c.on_3d_image) << c.type;
    }
}

} // namespace
