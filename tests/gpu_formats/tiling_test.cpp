// Surface enumerations and tiling parameters against rows typed from the
// hardware's tables: names, bits per element and block, the tile-mode and
// macro-tile tables, the split and macro-tile calculations, the bank swizzle
// and the destination selects of image descriptors.

#include <gtest/gtest.h>

#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/amdgpu/tiling.h"

namespace AmdGpu {
namespace {

// The two sizes differ only for the block-compressed formats, whose block covers 4 x 4 texels:
// FormatBc1 has 64 bits per block, or 64 / 16 = 4 per element.
struct DataFormatRow {
    u32 value;
    const char* name;
    u32 bits_per_element;
    u32 bits_per_block;
};

// Values 15 and 23 to 31 have no row because they have no name; a sample of them is checked
// separately.
constexpr DataFormatRow kDataFormats[] = {
    {0, "FormatInvalid", 0, 0},         {1, "Format8", 8, 8},
    {2, "Format16", 16, 16},            {3, "Format8_8", 16, 16},
    {4, "Format32", 32, 32},            {5, "Format16_16", 32, 32},
    {6, "Format10_11_11", 32, 32},      {7, "Format11_11_10", 32, 32},
    {8, "Format10_10_10_2", 32, 32},    {9, "Format2_10_10_10", 32, 32},
    {10, "Format8_8_8_8", 32, 32},      {11, "Format32_32", 64, 64},
    {12, "Format16_16_16_16", 64, 64},  {13, "Format32_32_32", 96, 96},
    {14, "Format32_32_32_32", 128, 128}, {16, "Format5_6_5", 16, 16},
    {17, "Format1_5_5_5", 16, 16},      {18, "Format5_5_5_1", 16, 16},
    {19, "Format4_4_4_4", 16, 16},      {20, "Format8_24", 32, 32},
    {21, "Format24_8", 32, 32},         {22, "FormatX24_8_32", 64, 64},
    {32, "FormatGB_GR", 16, 16},        {33, "FormatBG_RG", 16, 16},
    {34, "Format5_9_9_9", 32, 32},      {35, "FormatBc1", 4, 64},
    {36, "FormatBc2", 8, 128},          {37, "FormatBc3", 8, 128},
    {38, "FormatBc4", 4, 64},           {39, "FormatBc5", 8, 128},
    {40, "FormatBc6", 8, 128},          {41, "FormatBc7", 8, 128},
};

TEST(SurfaceEnumerations, DataFormatNamesAndBitsMatchTheTable) {
    for (const auto& row : kDataFormats) {
        SCOPED_TRACE(row.name);
        const auto format = static_cast<DataFormat>(row.value);
        EXPECT_EQ(NameOf(format), row.name);
        EXPECT_EQ(fmt::format("{}", format), row.name);
        // The arrays are indexed directly, which is valid only because each listed value lies
        // inside them. BitsPerElement is the form that also accepts values past the end.
        EXPECT_EQ(BITS_PER_ELEMENT[row.value], row.bits_per_element);
        EXPECT_EQ(BITS_PER_BLOCK[row.value], row.bits_per_block);
        EXPECT_EQ(BitsPerElement(format), row.bits_per_element);
    }
    // The unnamed values hold all ones in both tables and have no name;
    // lookups past the tables read nothing and give 0 or the empty name.
    for (const u32 value : {15u, 23u, 27u, 31u}) {
        // The raw arrays and the accessor disagree on purpose for unnamed values: the array shows
        // all ones, while BitsPerElement turns that into 0. Code that reads the array itself would
        // take 0xFFFFFFFF as a size.
        EXPECT_EQ(BITS_PER_ELEMENT[value], 0xFFFFFFFFu);
        EXPECT_EQ(BITS_PER_BLOCK[value], 0xFFFFFFFFu);
        EXPECT_EQ(NameOf(static_cast<DataFormat>(value)), "");
        EXPECT_EQ(BitsPerElement(static_cast<DataFormat>(value)), 0u);
    }
    // 42 is the first value after the last named format, so it tests the bound exactly.
    EXPECT_EQ(BitsPerElement(static_cast<DataFormat>(42)), 0u);
    EXPECT_EQ(BitsPerBlock(static_cast<DataFormat>(63)), 0u);
    EXPECT_EQ(NameOf(static_cast<DataFormat>(0xFFFF)), "");
}

TEST(SurfaceEnumerations, NumberFormatNames) {
    const std::pair<u32, const char*> rows[] = {
        {0, "Unorm"},  {1, "Snorm"},   {2, "Uscaled"}, {3, "Sscaled"},   {4, "Uint"},
        {5, "Sint"},   {6, "SnormNz"}, {7, "Float"},   {9, "Srgb"},      {10, "Ubnorm"},
        {11, "UbnormNz"}, {12, "Ubint"}, {13, "Unscaled"},
    };
    for (const auto& [value, name] : rows) {
        EXPECT_EQ(NameOf(static_cast<NumberFormat>(value)), name);
    }
}

// The full table is rebuilt from one default per number format plus a few exceptions, so every
// entry is checked without listing them all. Unorm, for instance, stays 0 except for the four
// formats made of 32-bit components, where it becomes 4, Uint.
TEST(SurfaceEnumerations, RemapTableExceptions) {
    // Each row's value and the data formats that differ from it.
    struct Row {
        u32 number;
        u32 value;
        std::vector<std::pair<u32, u32>> exceptions;
    };
    const Row rows[] = {
        {0, 0, {{4, 4}, {11, 4}, {13, 4}, {14, 4}}},
        {1, 1, {}},
        {2, 4, {}},
        {3, 5, {}},
        {4, 4, {}},
        {5, 5, {}},
        {6, 5, {}},
        {7, 7, {{1, 4}}},
        {8, 8, {}},
        {9, 9, {{38, 0}, {39, 0}, {40, 0}}},
        {10, 0, {}},
        {11, 11, {}},
        {12, 12, {}},
        {13, 13, {}},
        {14, 14, {}},
        {15, 15, {}},
    };
    for (const Row& row : rows) {
        // Exceptions replace the default for their format alone: for number 9, data format 38
        // expects 0 while 37 keeps 9.
        for (u32 data = 0; data < NUM_DATA_FORMATS; ++data) {
            u32 expected = row.value;
            for (const auto& [format, value] : row.exceptions) {
                if (format == data) {
                    expected = value;
                }
            }
            // Here the number format selects the row and the data format the column. The dense
            // Vulkan format table is laid out the other way round, with the data format first.
            EXPECT_EQ(detail::kRemapNumberFormatLut[row.number * NUM_DATA_FORMATS + data],
                      expected)
                << "number " << row.number << " data " << data;
        }
    }
}

// Properties of one tile mode as plain numbers. The split columns differ in unit: sample_split is
// a factor, while tile_split is a size in bytes.
struct TileModeRow {
    u32 value;
    const char* name;
    u32 array_mode;
    u32 micro_mode;
    u32 pipe_config;
    u32 alt_pipe_config;
    u32 sample_split;
    u32 tile_split;
};

// Values 27 to 30 are unassigned, so the last row jumps to 31. Alternate pipe configuration 16
// stands beside both 10 and 12, and 0 pairs with itself.
constexpr TileModeRow kTileModes[] = {
    {0, "Depth2DThin64", 4, 2, 12, 16, 1, 64},
    {1, "Depth2DThin128", 4, 2, 12, 16, 1, 128},
    {2, "Depth2DThin256", 4, 2, 12, 16, 1, 256},
    {3, "Depth2DThin512", 4, 2, 12, 16, 1, 512},
    {4, "Depth2DThin1K", 4, 2, 12, 16, 1, 1024},
    {5, "Depth1DThin", 2, 2, 12, 16, 1, 64},
    {6, "Depth2DThinPrt256", 6, 2, 12, 16, 1, 256},
    {7, "Depth2DThinPrt1K", 6, 2, 12, 16, 1, 1024},
    {8, "DisplayLinearAligned", 1, 0, 12, 16, 1, 64},
    {9, "Display1DThin", 2, 0, 12, 16, 1, 64},
    {10, "Display2DThin", 4, 0, 12, 16, 2, 64},
    {11, "DisplayThinPrt", 5, 0, 10, 16, 2, 64},
    {12, "Display2DThinPrt", 6, 0, 12, 16, 2, 64},
    {13, "Thin1DThin", 2, 1, 12, 16, 1, 64},
    {14, "Thin2DThin", 4, 1, 12, 16, 2, 64},
    {15, "Thin3DThin", 12, 1, 10, 16, 2, 64},
    {16, "ThinThinPrt", 5, 1, 10, 16, 2, 64},
    {17, "Thin2DThinPrt", 6, 1, 12, 16, 2, 64},
    {18, "Thin3DThinPrt", 11, 1, 12, 16, 2, 64},
    {19, "Thick1DThick", 3, 4, 12, 16, 1, 64},
    {20, "Thick2DThick", 7, 4, 12, 16, 1, 64},
    {21, "Thick3DThick", 13, 4, 10, 16, 1, 64},
    {22, "ThickThickPrt", 9, 4, 10, 16, 1, 64},
    {23, "Thick2DThickPrt", 10, 4, 12, 16, 1, 64},
    {24, "Thick3DThickPrt", 15, 4, 10, 16, 1, 64},
    {25, "Thick2DXThick", 8, 4, 12, 16, 1, 64},
    {26, "Thick3DXThick", 14, 4, 10, 16, 1, 64},
    {31, "DisplayLinearGeneral", 0, 0, 0, 0, 1, 64},
};

TEST(Tiling, TileModeTable) {
    for (const auto& row : kTileModes) {
        SCOPED_TRACE(row.name);
        const auto mode = static_cast<TileMode>(row.value);
        EXPECT_EQ(NameOf(mode), row.name);
        EXPECT_EQ(static_cast<u32>(GetArrayMode(mode)), row.array_mode);
        EXPECT_EQ(static_cast<u32>(GetMicroTileMode(mode)), row.micro_mode);
        EXPECT_EQ(GetPipeConfig(mode), row.pipe_config);
        EXPECT_EQ(GetAltPipeConfig(mode), row.alt_pipe_config);
        EXPECT_EQ(GetSampleSplit(mode), row.sample_split);
        // This is the split stored for the mode, not the one in effect for a surface. For colour
        // modes CalculateTileSplit arrives at a different size, such as 512 for Thin2DThin at 32
        // bits where the table says 64.
        EXPECT_EQ(GetTileSplitHw(mode), row.tile_split);
    }
    // Asking for a name is harmless for any value, even 32 just past the end, and gives empty
    // text. Asking an unnamed mode for its sample split stops the process instead.
    for (const u32 unnamed : {27u, 28u, 29u, 30u, 32u}) {
        EXPECT_EQ(NameOf(static_cast<TileMode>(unnamed)), "");
    }
}

TEST(Tiling, MacroTileTable) {
    // bank height, banks, aspect, alt bank height, alt aspect, alt banks
    constexpr std::array<std::array<u32, 6>, 16> rows = {{
        {4, 16, 4, 4, 2, 8}, {2, 16, 2, 4, 2, 8}, {1, 16, 2, 2, 1, 8}, {1, 16, 2, 2, 1, 8},
        {1, 8, 1, 1, 1, 8},  {1, 4, 1, 1, 1, 8},  {1, 2, 1, 1, 1, 4},  {1, 2, 1, 1, 1, 2},
        {8, 16, 4, 4, 2, 16}, {4, 16, 4, 4, 2, 8}, {2, 16, 2, 2, 1, 8}, {1, 16, 2, 1, 1, 8},
        {1, 8, 1, 1, 1, 4},  {1, 4, 1, 1, 1, 4},  {1, 2, 1, 1, 1, 2},  {1, 2, 1, 1, 1, 2},
    }};
    // The index is the macro tile mode itself; modes 8 to 15 are the ones PRT surfaces use. The
    // alternate bank count in the last column is what the bank swizzle depends on.
    for (u32 i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto mode = static_cast<MacroTileMode>(i);
        EXPECT_EQ(GetBankWidth(mode), 1u);
        EXPECT_EQ(GetBankHeight(mode), rows[i][0]);
        EXPECT_EQ(GetNumBanks(mode), rows[i][1]);
        EXPECT_EQ(GetMacrotileAspect(mode), rows[i][2]);
        EXPECT_EQ(GetAltBankHeight(mode), rows[i][3]);
        EXPECT_EQ(GetAltMacrotileAspect(mode), rows[i][4]);
        EXPECT_EQ(GetAltNumBanks(mode), rows[i][5]);
    }
}

TEST(Tiling, ArrayModesAndPipes) {
    // Indexed by array mode. Thickness counts slices in a micro tile, so a thick tile holds 4 or 8
    // times the elements of a thin one, which enters the tile size below.
    constexpr u32 thickness[16] = {1, 1, 1, 4, 1, 1, 1, 4, 8, 4, 4, 1, 1, 4, 8, 4};
    constexpr bool prt[16] = {false, false, false, false, false, true, true, false,
                              false, true,  true,  true,  false, false, false, true};
    for (u32 i = 0; i < 16; ++i) {
        EXPECT_EQ(GetMicroTileThickness(static_cast<ArrayMode>(i)), thickness[i]) << i;
        EXPECT_EQ(IsPrt(static_cast<ArrayMode>(i)), prt[i]) << i;
    }
    // Configurations 10 and 12 differ but both have 8 pipes, and 16 has twice as many, so the
    // change from a mode's base to its alternate configuration doubles the pipes.
    EXPECT_EQ(GetPipeCount(PipeConfig{0}), 2u);
    EXPECT_EQ(GetPipeCount(PipeConfig{10}), 8u);
    EXPECT_EQ(GetPipeCount(PipeConfig{12}), 8u);
    EXPECT_EQ(GetPipeCount(PipeConfig{16}), 16u);
}

// Each call has a single bad argument, so the message shows which check stopped it. The bounds are
// tight where there is one: 16 is the first macro tile mode and array mode past the end, and 129
// is one above the largest bits per element.
TEST(TilingDeathTest, OutOfRangeLookupsStopWithTheirMessage) {
    EXPECT_DEATH(GetPipeCount(PipeConfig{11}), "Unknown pipe config = 11");
    EXPECT_DEATH(GetSampleSplit(TileMode{27}), "Unknown tile mode = 27");
    EXPECT_DEATH(GetNumBanks(MacroTileMode{16}), "Unknown macro tile mode = 16");
    EXPECT_DEATH(GetMicroTileThickness(ArrayMode{16}), "Unknown array mode = 16");
    EXPECT_DEATH(CalculateMacrotileMode(TileMode::Thin2DThin, 32, 3), "Invalid sample count 3");
    EXPECT_DEATH(CalculateMacrotileMode(TileMode::Thin2DThin, 129, 1), "Invalid bpp 129");
    // The arguments are all valid by themselves; it is the mode's one-dimensional array mode that
    // has no macro tiles to describe.
    EXPECT_DEATH(CalculateMacrotileMode(TileMode::Thin1DThin, 32, 1), "Tile mode not macro tiled");
}

TEST(Tiling, TileSplitAndMacroTileMode) {
    struct Case {
        TileMode mode;
        u32 bpp;
        u32 samples;
        u32 split;
        u32 macro_mode;
    };
    // Every expected mode is log2(min(split, micro tile bytes * samples) / 64), plus 8 for PRT.
    // For 32-bit Depth2DThin512 with four samples the tile is 64 * 32 / 8 = 256 bytes, times 4 is
    // 1024, capped by the split to 512, and 512 / 64 = 8 gives mode 3.
    const Case cases[] = {
        // 256-byte micro tile, split 256 x 2 = 512 below 1024, mode 2.
        {TileMode::Thin2DThin, 32, 1, 512, 2},
        // 64-byte micro tile: split raised to 256, mode 0.
        {TileMode::Thin2DThin, 8, 1, 256, 0},
        // 128-bit: 1024 x 2 capped at 1024; four samples still capped: mode 4.
        {TileMode::Thin2DThin, 128, 4, 1024, 4},
        // Depth takes the hardware split whatever the bpp.
        {TileMode::Depth2DThin64, 128, 1, 64, 0},
        {TileMode::Depth2DThin1K, 8, 1, 1024, 0},
        {TileMode::Depth2DThin512, 32, 4, 512, 3},
        // Thick: 4 x 32 x 8 = 1024 bytes, split 1024, mode 4.
        {TileMode::Thick2DThick, 32, 1, 1024, 4},
        // PRT modes start at 8.
        {TileMode::Thin2DThinPrt, 32, 1, 512, 10},
        {TileMode::Depth2DThinPrt256, 16, 1, 256, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.mode));
        // The split takes no sample count, since it depends on the mode and the element size.
        // Samples matter only in the macro tile mode, where they multiply the tile's size.
        EXPECT_EQ(CalculateTileSplit(c.mode, GetArrayMode(c.mode), GetMicroTileMode(c.mode), c.bpp),
                  c.split);
        EXPECT_EQ(static_cast<u32>(CalculateMacrotileMode(c.mode, c.bpp, c.samples)),
                  c.macro_mode);
    }
}

// Builds a descriptor with just the fields the bank swizzle needs and zero elsewhere. The
// arguments of SetBits are the word, the first bit, the width and the value, so the data format
// takes bits 20 to 25 of word 1.
Image MakeImage(u32 base_word, u32 data_format, u32 tile_mode, bool alt, u32 type = 9,
                u32 last_level = 0) {
    Image image{};
    image.words[0] = base_word;
    detail::SetBits(image.words[1], 20, 6, data_format);
    // For a multisampled image this field carries the sample count as a power of two: the MSAA row
    // passes type 14 with level 2, meaning four samples.
    detail::SetBits(image.words[3], 16, 4, last_level);
    detail::SetBits(image.words[3], 20, 5, tile_mode);
    detail::SetBits(image.words[3], 28, 4, type);
    detail::SetBits(image.words[6], 24, 1, alt ? 1 : 0);
    return image;
}

TEST(Tiling, BankSwizzle) {
    struct Case {
        const char* what;
        Image image;
        u32 swizzle;
    };
    // The result is the base word under the mask, shifted right by 4. The mask is 0x1000 plus
    // (banks - 1) << 4, so 8 banks give 0x1070 and 0x00001050 yields 0x105. A base word of all
    // ones lets the whole mask through. The result is 0 without the alternate bit, with format 0,
    // or for a mode without macro tiles.
    const Case cases[] = {
        // Thin2DThin RGBA8: macro mode 2, 8 alternate banks: mask 0x1070.
        {"rgba8 2D", MakeImage(0xFFFFFFFF, 10, 14, true), 0x107},
        {"rgba8 2D bits", MakeImage(0x00001050, 10, 14, true), 0x105},
        {"without the alternate bit", MakeImage(0xFFFFFFFF, 10, 14, false), 0},
        {"format 0", MakeImage(0xFFFFFFFF, 0, 14, true), 0},
        {"1D tiling", MakeImage(0xFFFFFFFF, 10, 13, true), 0},
        {"linear general", MakeImage(0xFFFFFFFF, 10, 31, true), 0},
        {"linear aligned", MakeImage(0xFFFFFFFF, 10, 8, true), 0},
        // 128-bit Thin2DThin: macro mode 4, 8 banks; 8-bit: mode 0, 8 banks.
        {"rgba32", MakeImage(0xFFFFFFFF, 14, 14, true), 0x107},
        // PRT 128-bit: mode 12, 4 banks: mask 0x1030.
        {"prt rgba32", MakeImage(0xFFFFFFFF, 14, 17, true), 0x103},
        // 16-bit, depth 2D thin 64: mode 0 (8 banks).
        {"depth16", MakeImage(0xFFFFFFFF, 2, 0, true), 0x107},
        // PRT thin 8-bit: mode 8, 16 banks: mask 0x10F0.
        {"prt r8", MakeImage(0xFFFFFFFF, 1, 17, true), 0x10F},
        // 7 is read as 6, 18 as 17, 8 as 9: same bits as their partners.
        {"format 7 as 6", MakeImage(0xFFFFFFFF, 7, 17, true), 0x107},
        // 4-sample 32-bit MSAA image: 1024 bytes, split 512: mode 3, 8 banks.
        {"msaa", MakeImage(0xFFFFFFFF, 4, 14, true, 14, 2), 0x107},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.image.GetBankSwizzle(), c.swizzle) << c.what;
    }
}

TEST(SurfaceEnumerations, ImageDestinationSelects) {
    using enum CompSwizzle;
    // Raw selects x=Red, y=Green, z=Blue, w=Alpha unless noted.
    const auto with_selects = [](u32 format, u32 x, u32 y, u32 z, u32 w) {
        Image image{};
        detail::SetBits(image.words[1], 20, 6, format);
        // Four 3-bit selects are packed from bit 0 up. Plain assignment is fine here because the
        // descriptor is fresh; on a filled one it would wipe the tile mode, level and type kept in
        // the same word.
        image.words[3] = x | (y << 3) | (z << 6) | (w << 9);
        return image;
    };
    struct Case {
        u32 format;
        std::array<u32, 4> raw;
        CompMapping expected;
    };
    // The format's remapping acts on what a select asks for, not on its position: in format 1 a 7
    // reads as Red in both x and y. The constants 0 and 1 pass through untouched, as in format 16,
    // where w stays One while x and z trade Red and Blue. Formats 10, 18 and 35 keep their
    // selects, so even four times Alpha stays as it is.
    const Case cases[] = {
        {2, {4, 5, 6, 7}, {Red, Green, Blue, Red}},       // W becomes X
        {1, {7, 7, 0, 1}, {Red, Red, Zero, One}},
        {4, {7, 5, 6, 7}, {Red, Green, Blue, Red}},
        {7, {4, 5, 6, 7}, {Blue, Green, Red, Alpha}},     // x and z exchanged
        {16, {4, 5, 6, 1}, {Blue, Green, Red, One}},
        {17, {4, 5, 6, 7}, {Blue, Green, Red, Alpha}},
        {8, {4, 5, 6, 7}, {Alpha, Blue, Green, Red}},     // reversed
        {19, {4, 5, 6, 7}, {Green, Blue, Alpha, Red}},    // rotated
        {10, {6, 5, 4, 7}, {Blue, Green, Red, Alpha}},    // unchanged
        {18, {4, 5, 6, 7}, {Red, Green, Blue, Alpha}},
        {35, {7, 7, 7, 7}, {Alpha, Alpha, Alpha, Alpha}},
    };
    for (const Case& c : cases) {
        const Image image = with_selects(c.format, c.raw[0], c.raw[1], c.raw[2], c.raw[3]);
        EXPECT_EQ(image.DstSelect(), c.expected) << "format " << c.format;
    }
}

} // namespace
} // namespace AmdGpu
