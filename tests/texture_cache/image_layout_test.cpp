/*
 * Checks the arithmetic that sizes tiled images in guest memory: macro-tile extents from
 * GetMacroTileExtents and whole mip chains from ComputeImageSize. Tables of hand-computed values
 * pin chosen cases, and further tables list inputs that must give zero extents or an invalid
 * layout. A final sweep over modes, element sizes and sample counts has no expected table; it uses
 * the macro-tile extents to decide which alignment each computed level must meet.
 */
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu/video_core/texture_cache/image_layout.h"

namespace {

using AmdGpu::TileMode;
using VideoCore::ComputeImageSize;
using VideoCore::GetMacroTileExtents;
using VideoCore::ImageLayoutParams;
using VideoCore::MacroTileExtent;
using VideoCore::MipInfo;

// The order matters: the index into this array also picks the column of ExtentRow::extents.
constexpr std::array<u32, 5> kElementBits{8, 16, 32, 64, 128};

// One line of the extent table: a mode, sample count and alt setting, with the expected width and
// height for each element size.
struct ExtentRow {
    TileMode mode;
    u32 samples;
    bool alt;
    std::array<MacroTileExtent, 5> extents; // 8, 16, 32, 64, 128 bits
};

// Rows of the console's macro-tile tables that tell the configurations apart.
const ExtentRow kExtentRows[] = {
    {TileMode::Thin2DThin, 1, false, {{{256, 128}, {128, 128}, {128, 64}, {128, 64}, {64, 64}}}},
    {TileMode::Thin2DThin, 1, true, {{{256, 128}, {256, 128}, {128, 128}, {128, 128}, {128, 64}}}},
    {TileMode::Thin2DThin, 8, false, {{{128, 64}, {128, 64}, {128, 64}, {64, 64}, {64, 64}}}},
    {TileMode::Thin2DThin, 8, true, {{{128, 128}, {128, 128}, {128, 128}, {128, 64}, {128, 64}}}},
    {TileMode::Thick2DXThick, 1, false, {{{128, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}}}},
    {TileMode::Thick2DXThick, 1, true,
     {{{128, 128}, {128, 64}, {128, 64}, {128, 64}, {128, 64}}}},
};

// Both alt settings are covered for each mode and sample count listed, since they can differ:
// Thin2DThin at 16 bits and 1 sample is 128x128 without alt and 256x128 with it.
TEST(MacroTileExtents, TellingRowsOfBothConfigurations) {
    for (const ExtentRow& row : kExtentRows) {
        for (size_t i = 0; i < kElementBits.size(); ++i) {
            const MacroTileExtent got =
                GetMacroTileExtents(row.mode, kElementBits[i], row.samples, row.alt);
            EXPECT_EQ(got.width, row.extents[i].width)
                << NameOf(row.mode) << " samples " << row.samples << " alt " << row.alt
                << " bits " << kElementBits[i];
            EXPECT_EQ(got.height, row.extents[i].height)
                << NameOf(row.mode) << " samples " << row.samples << " alt " << row.alt
                << " bits " << kElementBits[i];
        }
    }
}

// The extent must not depend on any of the other three arguments, so all 2 x 4 x 5 combinations
// are compared with the same 256x128.
TEST(MacroTileExtents, Depth2DThin64IsOneSizeForEverySampleCountAndElement) {
    for (const bool alt : {false, true}) {
        for (const u32 samples : {1u, 2u, 4u, 8u}) {
            for (const u32 bits : kElementBits) {
                EXPECT_EQ(GetMacroTileExtents(TileMode::Depth2DThin64, bits, samples, alt),
                          (MacroTileExtent{256, 128}))
                    << samples << " samples, " << bits << " bits, alt " << alt;
            }
        }
    }
}

// Zero extents are the answer both for modes that have no macro tiles and for bad arguments, so a
// caller cannot tell the two apart from the result. Mode 14 recurs with a bad sample count or
// element size; 40 is beyond the mode range altogether.
TEST(MacroTileExtents, ZeroWithoutMacroTilesOrForOutOfRangeInputs) {
    struct Case {
        u32 mode;
        u32 bits;
        u32 samples;
    };
    const Case cases[] = {
        {5, 32, 1},  {8, 32, 1},  {9, 32, 1},   {13, 32, 1},  {19, 32, 1}, {31, 32, 1},
        {27, 32, 1}, {30, 32, 1}, {14, 32, 16}, {14, 32, 3},  {14, 32, 0}, {14, 4, 1},
        {14, 256, 1}, {40, 32, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetMacroTileExtents(static_cast<TileMode>(c.mode), c.bits, c.samples, false),
                  MacroTileExtent{})
            << "mode " << c.mode << " bits " << c.bits << " samples " << c.samples;
    }
}

// An input and the layout expected from it. The mips list decides how many levels are compared, so
// it should hold one entry for each level in params.
struct LayoutCase {
    const char* name;
    ImageLayoutParams params;
    u32 size_bytes;
    // Bit n is set when level n of a macro-tiled image falls back to micro tiles. Modes that are
    // micro-tiled throughout leave it 0, as the Thin1DThin cases show.
    u32 micro_tiled_mips;
    std::vector<MipInfo> mips; // size, pitch, height, offset
};

// Pitch and height are in texels, which differ from elements only for block-compressed formats.
// Fields not assigned here keep their value-initialised state.
ImageLayoutParams Params(TileMode mode, u32 bits, u32 pitch, u32 height, u32 mips = 1,
                         u32 layers = 1, u32 depth = 1, u32 samples = 1) {
    ImageLayoutParams p{};
    p.tile_mode = mode;
    p.element_bits = bits;
    p.pitch = pitch;
    p.height = height;
    p.mip_count = mips;
    p.layer_count = layers;
    p.depth = depth;
    p.sample_count = samples;
    return p;
}

// The 64 bits are one 4x4 block, while size stays in texels; block_compressed is what tells the
// layout code to convert between them.
ImageLayoutParams Bc1Pow2(u32 size, u32 mips) {
    ImageLayoutParams p = Params(TileMode::Thin1DThin, 64, size, size, mips);
    p.block_compressed = true;
    p.pow2_padded = true;
    return p;
}

// Sizes are pitch x height x bytes per element, times samples, layers and padded slices. An 8-bit
// 8x8 tile holds only 64 bytes, so its pitch grows to 32 to reach 256; with 4 samples it already
// has 256 and stays at 8. In the macro-tiled chain, level 3 is 64 wide, less than the 128-wide
// macro tile, so it drops to micro tiles and takes 64 x 64 x 4 = 16384 bytes.
std::vector<LayoutCase> LayoutCases() {
    return {
        {"1x1 32-bit in one 8x8 micro tile", Params(TileMode::Thin1DThin, 32, 1, 1), 256, 0,
         {{256, 8, 8, 0}}},
        {"8-bit micro tile row grows to fill 256 bytes", Params(TileMode::Thin1DThin, 8, 8, 8),
         256, 0, {{256, 32, 8, 0}}},
        {"linear aligned pitch 100 grows to 128", Params(TileMode::DisplayLinearAligned, 32, 100,
                                                         1),
         512, 0, {{512, 128, 1, 0}}},
        {"linear aligned 128-bit rows grow until the slice is 64 elements a row",
         Params(TileMode::DisplayLinearAligned, 128, 3, 5), 5120, 0, {{5120, 64, 5, 0}}},
        {"BC1 16x16, five levels, each at least 32 texels", Bc1Pow2(16, 5), 2560, 0,
         {{512, 32, 32, 0},
          {512, 32, 32, 512},
          {512, 32, 32, 1024},
          {512, 32, 32, 1536},
          {512, 32, 32, 2048}}},
        {"macro-tiled chain whose level 3 falls back to micro tiles",
         Params(TileMode::Thin2DThin, 32, 512, 512, 4), 1392640, 1u << 3,
         {{1048576, 512, 512, 0},
          {262144, 256, 256, 1048576},
          {65536, 128, 128, 1310720},
          {16384, 64, 64, 1376256}}},
        {"macro level 0 is padded to the macro tile however small",
         Params(TileMode::Thin2DThin, 32, 1, 1), 32768, 0, {{32768, 128, 64, 0}}},
        {"thick micro tiles pad 3 slices to 4", Params(TileMode::Thick1DThick, 32, 16, 16, 1, 1, 3),
         4096, 0, {{4096, 16, 16, 0}}},
        {"extra-thick macro level pads 3 slices to 8",
         Params(TileMode::Thick2DXThick, 32, 64, 64, 1, 1, 3), 131072, 0,
         {{131072, 64, 64, 0}}},
        {"layers times slices, 4 samples", Params(TileMode::Thin1DThin, 8, 8, 8, 1, 3, 1, 4), 768,
         0, {{768, 8, 8, 0}}},
        {"odd sizes over three 1D levels", Params(TileMode::Thin1DThin, 32, 13, 7, 3), 512 + 256 + 256,
         0, {{512, 16, 8, 0}, {256, 8, 8, 512}, {256, 8, 8, 768}}},
    };
}

TEST(ComputeImageSize, GoldenLayouts) {
    for (const LayoutCase& c : LayoutCases()) {
        const auto layout = ComputeImageSize(c.params);
        // A refused layout has no meaningful levels to compare, so the test stops here.
        ASSERT_TRUE(layout.valid) << c.name;
        EXPECT_EQ(layout.size_bytes, c.size_bytes) << c.name;
        EXPECT_EQ(layout.micro_tiled_mips, c.micro_tiled_mips) << c.name;
        for (size_t i = 0; i < c.mips.size(); ++i) {
            const MipInfo& got = layout.mips[i];
            const MipInfo& want = c.mips[i];
            EXPECT_EQ(got.size, want.size) << c.name << " level " << i;
            EXPECT_EQ(got.pitch, want.pitch) << c.name << " level " << i;
            EXPECT_EQ(got.height, want.height) << c.name << " level " << i;
            EXPECT_EQ(got.offset, want.offset) << c.name << " level " << i;
        }
    }
}

// Both oversized images have slices of 16384 x 16384 x 16 bytes, exactly 2^32. A total kept in 32
// bits would wrap to 0 and look small, so the limit has to be tested on a wider product.
TEST(ComputeImageSize, RefusesWhatGuestDescriptorsCannotMean) {
    struct Case {
        const char* name;
        ImageLayoutParams params;
    };
    // Sixteen samples are tried on both tilings because zero macro-tile extents alone do not mean
    // refusal: they are also the normal result for a micro-tiled mode.
    ImageLayoutParams samples16 = Params(TileMode::Thin2DThin, 32, 64, 64);
    samples16.sample_count = 16;
    ImageLayoutParams samples16_linear = Params(TileMode::Thin1DThin, 32, 64, 64);
    samples16_linear.sample_count = 16;
    const Case cases[] = {
        {"tile mode 27", Params(static_cast<TileMode>(27), 32, 64, 64)},
        {"tile mode 30", Params(static_cast<TileMode>(30), 32, 64, 64)},
        {"linear general has no padding rule", Params(TileMode::DisplayLinearGeneral, 32, 64, 64)},
        {"16 samples macro-tiled", samples16},
        {"16 samples micro-tiled", samples16_linear},
        {"3 samples", Params(TileMode::Thin1DThin, 32, 64, 64, 1, 1, 1, 3)},
        {"17 levels", Params(TileMode::Thin1DThin, 32, 64, 64, 17)},
        {"no levels", Params(TileMode::Thin1DThin, 32, 64, 64, 0)},
        {"4-bit elements", Params(TileMode::Thin1DThin, 4, 64, 64)},
        {"256-bit elements", Params(TileMode::Thin1DThin, 256, 64, 64)},
        {"4 GiB", Params(TileMode::Thin1DThin, 128, 16384, 16384, 1, 16)},
        {"u32-wrapping layer product",
         Params(TileMode::Thin1DThin, 128, 16384, 16384, 1, 0xFFFF, 0xFFFF)},
    };
    for (const Case& c : cases) {
        const auto layout = ComputeImageSize(c.params);
        EXPECT_FALSE(layout.valid) << c.name;
        // A refused layout also reports no bytes, so a leftover partial sum would fail here.
        EXPECT_EQ(layout.size_bytes, 0u) << c.name;
    }
}

// Over every tile mode, element size and sample count the tables hold: the
// levels are contiguous, tiled slices fill whole 256-byte groups, and every
// macro-tiled level is either a whole number of macro tiles or flagged as
// micro-tiled.
TEST(ComputeImageSize, EveryModeElementAndSampleCountLaysOutContiguously) {
    // Stops at 26 because modes 27, 30 and 31 are refused, and a refused layout would end the
    // test.
    for (u32 mode = 0; mode <= 26; ++mode) {
        const auto tile_mode = static_cast<TileMode>(mode);
        for (const u32 bits : kElementBits) {
            for (const u32 samples : {1u, 2u, 4u, 8u}) {
                // The odd 333x77 size makes padding matter at many levels. By level 8, 77 >> 8 is
                // 0, which is why the lower bounds below are clamped to 1. The two layers are
                // counted inside each level's size.
                const auto p = Params(tile_mode, bits, 333, 77, 9, 2, 1, samples);
                const auto layout = ComputeImageSize(p);
                const std::string where = fmt::format("{} {} bits {} samples", NameOf(tile_mode),
                                                      bits, samples);
                ASSERT_TRUE(layout.valid) << where;
                const auto macro = GetMacroTileExtents(tile_mode, bits, samples, false);
                // Running sum of the level sizes; each level must begin exactly where the previous
                // one ended, and the final sum must equal the total.
                u32 offset = 0;
                for (u32 level = 0; level < p.mip_count; ++level) {
                    const MipInfo& mip = layout.mips[level];
                    EXPECT_EQ(mip.offset, offset) << where << " level " << level;
                    EXPECT_EQ(mip.size % 256, 0u) << where << " level " << level;
                    EXPECT_GE(mip.pitch, std::max(333u >> level, 1u)) << where << " level " << level;
                    EXPECT_GE(mip.height, std::max(77u >> level, 1u)) << where << " level " << level;
                    const bool micro = (layout.micro_tiled_mips >> level) & 1;
                    // Zero width means the mode has no macro tiles. For Thin2DThin at 32 bits and
                    // 1 sample the extent is 128x64, so level 0 needs a pitch of at least 384 and
                    // a height of at least 128 to hold 333x77.
                    if (macro.width != 0 && !micro) {
                        EXPECT_EQ(mip.pitch % macro.width, 0u) << where << " level " << level;
                        EXPECT_EQ(mip.height % macro.height, 0u) << where << " level " << level;
                    } else {
                        EXPECT_EQ(mip.pitch % 8, 0u) << where << " level " << level;
                        // Linear rows are not grouped into tiles, so the height is left unpadded;
                        // a 5-row image keeps 5 rows in the golden cases.
                        if (tile_mode != TileMode::DisplayLinearAligned) {
                            EXPECT_EQ(mip.height % 8, 0u) << where << " level " << level;
                        }
                    }
                    offset += mip.size;
                }
                EXPECT_EQ(layout.size_bytes, offset) << where;
                // Level 0 is never flagged, however small: in a macro-tiled mode it is padded up
                // to a whole macro tile instead of falling back.
                EXPECT_EQ(layout.micro_tiled_mips & 1, 0u) << where;
            }
        }
    }
}

} // namespace
