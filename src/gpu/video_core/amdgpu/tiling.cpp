/*
 * Answers questions about surface tiling from constant tables and combines them into derived
 * values. A tile mode selects a row with its array mode, micro-tile mode and splits; with the bits
 * per element these give a tile split, and the split and sample count select the macro-tile mode
 * whose row holds the bank geometry. Image::GetBankSwizzle runs that whole chain from the fields
 * of an image descriptor. Lookups that need a valid row go through checked helpers that stop on a
 * bad index. Nothing here changes after initialisation.
 */
#include "gpu/video_core/amdgpu/tiling.h"

#include <algorithm>
#include <bit>

#include "gpu/shim/assert.h"
#include "gpu/video_core/amdgpu/resource.h"

namespace AmdGpu {

namespace {

// Marks both the unnamed rows of FORMAT_BITS and a tile mode without a slot. BITS_PER_ELEMENT and
// BITS_PER_BLOCK expose it unchanged, while BitsPerElement and BitsPerBlock turn it into 0.
constexpr u32 kNoValue = 0xFFFFFFFFu;

struct FormatBits {
    u32 element;
    u32 block;
};

// The position is the data format's number. In rows 35..41 a block holds 16 elements, so the two
// values differ (4 and 64, or 8 and 128); in the other named rows they are equal.
constexpr std::array<FormatBits, 42> FORMAT_BITS = {{
    {0, 0}, {8, 8}, {16, 16}, {16, 16}, {32, 32}, {32, 32}, {32, 32}, {32, 32}, {32, 32}, {32, 32},
    {32, 32}, {64, 64}, {64, 64}, {96, 96}, {128, 128}, {kNoValue, kNoValue}, {16, 16}, {16, 16},
    {16, 16}, {16, 16}, {32, 32}, {32, 32}, {64, 64}, {kNoValue, kNoValue}, {kNoValue, kNoValue},
    {kNoValue, kNoValue}, {kNoValue, kNoValue}, {kNoValue, kNoValue}, {kNoValue, kNoValue},
    {kNoValue, kNoValue}, {kNoValue, kNoValue}, {kNoValue, kNoValue}, {16, 16}, {16, 16}, {32, 32},
    {4, 64}, {8, 128}, {8, 128}, {4, 64}, {8, 128}, {8, 128}, {8, 128},
}};

// Copies one member of each FORMAT_BITS row, chosen by member pointer, so the public arrays cannot
// drift from the table.
template <auto Field>
constexpr std::array<u32, 42> Column() {
    std::array<u32, 42> column{};
    for (size_t i = 0; i < column.size(); ++i) {
        column[i] = FORMAT_BITS[i].*Field;
    }
    return column;
}

struct TileModeRow {
    std::string_view name;
    ArrayMode array_mode;
    MicroTileMode micro_mode;
    u32 pipe_config;
    u32 alt_pipe_config;
    u32 sample_split;
    u32 tile_split;
};

using AM = ArrayMode;
using MM = MicroTileMode;

// Index 0..26, then DisplayLinearGeneral (31) in the last slot.
constexpr std::array<TileModeRow, 28> TILE_MODES = {{
    {"Depth2DThin64", AM::Array2DTiledThin1, MM::Depth, 12, 16, 1, 64},
    {"Depth2DThin128", AM::Array2DTiledThin1, MM::Depth, 12, 16, 1, 128},
    {"Depth2DThin256", AM::Array2DTiledThin1, MM::Depth, 12, 16, 1, 256},
    {"Depth2DThin512", AM::Array2DTiledThin1, MM::Depth, 12, 16, 1, 512},
    {"Depth2DThin1K", AM::Array2DTiledThin1, MM::Depth, 12, 16, 1, 1024},
    {"Depth1DThin", AM::Array1DTiledThin1, MM::Depth, 12, 16, 1, 64},
    {"Depth2DThinPrt256", AM::ArrayPrt2DTiledThin1, MM::Depth, 12, 16, 1, 256},
    {"Depth2DThinPrt1K", AM::ArrayPrt2DTiledThin1, MM::Depth, 12, 16, 1, 1024},
    {"DisplayLinearAligned", AM::ArrayLinearAligned, MM::Display, 12, 16, 1, 64},
    {"Display1DThin", AM::Array1DTiledThin1, MM::Display, 12, 16, 1, 64},
    {"Display2DThin", AM::Array2DTiledThin1, MM::Display, 12, 16, 2, 64},
    {"DisplayThinPrt", AM::ArrayPrtTiledThin1, MM::Display, 10, 16, 2, 64},
    {"Display2DThinPrt", AM::ArrayPrt2DTiledThin1, MM::Display, 12, 16, 2, 64},
    {"Thin1DThin", AM::Array1DTiledThin1, MM::Thin, 12, 16, 1, 64},
    {"Thin2DThin", AM::Array2DTiledThin1, MM::Thin, 12, 16, 2, 64},
    {"Thin3DThin", AM::Array3DTiledThin1, MM::Thin, 10, 16, 2, 64},
    {"ThinThinPrt", AM::ArrayPrtTiledThin1, MM::Thin, 10, 16, 2, 64},
    {"Thin2DThinPrt", AM::ArrayPrt2DTiledThin1, MM::Thin, 12, 16, 2, 64},
    {"Thin3DThinPrt", AM::ArrayPrt3DTiledThin1, MM::Thin, 12, 16, 2, 64},
    {"Thick1DThick", AM::Array1DTiledThick, MM::Thick, 12, 16, 1, 64},
    {"Thick2DThick", AM::Array2DTiledThick, MM::Thick, 12, 16, 1, 64},
    {"Thick3DThick", AM::Array3DTiledThick, MM::Thick, 10, 16, 1, 64},
    {"ThickThickPrt", AM::ArrayPrtTiledThick, MM::Thick, 10, 16, 1, 64},
    {"Thick2DThickPrt", AM::ArrayPrt2DTiledThick, MM::Thick, 12, 16, 1, 64},
    {"Thick3DThickPrt", AM::ArrayPrt3DTiledThick, MM::Thick, 10, 16, 1, 64},
    {"Thick2DXThick", AM::Array2DTiledXThick, MM::Thick, 12, 16, 1, 64},
    {"Thick3DXThick", AM::Array3DTiledXThick, MM::Thick, 10, 16, 1, 64},
    {"DisplayLinearGeneral", AM::ArrayLinearGeneral, MM::Display, 0, 0, 1, 64},
}};

// Mode 31 is folded into the slot after mode 26 to keep the table dense. Adding a row before it
// means moving this constant too.
constexpr u32 LINEAR_GENERAL_SLOT = 27;

/// The table slot of a tile mode, or none for 27..30 and values past 31.
constexpr u32 TileSlot(TileMode mode) {
    const auto value = static_cast<u32>(mode);
    // The bound is 26, not the table size: slot 27 belongs to mode 31, so a raw value of 27 must
    // not reach it.
    if (value <= 26) {
        return value;
    }
    return value == 31 ? LINEAR_GENERAL_SLOT : kNoValue;
}

const TileModeRow& RowOf(TileMode mode) {
    const u32 slot = TileSlot(mode);
    // The check has to come before the access, as kNoValue would index far past the 28 rows.
    if (slot == kNoValue) {
        UNREACHABLE_MSG("Unknown tile mode = {}", static_cast<u32>(mode));
    }
    return TILE_MODES[slot];
}

// The two halves order their fields differently: the bank count comes before the aspect in the
// first three, but after it in the alt three. Row 0 thus reads as height 4, 16 banks, aspect 4,
// and in the alt set height 4, aspect 2, 8 banks.
struct MacroTileRow {
    u32 bank_height;
    u32 num_banks;
    u32 aspect;
    u32 alt_bank_height;
    u32 alt_aspect;
    u32 alt_num_banks;
};

constexpr std::array<MacroTileRow, 16> MACRO_TILE_MODES = {{
    {4, 16, 4, 4, 2, 8},
    {2, 16, 2, 4, 2, 8},
    {1, 16, 2, 2, 1, 8},
    {1, 16, 2, 2, 1, 8},
    {1, 8, 1, 1, 1, 8},
    {1, 4, 1, 1, 1, 8},
    {1, 2, 1, 1, 1, 4},
    {1, 2, 1, 1, 1, 2},
    {8, 16, 4, 4, 2, 16},
    {4, 16, 4, 4, 2, 8},
    {2, 16, 2, 2, 1, 8},
    {1, 16, 2, 1, 1, 8},
    {1, 8, 1, 1, 1, 4},
    {1, 4, 1, 1, 1, 4},
    {1, 2, 1, 1, 1, 2},
    {1, 2, 1, 1, 1, 2},
}};

const MacroTileRow& RowOf(MacroTileMode mode) {
    const auto value = static_cast<u32>(mode);
    if (value >= MACRO_TILE_MODES.size()) {
        UNREACHABLE_MSG("Unknown macro tile mode = {}", value);
    }
    return MACRO_TILE_MODES[value];
}

struct ArrayModeFacts {
    u32 thickness;
    bool prt;
};

// The position is the numeric ArrayMode, so slot 8 (Array2DTiledXThick) has thickness 8 and is not
// PRT.
constexpr std::array<ArrayModeFacts, 16> ARRAY_MODES = {{
    {1, false}, {1, false}, {1, false}, {4, false}, {1, false}, {1, true}, {1, true}, {4, false},
    {8, false}, {4, true},  {4, true},  {1, true},  {1, false}, {4, false}, {8, false}, {4, true},
}};

const ArrayModeFacts& ArrayModeFactsOf(ArrayMode mode) {
    const auto value = static_cast<u32>(mode);
    if (value >= ARRAY_MODES.size()) {
        UNREACHABLE_MSG("Unknown array mode = {}", value);
    }
    return ARRAY_MODES[value];
}

/// The bytes of one micro tile (8 x 8 elements) times its thickness.
u32 MicroTileBytes(u32 bpp, u32 thickness) {
    // 64 elements of bpp bits take bpp * 8 bytes: 32 bpp gives 256 bytes at thickness 1 and 1024
    // at thickness 4. The mask clears the top three bits, which only matters for products of 2^29
    // and more.
    return (bpp * thickness * 8) & 0x1FFFFFF8u;
}

} // namespace

// The initialisers are constant expressions, so both arrays are filled before any dynamic
// initialisation runs and other static objects may read them.
const std::array<u32, 42> BITS_PER_ELEMENT = Column<&FormatBits::element>();
const std::array<u32, 42> BITS_PER_BLOCK = Column<&FormatBits::block>();

u32 BitsPerElement(DataFormat format) {
    const auto value = static_cast<u32>(format);
    // The range test must come first, since it guards the table accesses after it. Format 0 also
    // yields 0, so a caller cannot tell it from an unnamed format by this result.
    return value < FORMAT_BITS.size() && FORMAT_BITS[value].element != kNoValue
               ? FORMAT_BITS[value].element
               : 0;
}

u32 BitsPerBlock(DataFormat format) {
    const auto value = static_cast<u32>(format);
    return value < FORMAT_BITS.size() && FORMAT_BITS[value].block != kNoValue
               ? FORMAT_BITS[value].block
               : 0;
}

std::string_view NameOf(DataFormat format) {
    switch (format) {
#define KS_DATA_FORMAT(name, value, ...)                                                           \
    case DataFormat::name:                                                                         \
        return #name;
        // Expands to one case per listed format, using only its name. There is no default, so
        // other values drop out of the switch to the empty name.
        KS_DATA_FORMATS(KS_DATA_FORMAT)
#undef KS_DATA_FORMAT
    }
    return {};
}

std::string_view NameOf(TileMode mode) {
    // Uses TileSlot rather than RowOf, so that formatting an unknown mode for a message yields an
    // empty name instead of stopping.
    const u32 slot = TileSlot(mode);
    return slot == kNoValue ? std::string_view{} : TILE_MODES[slot].name;
}

ArrayMode GetArrayMode(TileMode mode) {
    return RowOf(mode).array_mode;
}
MicroTileMode GetMicroTileMode(TileMode mode) {
    return RowOf(mode).micro_mode;
}
u32 GetPipeConfig(TileMode mode) {
    return RowOf(mode).pipe_config;
}
u32 GetAltPipeConfig(TileMode mode) {
    return RowOf(mode).alt_pipe_config;
}
u32 GetSampleSplit(TileMode mode) {
    return RowOf(mode).sample_split;
}
u32 GetTileSplitHw(TileMode mode) {
    return RowOf(mode).tile_split;
}

u32 GetBankWidth(MacroTileMode mode) {
    // Called only for its range check; the width is 1 for every valid mode.
    RowOf(mode);
    return 1;
}
u32 GetBankHeight(MacroTileMode mode) {
    return RowOf(mode).bank_height;
}
u32 GetNumBanks(MacroTileMode mode) {
    return RowOf(mode).num_banks;
}
u32 GetMacrotileAspect(MacroTileMode mode) {
    return RowOf(mode).aspect;
}
u32 GetAltBankHeight(MacroTileMode mode) {
    return RowOf(mode).alt_bank_height;
}
u32 GetAltMacrotileAspect(MacroTileMode mode) {
    return RowOf(mode).alt_aspect;
}
u32 GetAltNumBanks(MacroTileMode mode) {
    return RowOf(mode).alt_num_banks;
}

u32 GetMicroTileThickness(ArrayMode mode) {
    return ArrayModeFactsOf(mode).thickness;
}

bool IsPrt(ArrayMode mode) {
    return ArrayModeFactsOf(mode).prt;
}

bool IsMacroTiled(ArrayMode mode) {
    // Called only for its range check, so that a value past 15 stops instead of counting as macro
    // tiled.
    ArrayModeFactsOf(mode);
    // Relies on the enum order: the linear and 1D modes hold values 0..3, and everything above is
    // 2D, 3D or PRT.
    return static_cast<u32>(mode) > static_cast<u32>(ArrayMode::Array1DTiledThick);
}

u32 GetPipeCount(PipeConfig config) {
    switch (config) {
    case PipeConfig::P2:
        return 2;
    case PipeConfig::P8_32x32_8x16:
    case PipeConfig::P8_32x32_16x16:
        return 8;
    case PipeConfig::P16:
        return 16;
    }
    UNREACHABLE_MSG("Unknown pipe config = {}", static_cast<u32>(config));
}

u32 CalculateTileSplit(TileMode tile_mode, ArrayMode array_mode, MicroTileMode micro_mode,
                       u32 bpp) {
    const u32 tile_bytes = MicroTileBytes(bpp, GetMicroTileThickness(array_mode));
    // Thin2DThin has sample split 2, so 32 bpp gives 256 * 2 = 512 bytes. At 128 bpp the product
    // is 2048, which the final min cuts to 1024.
    const u32 split = std::max(tile_bytes * GetSampleSplit(tile_mode), 256u);
    // Depth modes take the split fixed in their table row, whatever the bpp; Depth2DThin256 gives
    // 256.
    if (micro_mode == MicroTileMode::Depth) {
        return GetTileSplitHw(tile_mode);
    }
    return std::min(split, 1024u);
}

MacroTileMode CalculateMacrotileMode(TileMode tile_mode, u32 bpp, u32 num_samples) {
    ASSERT_MSG(std::has_single_bit(num_samples) && num_samples <= 16, "Invalid sample count {}",
               num_samples);
    ASSERT_MSG(bpp >= 1 && bpp <= 128, "Invalid bpp {}", bpp);
    const ArrayMode array_mode = GetArrayMode(tile_mode);
    ASSERT_MSG(IsMacroTiled(array_mode), "Tile mode not macro tiled");
    const u32 split = CalculateTileSplit(tile_mode, array_mode, GetMicroTileMode(tile_mode), bpp);
    const u32 bytes = num_samples * MicroTileBytes(bpp, GetMicroTileThickness(array_mode));
    // One below the first index of each group, because bit_width is already 1 for a 64-byte tile.
    const int base = IsPrt(array_mode) ? 7 : -1;
    // The tile cannot exceed the split, and no split is above 1024, so the length is at most 5 and
    // the mode at most 4, or 12 for PRT. For Thin2DThin at 32 bpp and one sample, min(256, 512) /
    // 64 is 4, its width is 3, and the mode is 2; Thin2DThinPrt gives 10.
    const int length = std::bit_width(std::min(bytes, split) / 64);
    return static_cast<MacroTileMode>(base + length);
}

// Extracts the bank swizzle bits from the first descriptor word, keeping as many as the alt bank
// count needs. Returns 0 where no swizzle applies.
u32 Image::GetBankSwizzle() const {
    const auto tile_mode = static_cast<TileMode>(TilingIndex());
    u32 format = static_cast<u32>(GetDataFmt());
    // Formats with the same bit layout as a neighbour share its geometry.
    if (format == 7) {
        format = 6;
    } else if (format == 18) {
        format = 17;
    } else if (format == 8) {
        format = 9;
    }
    // These are the linear and 1D modes. They have no macro tiles, and CalculateMacrotileMode
    // would fail its assertion on them.
    switch (static_cast<u32>(tile_mode)) {
    case 5:
    case 8:
    case 9:
    case 13:
    case 19:
    case 31:
        return 0;
    default:
        break;
    }
    // Format 0 has 0 bits per element, which would fail the bpp assertion.
    if (!AltTileMode() || format == 0) {
        return 0;
    }
    // From raw type 14 up, LastLevel is read as the log2 of the sample count: 2 means 4 samples.
    // Values above 4 would exceed the limit of 16 that CalculateMacrotileMode asserts.
    const u32 samples = RawType() >= 14 ? 1u << LastLevel() : 1u;
    const MacroTileMode mode =
        CalculateMacrotileMode(tile_mode, BitsPerElement(static_cast<DataFormat>(format)), samples);
    // Bank counts are powers of two, so count - 1 is a run of low bits. With 8 banks the mask is
    // 0x1070, and a word of 0x1050 returns 0x105: bank bits at the bottom and bit 12 moved to bit
    // 8.
    const u32 mask = 0x1000u | ((GetAltNumBanks(mode) - 1) << 4);
    return (words[0] & mask) >> 4;
}

} // namespace AmdGpu
