/*
 * Computes where an element of a tiled image lies from its coordinates, and copies whole mip
 * levels between linear and tiled order with the result. TileLevels and DetileLevels share
 * ForEachElement, which walks the levels and asks SurfaceAddress for each piece's offset; that
 * function chooses the linear, micro-tiled or macro-tiled formula from the tile mode. The
 * macro-tiled formula joins the pixel order inside an 8x8 tile with pipe and bank numbers derived
 * from the coordinates. No state is kept between calls, and layouts the formulas do not cover
 * throw std::invalid_argument.
 */
#include "gcn_tiling/gcn_tiling.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace ks::test::gcn {
namespace {

using AmdGpu::ArrayMode;
using AmdGpu::MicroTileMode;

constexpr u32 kMicroTileWidth = 8;
constexpr u32 kMicroTileHeight = 8;
constexpr u32 kMicroTilePixels = 64;
constexpr u32 kPipeInterleaveBits = 8; // 256 bytes

u32 B(u32 value, u32 bit) {
    return (value >> bit) & 1;
}

/// ComputePixelIndexWithinMicroTile: the bits of the pixel number, from the
/// lowest, for each micro-tile ordering.
u32 PixelIndexWithinMicroTile(u32 x, u32 y, u32 z, u32 bpp, u32 thickness, MicroTileMode type) {
    // Just the low three bits of each coordinate are taken, so callers can pass full surface
    // coordinates and get the place within the tile.
    const u32 x0 = B(x, 0), x1 = B(x, 1), x2 = B(x, 2);
    const u32 y0 = B(y, 0), y1 = B(y, 1), y2 = B(y, 2);
    const u32 z0 = B(z, 0), z1 = B(z, 1), z2 = B(z, 2);
    u32 bits[9] = {};
    if (type == MicroTileMode::Thick) {
        switch (bpp) {
        case 8:
        case 16:
            bits[0] = x0, bits[1] = y0, bits[2] = x1, bits[3] = y1, bits[4] = z0, bits[5] = z1;
            break;
        case 32:
            bits[0] = x0, bits[1] = y0, bits[2] = x1, bits[3] = z0, bits[4] = y1, bits[5] = z1;
            break;
        default: // 64, 96, 128
            bits[0] = x0, bits[1] = y0, bits[2] = z0, bits[3] = x1, bits[4] = y1, bits[5] = z1;
            break;
        }
        // Thick order uses eight bits, 256 pixels over four slices, with the top x and y bits
        // above the interleaved z bits.
        bits[6] = x2;
        bits[7] = y2;
    } else {
        if (type == MicroTileMode::Display && bpp != 96) {
            switch (bpp) {
            case 8:
                bits[0] = x0, bits[1] = x1, bits[2] = x2, bits[3] = y1, bits[4] = y0, bits[5] = y2;
                break;
            case 16:
                bits[0] = x0, bits[1] = x1, bits[2] = x2, bits[3] = y0, bits[4] = y1, bits[5] = y2;
                break;
            case 32:
                bits[0] = x0, bits[1] = x1, bits[2] = y0, bits[3] = x2, bits[4] = y1, bits[5] = y2;
                break;
            case 64:
                bits[0] = x0, bits[1] = y0, bits[2] = x1, bits[3] = x2, bits[4] = y1, bits[5] = y2;
                break;
            case 128:
                bits[0] = y0, bits[1] = x0, bits[2] = x1, bits[3] = x2, bits[4] = y1, bits[5] = y2;
                break;
            default:
                throw std::invalid_argument("display micro tiling of this element size");
            }
        } else {
            // Thin (non-displayable) and depth sample order; 96-bit display
            // data has no display order of its own.
            bits[0] = x0, bits[1] = y0, bits[2] = x1, bits[3] = y1, bits[4] = x2, bits[5] = y2;
        }
        // Thin orders fill six bits, the 64 pixels of one slice; in a thicker tile the slice bits
        // go above them, so its slices follow one another.
        if (thickness > 1) {
            bits[6] = z0;
            bits[7] = z1;
        }
    }
    // Applies to both branches: a tile eight slices deep needs a ninth bit, giving 512 pixels.
    if (thickness == 8) {
        bits[8] = z2;
    }
    u32 index = 0;
    for (u32 i = 0; i < 9; ++i) {
        // In thin order x = 3, y = 1 sets bits 0, 1 and 2, so the pixel index is 7.
        index |= bits[i] << i;
    }
    return index;
}

/// The pixel's offset in bytes inside its micro tile, sample 0.
u64 ElementOffset(u32 pixel_index, u32 bpp, u32 num_samples, MicroTileMode type) {
    // Depth order keeps all samples of a pixel together, so pixels lie bpp * num_samples bits
    // apart; the other orders step by bpp alone. With 32 bits and 4 samples, pixel 5 starts at
    // byte 80 in depth order and at byte 20 otherwise.
    const bool depth_sample_order = type == MicroTileMode::Depth;
    const u64 pixel_bits = depth_sample_order ? u64{pixel_index} * bpp * num_samples
                                              : u64{pixel_index} * bpp;
    return pixel_bits / 8;
}

u64 MicroTiledAddress(const Surface& s, u32 x, u32 y, u32 slice, u32 byte, u32 thickness,
                      MicroTileMode type) {
    const u64 micro_tile_bytes = u64{kMicroTilePixels} * thickness * s.bpp * s.num_samples / 8;
    // The pitch counts elements, so this is the number of whole 8-wide tiles in a row.
    const u64 micro_tiles_per_row = s.pitch / kMicroTileWidth;
    const u64 micro_tile_offset =
        micro_tile_bytes * (x / kMicroTileWidth + (y / kMicroTileHeight) * micro_tiles_per_row);
    const u64 slice_bytes = u64{s.pitch} * s.height * thickness * s.bpp * s.num_samples / 8;
    // Whole layers of thick tiles are skipped here, and the slice within the layer goes into the
    // pixel index: with thickness 4, slice 6 is in layer 1 at z = 2.
    const u64 slice_offset = (slice / thickness) * slice_bytes;
    const u32 pixel_index = PixelIndexWithinMicroTile(x, y, slice, s.bpp, thickness, type);
    return slice_offset + micro_tile_offset + ElementOffset(pixel_index, s.bpp, s.num_samples, type) +
           byte;
}

// Accepts the same configurations as the switch in PipeFromCoord, so a new one has to be added to
// both. Counts must be powers of two, because callers use them as masks and bit widths.
u32 NumPipes(u32 pipe_config) {
    switch (pipe_config) {
    case 0:
        return 2;
    case 10:
    case 12:
        return 8;
    case 16:
    case 17:
        return 16;
    }
    throw std::invalid_argument("pipe configuration");
}

// Selects the rotation rules in BankFromCoord; a mode in neither this group nor the 3D one gets no
// slice rotation at all.
bool Is2DTiled(ArrayMode mode) {
    return mode == ArrayMode::Array2DTiledThin1 || mode == ArrayMode::Array2DTiledThick ||
           mode == ArrayMode::Array2DTiledXThick;
}

bool Is3DTiled(ArrayMode mode) {
    return mode == ArrayMode::Array3DTiledThin1 || mode == ArrayMode::Array3DTiledThick ||
           mode == ArrayMode::Array3DTiledXThick;
}

/// ComputePipeFromCoord for the console's pipe configurations; pipe swizzle 0.
u32 PipeFromCoord(u32 x, u32 y, u32 slice, u32 pipe_config, ArrayMode mode, u32 thickness) {
    const u32 tx = x / kMicroTileWidth;
    const u32 ty = y / kMicroTileHeight;
    // The names give the bit positions in the pixel coordinate: after the division by 8, bit 0 of
    // tx is bit 3 of x.
    const u32 x3 = B(tx, 0), x4 = B(tx, 1), x5 = B(tx, 2), x6 = B(tx, 3);
    const u32 y3 = B(ty, 0), y4 = B(ty, 1), y5 = B(ty, 2), y6 = B(ty, 3);
    u32 p0 = 0, p1 = 0, p2 = 0, p3 = 0;
    switch (pipe_config) {
    case 0: // P2
        p0 = x3 ^ y3;
        break;
    case 10: // P8_32x32_8x16
        p0 = x4 ^ y3 ^ x5;
        p1 = x3 ^ y4;
        p2 = x5 ^ y5;
        break;
    case 12: // P8_32x32_16x16
        p0 = x3 ^ y3 ^ x4;
        p1 = x4 ^ y4;
        p2 = x5 ^ y5;
        break;
    case 16: // P16_32x32_8x16
        p0 = x4 ^ y3;
        p1 = x3 ^ y4;
        p2 = x5 ^ y6;
        p3 = x6 ^ y5;
        break;
    case 17: // P16_32x32_16x16
        p0 = x3 ^ y3 ^ x4;
        p1 = x4 ^ y4;
        p2 = x5 ^ y6;
        p3 = x6 ^ y5;
        break;
    default:
        throw std::invalid_argument("pipe configuration");
    }
    // With configuration 10, x = 8 and y = 0 set x3 alone, so p1 is 1 and the pipe is 2.
    const u32 pipe = p0 | (p1 << 1) | (p2 << 2) | (p3 << 3);
    const u32 num_pipes = NumPipes(pipe_config);
    u32 slice_rotation = 0;
    if (Is3DTiled(mode)) {
        // Successive layers of a 3D mode start on different pipes, moving by 3 with 8 pipes. The
        // lower limit of 1 keeps the rotation going with 2 pipes, where the formula alone gives 0.
        slice_rotation = std::max<int>(1, static_cast<int>(num_pipes / 2) - 1) * (slice / thickness);
    }
    // The mask keeps the rotation below the pipe count, so the XOR cannot leave the range of valid
    // pipes.
    const u32 pipe_swizzle = slice_rotation & (num_pipes - 1);
    return pipe ^ pipe_swizzle;
}

// The macro tile parameters for one surface. Bank width and height count micro tiles, so they are
// multiplied by 8 wherever a size in pixels is needed.
struct BankInfo {
    u32 banks;
    u32 bank_width;
    u32 bank_height;
    u32 aspect;
    u32 tile_split_bytes;
};

/// ComputeBankFromCoord.
u32 BankFromCoord(u32 x, u32 y, u32 slice, u32 num_pipes, ArrayMode mode, u32 thickness,
                  u32 bank_swizzle, u32 tile_split_slice, const BankInfo& info) {
    // Unlike in PipeFromCoord, x is also divided by the pipes and the bank width, so x3 to x6 are
    // bits of that quotient. With 8 pipes and a bank width of 1, it advances every 64 pixels.
    const u32 tx = x / kMicroTileWidth / (info.bank_width * num_pipes);
    const u32 ty = y / kMicroTileHeight / info.bank_height;
    const u32 x3 = B(tx, 0), x4 = B(tx, 1), x5 = B(tx, 2), x6 = B(tx, 3);
    const u32 y3 = B(ty, 0), y4 = B(ty, 1), y5 = B(ty, 2), y6 = B(ty, 3);
    u32 b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    switch (info.banks) {
    case 16:
        b0 = x3 ^ y6;
        b1 = x4 ^ y5 ^ y6;
        b2 = x5 ^ y4;
        b3 = x6 ^ y3;
        break;
    case 8:
        b0 = x3 ^ y5;
        b1 = x4 ^ y4 ^ y5;
        b2 = x5 ^ y3;
        break;
    case 4:
        b0 = x3 ^ y4;
        b1 = x4 ^ y3;
        break;
    case 2:
        b0 = x3 ^ y3;
        break;
    default:
        throw std::invalid_argument("bank count");
    }
    u32 bank = b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);
    u32 slice_rotation = 0;
    u32 tile_split_rotation = 0;
    if (Is2DTiled(mode)) {
        // With 16 banks, each layer adds 7 to the rotation and each tile split adds 9.
        slice_rotation = (info.banks / 2 - 1) * (slice / thickness);
        tile_split_rotation = (info.banks / 2 + 1) * tile_split_slice;
    } else if (Is3DTiled(mode)) {
        // The product is divided last, so the bank turns once the pipe rotation has passed the
        // pipe count: with 8 pipes, layers 0 to 2 give 0 and layer 3 gives 9 / 8 = 1.
        slice_rotation = std::max<int>(1, static_cast<int>(num_pipes / 2) - 1) *
                         (slice / thickness) / num_pipes;
        tile_split_rotation = (info.banks / 2 + 1) * tile_split_slice;
    }
    // Swizzle and slice rotation are added before the XOR, while the split rotation is XORed on
    // its own. Merging them into one sum would change the carries and so the bank. The final mask
    // wraps the result to the bank count.
    bank ^= bank_swizzle + slice_rotation;
    bank ^= tile_split_rotation;
    return bank & (info.banks - 1);
}

u64 MacroTiledAddress(const Surface& s, u32 x, u32 y, u32 slice, u32 byte, ArrayMode mode,
                      u32 thickness, MicroTileMode type) {
    const u32 pipe_config = AmdGpu::GetPipeConfig(s.tile_mode);
    const u32 num_pipes = NumPipes(pipe_config);
    const auto macro_mode = AmdGpu::CalculateMacrotileMode(s.tile_mode, s.bpp, s.num_samples);
    const BankInfo info{
        .banks = AmdGpu::GetNumBanks(macro_mode),
        .bank_width = AmdGpu::GetBankWidth(macro_mode),
        .bank_height = AmdGpu::GetBankHeight(macro_mode),
        .aspect = AmdGpu::GetMacrotileAspect(macro_mode),
        .tile_split_bytes = AmdGpu::CalculateTileSplit(s.tile_mode, mode, type, s.bpp),
    };
    // For a power of two the trailing zero count is its logarithm: 8 pipes take 3 address bits.
    const u32 num_pipe_bits = std::countr_zero(num_pipes);
    const u32 num_bank_bits = std::countr_zero(info.banks);

    u64 micro_tile_bytes = u64{kMicroTilePixels} * thickness * s.bpp * s.num_samples / 8;
    const u32 pixel_index = PixelIndexWithinMicroTile(x, y, slice, s.bpp, thickness, type);
    // The byte's place in the tile's byte stream, before the tile split and
    // the pipe interleave cut that stream apart.
    u64 element_offset = ElementOffset(pixel_index, s.bpp, s.num_samples, type) + byte;

    u64 tile_split_slice = 0;
    u64 num_sample_splits = 1;
    // A thin tile larger than the split size is cut into parts stored in separate planes. With 32
    // bits and 8 samples a tile has 2048 bytes; a split of 1024 gives 2 parts, and offset 1500
    // falls in part 1 at 476. From here on the tile size means one part.
    if (micro_tile_bytes > info.tile_split_bytes && thickness == 1) {
        if (micro_tile_bytes % info.tile_split_bytes != 0) {
            throw std::invalid_argument("a tile split that parts the micro tile unevenly");
        }
        num_sample_splits = micro_tile_bytes / info.tile_split_bytes;
        tile_split_slice = element_offset / info.tile_split_bytes;
        element_offset %= info.tile_split_bytes;
        micro_tile_bytes = info.tile_split_bytes;
    }

    // The aspect widens the macro tile and lowers it by the same factor. With 8 pipes, 16 banks, a
    // bank width and height of 1 and an aspect of 2 it is 128 by 64 pixels.
    const u64 macro_tile_pitch = kMicroTileWidth * info.bank_width * num_pipes * info.aspect;
    const u64 macro_tile_height = kMicroTileHeight * info.bank_height * info.banks / info.aspect;
    // This is the share of one bank on one pipe, not the whole macro tile: 128 micro tiles of 256
    // bytes over 8 pipes and 16 banks leave 256 bytes. The offsets summed below are therefore
    // positions within one such channel.
    const u64 macro_tile_bytes = micro_tile_bytes * (macro_tile_pitch / kMicroTileWidth) *
                                 (macro_tile_height / kMicroTileHeight) / (num_pipes * info.banks);
    const u64 macro_tiles_per_row = s.pitch / macro_tile_pitch;
    const u64 macro_tile_offset =
        ((y / macro_tile_height) * macro_tiles_per_row + x / macro_tile_pitch) * macro_tile_bytes;
    const u64 macro_tiles_per_slice = macro_tiles_per_row * (s.height / macro_tile_height);
    const u64 slice_bytes = macro_tiles_per_slice * macro_tile_bytes;
    // The split planes of a layer are adjacent: with 2 splits, part 1 of layer 2 starts after 1 +
    // 2 * 2 = 5 planes.
    const u64 slice_offset =
        slice_bytes * (tile_split_slice + num_sample_splits * (slice / thickness));

    const u64 tile_row_index = (y / kMicroTileHeight) % info.bank_height;
    // Neighbouring tiles in a row are spread over the pipes, so x is divided by the pipe count
    // before the column within the bank is taken.
    const u64 tile_column_index = ((x / kMicroTileWidth) / num_pipes) % info.bank_width;
    const u64 tile_offset = (tile_row_index * info.bank_width + tile_column_index) * micro_tile_bytes;

    const u64 total = slice_offset + macro_tile_offset + element_offset + tile_offset;
    const u64 pipe = PipeFromCoord(x, y, slice, pipe_config, mode, thickness);
    const u64 bank = BankFromCoord(x, y, slice, num_pipes, mode, thickness, s.bank_swizzle,
                                   static_cast<u32>(tile_split_slice), info);

    const u64 pipe_interleave_mask = (u64{1} << kPipeInterleaveBits) - 1;
    // Opens a gap in the channel offset above its low 8 bits and puts the pipe and then the bank
    // there. With 8 pipes and 16 banks, total 0x1A4, pipe 2 and bank 5 give 0xA4 + 0x200 + 0x2800
    // + 0x8000 = 0xAAA4.
    u64 address = total & pipe_interleave_mask;
    address |= pipe << kPipeInterleaveBits;
    address |= bank << (kPipeInterleaveBits + num_pipe_bits);
    address |= (total >> kPipeInterleaveBits) << (kPipeInterleaveBits + num_pipe_bits + num_bank_bits);
    return address;
}

// Callers divide by this, so bpp must be at least 8.
u32 ElementBytes(const ImageTiling& image) {
    return image.bpp / 8;
}

/// Bytes that stay together in the tiled data: a whole element, except
/// that 12-byte elements can straddle a tile split or the 256-byte pipe
/// interleave, so each of their words is placed on its own.
u32 PieceBytes(const ImageTiling& image) {
    const u32 bytes = ElementBytes(image);
    // 256 % 16 is 0, so a 16-byte element moves whole; 256 % 12 is 4, so a 12-byte element moves
    // as three words.
    return 256 % bytes == 0 ? bytes : 4;
}

/// Calls fn(linear byte offset, tiled byte offset) for every piece of every
/// element of the levels.
template <typename Fn>
void ForEachElement(const ImageTiling& image, u32 count, Fn&& fn) {
    const u32 bytes = ElementBytes(image);
    // Tiled offsets count from the first chosen level, so the tiled buffer begins there and not at
    // level 0.
    const u64 base = image.mips[image.first_mip].offset;
    u64 linear = 0;
    for (u32 level = image.first_mip; level < image.first_mip + count; ++level) {
        const VideoCore::MipInfo& mip = image.mips[level];
        // Compressed images are addressed by 4x4 blocks, rounded up: a pitch of 10 texels becomes
        // 3 blocks. The fallback flag is the bit for this level in micro_tiled_mips.
        Surface s{.tile_mode = image.tile_mode,
                  .bpp = image.bpp,
                  .num_samples = image.num_samples,
                  .pitch = image.block_compressed ? (mip.pitch + 3u) / 4u : mip.pitch,
                  .height = image.block_compressed ? (mip.height + 3u) / 4u : mip.height,
                  .bank_swizzle = image.bank_swizzle,
                  .micro_fallback = ((image.micro_tiled_mips >> level) & 1) != 0};
        const u64 elements = mip.size / bytes;
        const u64 plane = u64{s.pitch} * s.height;
        const u32 piece = PieceBytes(image);
        for (u64 t = 0; t < elements; ++t) {
            // Splits the running index into coordinates: with pitch 4 and height 2, element 13 is
            // x = 1, y = 1, z = 1.
            const u32 x = static_cast<u32>(t % s.pitch);
            const u32 y = static_cast<u32>((t / s.pitch) % s.height);
            const u32 z = static_cast<u32>(t / plane);
            for (u32 byte = 0; byte < bytes; byte += piece) {
                fn(linear + t * bytes + byte, mip.offset - base + SurfaceAddress(s, x, y, z, byte));
            }
        }
        // Levels are packed back to back on the linear side, whatever gaps their tiled offsets
        // leave.
        linear += elements * bytes;
    }
}

} // namespace

u64 SurfaceAddress(const Surface& s, u32 x, u32 y, u32 slice, u32 byte) {
    const ArrayMode mode = AmdGpu::GetArrayMode(s.tile_mode);
    const MicroTileMode type = AmdGpu::GetMicroTileMode(s.tile_mode);
    const u32 thickness = AmdGpu::GetMicroTileThickness(mode);
    if (mode == ArrayMode::ArrayLinearGeneral || mode == ArrayMode::ArrayLinearAligned) {
        return ((u64{slice} * s.height + y) * s.pitch + x) * s.bpp * s.num_samples / 8 + byte;
    }
    if (!AmdGpu::IsMacroTiled(mode)) {
        return MicroTiledAddress(s, x, y, slice, byte, thickness, type);
    }
    // Checked after the macro-tiled test, so the flag has no effect on other modes. The fallback
    // limits the thickness to 4, so an eight-deep mode uses tiles four slices deep.
    if (s.micro_fallback) {
        return MicroTiledAddress(s, x, y, slice, byte, std::min(thickness, 4u), type);
    }
    return MacroTiledAddress(s, x, y, slice, byte, mode, thickness, type);
}

u64 LinearSize(const ImageTiling& image, u32 count) {
    u64 size = 0;
    for (u32 level = image.first_mip; level < image.first_mip + count; ++level) {
        // Rounds each level down to whole elements as ForEachElement does, so the total matches
        // the linear bytes it visits: 1026 bytes of 4-byte elements count as 1024.
        size += image.mips[level].size / ElementBytes(image) * ElementBytes(image);
    }
    return size;
}

void TileLevels(const ImageTiling& image, u32 count, std::span<const u8> linear,
                std::span<u8> tiled) {
    const u32 bytes = PieceBytes(image);
    ForEachElement(image, count, [&](u64 from, u64 to) {
        // Both ends are checked before each copy, so an exception can leave earlier pieces already
        // written. Tiled bytes that no element maps to keep their old content.
        if (from + bytes > linear.size() || to + bytes > tiled.size()) {
            throw std::out_of_range("element outside the buffers");
        }
        std::memcpy(tiled.data() + to, linear.data() + from, bytes);
    });
}

void DetileLevels(const ImageTiling& image, u32 count, std::span<const u8> tiled,
                  std::span<u8> linear) {
    const u32 bytes = PieceBytes(image);
    // ForEachElement passes the linear offset first, so here the first argument is the
    // destination.
    ForEachElement(image, count, [&](u64 to, u64 from) {
        if (to + bytes > linear.size() || from + bytes > tiled.size()) {
            throw std::out_of_range("element outside the buffers");
        }
        std::memcpy(linear.data() + to, tiled.data() + from, bytes);
    });
}

} // namespace ks::test::gcn
