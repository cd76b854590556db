#include <algorithm>

#include <gtest/gtest.h>

#include "gpu/video_core/texture_cache/image.h"
#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/image_layout.h"

namespace {

using AmdGpu::ColorBuffer;
using AmdGpu::DepthBuffer;
using VideoCore::CbDbExtent;
using VideoCore::ImageInfoFromColorBuffer;
using VideoCore::ImageInfoFromDepthBuffer;
using VideoCore::ComputeImageSize;
using VideoCore::GetMacroTileExtents;
using VideoCore::ImageLayout;
using VideoCore::ImageLayoutParams;
using VideoCore::MacroTileExtent;
using VideoCore::ImageInfo;
using VideoCore::StencilPlaneOf;

constexpr u32 kRgba8 = 10;

struct ColorFields {
    u32 format = kRgba8;
    u32 number_type = 0;
    u32 tile_mode = 14;
    bool linear_general = false;
    u32 pitch = 1280;
    u32 slice_tiles = 1280 * 720 / 64;
    u32 slice_max = 0;
    u32 samples_log2 = 0;
    u32 view_low = 0;
    bool fast_clear = false;
    bool compression = false;
};

ColorBuffer Color(const ColorFields& f) {
    ColorBuffer cb{};
    cb.words[ColorBuffer::Base] = 0x1234;
    cb.words[ColorBuffer::Pitch] = f.pitch / 8 - 1;
    cb.words[ColorBuffer::Slice] = f.slice_tiles - 1;
    cb.words[ColorBuffer::View] = f.view_low | (f.slice_max << 13);
    cb.words[ColorBuffer::Info] = (f.format << 2) | (u32{f.linear_general} << 7) |
                                  (f.number_type << 8) | (u32{f.fast_clear} << 13) |
                                  (u32{f.compression} << 14);
    cb.words[ColorBuffer::Attrib] = f.tile_mode | (f.samples_log2 << 15);
    cb.words[ColorBuffer::Cmask] = 0x55;
    cb.words[ColorBuffer::Fmask] = 0x66;
    return cb;
}

struct ColorCase {
    const char* name;
    ColorFields fields;
    CbDbExtent extent;
    vk::Format format;
    u32 width, height, layers, samples;
    u64 size, address, cmask, fmask;
    u32 level_height;
};

TEST(ImageInfoFromColorBuffer, RegisterGroupsBecomeDescriptions) {
    const ColorCase cases[] = {
        {"tiled 1280x720 from the registers", {}, {}, vk::Format::eR8G8B8A8Unorm, 1280, 720, 1,
         1, 3686400, 0x123400, 0, 0, 720},
        {"rasterizer extent wins over the registers", {}, {1000, 500},
         vk::Format::eR8G8B8A8Unorm, 1000, 500, 1, 1, 3686400, 0x123400, 0, 0, 720},
        {"4 samples and 6 layers", {.slice_max = 5, .samples_log2 = 2}, {},
         vk::Format::eR8G8B8A8Unorm, 1280, 720, 6, 4, 6ull * 4 * 3686400, 0x123400, 0, 0, 720},
        {"number type 6 is sRGB", {.number_type = 6}, {}, vk::Format::eR8G8B8A8Srgb, 1280, 720,
         1, 1, 3686400, 0x123400, 0, 0, 720},
        {"linear aligned rows pad to 64 texels", {.tile_mode = 8, .pitch = 104}, {100, 3},
         vk::Format::eR8G8B8A8Unorm, 100, 3, 1, 1, 1536, 0x123400, 0, 0, 3},
        {"linear general adds the view's low byte",
         {.linear_general = true, .pitch = 104, .view_low = 0x40}, {100, 3},
         vk::Format::eR8G8B8A8Unorm, 100, 3, 1, 1, 1536, 0x123440, 0, 0, 3},
        {"metadata only when enabled", {.fast_clear = true, .compression = true}, {},
         vk::Format::eR8G8B8A8Unorm, 1280, 720, 1, 1, 3686400, 0x123400, 0x5500, 0x6600, 720},
    };
    for (const ColorCase& c : cases) {
        const auto info = ImageInfoFromColorBuffer(Color(c.fields), c.extent);
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->format, c.format) << c.name;
        EXPECT_EQ(info->width, c.width) << c.name;
        EXPECT_EQ(info->height, c.height) << c.name;
        EXPECT_EQ(info->layer_count, c.layers) << c.name;
        EXPECT_EQ(info->sample_count, c.samples) << c.name;
        EXPECT_EQ(info->guest_size, c.size) << c.name;
        EXPECT_EQ(info->guest_address, c.address) << c.name;
        EXPECT_EQ(info->cmask_address, c.cmask) << c.name;
        EXPECT_EQ(info->fmask_address, c.fmask) << c.name;
        EXPECT_EQ(info->mip_layout[0].size, c.size) << c.name;
        EXPECT_EQ(info->mip_layout[0].height, c.level_height) << c.name;
        EXPECT_EQ(info->mip_count, 1u) << c.name;
    }
    EXPECT_FALSE(ImageInfoFromColorBuffer(Color({.tile_mode = 27}), {}).has_value());
    EXPECT_FALSE(ImageInfoFromColorBuffer(Color({.format = 0}), {}).has_value());
}

// A colour target in a macro-tiled mode whose pitch or rows fall short of
// one macro tile lays its texels in 1D micro tiles of the same order (as a
// chain's levels that small are laid out, and as a target at such a level
// names them): it is described, tiled and written back in that 1D mode.
// One macro tile or more keeps the mode. Every tile mode the table defines,
// in 32-bit texels: the depth, display, thin and thick orders fall back to
// their 1D modes (5, 9, 13, 19); linear and 1D modes are their own.
TEST(ImageInfoFromColorBuffer, AMacroTiledTargetUnderAMacroTileIsItsMicroTiledMode) {
    const auto micro_mode = [](u32 mode) -> u32 {
        if (mode <= 7) {
            return 5;
        }
        if (mode <= 12) {
            return mode == 8 ? 8 : 9;
        }
        return mode <= 18 ? 13 : 19;
    };
    for (u32 mode = 0; mode <= 26; ++mode) {
        const VideoCore::MacroTileExtent macro = VideoCore::GetMacroTileExtents(
            static_cast<AmdGpu::TileMode>(mode), 32, 1, false);
        const bool macro_tiled = macro.width != 0;
        struct Size {
            const char* name;
            u32 pitch;
            u32 rows;
            bool under;
        };
        const Size sizes[] = {
            {"one micro tile", 8, 8, true},
            {"a macro tile's width, fewer rows", std::max(macro.width, 8u), 8, true},
            {"a macro tile's rows, a narrower pitch", 8, std::max(macro.height, 8u), true},
            {"one macro tile", std::max(macro.width, 8u), std::max(macro.height, 8u), false},
            {"two by two macro tiles", 2 * std::max(macro.width, 8u),
             2 * std::max(macro.height, 8u), false},
        };
        for (const Size& size : sizes) {
            SCOPED_TRACE(::testing::Message() << "tile mode " << mode << ", " << size.name);
            const auto info = ImageInfoFromColorBuffer(
                Color({.format = 4, .tile_mode = mode, .pitch = size.pitch,
                       .slice_tiles = size.pitch * size.rows / 64}),
                {});
            ASSERT_TRUE(info.has_value());
            EXPECT_EQ(info->tile_mode, macro_tiled && size.under ? micro_mode(mode) : mode);
            if (mode != 8) {
                // Tiled sizes come from the slice, whatever the mode.
                EXPECT_EQ(info->guest_size, u64{size.pitch} * size.rows * 4);
            }
        }
    }
}

DepthBuffer Depth(u32 z_format, bool stencil, u32 samples_log2, bool htile) {
    DepthBuffer db{};
    db.words[DepthBuffer::ZInfo] =
        z_format | (samples_log2 << 2) | (2u << 20) | (u32{htile} << 29);
    db.words[DepthBuffer::StencilInfo] = (stencil ? 1 : 0) | (5u << 20);
    db.words[DepthBuffer::ZReadBase] = 0x100;
    db.words[DepthBuffer::StencilReadBase] = 0x200;
    db.words[DepthBuffer::ZWriteBase] = 0x300;
    db.words[DepthBuffer::StencilWriteBase] = 0x400;
    db.words[DepthBuffer::DepthSize] = (1280 / 8 - 1) | ((720 / 8 - 1) << 11);
    db.words[DepthBuffer::DepthSlice] = 1280 * 720 / 64 - 1;
    return db;
}

DepthBuffer WithWord(DepthBuffer db, DepthBuffer::Word word, u32 value) {
    db.words[word] = value;
    return db;
}

TEST(ImageInfoFromDepthBuffer, RegisterGroupsBecomeDescriptions) {
    struct Case {
        const char* name;
        DepthBuffer db;
        u32 slices;
        bool write;
        vk::Format format;
        u32 samples;
        u64 size, address, stencil_address, htile;
        /// A byte a texel in the depth plane's tile mode, padded as a
        /// one-byte surface: 720 rows of 1280 take 768 in 2D thin (as the
        /// depth plane's do: 3932160 bytes of Z32 where the registers give
        /// 3686400; the texels of the last row of macro tiles lie all over
        /// its bytes).
        u32 stencil_size;
        /// The planes a draw renders: a stencil format counts with its base,
        /// a stencil-only target is its stencil plane (8 bits, its own tile mode).
        bool stencil = true;
        bool stencil_only = false;
    };
    const Case cases[] = {
        {"D32 with stencil, two slices, read bases", Depth(3, true, 0, false), 2, false,
         vk::Format::eD32SfloatS8Uint, 1, 2ull * 3932160, 0x10000, 0x20000, 0, 2 * 983040},
        {"write bases and HTILE", Depth(3, true, 0, true), 1, true,
         vk::Format::eD32SfloatS8Uint, 1, 3932160, 0x30000, 0x40000, 0x9000, 983040},
        {"D16, 4 samples", Depth(1, false, 2, false), 1, false, vk::Format::eD16Unorm, 4,
         4ull * 1966080, 0x10000, 0x20000, 0, 4 * 983040, false},
        {"D32, a stencil format with a zero base", WithWord(Depth(3, true, 0, false),
         DepthBuffer::StencilReadBase, 0), 1, false, vk::Format::eD32Sfloat, 1, 3932160,
         0x10000, 0, 0, 983040, false},
        {"stencil only (Z_INVALID), two slices", Depth(0, true, 0, false), 2, false,
         vk::Format::eD32SfloatS8Uint, 1, 2ull * 921600, 0x20000, 0, 0, 0, true, true},
        {"stencil only, write bases and HTILE", Depth(0, true, 0, true), 1, true,
         vk::Format::eD32SfloatS8Uint, 1, 921600, 0x40000, 0, 0x9000, 0, true, true},
        {"stencil only, D16 without a depth base", WithWord(Depth(1, true, 2, false),
         DepthBuffer::ZReadBase, 0), 1, false, vk::Format::eD32SfloatS8Uint, 4,
         4ull * 921600, 0x20000, 0, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        const auto info = ImageInfoFromDepthBuffer(c.db, c.slices, 0x9000, {}, c.write);
        ASSERT_TRUE(info.has_value()) << c.name;
        EXPECT_EQ(info->format, c.format) << c.name;
        EXPECT_TRUE(info->is_depth) << c.name;
        EXPECT_EQ(info->has_stencil, c.stencil) << c.name;
        EXPECT_EQ(info->stencil_only, c.stencil_only) << c.name;
        EXPECT_EQ(info->element_bits, c.stencil_only ? 8u : c.format == vk::Format::eD16Unorm ? 16u : 32u)
            << c.name;
        EXPECT_EQ(info->width, 1280u) << c.name;
        EXPECT_EQ(info->height, 720u) << c.name;
        EXPECT_EQ(info->tile_mode, c.stencil_only ? 5u : 2u) << c.name;
        EXPECT_EQ(info->layer_count, c.slices) << c.name;
        EXPECT_EQ(info->sample_count, c.samples) << c.name;
        EXPECT_EQ(info->guest_size, c.size) << c.name;
        EXPECT_EQ(info->guest_address, c.address) << c.name;
        EXPECT_EQ(info->stencil_address, c.stencil_address) << c.name;
        EXPECT_EQ(info->htile_address, c.htile) << c.name;
        EXPECT_EQ(info->stencil_size, c.stencil_size) << c.name;
    }
    EXPECT_FALSE(ImageInfoFromDepthBuffer(Depth(0, false, 0, false), 1, 0, {}, false));
    // Z_INVALID with a stencil format but no stencil base: neither plane.
    EXPECT_FALSE(ImageInfoFromDepthBuffer(
        WithWord(Depth(0, true, 0, false), DepthBuffer::StencilReadBase, 0), 1, 0, {}, false));
    EXPECT_FALSE(ImageInfoFromDepthBuffer(Depth(2, false, 0, false), 1, 0, {}, false));
    EXPECT_FALSE(ImageInfoFromDepthBuffer(Depth(3, false, 0, false), 0, 0, {}, false));
}

// A depth target's rows are those the layout pads them to, the rule a
// texture descriptor of the same bytes follows: a DB pitch under the
// macro-tile width of the depth 2D mode names rows of the padded pitch, and
// rows short of a whole row of macro tiles are padded to one, over the bytes
// that layout spans; a pitch and rows the layout keeps (whole macro tiles,
// or the 1D mode) stay as the registers give them.
TEST(ImageInfoFromDepthBuffer, RowsArePaddedAsATextureOfTheBytesPadsThem) {
    for (const u32 mode : {2u, 5u}) {
        const MacroTileExtent macro =
            GetMacroTileExtents(static_cast<AmdGpu::TileMode>(mode), 32, 1, false);
        const u32 side = std::max({64u, macro.width, macro.height});
        const std::pair<u32, u32> extents[] = {
            {64, 64}, {side, side}, {side, 32}, {1280, 720}, {side, 2 * side}};
        for (const auto& [width, rows] : extents) {
            SCOPED_TRACE(::testing::Message() << "DB tile mode " << mode << ", DB pitch " << width
                                              << ", rows " << rows);
            DepthBuffer db = Depth(3, false, 0, false);
            db.words[DepthBuffer::ZInfo] = 3u | (mode << 20);
            db.words[DepthBuffer::DepthSize] = (width / 8 - 1) | ((rows / 8 - 1) << 11);
            db.words[DepthBuffer::DepthSlice] = width * rows / 64 - 1;
            const auto info = ImageInfoFromDepthBuffer(db, 1, 0, {}, false);
            ASSERT_TRUE(info.has_value());
            ImageLayoutParams params{};
            params.pitch = width;
            params.height = rows;
            params.tile_mode = static_cast<AmdGpu::TileMode>(mode);
            const ImageLayout texture = ComputeImageSize(params);
            ASSERT_TRUE(texture.valid);
            EXPECT_EQ(info->PaddedPitch(0), texture.mips[0].pitch);
            EXPECT_EQ(info->mip_layout[0].height, texture.mips[0].height);
            EXPECT_EQ(info->pitch, width);
            EXPECT_EQ(info->width, width);
            EXPECT_EQ(info->height, rows);
            const u64 db_bytes = u64{width} * rows * 4;
            const bool padded = texture.mips[0].pitch > width || texture.mips[0].height > rows;
            EXPECT_EQ(info->guest_size,
                      padded ? std::max<u64>(db_bytes, texture.size_bytes) : db_bytes);
            // Both sides of the rule are met: 2D thin pads 32 and 720 rows.
            if (mode == 2 && (rows == 32 || rows == 720)) {
                EXPECT_TRUE(padded);
            }
            if (mode == 5 || (width == side && rows % side == 0)) {
                EXPECT_FALSE(padded);
            }
        }
    }
}

// The stencil plane of a depth target with depth is laid out as the
// stencil-only target of the same registers in its tile mode is: one
// description of the plane (StencilPlaneOf) for writing it back and taking
// it in, whichever target it belongs to.
TEST(ImageInfoFromDepthBuffer, StencilPlaneIsLaidOutAsTheStencilOnlyTarget) {
    for (const u32 mode : {2u, 5u}) {
        const MacroTileExtent macro =
            GetMacroTileExtents(static_cast<AmdGpu::TileMode>(mode), 8, 1, false);
        for (const u32 side : {64u, std::max({64u, macro.width, macro.height})}) {
            for (const u32 z_format : {1u, 3u}) {
                SCOPED_TRACE(::testing::Message() << "DB tile mode " << mode << ", DB pitch "
                                                  << side << ", Z format " << z_format);
                DepthBuffer db = Depth(z_format, true, 0, false);
                db.words[DepthBuffer::ZInfo] = z_format | (mode << 20);
                db.words[DepthBuffer::StencilInfo] = 1u | (mode << 20);
                db.words[DepthBuffer::DepthSize] = (side / 8 - 1) | ((side / 8 - 1) << 11);
                db.words[DepthBuffer::DepthSlice] = side * side / 64 - 1;
                const auto depth = ImageInfoFromDepthBuffer(db, 1, 0, {}, false);
                const auto alone = ImageInfoFromDepthBuffer(
                    WithWord(db, DepthBuffer::ZInfo, mode << 20), 1, 0, {}, false);
                ASSERT_TRUE(depth.has_value() && alone.has_value());
                ASSERT_TRUE(alone->stencil_only);
                const ImageInfo plane = StencilPlaneOf(*depth);
                EXPECT_TRUE(plane.stencil_only);
                EXPECT_EQ(plane.element_bits, 8u);
                EXPECT_EQ(plane.guest_address, depth->stencil_address);
                EXPECT_EQ(plane.guest_address, alone->guest_address);
                EXPECT_EQ(plane.guest_size, depth->stencil_size);
                EXPECT_EQ(plane.guest_size, alone->guest_size);
                EXPECT_EQ(plane.tile_mode, alone->tile_mode);
                EXPECT_EQ(plane.PaddedPitch(0), alone->PaddedPitch(0));
                EXPECT_EQ(plane.mip_layout[0].height, alone->mip_layout[0].height);
                EXPECT_EQ(plane.mip_layout[0].size, alone->mip_layout[0].size);
                EXPECT_EQ(plane.stencil_address, 0u);
                // A stencil-only target's plane is itself.
                const ImageInfo itself = StencilPlaneOf(*alone);
                EXPECT_EQ(itself.guest_address, alone->guest_address);
                EXPECT_EQ(itself.mip_layout[0].pitch, alone->mip_layout[0].pitch);
                EXPECT_EQ(itself.guest_size, alone->guest_size);
            }
        }
    }
}

} // namespace
