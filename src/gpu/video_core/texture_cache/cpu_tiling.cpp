#include "gpu/video_core/texture_cache/cpu_tiling.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <vector>

namespace VideoCore::CpuTiling {
namespace {

constexpr u32 kDisplay = 0;
constexpr u32 kThin = 1;
constexpr u32 kDepth = 2;
constexpr u32 kThick = 4;

u32 Bit(u32 value, u32 index) {
    return (value >> index) & 1u;
}

/// For bit i of a pixel's index inside its micro tile: the coordinate it
/// comes from (0 x, 1 y, 2 z) and that coordinate's bit.
struct OrderBit {
    u32 source;
    u32 bit;
};

/// The six low bits of the pixel order of an 8x8 micro tile.
std::array<OrderBit, 6> LowOrder(u32 micro_mode, u32 element_bits) {
    using O = std::array<OrderBit, 6>;
    if (micro_mode == kThick) {
        if (element_bits <= 16) {
            return O{{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}}};
        }
        if (element_bits == 32) {
            return O{{{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {2, 1}}};
        }
        return O{{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}};
    }
    if (micro_mode == kDisplay) {
        switch (element_bits) {
        case 8:
            return O{{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 0}, {1, 2}}};
        case 16:
            return O{{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}};
        case 32:
            return O{{{0, 0}, {0, 1}, {1, 0}, {0, 2}, {1, 1}, {1, 2}}};
        case 64:
            return O{{{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}}};
        case 128:
            return O{{{1, 0}, {0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}}};
        default:
            break;
        }
    }
    return O{{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}}; // x0 y0 x1 y1 x2 y2
}

u32 IndexBits(u32 thickness) {
    return thickness == 8 ? 9 : (thickness > 1 ? 8 : 6);
}

struct Coord {
    u32 x = 0;
    u32 y = 0;
    u32 z = 0;
};

/// The place inside the micro tile of the pixel numbered `index`: the low
/// order, then x2 y2 (thick order) or z0 z1, then z2.
Coord PixelCoord(u32 index, u32 thickness, u32 micro_mode, u32 element_bits) {
    const std::array<OrderBit, 6> low = LowOrder(micro_mode, element_bits);
    u32 p[3] = {0, 0, 0};
    for (u32 i = 0; i < IndexBits(thickness); ++i) {
        OrderBit source{};
        if (i < 6) {
            source = low[i];
        } else if (i == 8) {
            source = {2, 2};
        } else {
            source = micro_mode == kThick ? OrderBit{i - 6, 2} : OrderBit{2, i - 6};
        }
        p[source.source] |= Bit(index, i) << source.bit;
    }
    return {p[0], p[1], p[2]};
}

u32 PipeCount(u32 pipe_config) {
    if (pipe_config == 0) {
        return 2;
    }
    if (pipe_config >= 4 && pipe_config <= 7) {
        return 4;
    }
    return pipe_config >= 16 ? 16 : 8;
}

bool Is3DArrayMode(u32 array_mode) {
    return array_mode == 12 || array_mode == 13 || array_mode == 14;
}

bool Is2DArrayMode(u32 array_mode) {
    return array_mode == 4 || array_mode == 7 || array_mode == 8;
}

/// The macro tiling's constants, and the place of a micro tile in it.
struct Macro {
    const Params& p;
    u32 pipes;
    u32 pipe_bits;
    u32 bank_bits;
    u32 tile_bytes;
    bool tile_splits;
    u32 split_count;
    u32 stored_tile_bytes;
    u32 split_bank_step;

    explicit Macro(const Params& params)
        : p{params}, pipes{PipeCount(params.pipe_config)},
          pipe_bits{static_cast<u32>(std::bit_width(pipes) - 1)},
          bank_bits{static_cast<u32>(std::countr_zero(params.num_banks))},
          tile_bytes{64 * params.thickness * params.element_bytes},
          tile_splits{params.macro_tiled && params.tile_split_bytes != 0 &&
                      tile_bytes > params.tile_split_bytes && params.thickness == 1},
          split_count{tile_splits ? tile_bytes / params.tile_split_bytes : 1},
          stored_tile_bytes{tile_splits ? params.tile_split_bytes : tile_bytes},
          split_bank_step{Is2DArrayMode(params.array_mode) || Is3DArrayMode(params.array_mode)
                              ? params.num_banks / 2 + 1
                              : 0} {}

    u32 Pipe(u32 x, u32 y, u32 z) const {
        const u32 tx = x >> 3;
        const u32 ty = y >> 3;
        u32 pipe = 0;
        switch (p.pipe_config) {
        case 0: // P2
            pipe = Bit(tx, 0) ^ Bit(ty, 0);
            break;
        case 10: // P8_32x32_8x16
            pipe = (Bit(tx, 1) ^ Bit(ty, 0) ^ Bit(tx, 2)) | ((Bit(tx, 0) ^ Bit(ty, 1)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 2)) << 2);
            break;
        case 12: // P8_32x32_16x16
            pipe = (Bit(tx, 0) ^ Bit(ty, 0) ^ Bit(tx, 1)) | ((Bit(tx, 1) ^ Bit(ty, 1)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 2)) << 2);
            break;
        case 16: // P16_32x32_8x16
            pipe = (Bit(tx, 1) ^ Bit(ty, 0)) | ((Bit(tx, 0) ^ Bit(ty, 1)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 3)) << 2) | ((Bit(tx, 3) ^ Bit(ty, 2)) << 3);
            break;
        default: // P16_32x32_16x16
            pipe = (Bit(tx, 0) ^ Bit(ty, 0) ^ Bit(tx, 1)) | ((Bit(tx, 1) ^ Bit(ty, 1)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 3)) << 2) | ((Bit(tx, 3) ^ Bit(ty, 2)) << 3);
            break;
        }
        u32 rotation = 0;
        if (Is3DArrayMode(p.array_mode)) {
            rotation = static_cast<u32>(std::max(1, static_cast<int>(pipes / 2) - 1)) *
                       (z / p.thickness);
        }
        return (pipe ^ rotation) & (pipes - 1);
    }

    u32 Bank(u32 x, u32 y, u32 z) const {
        const u32 tx = (x >> 3) / (p.bank_width * pipes);
        const u32 ty = (y >> 3) / p.bank_height;
        u32 bank = 0;
        if (p.num_banks == 16) {
            bank = (Bit(tx, 0) ^ Bit(ty, 3)) | ((Bit(tx, 1) ^ Bit(ty, 2) ^ Bit(ty, 3)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 1)) << 2) | ((Bit(tx, 3) ^ Bit(ty, 0)) << 3);
        } else if (p.num_banks == 8) {
            bank = (Bit(tx, 0) ^ Bit(ty, 2)) | ((Bit(tx, 1) ^ Bit(ty, 1) ^ Bit(ty, 2)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 0)) << 2);
        } else if (p.num_banks == 4) {
            bank = (Bit(tx, 0) ^ Bit(ty, 1)) | ((Bit(tx, 1) ^ Bit(ty, 0)) << 1);
        } else {
            bank = Bit(tx, 0) ^ Bit(ty, 0);
        }
        const u32 slice = z / p.thickness;
        u32 slice_rotation = 0;
        if (Is2DArrayMode(p.array_mode)) {
            slice_rotation = (p.num_banks / 2 - 1) * slice;
        } else if (Is3DArrayMode(p.array_mode)) {
            slice_rotation =
                static_cast<u32>(std::max(1, static_cast<int>(pipes / 2) - 1)) * slice / pipes;
        }
        // The split rotation of split slice 0 is 0.
        bank ^= p.bank_swizzle + slice_rotation;
        return bank & (p.num_banks - 1);
    }
};

/// Where a micro tile lies in its level: its offset (for macro tiling
/// before the pipe and bank bits go in), those bits, and the distance
/// between the split slices of a split tile.
struct TileBase {
    u32 offset = 0;
    u32 pipe_bank = 0;
    bool macro = false;
    u32 split_stride = 0;
};

TileBase MicroTileBase(u32 x, u32 y, u32 z, u32 pitch, u32 height, u32 thickness,
                       u32 element_bytes) {
    const u32 tile_bytes = 64 * thickness * element_bytes;
    const u32 slice_bytes = pitch * height * thickness * element_bytes;
    return {(z / thickness) * slice_bytes + ((y >> 3) * (pitch >> 3) + (x >> 3)) * tile_bytes, 0,
            false, 0};
}

TileBase MacroTileBase(const Macro& m, u32 x, u32 y, u32 z, u32 pitch, u32 height) {
    const Params& p = m.p;
    const u32 macro_width = 8 * p.bank_width * m.pipes * p.macro_aspect;
    const u32 macro_height = 8 * p.bank_height * p.num_banks / p.macro_aspect;
    const u32 macro_bytes = m.stored_tile_bytes * p.bank_width * p.bank_height;
    const u32 macro_per_row = pitch / macro_width;
    const u32 macro_offset = ((y / macro_height) * macro_per_row + x / macro_width) * macro_bytes;
    const u32 slice_bytes = macro_per_row * (height / macro_height) * macro_bytes;
    const u32 tile_row = (y >> 3) % p.bank_height;
    const u32 tile_column = ((x >> 3) / m.pipes) % p.bank_width;
    return {slice_bytes * m.split_count * (z / p.thickness) + macro_offset +
                (tile_row * p.bank_width + tile_column) * m.stored_tile_bytes,
            (m.Pipe(x, y, z) << 8) | (m.Bank(x, y, z) << (8 + m.pipe_bits)), true, slice_bytes};
}

/// Byte address from the level's start of the tile's bytes that begin
/// `stream` bytes into the tile.
u32 PieceAddress(const Macro* m, const TileBase& base, u32 stream) {
    if (!base.macro) {
        return base.offset + stream;
    }
    u32 offset = stream;
    u32 pipe_bank = base.pipe_bank;
    if (m->tile_splits) {
        const u32 split = stream / m->p.tile_split_bytes;
        offset = stream % m->p.tile_split_bytes + split * base.split_stride;
        pipe_bank ^= ((split * m->split_bank_step) & (m->p.num_banks - 1)) << (8 + m->pipe_bits);
    }
    const u32 total = base.offset + offset;
    const u32 shift = 8 + m->pipe_bits + m->bank_bits;
    return (total & 0xFFu) | pipe_bank | ((total >> 8) << shift);
}

/// Bytes that are contiguous on both sides: `bytes` at `offset` into tile
/// piece `piece`, and at `linear` from the tile's first linear byte.
struct Run {
    u32 piece;
    u32 offset;
    u32 linear;
    u32 bytes;
};

/// The runs of a micro tile `thickness` slices thick in a level of the
/// given pitch and plane (elements), pieces of `piece_bytes`.
std::vector<Run> RunsOf(const Params& p, u32 thickness, u32 pitch, u32 plane, u32 piece_bytes) {
    const u32 eb = p.element_bytes;
    std::vector<Run> runs;
    runs.reserve(64 * thickness);
    for (u32 e = 0; e < 64 * thickness; ++e) {
        const Coord c = PixelCoord(e, thickness, p.micro_mode, eb * 8);
        u32 linear = ((c.z * plane + c.y * pitch) + c.x) * eb;
        u32 stream = e * eb;
        u32 left = eb;
        while (left != 0) {
            // Split where the element crosses into the next piece.
            const u32 piece = stream / piece_bytes;
            const u32 in_piece = stream % piece_bytes;
            const u32 bytes = std::min(left, piece_bytes - in_piece);
            Run* last = runs.empty() ? nullptr : &runs.back();
            if (last != nullptr && last->piece == piece && last->offset + last->bytes == in_piece &&
                last->linear + last->bytes == linear) {
                last->bytes += bytes;
            } else {
                runs.push_back({piece, in_piece, linear, bytes});
            }
            stream += bytes;
            linear += bytes;
            left -= bytes;
        }
    }
    return runs;
}

/// Moves a tile's runs of one length known at compile time, so that each is
/// one or two plain (SSE) moves.
template <u32 kBytes, bool kDetile>
void MoveRunsFixed(const Run* runs, size_t count, u8* const* pieces, u8* linear) {
    for (size_t i = 0; i < count; ++i) {
        const Run& run = runs[i];
        u8* tiled = pieces[run.piece] + run.offset;
        if constexpr (kDetile) {
            std::memcpy(linear + run.linear, tiled, kBytes);
        } else {
            std::memcpy(tiled, linear + run.linear, kBytes);
        }
    }
}

template <bool kDetile>
void MoveRunsAny(const Run* runs, size_t count, u8* const* pieces, u8* linear) {
    for (size_t i = 0; i < count; ++i) {
        const Run& run = runs[i];
        u8* tiled = pieces[run.piece] + run.offset;
        if constexpr (kDetile) {
            std::memcpy(linear + run.linear, tiled, run.bytes);
        } else {
            std::memcpy(tiled, linear + run.linear, run.bytes);
        }
    }
}

using MoveFn = void (*)(const Run*, size_t, u8* const*, u8*);

template <bool kDetile>
MoveFn MoverFor(u32 run_bytes) {
    switch (run_bytes) {
    case 2:
        return MoveRunsFixed<2, kDetile>;
    case 4:
        return MoveRunsFixed<4, kDetile>;
    case 8:
        return MoveRunsFixed<8, kDetile>;
    case 16:
        return MoveRunsFixed<16, kDetile>;
    case 24:
        return MoveRunsFixed<24, kDetile>;
    case 32:
        return MoveRunsFixed<32, kDetile>;
    case 64:
        return MoveRunsFixed<64, kDetile>;
    default:
        return MoveRunsAny<kDetile>;
    }
}

bool ShapeFits(u32 pitch, u32 height, u32 count, u32 thickness) {
    if (pitch == 0 || height == 0 || pitch % 8 != 0 || height % 8 != 0) {
        return false;
    }
    const u32 plane = pitch * height;
    return count % plane == 0 && (count / plane) % thickness == 0;
}

u32 StoredTileBytes(const Params& p) {
    const u32 tile_bytes = 64 * p.thickness * p.element_bytes;
    if (p.macro_tiled && p.thickness == 1 && tile_bytes > p.tile_split_bytes) {
        return p.tile_split_bytes;
    }
    return tile_bytes;
}

/// The contiguous tiled bytes of one piece of a micro tile.
u32 PieceBytes(const Params& p) {
    const u32 sample_zero_bytes = 64 * std::min(p.thickness, 4u) * p.element_bytes;
    return std::min({256u, StoredTileBytes(p), sample_zero_bytes});
}

/// Whether every level that will be converted lies inside the spans.
bool Fits(const Params& p, u64 tiled_bytes, u64 linear_bytes) {
    if (linear_bytes < LinearBytes(p)) {
        return false;
    }
    for (u32 i = 0; i < p.level_count; ++i) {
        const Level& level = p.levels[i];
        if (u64{level.offset} + level.size > tiled_bytes) {
            return false;
        }
    }
    return true;
}

template <bool kDetile>
bool Convert(const Params& p, u8* tiled, u64 tiled_size, u8* linear, u64 linear_size) {
    if (!Supported(p) || !Fits(p, tiled_size, linear_size)) {
        return false;
    }
    const u32 eb = p.element_bytes;
    const u32 piece_bytes = PieceBytes(p);
    const Macro macro{p};
    std::array<u8*, 128> pieces{};
    std::array<u32, 128> addresses{};
    u64 linear_base = 0;
    for (u32 i = 0; i < p.level_count; ++i) {
        const Level& level = p.levels[i];
        const u32 count = level.size / eb;
        const u64 level_linear = linear_base;
        linear_base += u64{count} * eb;
        const bool micro = !p.macro_tiled || Bit(p.micro_tiled_mips, i) != 0;
        // Extra-thick levels that fall back to micro tiling are 4 slices thick.
        const u32 thickness = p.macro_tiled && micro ? std::min(p.thickness, 4u) : p.thickness;
        if (!ShapeFits(level.pitch, level.height, count, thickness)) {
            continue;
        }
        const u32 pitch = level.pitch;
        const u32 height = level.height;
        const u32 plane = pitch * height;
        const u32 slices = count / plane;
        const std::vector<Run> runs = RunsOf(p, thickness, pitch, plane, piece_bytes);
        const bool same_length = std::all_of(runs.begin(), runs.end(), [&](const Run& run) {
            return run.bytes == runs.front().bytes;
        });
        const MoveFn move = same_length ? MoverFor<kDetile>(runs.front().bytes)
                                        : MoveRunsAny<kDetile>;
        const u32 tile_pieces = (64 * thickness * eb + piece_bytes - 1) / piece_bytes;
        for (u32 z = 0; z < slices; z += thickness) {
            for (u32 y = 0; y < height; y += 8) {
                for (u32 x = 0; x < pitch; x += 8) {
                    const TileBase base =
                        micro ? MicroTileBase(x, y, z, pitch, height, thickness, eb)
                              : MacroTileBase(macro, x, y, z, pitch, height);
                    bool inside = true;
                    for (u32 k = 0; k < tile_pieces; ++k) {
                        // 32-bit addresses, as the shaders compute them.
                        addresses[k] = level.offset + PieceAddress(&macro, base, k * piece_bytes);
                        pieces[k] = tiled + addresses[k];
                        inside = inside && u64{addresses[k]} + piece_bytes <= tiled_size;
                    }
                    u8* const tile_linear =
                        linear + level_linear + (u64{z} * plane + u64{y} * pitch + x) * eb;
                    if (inside) {
                        move(runs.data(), runs.size(), pieces.data(), tile_linear);
                        continue;
                    }
                    // Runs outside the tiled bytes are left alone.
                    for (const Run& run : runs) {
                        if (u64{addresses[run.piece]} + run.offset + run.bytes <= tiled_size) {
                            MoveRunsAny<kDetile>(&run, 1, pieces.data(), tile_linear);
                        }
                    }
                }
            }
        }
    }
    return true;
}

} // namespace

bool Supported(const Params& p) {
    const u32 eb = p.element_bytes;
    if (eb != 1 && eb != 2 && eb != 4 && eb != 8 && eb != 12 && eb != 16) {
        return false;
    }
    if (p.micro_mode != kDisplay && p.micro_mode != kThin && p.micro_mode != kDepth &&
        p.micro_mode != kThick) {
        return false;
    }
    if (p.thickness != 1 && p.thickness != 4 && p.thickness != 8) {
        return false;
    }
    if (p.level_count > p.levels.size()) {
        return false;
    }
    if (!p.macro_tiled) {
        return true;
    }
    const bool banks_ok = p.num_banks == 2 || p.num_banks == 4 || p.num_banks == 8 ||
                          p.num_banks == 16;
    if (!banks_ok || p.bank_width == 0 || p.bank_height == 0 || p.macro_aspect == 0 ||
        p.bank_width > 8 || p.bank_height > 8 || p.macro_aspect > 8) {
        return false;
    }
    const u32 tile_bytes = 64 * p.thickness * eb;
    if (p.thickness == 1 && tile_bytes > p.tile_split_bytes) {
        // A split tile is stored in whole split slices.
        if (p.tile_split_bytes == 0 || tile_bytes % p.tile_split_bytes != 0) {
            return false;
        }
    }
    return true;
}

u64 LinearBytes(const Params& p) {
    u64 bytes = 0;
    if (p.element_bytes == 0) {
        return 0;
    }
    for (u32 i = 0; i < std::min<u32>(p.level_count, p.levels.size()); ++i) {
        bytes += u64{p.levels[i].size / p.element_bytes} * p.element_bytes;
    }
    return bytes;
}

bool Detile(const Params& params, std::span<const u8> tiled, std::span<u8> linear) {
    // The tiled side is only read.
    return Convert<true>(params, const_cast<u8*>(tiled.data()), tiled.size(), linear.data(),
                         linear.size());
}

bool Tile(const Params& params, std::span<const u8> linear, std::span<u8> tiled) {
    // The linear side is only read.
    return Convert<false>(params, tiled.data(), tiled.size(), const_cast<u8*>(linear.data()),
                          linear.size());
}

} // namespace VideoCore::CpuTiling
