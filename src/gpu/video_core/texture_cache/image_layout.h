// The guest GPU's memory layout of an image: for each mip level its padded
// pitch and height, its byte size over all layers and depth slices, and its
// offset from the image's base address, by the GCN surface rules (linear
// aligned rows, 8x8 micro tiles, macro tiles whose extent depends on the tile
// mode, element size and sample count).
//
// Everything here is a pure function of its arguments. Guest descriptors feed
// these arguments, so every input is checked: a layout that cannot be
// computed (unknown tile or array mode, a sample count outside 1..8, more than
// 16 levels, an element size outside 8..128 bits, a size beyond 32 bits) comes
// back with `valid` false and is never indexed past a table.
#pragma once

#include <array>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/tiling.h"

namespace VideoCore {

inline constexpr u32 kMaxMipLevels = 16;

/// Layout of one mip level.
struct MipInfo {
    /// Bytes of the level over all layers and depth slices.
    u32 size = 0;
    /// Row pitch in texels (for block-compressed data four times the padded
    /// block count, at least 32).
    u16 pitch = 0;
    /// Padded height in texels (block-compressed data as for the pitch).
    u16 height = 0;
    /// Byte offset of the level from the image's base address.
    u32 offset = 0;

    bool operator==(const MipInfo&) const = default;
};

/// Extent of one macro tile in elements; zero for modes without macro tiles.
struct MacroTileExtent {
    u32 width = 0;
    u32 height = 0;

    bool operator==(const MacroTileExtent&) const = default;
};

/// The macro-tile extent of a tile mode for an element size (8..128 bits,
/// rounded down to a power of two) and a sample count (1, 2, 4 or 8), from
/// the console's tiling configuration or, with `alt_tile`, from its alternate
/// one. Zero for non-macro-tiled or invalid modes and out-of-range inputs.
MacroTileExtent GetMacroTileExtents(AmdGpu::TileMode tile_mode, u32 element_bits,
                                    u32 sample_count, bool alt_tile);

/// What the size computation needs to know of an image.
struct ImageLayoutParams {
    u32 pitch = 1;
    u32 height = 1;
    u32 depth = 1;
    u32 mip_count = 1;
    u32 layer_count = 1;
    u32 element_bits = 32;
    u32 sample_count = 1;
    bool block_compressed = false;
    bool pow2_padded = false;
    bool alt_tile = false;
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
};

struct ImageLayout {
    bool valid = false;
    /// Bytes of all levels, layers and samples.
    u32 size_bytes = 0;
    /// Bit i: level i of a macro-tiled image is smaller than one macro tile
    /// and uses 8x8 micro tiling instead.
    u32 micro_tiled_mips = 0;
    std::array<MipInfo, kMaxMipLevels> mips{};
};

/// True for the tile-mode values the hardware table defines (0..26 and 31).
bool IsKnownTileMode(u32 tile_mode);

/// The 1D mode a surface of a macro-tiled mode smaller than one macro tile
/// lays its texels in: 8x8 micro tiles of the same order (display, thin,
/// depth, thick). Other modes are their own.
AmdGpu::TileMode MicroTiledFallback(AmdGpu::TileMode mode);

/// The layout of every level. Invalid inputs give a layout with `valid`
/// false and no level filled in.
ImageLayout ComputeImageSize(const ImageLayoutParams& params);

} // namespace VideoCore
