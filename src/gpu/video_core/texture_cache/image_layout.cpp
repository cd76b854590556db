/*
 * Works out how a guest image lies in memory, level by level, from a handful of numbers.
 * ComputeImageSize checks its input, then sends each level through one of three padding rules:
 * linear rows, 8x8 micro tiles or macro tiles. A rule yields a padded shape in elements, which is
 * turned into texels, multiplied over the slices and placed behind the levels before it. Sizes are
 * summed in 64 bits and narrowed only once they are known to fit. No state is kept between calls.
 */
#include "gpu/video_core/texture_cache/image_layout.h"

#include <bit>

namespace VideoCore {
namespace {

using AmdGpu::ArrayMode;
using AmdGpu::TileMode;

// Both tables below are indexed by the array mode's value without a further check, so they need an
// entry for each value GetArrayMode can give.
constexpr u32 kArrayModeCount = 16;
// Thickness of an 8x8 micro tile in slices (extra-thick levels that fall
// back to micro tiling use the thick micro tile).
constexpr std::array<u32, kArrayModeCount> kMicroThickness{1, 1, 1, 4, 1, 1, 1, 4,
                                                            4, 4, 4, 1, 1, 4, 4, 4};
// Slices a macro-tiled level is padded to.
constexpr std::array<u32, kArrayModeCount> kMacroSliceAlignment{1, 1, 1, 4, 1, 1, 1, 4,
                                                                8, 4, 4, 1, 1, 4, 8, 4};
constexpr u32 kMicroTileSize = 8;

// Divides instead of masking, so the alignment need not be a power of two, but it must not be
// zero: 70 aligned to 64 gives 133 / 64 * 64 = 128.
u64 AlignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

bool IsValidSampleCount(u32 samples) {
    return samples >= 1 && samples <= 8 && std::has_single_bit(samples);
}

// One level after padding. Width and height count elements (blocks for compressed data),
// slice_bytes covers one slice with its samples, and slice_alignment is the multiple the slice
// count is rounded up to.
struct LevelShape {
    u64 width = 0;
    u64 height = 0;
    u64 slice_bytes = 0;
    u64 slice_alignment = 1;
};

// Rows aligned to 64 bytes (at least 8 elements); the slice is grown a row
// alignment at a time until it covers whole 256-byte groups.
LevelShape LinearAlignedLevel(u64 w, u64 h, const ImageLayoutParams& p) {
    const u64 bytes = (p.element_bits + 7) / 8;
    const u64 row_alignment = std::max<u64>(64 / bytes, 8);
    const u64 slice_multiple = std::max<u64>(256 / bytes, 64);
    w = AlignUp(w, row_alignment);
    // With 32-bit elements rows align to 16 and a slice to 64 elements: a 100 x 1 level starts at
    // 112, fails the test (112 % 64 = 48) and ends at 128. Only the width grows, so the row count
    // stays as asked.
    while ((h * p.sample_count * w) % slice_multiple != 0) {
        w += row_alignment;
    }
    return {w, h, (h * p.sample_count * w * p.element_bits + 7) / 8, 1};
}

// 8x8 micro tiles; the row grows by a tile until a slice of micro tiles
// fills whole 256-byte groups.
LevelShape MicroTiledLevel(u64 w, u64 h, u32 thickness, const ImageLayoutParams& p) {
    w = AlignUp(w, kMicroTileSize);
    h = AlignUp(h, kMicroTileSize);
    u64 slice = u64{p.element_bits} * p.sample_count * w * h / 8;
    // A thin 8x8 level of 8-bit elements holds 64 bytes, so the width grows to 32 before the slice
    // reaches 256. With thickness 4 the same tile already holds 256 bytes and stays 8 wide.
    while ((slice * thickness) % 256 != 0) {
        w += kMicroTileSize;
        slice = u64{p.element_bits} * p.sample_count * w * h / 8;
    }
    return {w, h, slice, thickness};
}

} // namespace

bool IsKnownTileMode(u32 tile_mode) {
    return tile_mode <= 26 || tile_mode == 31;
}

TileMode MicroTiledFallback(TileMode mode) {
    // The order of the tests matters: GetArrayMode is asked only about modes the table defines.
    if (!IsKnownTileMode(static_cast<u32>(mode)) || !AmdGpu::IsMacroTiled(AmdGpu::GetArrayMode(mode))) {
        return mode;
    }
    switch (AmdGpu::GetMicroTileMode(mode)) {
    case AmdGpu::MicroTileMode::Display:
        return TileMode::Display1DThin;
    case AmdGpu::MicroTileMode::Depth:
        return TileMode::Depth1DThin;
    case AmdGpu::MicroTileMode::Thick:
        return TileMode::Thick1DThick;
    case AmdGpu::MicroTileMode::Thin:
        break;
    }
    return TileMode::Thin1DThin;
}

MacroTileExtent GetMacroTileExtents(TileMode tile_mode, u32 element_bits, u32 sample_count,
                                    bool alt_tile) {
    if (!IsKnownTileMode(static_cast<u32>(tile_mode)) || !IsValidSampleCount(sample_count) ||
        element_bits < 8 || element_bits > 128) {
        return {};
    }
    const ArrayMode array_mode = AmdGpu::GetArrayMode(tile_mode);
    if (!AmdGpu::IsMacroTiled(array_mode)) {
        return {};
    }
    // The tables are indexed by log2 of the element size.
    const u32 bits = std::bit_floor(element_bits);
    // A 96-bit element is looked up as a 64-bit one here, while ComputeImageSize still counts its
    // full 96 bits in the level's bytes.
    const auto macro_mode = AmdGpu::CalculateMacrotileMode(tile_mode, bits, sample_count);
    const auto pipe_config = static_cast<AmdGpu::PipeConfig>(
        alt_tile ? AmdGpu::GetAltPipeConfig(tile_mode) : AmdGpu::GetPipeConfig(tile_mode));
    const u32 pipes = AmdGpu::GetPipeCount(pipe_config);
    // The bank width is shared by both configurations; the pipe config, bank height, bank count
    // and aspect each have an alternate value and must switch together.
    const u32 bank_width = AmdGpu::GetBankWidth(macro_mode);
    const u32 bank_height =
        alt_tile ? AmdGpu::GetAltBankHeight(macro_mode) : AmdGpu::GetBankHeight(macro_mode);
    const u32 banks =
        alt_tile ? AmdGpu::GetAltNumBanks(macro_mode) : AmdGpu::GetNumBanks(macro_mode);
    const u32 aspect = alt_tile ? AmdGpu::GetAltMacrotileAspect(macro_mode)
                                : AmdGpu::GetMacrotileAspect(macro_mode);
    // The aspect trades height for width and leaves the tile's area alone. Bank width 1, 8 pipes,
    // aspect 2, bank height 2 and 16 banks give 128 x 128.
    return {kMicroTileSize * bank_width * pipes * aspect,
            kMicroTileSize * bank_height * banks / aspect};
}

ImageLayout ComputeImageSize(const ImageLayoutParams& p) {
    ImageLayout layout{};
    // The bound on mip_count keeps the level index inside layout.mips and the shifts by level
    // below 32 bits.
    if (!IsKnownTileMode(static_cast<u32>(p.tile_mode)) || !IsValidSampleCount(p.sample_count) ||
        p.mip_count < 1 || p.mip_count > kMaxMipLevels || p.layer_count < 1 ||
        p.element_bits < 8 || p.element_bits > 128 || p.pitch < 1 || p.height < 1 ||
        p.depth < 1) {
        return layout;
    }
    const ArrayMode array_mode = AmdGpu::GetArrayMode(p.tile_mode);
    const u32 mode_index = static_cast<u32>(array_mode);
    // Linear general surfaces have no padding rule of their own.
    if (array_mode == ArrayMode::ArrayLinearGeneral) {
        return layout;
    }
    const MacroTileExtent macro =
        GetMacroTileExtents(p.tile_mode, p.element_bits, p.sample_count, p.alt_tile);
    const bool macro_tiled = AmdGpu::IsMacroTiled(array_mode);
    // AlignUp divides by these extents, so a zero one has to end the computation here.
    if (macro_tiled && (macro.width == 0 || macro.height == 0)) {
        return layout;
    }

    u64 total = 0;
    for (u32 level = 0; level < p.mip_count; ++level) {
        u64 w = p.pitch >> level;
        u64 h = p.height >> level;
        // The mip shift comes first, then the rounding up to 4x4 blocks: a pitch of 10 is 5 texels
        // at level 1, hence 2 blocks.
        if (p.block_compressed) {
            w = (w + 3) >> 2;
            h = (h + 3) >> 2;
        }
        w = std::max<u64>(w, 1);
        h = std::max<u64>(h, 1);
        u64 d = std::max<u64>(p.depth >> level, 1);
        if (p.pow2_padded) {
            w = std::bit_ceil(w);
            h = std::bit_ceil(h);
            d = std::bit_ceil(d);
        }

        LevelShape shape{};
        if (array_mode == ArrayMode::ArrayLinearAligned) {
            // Level 0 stays macro-tiled even when it is smaller than a macro tile. A later level
            // falls back as soon as either side is too small, measured before it is aligned.
            shape = LinearAlignedLevel(w, h, p);
        } else if (macro_tiled && (level == 0 || (w >= macro.width && h >= macro.height))) {
            w = AlignUp(w, macro.width);
            h = AlignUp(h, macro.height);
            shape = {w, h, (u64{p.element_bits} * p.sample_count * w * h + 7) / 8,
                     kMacroSliceAlignment[mode_index]};
        } else {
            // Images that are micro-tiled throughout also come this way but set no bit;
            // ImageInfo::LevelTileMode relies on the bits to swap the mode of single levels.
            if (macro_tiled) {
                layout.micro_tiled_mips |= 1u << level;
            }
            shape = MicroTiledLevel(w, h, kMicroThickness[mode_index], p);
        }

        u64 pitch = shape.width;
        u64 height = shape.height;
        // Back from blocks to texels. The byte size was fixed before this, so a linear level one
        // block high reports a height of 32 while its size counts one row of blocks.
        if (p.block_compressed) {
            pitch = std::max<u64>(pitch * 4, 32);
            height = std::max<u64>(height * 4, 32);
        }
        // Depth shrinks with the level, the layer count does not. Six slices in a mode aligned to
        // 4 take the room of eight.
        const u64 size = AlignUp(d * p.layer_count, shape.slice_alignment) * shape.slice_bytes;
        // Fields of MipInfo are 16 and 32 bits wide, so a level that would be cut short voids the
        // whole layout, including levels already filled in.
        if (pitch > 0xFFFF || height > 0xFFFF || size > 0xFFFFFFFFull ||
            total + size > 0xFFFFFFFFull) {
            return ImageLayout{};
        }
        // The offset is the total before this level is added, so levels follow each other without
        // gaps, starting with level 0.
        layout.mips[level] = {static_cast<u32>(size), static_cast<u16>(pitch),
                              static_cast<u16>(height), static_cast<u32>(total)};
        total += size;
    }
    layout.size_bytes = static_cast<u32>(total);
    layout.valid = true;
    return layout;
}

} // namespace VideoCore
