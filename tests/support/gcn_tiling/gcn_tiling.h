// A CPU reference of the GCN surface addressing: where element (x, y, slice)
// of a tiled surface lives, by the published rules of AMD's address library
// (pixel order inside an 8x8 micro tile, micro tiles in rows, macro tiles
// spread over pipes and banks with the pipe, bank, slice and tile-split
// rotations, thick tiles over 4 or 8 slices). Sample 0 only.
//
//   gcn::Surface s{.tile_mode = TileMode::Thin2DThin, .bpp = 32, .pitch = 128, .height = 64};
//   u64 byte = gcn::SurfaceAddress(s, x, y, slice);
//
// TileLevels and DetileLevels convert whole images between the packed linear
// layout (levels back to back, each pitch x height x slices elements) and the
// guest layout that starts at the first level's offset.
#pragma once

#include <span>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/texture_cache/image_layout.h"

namespace ks::test::gcn {

struct Surface {
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::Thin1DThin;
    /// Bits per element (per 4x4 block for compressed data).
    u32 bpp = 32;
    u32 num_samples = 1;
    /// Padded extent of the level in elements.
    u32 pitch = 8;
    u32 height = 8;
    u32 bank_swizzle = 0;
    /// A level of a macro-tiled surface laid out in micro tiles.
    bool micro_fallback = false;
};

/// Byte offset of sample 0 of element (x, y, slice) from the level's start;
/// with `byte`, of that byte of the element. An element's bytes are adjacent
/// in its micro tile; a tile split or the pipe interleave can part them (only
/// 12-byte elements straddle those boundaries).
u64 SurfaceAddress(const Surface& surface, u32 x, u32 y, u32 slice, u32 byte = 0);

/// What the conversion of an image needs: its tiling and the layout of the
/// levels (as ComputeImageSize gives it).
struct ImageTiling {
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::Thin1DThin;
    u32 bpp = 32;
    u32 num_samples = 1;
    u32 bank_swizzle = 0;
    bool block_compressed = false;
    u32 micro_tiled_mips = 0;
    std::span<const VideoCore::MipInfo> mips;
    u32 first_mip = 0;
};

/// Bytes of the packed linear data of `count` levels from first_mip.
u64 LinearSize(const ImageTiling& image, u32 count);

/// Writes `count` levels of linear data into `tiled` (which starts at the
/// first level's offset); bytes of other levels are left as they are.
void TileLevels(const ImageTiling& image, u32 count, std::span<const u8> linear,
                std::span<u8> tiled);
/// Reads `count` levels of `tiled` into packed linear data.
void DetileLevels(const ImageTiling& image, u32 count, std::span<const u8> tiled,
                  std::span<u8> linear);

} // namespace ks::test::gcn
