// Tiling and detiling of guest images on the host CPU, byte for byte what the
// tiling compute shaders produce for single-sample images. Work goes micro
// tile by micro tile (8x8 pixels, times the thickness): a tile's base and its
// pipe and bank are worked out once, and its bytes move in runs that are
// contiguous on both sides, from a table made once per level (the pixel
// order inside a micro tile is fixed by the micro-tile mode, the element size
// and the thickness; the linear side depends only on the level's pitch). A
// level whose every piece lies inside the tiled bytes is walked a row of
// tiles at a time with no check per piece; 32-bit thin tiles move 16 bytes
// at a time, 32 where the host has AVX2, 64 where it has AVX-512 and the
// bytes start on 64-byte lines.
//
// A level that is not whole micro tiles (a partial row of tiles, as a colour
// target whose slice is not a whole number of tile rows has, a partial
// column, or a partial thick tile of slices) is converted element by element:
// its last tiles reach past the level's size, up to TiledExtent.
//
// Plain functions on spans: every level's tiled and linear bytes are checked
// against the spans before anything moves, and a layout the functions do not
// cover, or a span too short for it, is refused without touching either. A
// conversion that could not move every element of every level (some of its
// tiled bytes lie past the tiled span) says so: its output is not the image.
#pragma once

#include <array>
#include <span>

#include "gpu/shim/types.h"

namespace VideoCore::CpuTiling {

/// One level, as the shaders' info block holds it (pitch and height in
/// elements, blocks for block-compressed data; offset from the tiled data's
/// start).
struct Level {
    u32 size = 0;
    u32 pitch = 0;
    u32 height = 0;
    u32 offset = 0;
};

/// The tiling of an image: the shaders' specialization values for one
/// sample and its levels from the first converted one.
struct Params {
    u32 element_bytes = 4;
    /// 0 display, 1 thin, 2 depth, 4 thick.
    u32 micro_mode = 1;
    /// Slices per micro tile of the array mode: 1, 4 or 8.
    u32 thickness = 1;
    bool macro_tiled = false;
    // Macro tiling only.
    u32 array_mode = 0;
    u32 pipe_config = 0;
    u32 bank_width = 1;
    u32 bank_height = 1;
    u32 num_banks = 2;
    u32 tile_split_bytes = 0;
    u32 macro_aspect = 1;
    u32 bank_swizzle = 0;
    /// Bit i: level i (counted from the first converted one) is micro tiled.
    u32 micro_tiled_mips = 0;
    u32 level_count = 0;
    std::array<Level, 16> levels{};
};

/// The widest moves 32-bit thin tiles may use: 64 bytes (AVX-512, on levels
/// whose tiled and linear bytes and rows start on 64-byte lines), 32 (AVX2)
/// or 16, capped by what the host has; by default the host's widest.
/// Returns the previous setting. For tests of every mover.
u32 LimitMoveBytes(u32 bytes);

/// Whether the functions cover the tiling (element sizes 1, 2, 4, 8, 12 and
/// 16 bytes, known micro modes and thicknesses, bank geometry the shaders
/// know, and a tile split that divides a split micro tile).
bool Supported(const Params& params);

/// Bytes of the packed linear data of the levels (each `size` rounded down
/// to whole elements), which is also what the tiled side must hold past
/// every level's offset.
u64 LinearBytes(const Params& params);

/// Whether every level is a whole number of micro tiles in each row, column
/// and thick tile of slices: the shapes the tiling shaders cover.
bool WholeMicroTiles(const Params& params);

/// Bytes from the tiled data's start to the end of the last byte an element
/// of any level maps to (at least every level's offset plus size): a level
/// that is not whole micro tiles reaches past its size. 0 when the tiling is
/// not supported.
u64 TiledExtent(const Params& params);

/// Detiles every level into `linear` (levels back to back). False, with
/// nothing written, when the tiling is not supported or a span is too short
/// for the levels' sizes; false too, with the elements inside the span
/// moved, when some element's tiled bytes lie past `tiled` (a span shorter
/// than TiledExtent).
bool Detile(const Params& params, std::span<const u8> tiled, std::span<u8> linear);

/// Tiles the packed linear data of every level into `tiled`; bytes of
/// `tiled` that no level's pixel maps to are left alone. False as for
/// Detile: some element was not moved.
bool Tile(const Params& params, std::span<const u8> linear, std::span<u8> tiled);

} // namespace VideoCore::CpuTiling
