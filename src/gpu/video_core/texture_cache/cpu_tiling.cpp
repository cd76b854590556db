#include "gpu/video_core/texture_cache/cpu_tiling.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include <atomic>

#include <immintrin.h>

namespace VideoCore::CpuTiling {
namespace {

constexpr u32 kDisplay = 0;
constexpr u32 kThin = 1;
constexpr u32 kDepth = 2;
constexpr u32 kThick = 4;

constexpr u32 Bit(u32 value, u32 index) {
    return (value >> index) & 1u;
}

/// For bit i of a pixel's index inside its micro tile: the coordinate it
/// comes from (0 x, 1 y, 2 z) and that coordinate's bit.
struct OrderBit {
    u32 source;
    u32 bit;
};

/// The six low bits of the pixel order of an 8x8 micro tile.
constexpr std::array<OrderBit, 6> LowOrder(u32 micro_mode, u32 element_bits) {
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

constexpr u32 IndexBits(u32 thickness) {
    return thickness == 8 ? 9 : (thickness > 1 ? 8 : 6);
}

struct Coord {
    u32 x = 0;
    u32 y = 0;
    u32 z = 0;
};

/// The place inside the micro tile of the pixel numbered `index`: the low
/// order, then x2 y2 (thick order) or z0 z1, then z2.
constexpr Coord PixelCoord(u32 index, u32 thickness, u32 micro_mode, u32 element_bits) {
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

    /// The pipe bits of micro tile (tx, ty) before the slice rotation.
    u32 PipeXY(u32 tx, u32 ty) const {
        switch (p.pipe_config) {
        case 0: // P2
            return Bit(tx, 0) ^ Bit(ty, 0);
        case 10: // P8_32x32_8x16
            return (Bit(tx, 1) ^ Bit(ty, 0) ^ Bit(tx, 2)) | ((Bit(tx, 0) ^ Bit(ty, 1)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 2)) << 2);
        case 12: // P8_32x32_16x16
            return (Bit(tx, 0) ^ Bit(ty, 0) ^ Bit(tx, 1)) | ((Bit(tx, 1) ^ Bit(ty, 1)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 2)) << 2);
        case 16: // P16_32x32_8x16
            return (Bit(tx, 1) ^ Bit(ty, 0)) | ((Bit(tx, 0) ^ Bit(ty, 1)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 3)) << 2) | ((Bit(tx, 3) ^ Bit(ty, 2)) << 3);
        default: // P16_32x32_16x16
            return (Bit(tx, 0) ^ Bit(ty, 0) ^ Bit(tx, 1)) | ((Bit(tx, 1) ^ Bit(ty, 1)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 3)) << 2) | ((Bit(tx, 3) ^ Bit(ty, 2)) << 3);
        }
    }

    u32 PipeRotation(u32 z) const {
        if (!Is3DArrayMode(p.array_mode)) {
            return 0;
        }
        return static_cast<u32>(std::max(1, static_cast<int>(pipes / 2) - 1)) * (z / p.thickness);
    }

    /// The bank bits of bank-group column tx and row ty (micro tiles
    /// divided by the bank width times the pipes, and by the bank height)
    /// before the swizzle and the rotation.
    u32 BankXY(u32 tx, u32 ty) const {
        if (p.num_banks == 16) {
            return (Bit(tx, 0) ^ Bit(ty, 3)) | ((Bit(tx, 1) ^ Bit(ty, 2) ^ Bit(ty, 3)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 1)) << 2) | ((Bit(tx, 3) ^ Bit(ty, 0)) << 3);
        }
        if (p.num_banks == 8) {
            return (Bit(tx, 0) ^ Bit(ty, 2)) | ((Bit(tx, 1) ^ Bit(ty, 1) ^ Bit(ty, 2)) << 1) |
                   ((Bit(tx, 2) ^ Bit(ty, 0)) << 2);
        }
        if (p.num_banks == 4) {
            return (Bit(tx, 0) ^ Bit(ty, 1)) | ((Bit(tx, 1) ^ Bit(ty, 0)) << 1);
        }
        return Bit(tx, 0) ^ Bit(ty, 0);
    }

    /// The swizzle and slice rotation every bank of slice z is turned by
    /// (the split rotation of split slice 0 is 0).
    u32 BankTurn(u32 z) const {
        const u32 slice = z / p.thickness;
        u32 slice_rotation = 0;
        if (Is2DArrayMode(p.array_mode)) {
            slice_rotation = (p.num_banks / 2 - 1) * slice;
        } else if (Is3DArrayMode(p.array_mode)) {
            slice_rotation =
                static_cast<u32>(std::max(1, static_cast<int>(pipes / 2) - 1)) * slice / pipes;
        }
        return p.bank_swizzle + slice_rotation;
    }

    // Each pipe and bank bit is an exclusive or of single bits of the tile's
    // column, its row and the slice's turn, so the three parts are worked out
    // apart and combined with exclusive ors; the masks go on last.
    u32 PipeBankOfColumn(u32 x) const {
        const u32 pipe = PipeXY(x >> 3, 0) & (pipes - 1);
        const u32 bank = BankXY((x >> 3) / (p.bank_width * pipes), 0) & (p.num_banks - 1);
        return (pipe << 8) | (bank << (8 + pipe_bits));
    }
    u32 PipeBankOfRow(u32 y) const {
        const u32 pipe = PipeXY(0, y >> 3) & (pipes - 1);
        const u32 bank = BankXY(0, (y >> 3) / p.bank_height) & (p.num_banks - 1);
        return (pipe << 8) | (bank << (8 + pipe_bits));
    }
    u32 PipeBankOfSlice(u32 z) const {
        const u32 pipe = PipeRotation(z) & (pipes - 1);
        const u32 bank = BankTurn(z) & (p.num_banks - 1);
        return (pipe << 8) | (bank << (8 + pipe_bits));
    }
};

/// The parts of every micro tile's base in one level, by column, row and
/// slice: base offset = slice + row + column parts (32-bit, as the shaders
/// add them), pipe and bank bits = their exclusive or.
struct Placement {
    std::vector<u32> column_offset;
    std::vector<u32> column_pipe_bank;
    std::vector<u32> row_offset;
    std::vector<u32> row_pipe_bank;
    bool macro = false;
    u32 slice_bytes = 0;
    u32 slice_stride = 0;

    void Micro(u32 pitch, u32 height, u32 thickness, u32 element_bytes) {
        const u32 tile_bytes = 64 * thickness * element_bytes;
        macro = false;
        slice_bytes = 0;
        slice_stride = pitch * height * thickness * element_bytes;
        column_offset.assign(pitch / 8, 0);
        column_pipe_bank.assign(pitch / 8, 0);
        row_offset.assign(height / 8, 0);
        row_pipe_bank.assign(height / 8, 0);
        for (u32 tx = 0; tx < pitch / 8; ++tx) {
            column_offset[tx] = tx * tile_bytes;
        }
        for (u32 ty = 0; ty < height / 8; ++ty) {
            row_offset[ty] = ty * (pitch >> 3) * tile_bytes;
        }
    }

    void Macro(const struct Macro& m, u32 pitch, u32 height) {
        const Params& p = m.p;
        const u32 macro_width = 8 * p.bank_width * m.pipes * p.macro_aspect;
        const u32 macro_height = 8 * p.bank_height * p.num_banks / p.macro_aspect;
        const u32 macro_bytes = m.stored_tile_bytes * p.bank_width * p.bank_height;
        const u32 macro_per_row = pitch / macro_width;
        macro = true;
        slice_bytes = macro_per_row * (height / macro_height) * macro_bytes;
        slice_stride = slice_bytes * m.split_count;
        column_offset.resize(pitch / 8);
        column_pipe_bank.resize(pitch / 8);
        row_offset.resize(height / 8);
        row_pipe_bank.resize(height / 8);
        for (u32 tx = 0; tx < pitch / 8; ++tx) {
            const u32 x = tx * 8;
            const u32 tile_column = (tx / m.pipes) % p.bank_width;
            column_offset[tx] = (x / macro_width) * macro_bytes + tile_column * m.stored_tile_bytes;
            column_pipe_bank[tx] = m.PipeBankOfColumn(x);
        }
        for (u32 ty = 0; ty < height / 8; ++ty) {
            const u32 y = ty * 8;
            const u32 tile_row = ty % p.bank_height;
            row_offset[ty] = (y / macro_height) * macro_per_row * macro_bytes +
                             tile_row * p.bank_width * m.stored_tile_bytes;
            row_pipe_bank[ty] = m.PipeBankOfRow(y);
        }
    }
};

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

/// A run of a thin micro tile known at compile time: `bytes` at `offset`
/// into piece `piece`, and at `column` bytes into row `row` of the tile.
struct FixedRun {
    u32 piece = 0;
    u32 offset = 0;
    u32 row = 0;
    u32 column = 0;
    u32 bytes = 0;
};

struct FixedRuns {
    std::array<FixedRun, 64> runs{};
    u32 count = 0;
};

/// The runs of a thin micro tile in pixel order `order_mode` (display, or
/// thin for thin and depth tiles) of `element_bytes` elements, pieces of
/// `piece_bytes`; elements never cross a piece (sizes 1 to 16, powers of two).
constexpr FixedRuns ThinRuns(u32 order_mode, u32 element_bytes, u32 piece_bytes) {
    FixedRuns table{};
    for (u32 e = 0; e < 64; ++e) {
        const Coord c = PixelCoord(e, 1, order_mode, element_bytes * 8);
        const u32 stream = e * element_bytes;
        const u32 piece = stream / piece_bytes;
        const u32 offset = stream % piece_bytes;
        const u32 column = c.x * element_bytes;
        if (table.count != 0) {
            FixedRun& last = table.runs[table.count - 1];
            if (last.piece == piece && last.offset + last.bytes == offset && last.row == c.y &&
                last.column + last.bytes == column) {
                last.bytes += element_bytes;
                continue;
            }
        }
        table.runs[table.count++] = {piece, offset, c.y, column, element_bytes};
    }
    return table;
}

template <u32 kOrder, u32 kElementBytes, u32 kPieceBytes>
inline constexpr FixedRuns kThinRuns = ThinRuns(kOrder, kElementBytes, kPieceBytes);

template <bool kDetile, FixedRun kRun>
[[gnu::always_inline]] inline void MoveFixedRun(u8* const* rows, u8* const* pieces) {
    u8* const tiled = pieces[kRun.piece] + kRun.offset;
    u8* const row = rows[kRun.row] + kRun.column;
    if constexpr (kDetile) {
        std::memcpy(row, tiled, kRun.bytes);
    } else {
        std::memcpy(tiled, row, kRun.bytes);
    }
}

template <bool kDetile, const FixedRuns& kTable, size_t... I>
[[gnu::always_inline]] inline void MoveFixedRuns(u8* const* rows, u8* const* pieces,
                                                 std::index_sequence<I...>) {
    (MoveFixedRun<kDetile, kTable.runs[I]>(rows, pieces), ...);
}

/// Moves one thin micro tile with every run's place and size folded in:
/// straight loads and stores of up to 32 bytes (SSE moves). The row and
/// piece pointers are copied into locals first, so that no store through a
/// byte pointer makes the compiler load them again.
template <u32 kOrder, u32 kElementBytes, u32 kPieceBytes, bool kDetile>
void MoveThinTile(const Run*, size_t, u8* const* piece_pointers, u8* linear, u64 pitch_bytes) {
    constexpr u32 kPieces = (64 * kElementBytes + kPieceBytes - 1) / kPieceBytes;
    u8* pieces[kPieces];
    for (u32 k = 0; k < kPieces; ++k) {
        pieces[k] = piece_pointers[k];
    }
    u8* rows[8];
    for (u32 r = 0; r < 8; ++r) {
        rows[r] = linear + r * pitch_bytes;
    }
    MoveFixedRuns<kDetile, kThinRuns<kOrder, kElementBytes, kPieceBytes>>(
        rows, pieces,
        std::make_index_sequence<kThinRuns<kOrder, kElementBytes, kPieceBytes>.count>{});
}

using TileFn = void (*)(const Run*, size_t, u8* const*, u8*, u64);

// Thin-order tiles of 1- and 2-byte elements have runs of only 2 and 4
// bytes; SSE2 shuffles move them 16 bytes at a time instead. The pixel
// index is x0 y0 x1 y1 x2 y2 (lowest first).

/// The tile's 16-byte chunk k (its bytes are contiguous inside a piece).
template <u32 kPieceBytes>
[[gnu::always_inline]] inline u8* Chunk(u8* const* pieces, u32 k) {
    return pieces[k * 16 / kPieceBytes] + k * 16 % kPieceBytes;
}

/// 8-bit elements: chunk x2 + 2 y2 is the 4x4 block (x2, y2); as 16-bit
/// lanes (x0 pairs) its lane y0 + 2 x1 + 4 y1, so lanes 0 2 1 3 | 4 6 5 7
/// are its four rows of 4 bytes, and two blocks side by side give rows of 8.
template <u32 kPieceBytes, bool kDetile>
void MoveThin8Tile(const Run*, size_t, u8* const* pieces, u8* linear, u64 pitch_bytes) {
    constexpr int kRowsOfPairs = _MM_SHUFFLE(3, 1, 2, 0);
    for (u32 y2 = 0; y2 < 2; ++y2) {
        u8* const left = Chunk<kPieceBytes>(pieces, 2 * y2);
        u8* const right = Chunk<kPieceBytes>(pieces, 2 * y2 + 1);
        u8* const rows = linear + 4 * y2 * pitch_bytes;
        if constexpr (kDetile) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right));
            a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, kRowsOfPairs), kRowsOfPairs);
            b = _mm_shufflehi_epi16(_mm_shufflelo_epi16(b, kRowsOfPairs), kRowsOfPairs);
            const __m128i rows01 = _mm_unpacklo_epi32(a, b);
            const __m128i rows23 = _mm_unpackhi_epi32(a, b);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rows), rows01);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rows + pitch_bytes),
                             _mm_unpackhi_epi64(rows01, rows01));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rows + 2 * pitch_bytes), rows23);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rows + 3 * pitch_bytes),
                             _mm_unpackhi_epi64(rows23, rows23));
        } else {
            const __m128i rows01 = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + pitch_bytes)));
            const __m128i rows23 = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + 2 * pitch_bytes)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + 3 * pitch_bytes)));
            // Words 0 2 | 1 3 of each pair of rows are the left and right blocks' rows.
            const __m128i lo = _mm_shuffle_epi32(rows01, kRowsOfPairs);
            const __m128i hi = _mm_shuffle_epi32(rows23, kRowsOfPairs);
            __m128i a = _mm_unpacklo_epi64(lo, hi);
            __m128i b = _mm_unpackhi_epi64(lo, hi);
            a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, kRowsOfPairs), kRowsOfPairs);
            b = _mm_shufflehi_epi16(_mm_shufflelo_epi16(b, kRowsOfPairs), kRowsOfPairs);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(left), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(right), b);
        }
    }
}

/// 16-bit elements: chunk y1 + 2 x2 + 4 y2 holds rows y0 = 0, 1 of 4
/// elements; as 32-bit lanes (x0 pairs) its lane y0 + 2 x1, so lanes 0 2 1 3
/// are its two rows of 8 bytes, and the chunks x2 = 0, 1 side by side give
/// rows of 16.
template <u32 kPieceBytes, bool kDetile>
void MoveThin16Tile(const Run*, size_t, u8* const* pieces, u8* linear, u64 pitch_bytes) {
    constexpr int kRowsOfPairs = _MM_SHUFFLE(3, 1, 2, 0);
    for (u32 y2 = 0; y2 < 2; ++y2) {
        for (u32 y1 = 0; y1 < 2; ++y1) {
            u8* const left = Chunk<kPieceBytes>(pieces, y1 + 4 * y2);
            u8* const right = Chunk<kPieceBytes>(pieces, y1 + 2 + 4 * y2);
            u8* const rows = linear + (2 * y1 + 4 * y2) * pitch_bytes;
            if constexpr (kDetile) {
                const __m128i a = _mm_shuffle_epi32(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(left)), kRowsOfPairs);
                const __m128i b = _mm_shuffle_epi32(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(right)), kRowsOfPairs);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows), _mm_unpacklo_epi64(a, b));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + pitch_bytes),
                                 _mm_unpackhi_epi64(a, b));
            } else {
                const __m128i row0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows));
                const __m128i row1 =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + pitch_bytes));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(left),
                                 _mm_shuffle_epi32(_mm_unpacklo_epi64(row0, row1), kRowsOfPairs));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(right),
                                 _mm_shuffle_epi32(_mm_unpackhi_epi64(row0, row1), kRowsOfPairs));
            }
        }
    }
}

/// 32-bit elements: chunk x1 + 2 y1 + 4 x2 + 8 y2 holds, as 64-bit lanes,
/// rows y0 = 0, 1 of the element pair x0 = 0, 1; the chunks x1 = 0, 1 side
/// by side give both rows' 16 bytes (runs of 8 bytes moved 16 at a time).
template <u32 kPieceBytes, bool kDetile>
void MoveThin32Tile(const Run*, size_t, u8* const* piece_pointers, u8* linear, u64 pitch_bytes) {
    // In locals, so that no store makes the compiler load them again.
    constexpr u32 kPieces = 256 / kPieceBytes;
    u8* pieces[kPieces];
    for (u32 k = 0; k < kPieces; ++k) {
        pieces[k] = piece_pointers[k];
    }
    for (u32 y2 = 0; y2 < 2; ++y2) {
        for (u32 y1 = 0; y1 < 2; ++y1) {
            for (u32 x2 = 0; x2 < 2; ++x2) {
                const u32 chunk = 2 * y1 + 4 * x2 + 8 * y2;
                u8* const left = Chunk<kPieceBytes>(pieces, chunk);
                u8* const right = Chunk<kPieceBytes>(pieces, chunk + 1);
                u8* const rows = linear + (2 * y1 + 4 * y2) * pitch_bytes + 16 * x2;
                if constexpr (kDetile) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows), _mm_unpacklo_epi64(a, b));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + pitch_bytes),
                                     _mm_unpackhi_epi64(a, b));
                } else {
                    const __m128i row0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows));
                    const __m128i row1 =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + pitch_bytes));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(left),
                                     _mm_unpacklo_epi64(row0, row1));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(right),
                                     _mm_unpackhi_epi64(row0, row1));
                }
            }
        }
    }
}

/// MoveThin32Tile with 32-byte moves: chunks x1 = 0, 1 are one 32-byte load
/// (they never straddle a piece), and the chunk pairs x2 = 0, 1 give two
/// whole rows of 8 elements after a lane-wise interleave and a quadword turn.
template <u32 kPieceBytes, bool kDetile>
__attribute__((target("avx2"))) void MoveThin32TileAvx2(const Run*, size_t,
                                                        u8* const* piece_pointers, u8* linear,
                                                        u64 pitch_bytes) {
    constexpr u32 kPieces = 256 / kPieceBytes;
    u8* pieces[kPieces];
    for (u32 k = 0; k < kPieces; ++k) {
        pieces[k] = piece_pointers[k];
    }
    constexpr int kQuadwords = _MM_SHUFFLE(3, 1, 2, 0);
    for (u32 y2 = 0; y2 < 2; ++y2) {
        for (u32 y1 = 0; y1 < 2; ++y1) {
            const u32 chunk = 2 * y1 + 8 * y2;
            u8* const left = Chunk<kPieceBytes>(pieces, chunk);
            u8* const right = Chunk<kPieceBytes>(pieces, chunk + 4);
            u8* const rows = linear + (2 * y1 + 4 * y2) * pitch_bytes;
            if constexpr (kDetile) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows),
                                    _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b),
                                                             kQuadwords));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + pitch_bytes),
                                    _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b),
                                                             kQuadwords));
            } else {
                const __m256i row0 = _mm256_permute4x64_epi64(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows)), kQuadwords);
                const __m256i row1 = _mm256_permute4x64_epi64(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + pitch_bytes)),
                    kQuadwords);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(left),
                                    _mm256_unpacklo_epi64(row0, row1));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(right),
                                    _mm256_unpackhi_epi64(row0, row1));
            }
        }
    }
}

/// MoveThin32Tile with 64-byte moves: a 64-byte block (chunks 4p to 4p + 3)
/// is the 4x4 elements x2 = p & 1, y2 = p >> 1, its quadword y0 + 2 x1 + 4 y1;
/// one two-source quadword permute of the blocks x2 = 0, 1 gives two whole
/// rows of 8 elements, and the other way round, of two pairs of rows, a block.
template <u32 kPieceBytes, bool kDetile>
__attribute__((target("avx512f"))) void MoveThin32TileAvx512(const Run*, size_t,
                                                            u8* const* piece_pointers,
                                                            u8* linear, u64 pitch_bytes) {
    constexpr u32 kPieces = 256 / kPieceBytes;
    u8* pieces[kPieces];
    for (u32 k = 0; k < kPieces; ++k) {
        pieces[k] = piece_pointers[k];
    }
    // Detile: rows 2 y1 and 2 y1 + 1, quadword x1 + 2 x2 + 4 y0, from the
    // blocks x2 = 0 (0-7) and 1 (8-15). Tile: block x2, quadword y0 + 2 x1 +
    // 4 y1, from the row pairs y1 = 0 (0-7) and 1 (8-15).
    alignas(64) static constexpr u64 kRows[2][8] = {{0, 2, 8, 10, 1, 3, 9, 11},
                                                    {4, 6, 12, 14, 5, 7, 13, 15}};
    alignas(64) static constexpr u64 kBlocks[2][8] = {{0, 4, 1, 5, 8, 12, 9, 13},
                                                      {2, 6, 3, 7, 10, 14, 11, 15}};
    for (u32 y2 = 0; y2 < 2; ++y2) {
        u8* const left = Chunk<kPieceBytes>(pieces, 8 * y2);
        u8* const right = Chunk<kPieceBytes>(pieces, 8 * y2 + 4);
        u8* const rows = linear + 4 * y2 * pitch_bytes;
        if constexpr (kDetile) {
            const __m512i a = _mm512_loadu_si512(left);
            const __m512i b = _mm512_loadu_si512(right);
            for (u32 y1 = 0; y1 < 2; ++y1) {
                const __m512i pair =
                    _mm512_permutex2var_epi64(a, _mm512_load_si512(kRows[y1]), b);
                u8* const row = rows + 2 * y1 * pitch_bytes;
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row),
                                    _mm512_castsi512_si256(pair));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + pitch_bytes),
                                    _mm512_extracti64x4_epi64(pair, 1));
            }
        } else {
            __m512i pairs[2];
            for (u32 y1 = 0; y1 < 2; ++y1) {
                const u8* const row = rows + 2 * y1 * pitch_bytes;
                pairs[y1] = _mm512_inserti64x4(
                    _mm512_castsi256_si512(
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + pitch_bytes)), 1);
            }
            _mm512_storeu_si512(left, _mm512_permutex2var_epi64(
                                          pairs[0], _mm512_load_si512(kBlocks[0]), pairs[1]));
            _mm512_storeu_si512(right, _mm512_permutex2var_epi64(
                                           pairs[0], _mm512_load_si512(kBlocks[1]), pairs[1]));
        }
    }
}

/// The folded mover of thin tiles of one pixel order, element size and piece size.
template <u32 kOrder, u32 kElementBytes, u32 kPieceBytes, bool kDetile>
constexpr TileFn ThinMover() {
    if constexpr (kOrder == kThin && kElementBytes == 4) {
        return MoveThin32Tile<kPieceBytes, kDetile>;
    } else {
        return MoveThinTile<kOrder, kElementBytes, kPieceBytes, kDetile>;
    }
}

template <u32 kOrder, u32 kElementBytes, bool kDetile>
TileFn ThinKernelOfPiece(u32 piece_bytes) {
    if constexpr (kOrder == kThin && kElementBytes == 1) {
        // A 64-byte tile is one piece.
        return piece_bytes == 64 ? MoveThin8Tile<64, kDetile> : nullptr;
    }
    if constexpr (kOrder == kThin && kElementBytes == 2) {
        switch (piece_bytes) {
        case 64:
            return MoveThin16Tile<64, kDetile>;
        case 128:
            return MoveThin16Tile<128, kDetile>;
        default:
            return nullptr;
        }
    }
    switch (piece_bytes) {
    case 64:
        return ThinMover<kOrder, kElementBytes, 64, kDetile>();
    case 128:
        return ThinMover<kOrder, kElementBytes, 128, kDetile>();
    case 256:
        return ThinMover<kOrder, kElementBytes, 256, kDetile>();
    default:
        return nullptr;
    }
}

template <u32 kOrder, bool kDetile>
TileFn ThinKernelOfElement(u32 element_bytes, u32 piece_bytes) {
    switch (element_bytes) {
    case 1:
        return ThinKernelOfPiece<kOrder, 1, kDetile>(piece_bytes);
    case 2:
        return ThinKernelOfPiece<kOrder, 2, kDetile>(piece_bytes);
    case 4:
        return ThinKernelOfPiece<kOrder, 4, kDetile>(piece_bytes);
    case 8:
        return ThinKernelOfPiece<kOrder, 8, kDetile>(piece_bytes);
    case 16:
        return ThinKernelOfPiece<kOrder, 16, kDetile>(piece_bytes);
    default:
        return nullptr;
    }
}

/// The table-driven movers of a micro tile.
template <bool kDetile>
void MoveTableTile(const Run* runs, size_t count, u8* const* pieces, u8* linear, u64) {
    MoveRunsAny<kDetile>(runs, count, pieces, linear);
}

template <u32 kBytes, bool kDetile>
void MoveTableTileFixed(const Run* runs, size_t count, u8* const* pieces, u8* linear, u64) {
    MoveRunsFixed<kBytes, kDetile>(runs, count, pieces, linear);
}

/// The table-driven mover for runs all `run_bytes` long (other lengths: any).
template <bool kDetile>
TileFn TableKernel(u32 run_bytes) {
    switch (run_bytes) {
    case 1:
        return MoveTableTileFixed<1, kDetile>;
    case 2:
        return MoveTableTileFixed<2, kDetile>;
    case 4:
        return MoveTableTileFixed<4, kDetile>;
    case 8:
        return MoveTableTileFixed<8, kDetile>;
    case 12:
        return MoveTableTileFixed<12, kDetile>;
    case 16:
        return MoveTableTileFixed<16, kDetile>;
    case 24:
        return MoveTableTileFixed<24, kDetile>;
    case 32:
        return MoveTableTileFixed<32, kDetile>;
    case 64:
        return MoveTableTileFixed<64, kDetile>;
    default:
        return MoveTableTile<kDetile>;
    }
}

/// The folded mover of a thin micro tile, or null for the run tables.
template <bool kDetile>
TileFn ThinKernel(u32 micro_mode, u32 thickness, u32 element_bytes, u32 piece_bytes) {
    if (thickness != 1 || micro_mode == kThick) {
        return nullptr;
    }
    return micro_mode == kDisplay
               ? ThinKernelOfElement<kDisplay, kDetile>(element_bytes, piece_bytes)
               : ThinKernelOfElement<kThin, kDetile>(element_bytes, piece_bytes);
}

bool ShapeFits(u32 pitch, u32 height, u32 count, u32 thickness) {
    if (pitch == 0 || height == 0 || pitch % 8 != 0 || height % 8 != 0) {
        return false;
    }
    // A plane larger than the level (its 32-bit product wrapped) has no
    // whole slice in it; the linear places below are computed from it.
    if (u64{pitch} * height > count) {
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

/// How many micro tiles ahead the tiled bytes are prefetched.
constexpr u32 kPrefetchTiles = 4;

/// What walking one level's micro tiles needs: its constants, the parts of
/// every tile's base, each piece's offset and bank turn, and the mover.
struct LevelWalk {
    u8* tiled = nullptr;
    u64 tiled_size = 0;
    u32 level_offset = 0;
    u8* linear = nullptr;
    const Placement* place = nullptr;
    const Macro* macro = nullptr;
    const u32* piece_offset = nullptr;
    const u32* piece_turn = nullptr;
    u32 tile_pieces = 0;
    u32 piece_bytes = 0;
    u32 thickness = 1;
    u32 slices = 0;
    u32 pitch = 0;
    u32 height = 0;
    u32 eb = 0;
    u32 shift = 0;
    bool micro = true;
    u64 pitch_bytes = 0;
    TileFn move = nullptr;
    const std::vector<Run>* runs = nullptr;
};

/// The tiled address of piece k of the tile whose base and pipe and bank
/// bits are given, from the level's start (32-bit, as the shaders compute).
template <bool kMicro>
[[gnu::always_inline]] inline u32 PieceAddress(const LevelWalk& w, u32 base, u32 pipe_bank,
                                               u32 k) {
    const u32 total = base + w.piece_offset[k];
    if constexpr (kMicro) {
        return total;
    } else {
        return (total & 0xFFu) | (pipe_bank ^ w.piece_turn[k]) | ((total >> 8) << w.shift);
    }
}

/// Whether every piece of every tile of the level lies inside the tiled
/// bytes, with no 32-bit sum on the way wrapped: then no piece needs a check.
bool LevelInside(const LevelWalk& w) {
    const Placement& place = *w.place;
    const u64 last_slice = w.slices / w.thickness - 1;
    const u64 max_piece = *std::max_element(w.piece_offset, w.piece_offset + w.tile_pieces);
    const u64 max_start = last_slice * place.slice_stride +
                          *std::max_element(place.row_offset.begin(), place.row_offset.end()) +
                          *std::max_element(place.column_offset.begin(),
                                            place.column_offset.end()) +
                          max_piece;
    if (max_start + w.piece_bytes > (u64{1} << 32)) {
        return false;
    }
    // A macro tile's address keeps the low byte, puts the pipe and bank bits
    // above it and the rest above those: below the next 256 bytes' place.
    const u64 end = w.micro ? max_start + w.piece_bytes : ((max_start >> 8) + 1) << w.shift;
    return end <= (u64{1} << 32) && u64{w.level_offset} + end <= w.tiled_size;
}

/// Walks a level every piece of which is inside the tiled bytes (kPieces
/// pieces a tile, 0: w.tile_pieces) with the mover kMove, folded in, or
/// w.move when null. Each row of tiles has its pieces' addresses worked out
/// first, in one plain loop; the moves then read them, and those of the
/// tile kPrefetchTiles ahead for the prefetch.
template <bool kDetile, bool kMicro, u32 kPieces, TileFn kMove = nullptr>
[[gnu::always_inline]] inline void WalkInsideBody(const LevelWalk& w) {
    const u32 n = kPieces != 0 ? kPieces : w.tile_pieces;
    const Placement& place = *w.place;
    const u32 tiles_x = w.pitch / 8;
    thread_local std::vector<u32> row_addresses;
    row_addresses.resize(size_t{tiles_x} * n);
    u32* const addresses = row_addresses.data();
    u8* const tiled = w.tiled + w.level_offset;
    const u32 plane = w.pitch * w.height;
    // In locals: a store through a byte pointer would make the compiler load
    // them again for every tile.
    const u64 pitch_bytes = w.pitch_bytes;
    const u64 tile_row_bytes = u64{8} * w.eb;
    for (u32 z = 0; z < w.slices; z += w.thickness) {
        const u32 slice_offset = (z / w.thickness) * place.slice_stride;
        const u32 slice_pipe_bank = kMicro ? 0 : w.macro->PipeBankOfSlice(z);
        for (u32 ty = 0; ty < w.height / 8; ++ty) {
            const u32 row_offset = slice_offset + place.row_offset[ty];
            const u32 row_pipe_bank = kMicro ? 0 : slice_pipe_bank ^ place.row_pipe_bank[ty];
            for (u32 tx = 0; tx < tiles_x; ++tx) {
                const u32 base = row_offset + place.column_offset[tx];
                const u32 pipe_bank = kMicro ? 0 : row_pipe_bank ^ place.column_pipe_bank[tx];
                for (u32 k = 0; k < n; ++k) {
                    addresses[tx * n + k] = PieceAddress<kMicro>(w, base, pipe_bank, k);
                }
            }
            u8* const row_linear = w.linear + (u64{z} * plane + u64{ty} * 8 * w.pitch) * w.eb;
            for (u32 tx = 0; tx < tiles_x; ++tx) {
                // The tiled side's pieces of a macro tiling are spread over
                // pipes, banks and split slices, out of the hardware
                // prefetcher's sight (a micro tiling's follow each other).
                if (!kMicro && tx + kPrefetchTiles < tiles_x) {
                    for (u32 k = 0; k < n; ++k) {
                        __builtin_prefetch(tiled + addresses[(tx + kPrefetchTiles) * n + k],
                                           kDetile ? 0 : 1);
                    }
                }
                std::array<u8*, kPieces != 0 ? kPieces : 128> pieces;
                for (u32 k = 0; k < n; ++k) {
                    pieces[k] = tiled + addresses[tx * n + k];
                }
                u8* const tile_linear = row_linear + tx * tile_row_bytes;
                if constexpr (kMove != nullptr) {
                    kMove(nullptr, 0, pieces.data(), tile_linear, pitch_bytes);
                } else {
                    w.move(w.runs->data(), w.runs->size(), pieces.data(), tile_linear,
                           pitch_bytes);
                }
            }
        }
    }
}

template <bool kDetile, bool kMicro, u32 kPieces, TileFn kMove = nullptr>
void WalkInside(const LevelWalk& w) {
    WalkInsideBody<kDetile, kMicro, kPieces, kMove>(w);
}

/// WalkInside for the 32-byte movers.
template <bool kDetile, bool kMicro, u32 kPieces, TileFn kMove>
__attribute__((target("avx2"))) void WalkInsideAvx2(const LevelWalk& w) {
    WalkInsideBody<kDetile, kMicro, kPieces, kMove>(w);
}

/// WalkInside for the 64-byte movers.
template <bool kDetile, bool kMicro, u32 kPieces, TileFn kMove>
__attribute__((target("avx512f"))) void WalkInsideAvx512(const LevelWalk& w) {
    WalkInsideBody<kDetile, kMicro, kPieces, kMove>(w);
}

/// The widest moves the host has: 64 bytes (AVX-512), 32 (AVX2) or 16.
u32 HostMoveBytes() {
    if (__builtin_cpu_supports("avx512f")) {
        return 64;
    }
    return __builtin_cpu_supports("avx2") ? 32 : 16;
}

/// The widest moves the 32-bit thin movers use.
std::atomic<u32> g_move_bytes{HostMoveBytes()};

/// The widest moves for a level: 64-byte moves only where the level's tiled
/// and linear bytes and its rows start on 64-byte lines; one split over two
/// lines on every move costs more than the wider moves save.
u32 MoveBytesOf(const LevelWalk& w) {
    const u32 allowed = g_move_bytes.load(std::memory_order_relaxed);
    const auto tiled = reinterpret_cast<std::uintptr_t>(w.tiled) + w.level_offset;
    const auto linear = reinterpret_cast<std::uintptr_t>(w.linear);
    const bool lines = ((tiled | linear | w.pitch_bytes) & 63) == 0;
    return lines ? allowed : std::min(allowed, 32u);
}

/// Walks a level some piece of which may lie past the tiled bytes: each
/// tile's pieces are checked, and runs outside are left alone. False when
/// some run was left alone.
template <bool kDetile>
bool WalkChecked(const LevelWalk& w) {
    bool complete = true;
    const Placement& place = *w.place;
    const u32 tiles_x = w.pitch / 8;
    const u32 plane = w.pitch * w.height;
    std::array<u8*, 128> pieces{};
    std::array<u32, 128> addresses{};
    for (u32 z = 0; z < w.slices; z += w.thickness) {
        const u32 slice_offset = (z / w.thickness) * place.slice_stride;
        const u32 slice_pipe_bank = w.micro ? 0 : w.macro->PipeBankOfSlice(z);
        for (u32 ty = 0; ty < w.height / 8; ++ty) {
            const u32 row_offset = slice_offset + place.row_offset[ty];
            const u32 row_pipe_bank = slice_pipe_bank ^ place.row_pipe_bank[ty];
            u8* const row_linear = w.linear + (u64{z} * plane + u64{ty} * 8 * w.pitch) * w.eb;
            for (u32 tx = 0; tx < tiles_x; ++tx) {
                const u32 base = row_offset + place.column_offset[tx];
                const u32 pipe_bank = row_pipe_bank ^ place.column_pipe_bank[tx];
                bool inside = true;
                for (u32 k = 0; k < w.tile_pieces; ++k) {
                    const u32 address = w.micro ? PieceAddress<true>(w, base, pipe_bank, k)
                                                : PieceAddress<false>(w, base, pipe_bank, k);
                    addresses[k] = w.level_offset + address;
                    pieces[k] = w.tiled + addresses[k];
                    inside = inside && u64{addresses[k]} + w.piece_bytes <= w.tiled_size;
                }
                u8* const tile_linear = row_linear + u64{tx} * 8 * w.eb;
                if (inside) {
                    w.move(w.runs->data(), w.runs->size(), pieces.data(), tile_linear,
                           w.pitch_bytes);
                    continue;
                }
                // Runs outside the tiled bytes are left alone.
                for (const Run& run : *w.runs) {
                    if (u64{addresses[run.piece]} + run.offset + run.bytes <= w.tiled_size) {
                        MoveRunsAny<kDetile>(&run, 1, pieces.data(), tile_linear);
                    } else {
                        complete = false;
                    }
                }
            }
        }
    }
    return complete;
}

template <bool kDetile, bool kMicro>
void WalkInsideOfPieces(const LevelWalk& w) {
    switch (w.tile_pieces) {
    case 1:
        return WalkInside<kDetile, kMicro, 1>(w);
    case 2:
        return WalkInside<kDetile, kMicro, 2>(w);
    case 4:
        return WalkInside<kDetile, kMicro, 4>(w);
    case 8:
        return WalkInside<kDetile, kMicro, 8>(w);
    case 16:
        return WalkInside<kDetile, kMicro, 16>(w);
    default:
        return WalkInside<kDetile, kMicro, 0>(w);
    }
}

using WalkFn = void (*)(const LevelWalk&);

template <bool kDetile, bool kMicro, u32 kOrder, u32 kElementBytes>
WalkFn FoldedWalkOfPiece(u32 piece_bytes, u32 move_bytes) {
    if constexpr (kOrder == kThin && kElementBytes == 4) {
        if (move_bytes >= 64) {
            switch (piece_bytes) {
            case 64:
                return WalkInsideAvx512<kDetile, kMicro, 4, MoveThin32TileAvx512<64, kDetile>>;
            case 128:
                return WalkInsideAvx512<kDetile, kMicro, 2, MoveThin32TileAvx512<128, kDetile>>;
            case 256:
                return WalkInsideAvx512<kDetile, kMicro, 1, MoveThin32TileAvx512<256, kDetile>>;
            default:
                return nullptr;
            }
        }
        if (move_bytes >= 32) {
            switch (piece_bytes) {
            case 64:
                return WalkInsideAvx2<kDetile, kMicro, 4, MoveThin32TileAvx2<64, kDetile>>;
            case 128:
                return WalkInsideAvx2<kDetile, kMicro, 2, MoveThin32TileAvx2<128, kDetile>>;
            case 256:
                return WalkInsideAvx2<kDetile, kMicro, 1, MoveThin32TileAvx2<256, kDetile>>;
            default:
                return nullptr;
            }
        }
    }
    switch (piece_bytes) {
    case 64:
        return WalkInside<kDetile, kMicro, 64 * kElementBytes / 64,
                          ThinMover<kOrder, kElementBytes, 64, kDetile>()>;
    case 128:
        return WalkInside<kDetile, kMicro, 64 * kElementBytes / 128,
                          ThinMover<kOrder, kElementBytes, 128, kDetile>()>;
    case 256:
        return WalkInside<kDetile, kMicro, 64 * kElementBytes / 256,
                          ThinMover<kOrder, kElementBytes, 256, kDetile>()>;
    default:
        return nullptr;
    }
}

template <bool kDetile, bool kMicro, u32 kOrder>
WalkFn FoldedWalkOfElement(u32 element_bytes, u32 piece_bytes, u32 move_bytes) {
    switch (element_bytes) {
    case 4:
        return FoldedWalkOfPiece<kDetile, kMicro, kOrder, 4>(piece_bytes, move_bytes);
    case 8:
        return FoldedWalkOfPiece<kDetile, kMicro, kOrder, 8>(piece_bytes, move_bytes);
    case 16:
        return FoldedWalkOfPiece<kDetile, kMicro, kOrder, 16>(piece_bytes, move_bytes);
    default:
        return nullptr;
    }
}

/// The walk of a level inside the tiled bytes with its thin tiles' mover
/// folded into the loop (4 to 16-byte elements), or null.
template <bool kDetile>
WalkFn FoldedWalk(bool micro, u32 micro_mode, u32 thickness, u32 element_bytes,
                  u32 piece_bytes, u32 move_bytes) {
    if (thickness != 1 || micro_mode == kThick) {
        return nullptr;
    }
    const bool display = micro_mode == kDisplay;
    if (micro) {
        return display ? FoldedWalkOfElement<kDetile, true, kDisplay>(element_bytes, piece_bytes,
                                                                           move_bytes)
                       : FoldedWalkOfElement<kDetile, true, kThin>(element_bytes, piece_bytes,
                                                                        move_bytes);
    }
    return display ? FoldedWalkOfElement<kDetile, false, kDisplay>(element_bytes, piece_bytes,
                                                                            move_bytes)
                   : FoldedWalkOfElement<kDetile, false, kThin>(element_bytes, piece_bytes,
                                                                         move_bytes);
}

/// Calls fn(linear byte, tiled byte, bytes) for every element of a level
/// whose shape is not whole micro tiles (a partial row or column of tiles,
/// or a partial thick tile of slices), element by element, the tiled place
/// worked out in 64 bits from the element's coordinates. Pieces of an
/// element that a tile split or the pipe interleave can part (12-byte
/// elements) go a word at a time.
template <typename Fn>
void ForEachElementOfLevel(const Params& p, const Macro& macro, const Level& level, bool micro,
                           u32 thickness, Fn&& fn) {
    const u32 eb = p.element_bytes;
    const u64 count = level.size / eb;
    const u64 plane = u64{level.pitch} * level.height;
    if (count == 0 || plane == 0) {
        return;
    }
    std::array<u16, 512> index_of{};
    for (u32 e = 0; e < 64 * thickness; ++e) {
        const Coord c = PixelCoord(e, thickness, p.micro_mode, eb * 8);
        index_of[(c.z * 8 + c.y) * 8 + c.x] = static_cast<u16>(e);
    }
    const u32 chunk = 256 % eb == 0 ? eb : 4;
    const u64 tile_bytes = u64{64} * thickness * eb;
    const u64 micro_slice_bytes = plane * thickness * eb;
    const u32 pipes = macro.pipes;
    const u64 macro_width = u64{8} * p.bank_width * pipes * p.macro_aspect;
    const u64 macro_height = u64{8} * p.bank_height * p.num_banks / p.macro_aspect;
    const u64 macro_bytes = u64{macro.stored_tile_bytes} * p.bank_width * p.bank_height;
    const u64 macro_per_row = micro ? 0 : level.pitch / macro_width;
    const u64 macro_slice_bytes = micro ? 0 : macro_per_row * (level.height / macro_height) *
                                                  macro_bytes;
    const u32 shift = 8 + macro.pipe_bits + macro.bank_bits;
    for (u64 t = 0; t < count; ++t) {
        const u32 x = static_cast<u32>(t % level.pitch);
        const u32 y = static_cast<u32>(t / level.pitch % level.height);
        const u32 z = static_cast<u32>(t / plane);
        const u32 e = index_of[((z % thickness) * 8 + y % 8) * 8 + x % 8];
        for (u32 byte = 0; byte < eb; byte += chunk) {
            const u64 stream = u64{e} * eb + byte;
            u64 tiled = 0;
            if (micro) {
                tiled = (z / thickness) * micro_slice_bytes +
                        (u64{y / 8} * (level.pitch / 8) + x / 8) * tile_bytes + stream;
            } else {
                const u64 split = macro.tile_splits ? stream / p.tile_split_bytes : 0;
                const u64 in_split = macro.tile_splits ? stream % p.tile_split_bytes : stream;
                const u64 total =
                    macro_slice_bytes * (split + macro.split_count * u64{z / thickness}) +
                    ((y / macro_height) * macro_per_row + x / macro_width) * macro_bytes +
                    ((u64{y / 8} % p.bank_height) * p.bank_width + (x / 8 / pipes) % p.bank_width) *
                        macro.stored_tile_bytes +
                    in_split;
                const u64 turn = ((split * macro.split_bank_step) & (p.num_banks - 1))
                                 << (8 + macro.pipe_bits);
                const u64 pipe_bank = macro.PipeBankOfColumn(x) ^ macro.PipeBankOfRow(y) ^
                                      macro.PipeBankOfSlice(z) ^ turn;
                tiled = (total & 0xFF) | pipe_bank | ((total >> 8) << shift);
            }
            fn(t * eb + byte, u64{level.offset} + tiled, chunk);
        }
    }
}

/// Converts a level whose shape is not whole micro tiles element by
/// element; false when some element's tiled bytes lie past the span (they
/// are left alone).
template <bool kDetile>
bool ConvertElements(const Params& p, const Macro& macro, const Level& level, bool micro,
                     u32 thickness, u8* tiled, u64 tiled_size, u8* linear) {
    bool complete = true;
    ForEachElementOfLevel(p, macro, level, micro, thickness,
                          [&](u64 linear_at, u64 tiled_at, u32 bytes) {
                              if (tiled_at + bytes > tiled_size) {
                                  complete = false;
                                  return;
                              }
                              if constexpr (kDetile) {
                                  std::memcpy(linear + linear_at, tiled + tiled_at, bytes);
                              } else {
                                  std::memcpy(tiled + tiled_at, linear + linear_at, bytes);
                              }
                          });
    return complete;
}

/// The thickness a level is walked with: extra-thick levels that fall back
/// to micro tiling are 4 slices thick.
u32 LevelThickness(const Params& p, bool micro) {
    return p.macro_tiled && micro ? std::min(p.thickness, 4u) : p.thickness;
}

bool LevelIsMicro(const Params& p, u32 i) {
    return !p.macro_tiled || Bit(p.micro_tiled_mips, i) != 0;
}

template <bool kDetile>
bool Convert(const Params& p, u8* tiled, u64 tiled_size, u8* linear, u64 linear_size) {
    if (!Supported(p) || !Fits(p, tiled_size, linear_size)) {
        return false;
    }
    const u32 eb = p.element_bytes;
    const u32 piece_bytes = PieceBytes(p);
    const Macro macro{p};
    // Kept per thread: a small image's conversion allocates nothing.
    thread_local Placement place;
    thread_local std::vector<Run> runs;
    std::array<u32, 128> piece_offset{};
    std::array<u32, 128> piece_turn{};
    u64 linear_base = 0;
    bool complete = true;
    for (u32 i = 0; i < p.level_count; ++i) {
        const Level& level = p.levels[i];
        const u32 count = level.size / eb;
        const u64 level_linear = linear_base;
        linear_base += u64{count} * eb;
        const bool micro = LevelIsMicro(p, i);
        const u32 thickness = LevelThickness(p, micro);
        if (!ShapeFits(level.pitch, level.height, count, thickness)) {
            // Not whole micro tiles: the tile walk does not cover it.
            complete &= ConvertElements<kDetile>(p, macro, level, micro, thickness, tiled,
                                                 tiled_size, linear + level_linear);
            continue;
        }
        LevelWalk w{
            .tiled = tiled,
            .tiled_size = tiled_size,
            .level_offset = level.offset,
            .linear = linear + level_linear,
            .place = &place,
            .macro = &macro,
            .piece_offset = piece_offset.data(),
            .piece_turn = piece_turn.data(),
            .tile_pieces = (64 * thickness * eb + piece_bytes - 1) / piece_bytes,
            .piece_bytes = piece_bytes,
            .thickness = thickness,
            .slices = count / (level.pitch * level.height),
            .pitch = level.pitch,
            .height = level.height,
            .eb = eb,
            .shift = 8 + macro.pipe_bits + macro.bank_bits,
            .micro = micro,
            .pitch_bytes = u64{level.pitch} * eb,
            .move = ThinKernel<kDetile>(p.micro_mode, thickness, eb, piece_bytes),
            .runs = &runs,
        };
        if (micro) {
            place.Micro(w.pitch, w.height, thickness, eb);
        } else {
            place.Macro(macro, w.pitch, w.height);
        }
        // Each piece's offset from the tile's base and, past a tile split,
        // the bank turn of its split slice: the same for every tile of the
        // level (PieceAddress of a base at 0 without pipe and bank bits).
        for (u32 k = 0; k < w.tile_pieces; ++k) {
            const u32 stream = k * piece_bytes;
            if (micro || !macro.tile_splits) {
                piece_offset[k] = stream;
                piece_turn[k] = 0;
            } else {
                const u32 split = stream / p.tile_split_bytes;
                piece_offset[k] = stream % p.tile_split_bytes + split * place.slice_bytes;
                piece_turn[k] = ((split * macro.split_bank_step) & (p.num_banks - 1))
                                << (8 + macro.pipe_bits);
            }
        }
        const bool inside = LevelInside(w);
        // The run table: for the table-driven movers and for the runs of
        // tiles partly outside the tiled bytes.
        if (w.move == nullptr || !inside) {
            runs = RunsOf(p, thickness, w.pitch, w.pitch * w.height, piece_bytes);
            if (w.move == nullptr) {
                const bool same_length = std::all_of(runs.begin(), runs.end(), [&](const Run& run) {
                    return run.bytes == runs.front().bytes;
                });
                w.move = TableKernel<kDetile>(same_length ? runs.front().bytes : 0);
            }
        }
        if (!inside) {
            complete &= WalkChecked<kDetile>(w);
        } else if (const WalkFn walk = FoldedWalk<kDetile>(micro, p.micro_mode, thickness, eb,
                                                           piece_bytes, MoveBytesOf(w))) {
            walk(w);
        } else if (micro) {
            WalkInsideOfPieces<kDetile, true>(w);
        } else {
            WalkInsideOfPieces<kDetile, false>(w);
        }
    }
    return complete;
}

} // namespace

u32 LimitMoveBytes(u32 bytes) {
    return g_move_bytes.exchange(std::min(std::max(bytes, 16u), HostMoveBytes()),
                                 std::memory_order_relaxed);
}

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
        // A split tile is stored in whole split slices, of at least 64 bytes
        // (the converters keep at most 128 pieces of a tile).
        if (p.tile_split_bytes < 64 || tile_bytes % p.tile_split_bytes != 0) {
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

bool WholeMicroTiles(const Params& p) {
    if (p.element_bytes == 0) {
        return false;
    }
    for (u32 i = 0; i < std::min<u32>(p.level_count, p.levels.size()); ++i) {
        const Level& level = p.levels[i];
        if (!ShapeFits(level.pitch, level.height, level.size / p.element_bytes,
                       LevelThickness(p, LevelIsMicro(p, i)))) {
            return false;
        }
    }
    return true;
}

u64 TiledExtent(const Params& p) {
    if (!Supported(p)) {
        return 0;
    }
    const Macro macro{p};
    u64 extent = 0;
    for (u32 i = 0; i < p.level_count; ++i) {
        const Level& level = p.levels[i];
        const bool micro = LevelIsMicro(p, i);
        const u32 thickness = LevelThickness(p, micro);
        extent = std::max(extent, u64{level.offset} + level.size);
        if (ShapeFits(level.pitch, level.height, level.size / p.element_bytes, thickness)) {
            continue;
        }
        ForEachElementOfLevel(p, macro, level, micro, thickness,
                              [&](u64, u64 tiled_at, u32 bytes) {
                                  extent = std::max(extent, tiled_at + bytes);
                              });
    }
    return extent;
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
