// How a description sits inside another (the level and layer it is) and
// what a description's Vulkan image is created for.
#include <gtest/gtest.h>

#include "gpu/video_core/amdgpu/render_target.h"
#include "gpu/video_core/texture_cache/image_create_info.h"
#include "gpu/video_core/texture_cache/image_description.h"

namespace {

using VideoCore::ImageInfo;
using F = vk::Format;

constexpr u64 kBase = 0x100000;

ImageInfo Laid(ImageInfo info) {
    EXPECT_TRUE(VideoCore::UpdateSize(info));
    return info;
}

/// A 64 x 64 RGBA8 chain of 4 levels and 3 layers in 1D tiling.
ImageInfo Chain() {
    return Laid({.format = F::eR8G8B8A8Unorm, .width = 64, .height = 64, .mip_count = 4,
                 .layer_count = 3, .guest_address = kBase, .pitch = 64, .tile_mode = 13,
                 .element_bits = 32});
}

/// One level of `chain` read as an image of its own, `layers` layers from
/// `layer`, moved by `shift` bytes.
ImageInfo LevelOf(const ImageInfo& chain, u32 level, u32 layers, u32 layer, s64 shift = 0) {
    const VideoCore::MipInfo& mip = chain.mip_layout[level];
    return Laid({.format = chain.format, .width = chain.width >> level,
                 .height = chain.height >> level, .layer_count = static_cast<u16>(layers),
                 .guest_address = kBase + mip.offset + layer * (mip.size / chain.layer_count) + shift,
                 .pitch = mip.pitch, .tile_mode = chain.tile_mode,
                 .element_bits = chain.element_bits});
}

TEST(ImageRelations, LevelsAndLayersOfAChain) {
    const ImageInfo chain = Chain();
    struct Case {
        const char* name;
        ImageInfo image;
        s32 mip;
        s32 slice;
    };
    ImageInfo other_family = LevelOf(chain, 2, 1, 0);
    other_family.format = F::eR32Uint;
    ImageInfo srgb = LevelOf(chain, 2, 1, 0);
    srgb.format = F::eR8G8B8A8Srgb;
    ImageInfo linear = LevelOf(chain, 2, 1, 0);
    linear.tile_mode = 8;
    ImageInfo wide = LevelOf(chain, 2, 1, 0);
    wide.width = 32;
    const Case cases[] = {
        {"level 2, layer 0", LevelOf(chain, 2, 1, 0), 2, 0},
        {"level 2, layer 2", LevelOf(chain, 2, 1, 2), 2, 2},
        {"level 1, all layers", LevelOf(chain, 1, 3, 0), 1, 0},
        {"level 1, layers 1 and 2", LevelOf(chain, 1, 2, 1), 1, 1},
        {"level 1, layers 2 and 3: past the last", LevelOf(chain, 1, 2, 2), 1, -1},
        {"level 0", LevelOf(chain, 0, 1, 1), 0, 1},
        {"one byte further", LevelOf(chain, 2, 1, 0, 1), -1, -1},
        {"another family", other_family, -1, -1},
        {"same family", srgb, 2, 0},
        {"another array mode", linear, -1, 0},
        {"another width", wide, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.image.MipOf(chain), c.mip) << c.name;
        const s32 level = c.mip >= 0 ? c.mip : 2;
        EXPECT_EQ(c.image.SliceOf(chain, level), c.slice) << c.name;
    }
}

/// A square R32 image of one level at `address`, laid out.
ImageInfo Square(u64 address, u32 side, u32 pitch, u32 tile_mode, u16 layers = 1) {
    return Laid({.format = F::eR32Uint, .width = side, .height = side, .layer_count = layers,
                 .guest_address = address, .pitch = pitch, .tile_mode = tile_mode,
                 .element_bits = 32});
}

/// The description of an R32 colour target (registers: base, pitch, slice,
/// tile mode; the size hint gives its texels).
ImageInfo Target(u64 address, u32 side, u32 pitch, u32 rows, u32 tile_mode) {
    AmdGpu::ColorBuffer buffer{};
    buffer.words[AmdGpu::ColorBuffer::Base] = static_cast<u32>(address >> 8);
    buffer.words[AmdGpu::ColorBuffer::Pitch] = pitch / 8 - 1;
    buffer.words[AmdGpu::ColorBuffer::Slice] = pitch * rows / 64 - 1;
    buffer.words[AmdGpu::ColorBuffer::Info] = (4u << 2) | (4u << 8);
    buffer.words[AmdGpu::ColorBuffer::Attrib] = tile_mode;
    const auto info = VideoCore::ImageInfoFromColorBuffer(
        buffer, {static_cast<u16>(side), static_cast<u16>(side)});
    EXPECT_TRUE(info.has_value());
    return info.value_or(ImageInfo{});
}

// A thin 2D chain's levels smaller than a macro tile lie in thin 1D micro
// tiles: a description in that mode (a target a game sets for the level, a
// texture of the level alone) is the level, as one in the chain's own mode
// is; one in another micro-tile order, or in 1D at the macro-tiled level 0,
// is not. Pitches compare as the layout pads them, whichever raw pitch a
// description carries.
TEST(ImageRelations, LevelsOfAMacroTiledChainInTheModeTheirLayoutGives) {
    const ImageInfo chain = Laid({.format = F::eR32Uint, .width = 64, .height = 64,
                                  .mip_count = 7, .guest_address = kBase, .pitch = 64,
                                  .tile_mode = 14, .element_bits = 32});
    ASSERT_EQ(chain.micro_tiled_mips, 0b1111110u);
    EXPECT_EQ(chain.LevelTileMode(0), 14u);
    EXPECT_EQ(chain.LevelTileMode(3), 13u);
    const auto at = [&](u32 level) { return kBase + chain.mip_layout[level].offset; };
    struct Case {
        const char* name;
        ImageInfo image;
        s32 mip;
    };
    const Case cases[] = {
        {"level 2 in thin 1D", Square(at(2), 16, 16, 13), 2},
        {"level 2, a target in thin 1D", Target(at(2), 16, 16, 16, 13), 2},
        {"level 2, a target in the chain's thin 2D", Target(at(2), 16, 16, 16, 14), 2},
        {"level 2 in display 1D", Square(at(2), 16, 16, 9), -1},
        {"level 2, a target in display 1D", Target(at(2), 16, 16, 16, 9), -1},
        {"level 2 as a thin 2D texture (a 128 x 64 macro tile)", Square(at(2), 16, 16, 14), -1},
        {"level 0 in thin 1D", Square(at(0), 64, 64, 13), -1},
        {"level 0, a target in thin 1D", Target(at(0), 64, 128, 64, 13), -1},
        {"level 0 in thin 2D, pitch the width", Square(at(0), 64, 64, 14), 0},
        {"level 0 in thin 2D, pitch padded", Square(at(0), 64, 128, 14), 0},
        {"level 5 (2 x 2) in thin 1D, pitch the width", Square(at(5), 2, 2, 13), 5},
        {"level 5 in thin 1D, pitch padded", Square(at(5), 2, 8, 13), 5},
        {"level 5 in thin 1D, a pitch padded otherwise", Square(at(5), 2, 16, 13), -1},
        {"level 6 (1 x 1) in thin 1D", Square(at(6), 1, 1, 13), 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.image.MipOf(chain), c.mip) << c.name;
        if (c.mip >= 0) {
            EXPECT_EQ(c.image.SliceOf(chain, c.mip), 0) << c.name;
        }
    }
}

// A BC1 chain in thin 2D: its levels whose blocks fall under one macro tile
// lie in thin 1D micro tiles of blocks. Each level read alone, in the mode
// its layout gives it and with its width (in texels) as the pitch, is that
// level; so is the level in the chain's own mode where it is macro-tiled;
// one in display 1D is not.
TEST(ImageRelations, LevelsOfABlockCompressedMacroTiledChain) {
    const ImageInfo chain = Laid({.format = F::eBc1RgbaUnormBlock, .width = 512, .height = 512,
                                  .mip_count = 10, .guest_address = kBase, .pitch = 512,
                                  .tile_mode = 14, .is_block_compressed = true,
                                  .element_bits = 64});
    ASSERT_NE(chain.micro_tiled_mips, 0u);
    ASSERT_EQ(chain.micro_tiled_mips & 1u, 0u);
    for (u32 level = 0; level < chain.mip_count; ++level) {
        SCOPED_TRACE(level);
        const u32 side = std::max(512u >> level, 1u);
        const auto alone = [&](u32 tile_mode) {
            return Laid({.format = F::eBc1RgbaUnormBlock, .width = side, .height = side,
                         .guest_address = kBase + chain.mip_layout[level].offset, .pitch = side,
                         .tile_mode = tile_mode, .is_block_compressed = true,
                         .element_bits = 64});
        };
        const ImageInfo own = alone(chain.LevelTileMode(level));
        EXPECT_EQ(own.MipOf(chain), static_cast<s32>(level));
        EXPECT_EQ(own.SliceOf(chain, static_cast<s32>(level)), 0);
        EXPECT_EQ(alone(9).MipOf(chain), -1) << "display 1D";
    }
}

// A 16 x 16 x 4 thin 2D array: each layer is padded to one 128 x 64 macro
// tile. A texture descriptor gives the width (16) as its pitch, a colour
// target the padded pitch (128); both describe the same layers, either way
// round.
TEST(ImageRelations, LayersOfAnArrayWhateverRawPitchTheyCarry) {
    for (const u32 array_pitch : {16u, 128u}) {
        const ImageInfo array = Square(kBase, 16, array_pitch, 14, 4);
        ASSERT_EQ(array.mip_layout[0].pitch, 128u);
        const u32 layer_bytes = array.mip_layout[0].size / 4;
        for (const u32 pitch : {16u, 128u}) {
            for (u32 layer = 0; layer < 4; ++layer) {
                const u64 address = kBase + layer * layer_bytes;
                for (const ImageInfo& one :
                     {Square(address, 16, pitch, 14), Target(address, 16, 128, 64, 14)}) {
                    EXPECT_EQ(one.MipOf(array), 0) << array_pitch << " " << pitch << " " << layer;
                    EXPECT_EQ(one.SliceOf(array, 0), static_cast<s32>(layer))
                        << array_pitch << " " << pitch << " " << layer;
                }
            }
        }
    }
}

TEST(ImageRelations, SliceOfRefusesPlacesOutsideTheLevel) {
    const ImageInfo chain = Chain();
    // Before the level: the unsigned distance wraps and must not become a layer.
    EXPECT_EQ(LevelOf(chain, 2, 1, 0, -static_cast<s64>(chain.mip_layout[2].size)).SliceOf(chain, 2),
              -1);
    // Past the last layer.
    EXPECT_EQ(LevelOf(chain, 2, 1, 3).SliceOf(chain, 2), -1);
    // Levels outside the chain.
    EXPECT_EQ(LevelOf(chain, 2, 1, 0).SliceOf(chain, -1), -1);
    EXPECT_EQ(LevelOf(chain, 2, 1, 0).SliceOf(chain, 4), -1);
}

// A 2D image over depth slices of a volume's level (a target drawing into
// them, a view of some) is that level from the slice it starts at, where the
// tile mode keeps slices apart; thick tiles interleave four slices, so only
// one from the level's first slice is. Slices past the level's depth are not.
TEST(ImageRelations, SlicesOfAVolumeLevel) {
    struct Case {
        const char* name;
        u32 tile_mode;
        u32 level;
        u32 first;
        u16 slices;
        s32 mip;
        s32 slice;
    };
    const Case cases[] = {
        {"level 1, every slice", 13, 1, 0, 4, 1, 0},
        {"level 1, slices 0 and 1", 13, 1, 0, 2, 1, 0},
        {"level 1, slices 2 and 3", 13, 1, 2, 2, 1, 2},
        {"level 1, slices 3 and 4: past the last", 13, 1, 3, 2, 1, -1},
        {"level 1, eight slices: more than it has", 13, 1, 0, 8, -1, -1},
        {"level 0, slice 5", 13, 0, 5, 1, 0, 5},
        {"linear, level 0, slice 7", 8, 0, 7, 1, 0, 7},
        {"thick 1D, level 0, slices 0 to 3", 19, 0, 0, 4, 0, 0},
        {"thick 1D, level 0, slice 1: inside a thick tile", 19, 0, 1, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageInfo volume = Laid({.format = F::eR8G8B8A8Unorm, .type = vk::ImageType::e3D,
                                       .width = 32, .height = 32, .depth = 8, .mip_count = 2,
                                       .guest_address = kBase, .pitch = 32,
                                       .tile_mode = c.tile_mode, .element_bits = 32});
        const VideoCore::MipInfo& level = volume.mip_layout[c.level];
        const u32 slice_bytes = level.size / std::max(8u >> c.level, 1u);
        const ImageInfo slices =
            Laid({.format = F::eR8G8B8A8Unorm, .width = 32u >> c.level,
                  .height = 32u >> c.level, .layer_count = c.slices,
                  .guest_address = kBase + level.offset + u64{c.first} * slice_bytes,
                  .pitch = 32u >> c.level, .tile_mode = c.tile_mode, .element_bits = 32});
        EXPECT_EQ(slices.MipOf(volume), c.mip);
        EXPECT_EQ(slices.SliceOf(volume, static_cast<s32>(c.level)), c.slice);
    }
}

TEST(ImageRelations, CompatibilityNeedsOneFamilySamplesAndElementSize) {
    const ImageInfo base{.format = F::eR8G8B8A8Unorm, .sample_count = 4, .element_bits = 32};
    struct Case {
        F format;
        u32 samples;
        u32 bits;
        bool compatible;
    } const cases[] = {
        {F::eR8G8B8A8Unorm, 4, 32, true},  {F::eR8G8B8A8Srgb, 4, 32, true},
        {F::eR8G8B8A8Uint, 4, 32, true},   {F::eR32Sfloat, 4, 32, false},
        {F::eR8G8B8A8Unorm, 1, 32, false}, {F::eR8G8B8A8Unorm, 4, 64, false},
    };
    for (const Case& c : cases) {
        const ImageInfo other{.format = c.format, .sample_count = c.samples,
                              .element_bits = c.bits};
        EXPECT_EQ(base.IsCompatible(other), c.compatible) << Vulkan::FormatName(c.format);
        EXPECT_EQ(other.IsCompatible(base), c.compatible) << Vulkan::FormatName(c.format);
    }
}

TEST(ImageCreation, UsageFlagsAndAspectsByKindAndDevice) {
    using U = vk::ImageUsageFlagBits;
    using C = vk::ImageCreateFlagBits;
    using Feature = vk::FormatFeatureFlagBits2;
    using A = vk::ImageAspectFlagBits;
    const vk::ImageUsageFlags copy_sample = U::eTransferSrc | U::eTransferDst | U::eSampled;
    const vk::ImageCreateFlags mutable_extended = C::eMutableFormat | C::eExtendedUsage;
    const vk::Flags<Feature> base_features =
        Feature::eSampledImage | Feature::eTransferSrc | Feature::eTransferDst;
    const VideoCore::ImageDeviceSupport none{};
    const VideoCore::ImageDeviceSupport all{.view_2d_of_3d = true,
                                            .block_texel_view = true,
                                            .multisample_storage = true,
                                            .feedback_loop = true};
    struct Case {
        const char* name;
        ImageInfo info;
        VideoCore::ImageDeviceSupport support;
        vk::ImageCreateFlags flags;
        vk::ImageUsageFlags usage;
        vk::Flags<Feature> features;
        vk::ImageAspectFlags aspect;
    } const cases[] = {
        {"colour", {.sample_count = 1}, none, mutable_extended,
         copy_sample | U::eColorAttachment | U::eStorage,
         base_features | Feature::eColorAttachment, A::eColor},
        {"multisample colour", {.sample_count = 4}, none, mutable_extended,
         copy_sample | U::eColorAttachment, base_features | Feature::eColorAttachment, A::eColor},
        {"multisample colour, storage offered", {.sample_count = 4}, all, mutable_extended,
         copy_sample | U::eColorAttachment | U::eStorage | U::eAttachmentFeedbackLoopEXT,
         base_features | Feature::eColorAttachment, A::eColor},
        {"volume", {.type = vk::ImageType::e3D}, none, mutable_extended | C::e2DArrayCompatible,
         copy_sample | U::eColorAttachment | U::eStorage,
         base_features | Feature::eColorAttachment, A::eColor},
        {"volume, 2D views offered", {.type = vk::ImageType::e3D}, all,
         mutable_extended | C::e2DArrayCompatible | C::e2DViewCompatibleEXT,
         copy_sample | U::eColorAttachment | U::eStorage | U::eAttachmentFeedbackLoopEXT,
         base_features | Feature::eColorAttachment, A::eColor},
        {"block compressed", {.is_block_compressed = true}, none, mutable_extended,
         copy_sample | U::eStorage, base_features, A::eColor},
        {"block compressed, texel views offered", {.is_block_compressed = true}, all,
         mutable_extended | C::eBlockTexelViewCompatible, copy_sample | U::eStorage,
         base_features, A::eColor},
        {"depth and stencil", {.is_depth = true, .has_stencil = true}, all, mutable_extended,
         copy_sample | U::eDepthStencilAttachment,
         base_features | Feature::eDepthStencilAttachment, A::eDepth | A::eStencil},
        {"depth, block compressed", {.is_depth = true, .is_block_compressed = true}, none,
         mutable_extended, copy_sample | U::eStorage, base_features, A::eDepth},
    };
    for (const Case& c : cases) {
        const VideoCore::ImageUse use = VideoCore::ImageUseFor(c.info, c.support);
        EXPECT_EQ(use.flags, c.flags) << c.name;
        EXPECT_EQ(use.usage, c.usage) << c.name;
        EXPECT_EQ(use.format_features, c.features) << c.name;
        EXPECT_EQ(use.aspect, c.aspect) << c.name;
    }
}

TEST(ImageCreation, LimitsNameTheFirstOneAnImagePasses) {
    using U = vk::ImageUsageFlagBits;
    const VideoCore::ImageLimits limits{.max_extent = {16384, 16384, 1},
                                        .max_mip_levels = 15,
                                        .max_array_layers = 2048,
                                        .max_framebuffer_width = 8192,
                                        .max_framebuffer_height = 4096};
    const vk::ImageUsageFlags sampled = U::eSampled | U::eTransferDst;
    const vk::ImageUsageFlags colour = sampled | U::eColorAttachment;
    const vk::ImageUsageFlags depth = sampled | U::eDepthStencilAttachment;
    struct Case {
        const char* name;
        ImageInfo info;
        vk::ImageUsageFlags usage;
        const char* why;
    } const cases[] = {
        {"at every limit", {.width = 16384, .height = 16384, .mip_count = 15,
                            .layer_count = 2048}, sampled, ""},
        {"one column too wide", {.width = 16385}, sampled,
         "width 16385 is above the device's limit of 16384"},
        {"a tall linear target", {.width = 64, .height = 20480}, sampled,
         "height 20480 is above the device's limit of 16384"},
        {"a volume too deep", {.type = vk::ImageType::e3D, .depth = 2}, sampled,
         "depth 2 is above the device's limit of 1"},
        {"too many levels", {.width = 16384, .mip_count = 16}, sampled,
         "mip level count 16 is above the device's limit of 15"},
        {"more levels than the extent has", {.width = 64, .height = 32, .mip_count = 8}, sampled,
         "mip level count 8 is above the 7 levels of a 64x32x1 image"},
        {"the full chain of a 64 x 32 image", {.width = 64, .height = 32, .mip_count = 7},
         sampled, ""},
        {"too many layers", {.layer_count = 2049}, sampled,
         "layer count 2049 is above the device's limit of 2048"},
        {"sampled past the framebuffer", {.width = 8193, .height = 4097}, sampled, ""},
        {"colour target too wide", {.width = 8193}, colour,
         "attachment width 8193 is above the device's limit of 8192"},
        {"depth target too tall", {.height = 4097}, depth,
         "attachment height 4097 is above the device's limit of 4096"},
        {"width before height", {.width = 16385, .height = 16385}, colour,
         "width 16385 is above the device's limit of 16384"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoCore::ImageBeyondLimits(c.info, c.usage, limits), c.why) << c.name;
    }
}

} // namespace
