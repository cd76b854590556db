// The GPU's surface tiling: tile modes and the parameters the hardware
// derives from them (array mode, micro-tile mode, pipe configuration, sample
// split, tile split, and through a macro-tile mode the bank geometry), the
// bits per element and per block of each data format, and the names printed
// for these values. Every lookup is a pure function; values outside a table
// give the empty name, 0 or the stop the lookup documents, never a read past
// the table.
#pragma once

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/pixel_format.h"

namespace AmdGpu {

/// Indexed by data format 0..41; 0xFFFFFFFF for the unnamed values.
extern const std::array<u32, 42> BITS_PER_ELEMENT;
extern const std::array<u32, 42> BITS_PER_BLOCK;

/// The data format's bits per element, or 0 for a value outside the table
/// or without a name.
u32 BitsPerElement(DataFormat format);
u32 BitsPerBlock(DataFormat format);

/// The name of a data format; empty for a value without one.
std::string_view NameOf(DataFormat format);

/// Index into the GPU's fixed tile-mode table (5 bits; 0..26 and 31 valid).
enum class TileMode : u32 {
    Depth2DThin64 = 0,
    Depth2DThin128 = 1,
    Depth2DThin256 = 2,
    Depth2DThin512 = 3,
    Depth2DThin1K = 4,
    Depth1DThin = 5,
    Depth2DThinPrt256 = 6,
    Depth2DThinPrt1K = 7,
    DisplayLinearAligned = 8,
    Display1DThin = 9,
    Display2DThin = 10,
    DisplayThinPrt = 11,
    Display2DThinPrt = 12,
    Thin1DThin = 13,
    Thin2DThin = 14,
    Thin3DThin = 15,
    ThinThinPrt = 16,
    Thin2DThinPrt = 17,
    Thin3DThinPrt = 18,
    Thick1DThick = 19,
    Thick2DThick = 20,
    Thick3DThick = 21,
    ThickThickPrt = 22,
    Thick2DThickPrt = 23,
    Thick3DThickPrt = 24,
    Thick2DXThick = 25,
    Thick3DXThick = 26,
    DisplayLinearGeneral = 31,
};

enum class ArrayMode : u32 {
    ArrayLinearGeneral = 0,
    ArrayLinearAligned = 1,
    Array1DTiledThin1 = 2,
    Array1DTiledThick = 3,
    Array2DTiledThin1 = 4,
    ArrayPrtTiledThin1 = 5,
    ArrayPrt2DTiledThin1 = 6,
    Array2DTiledThick = 7,
    Array2DTiledXThick = 8,
    ArrayPrtTiledThick = 9,
    ArrayPrt2DTiledThick = 10,
    ArrayPrt3DTiledThin1 = 11,
    Array3DTiledThin1 = 12,
    Array3DTiledThick = 13,
    Array3DTiledXThick = 14,
    ArrayPrt3DTiledThick = 15,
};

enum class MicroTileMode : u32 {
    Display = 0,
    Thin = 1,
    Depth = 2,
    Thick = 4,
};

enum class PipeConfig : u32 {
    P2 = 0,
    P8_32x32_8x16 = 10,
    P8_32x32_16x16 = 12,
    P16 = 16,
};

/// 0..7 ordinary (effective tile of 64 << n bytes), 8..15 the PRT modes.
enum class MacroTileMode : u32 {};

/// The tile mode's name; empty for 27..30 and values above 31.
std::string_view NameOf(TileMode mode);

// From the tile-mode table; an unknown tile mode stops ("Unknown tile mode = {}").
ArrayMode GetArrayMode(TileMode mode);
MicroTileMode GetMicroTileMode(TileMode mode);
u32 GetPipeConfig(TileMode mode);
u32 GetAltPipeConfig(TileMode mode);
u32 GetSampleSplit(TileMode mode);
u32 GetTileSplitHw(TileMode mode);

// From the macro-tile table; an unknown mode stops ("Unknown macro tile mode = {}").
u32 GetBankWidth(MacroTileMode mode);
u32 GetBankHeight(MacroTileMode mode);
u32 GetNumBanks(MacroTileMode mode);
u32 GetMacrotileAspect(MacroTileMode mode);
u32 GetAltBankHeight(MacroTileMode mode);
u32 GetAltMacrotileAspect(MacroTileMode mode);
u32 GetAltNumBanks(MacroTileMode mode);

/// Micro-tile thickness: 1, 4 or 8 ("Unknown array mode = {}" past 15).
u32 GetMicroTileThickness(ArrayMode mode);
bool IsPrt(ArrayMode mode);
/// Array modes other than linear and 1D tiling.
bool IsMacroTiled(ArrayMode mode);
/// 2, 8, 8, 16 for the four configurations ("Unknown pipe config = {}" otherwise).
u32 GetPipeCount(PipeConfig config);

/// The tile split in bytes of a surface with bpp bits per element.
u32 CalculateTileSplit(TileMode tile_mode, ArrayMode array_mode, MicroTileMode micro_mode,
                       u32 bpp);

/// The macro-tile mode of a macro-tiled surface; the sample count must be a
/// power of two up to 16 and bpp 1..128 (checked assertions).
MacroTileMode CalculateMacrotileMode(TileMode tile_mode, u32 bpp, u32 num_samples);

} // namespace AmdGpu

template <>
struct fmt::formatter<AmdGpu::DataFormat> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(AmdGpu::DataFormat format, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(AmdGpu::NameOf(format), ctx);
    }
};

template <>
struct fmt::formatter<AmdGpu::TileMode> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(AmdGpu::TileMode mode, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(AmdGpu::NameOf(mode), ctx);
    }
};
