#version 460
// Converts between an image's GCN tiled guest layout and a packed linear
// layout: one invocation per run of elements (RUN). Built once per element
// size (ELEMENT_BITS) and for micro or macro tiling (MACRO_TILED); the tiling
// parameters are specialization constants. The linear side holds the copied
// levels back to back, each level `pitch x height x slices` elements.
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#if ELEMENT_BITS == 8
#define ELEMENT uint8_t
#elif ELEMENT_BITS == 16
#define ELEMENT uint16_t
#elif ELEMENT_BITS == 32
#define ELEMENT uint
#elif ELEMENT_BITS == 64
#define ELEMENT uvec2
#elif ELEMENT_BITS == 96
#define ELEMENT uvec3
#else
#define ELEMENT uvec4
#endif
const uint ELEMENT_BYTES = ELEMENT_BITS / 8;

layout(constant_id = 0) const uint NUM_SAMPLES = 1;
layout(constant_id = 1) const uint MICRO_TILE_MODE = 1;
layout(constant_id = 2) const uint MICRO_TILE_THICKNESS = 1;
layout(constant_id = 3) const uint IS_TILER = 0;
#if MACRO_TILED
layout(constant_id = 4) const uint ARRAY_MODE = 4;
layout(constant_id = 5) const uint PIPE_CONFIG = 12;
layout(constant_id = 6) const uint BANK_WIDTH = 1;
layout(constant_id = 7) const uint BANK_HEIGHT = 1;
layout(constant_id = 8) const uint NUM_BANKS = 16;
layout(constant_id = 9) const uint NUM_BANK_BITS = 4;
layout(constant_id = 10) const uint TILE_SPLIT_BYTES = 512;
layout(constant_id = 11) const uint MACRO_TILE_ASPECT = 1;
#endif

layout(scalar, binding = 0) buffer TiledData {
    ELEMENT tiled[];
};
layout(scalar, binding = 1) buffer LinearData {
    ELEMENT linear_data[];
};

struct MipLevel {
    uint size;
    uint pitch_height;
    uint offset;
};
layout(scalar, binding = 2) uniform TilingInfo {
    uint bank_swizzle;
    uint micro_tiled_mips;
    uint num_mips;
    MipLevel mips[16];
};

const uint MODE_DISPLAY = 0;
const uint MODE_THIN = 1;
const uint MODE_DEPTH = 2;
const uint MODE_THICK = 4;

uint Bit(uint value, uint index) {
    return (value >> index) & 1u;
}

// Six bits of the pixel's place in its 8x8 micro tile, lowest first, each
// taken from bit k of x, y or z (0, 1, 2 select x, y, z in `sources`).
uint Gather6(uvec3 p, uint sources, uint bits) {
    uint index = 0;
    for (uint i = 0; i < 6; ++i) {
        const uint source = (sources >> (2 * i)) & 3u;
        const uint bit = (bits >> (2 * i)) & 3u;
        index |= Bit(p[source], bit) << i;
    }
    return index;
}

// Sources and bit numbers, two bits per output bit, lowest output first.
#define ORDER(s0, b0, s1, b1, s2, b2, s3, b3, s4, b4, s5, b5)                                      \
    uvec2(s0 | (s1 << 2) | (s2 << 4) | (s3 << 6) | (s4 << 8) | (s5 << 10),                         \
          b0 | (b1 << 2) | (b2 << 4) | (b3 << 6) | (b4 << 8) | (b5 << 10))

uint PixelIndex(uint x, uint y, uint z, uint thickness) {
    const uvec3 p = uvec3(x, y, z);
    uvec2 order = ORDER(0, 0, 1, 0, 0, 1, 1, 1, 0, 2, 1, 2); // x0 y0 x1 y1 x2 y2
    if (MICRO_TILE_MODE == MODE_THICK) {
        if (ELEMENT_BITS <= 16) {
            order = ORDER(0, 0, 1, 0, 0, 1, 1, 1, 2, 0, 2, 1);
        } else if (ELEMENT_BITS == 32) {
            order = ORDER(0, 0, 1, 0, 0, 1, 2, 0, 1, 1, 2, 1);
        } else {
            order = ORDER(0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1);
        }
        uint index = Gather6(p, order.x, order.y) | (Bit(x, 2) << 6) | (Bit(y, 2) << 7);
        if (thickness == 8) {
            index |= Bit(z, 2) << 8;
        }
        return index;
    }
    if (MICRO_TILE_MODE == MODE_DISPLAY) {
        if (ELEMENT_BITS == 8) {
            order = ORDER(0, 0, 0, 1, 0, 2, 1, 1, 1, 0, 1, 2);
        } else if (ELEMENT_BITS == 16) {
            order = ORDER(0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 1, 2);
        } else if (ELEMENT_BITS == 32) {
            order = ORDER(0, 0, 0, 1, 1, 0, 0, 2, 1, 1, 1, 2);
        } else if (ELEMENT_BITS == 64) {
            order = ORDER(0, 0, 1, 0, 0, 1, 0, 2, 1, 1, 1, 2);
        } else if (ELEMENT_BITS == 128) {
            order = ORDER(1, 0, 0, 0, 0, 1, 0, 2, 1, 1, 1, 2);
        }
    }
    uint index = Gather6(p, order.x, order.y);
    if (thickness > 1) {
        index |= (Bit(z, 0) << 6) | (Bit(z, 1) << 7);
    }
    if (thickness == 8) {
        index |= Bit(z, 2) << 8;
    }
    return index;
}

// Byte offset of the pixel's sample 0 inside its micro tile.
uint ElementOffsetInTile(uint pixel_index) {
    const uint per_pixel = MICRO_TILE_MODE == MODE_DEPTH ? ELEMENT_BYTES * NUM_SAMPLES : ELEMENT_BYTES;
    return pixel_index * per_pixel;
}

#if MACRO_TILED
uint PipeCount() {
    if (PIPE_CONFIG == 0) {
        return 2;
    }
    if (PIPE_CONFIG >= 4 && PIPE_CONFIG <= 7) {
        return 4;
    }
    return PIPE_CONFIG >= 16 ? 16 : 8;
}

bool Is3DArrayMode() {
    return ARRAY_MODE == 12 || ARRAY_MODE == 13 || ARRAY_MODE == 14;
}

bool Is2DArrayMode() {
    return ARRAY_MODE == 4 || ARRAY_MODE == 7 || ARRAY_MODE == 8;
}

uint Pipe(uint x, uint y, uint z) {
    const uint tx = x >> 3;
    const uint ty = y >> 3;
    uint pipe = 0;
    switch (PIPE_CONFIG) {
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
    const uint pipes = PipeCount();
    uint rotation = 0;
    if (Is3DArrayMode()) {
        rotation = max(1, int(pipes / 2) - 1) * (z / MICRO_TILE_THICKNESS);
    }
    return (pipe ^ rotation) & (pipes - 1);
}

uint Bank(uint x, uint y, uint z, uint split_slice) {
    const uint pipes = PipeCount();
    const uint tx = (x >> 3) / (BANK_WIDTH * pipes);
    const uint ty = (y >> 3) / BANK_HEIGHT;
    uint bank = 0;
    if (NUM_BANKS == 16) {
        bank = (Bit(tx, 0) ^ Bit(ty, 3)) | ((Bit(tx, 1) ^ Bit(ty, 2) ^ Bit(ty, 3)) << 1) |
               ((Bit(tx, 2) ^ Bit(ty, 1)) << 2) | ((Bit(tx, 3) ^ Bit(ty, 0)) << 3);
    } else if (NUM_BANKS == 8) {
        bank = (Bit(tx, 0) ^ Bit(ty, 2)) | ((Bit(tx, 1) ^ Bit(ty, 1) ^ Bit(ty, 2)) << 1) |
               ((Bit(tx, 2) ^ Bit(ty, 0)) << 2);
    } else if (NUM_BANKS == 4) {
        bank = (Bit(tx, 0) ^ Bit(ty, 1)) | ((Bit(tx, 1) ^ Bit(ty, 0)) << 1);
    } else {
        bank = Bit(tx, 0) ^ Bit(ty, 0);
    }
    uint slice_rotation = 0;
    uint split_rotation = 0;
    const uint slice = z / MICRO_TILE_THICKNESS;
    if (Is2DArrayMode()) {
        slice_rotation = (NUM_BANKS / 2 - 1) * slice;
        split_rotation = (NUM_BANKS / 2 + 1) * split_slice;
    } else if (Is3DArrayMode()) {
        slice_rotation = max(1, int(pipes / 2) - 1) * slice / pipes;
        split_rotation = (NUM_BANKS / 2 + 1) * split_slice;
    }
    bank ^= bank_swizzle + slice_rotation;
    bank ^= split_rotation;
    return bank & (NUM_BANKS - 1);
}

#endif

// The part of an element's address shared by its whole micro tile: the
// tile's byte offset (for macro tiling before the pipe and bank bits go in)
// and, for macro tiling, those bits. A tile split into slices keeps the
// distance between its slices; each slice turns the bank by the same step.
const uint FORM_MICRO = 0;
const uint FORM_MACRO = 1;
const uint FORM_SPLIT = 2;

struct TileBase {
    uint offset;
    uint pipe_bank;
    uint form;
    uint split_stride;
};

TileBase MicroTileBase(uint x, uint y, uint z, uint pitch, uint height, uint thickness) {
    const uint tile_bytes = 64 * thickness * ELEMENT_BYTES * NUM_SAMPLES;
    const uint slice_bytes = pitch * height * thickness * ELEMENT_BYTES * NUM_SAMPLES;
    return TileBase((z / thickness) * slice_bytes + ((y >> 3) * (pitch >> 3) + (x >> 3)) * tile_bytes,
                    0, FORM_MICRO, 0);
}

#if MACRO_TILED
const uint TILE_BYTES = 64 * MICRO_TILE_THICKNESS * ELEMENT_BYTES * NUM_SAMPLES;
const bool TILE_SPLITS = TILE_BYTES > TILE_SPLIT_BYTES && MICRO_TILE_THICKNESS == 1;
const uint SPLIT_COUNT = TILE_SPLITS ? TILE_BYTES / TILE_SPLIT_BYTES : 1;
const uint STORED_TILE_BYTES = TILE_SPLITS ? TILE_SPLIT_BYTES : TILE_BYTES;
const uint SPLIT_BANK_STEP = ARRAY_MODE == 4 || ARRAY_MODE == 7 || ARRAY_MODE == 8 ||
                                     ARRAY_MODE == 12 || ARRAY_MODE == 13 || ARRAY_MODE == 14
                                 ? NUM_BANKS / 2 + 1
                                 : 0;

TileBase MacroTileBase(uint x, uint y, uint z, uint pitch, uint height) {
    const uint thickness = MICRO_TILE_THICKNESS;
    const uint pipes = PipeCount();
    const uint macro_width = 8 * BANK_WIDTH * pipes * MACRO_TILE_ASPECT;
    const uint macro_height = 8 * BANK_HEIGHT * NUM_BANKS / MACRO_TILE_ASPECT;
    const uint macro_bytes = STORED_TILE_BYTES * BANK_WIDTH * BANK_HEIGHT;
    const uint macro_per_row = pitch / macro_width;
    const uint macro_offset = ((y / macro_height) * macro_per_row + x / macro_width) * macro_bytes;
    const uint slice_bytes = macro_per_row * (height / macro_height) * macro_bytes;
    const uint tile_row = (y >> 3) % BANK_HEIGHT;
    const uint tile_column = ((x >> 3) / pipes) % BANK_WIDTH;
    const uint pipe_bits = findMSB(pipes);
    return TileBase(slice_bytes * SPLIT_COUNT * (z / thickness) + macro_offset +
                        (tile_row * BANK_WIDTH + tile_column) * STORED_TILE_BYTES,
                    (Pipe(x, y, z) << 8) | (Bank(x, y, z, 0) << (8 + pipe_bits)),
                    TILE_SPLITS ? FORM_SPLIT : FORM_MACRO, slice_bytes);
}
#endif

TileBase BaseOf(uint level, uint x, uint y, uint z, uint pitch, uint height) {
#if MACRO_TILED
    if (Bit(micro_tiled_mips, level) != 0) {
        return MicroTileBase(x, y, z, pitch, height, min(MICRO_TILE_THICKNESS, 4u));
    }
    return MacroTileBase(x, y, z, pitch, height);
#else
    return MicroTileBase(x, y, z, pitch, height, MICRO_TILE_THICKNESS);
#endif
}

// Byte address of byte `extra` of the element at (x, y, z) inside the micro
// tile of `base`. An element's bytes follow each other in the tile before
// it is split and spread over pipes and banks; only 96-bit elements cross
// those boundaries (a tile split or the 256-byte pipe interleave), so only
// they need an address for a byte past their first.
uint ElementAddress(TileBase base, uint x, uint y, uint z, uint extra) {
#if MACRO_TILED
    if (base.form == FORM_MICRO) {
        return base.offset + ElementOffsetInTile(PixelIndex(x, y, z, min(MICRO_TILE_THICKNESS, 4u))) +
               extra;
    }
    uint offset = ElementOffsetInTile(PixelIndex(x, y, z, MICRO_TILE_THICKNESS)) + extra;
    uint pipe_bank = base.pipe_bank;
    if (base.form == FORM_SPLIT) {
        const uint split = offset / TILE_SPLIT_BYTES;
        offset %= TILE_SPLIT_BYTES;
        offset += split * base.split_stride;
        const uint bank_shift = 8 + findMSB(PipeCount());
        pipe_bank ^= ((split * SPLIT_BANK_STEP) & (NUM_BANKS - 1)) << bank_shift;
    }
    const uint total = base.offset + offset;
    const uint shift = 8 + findMSB(PipeCount()) + NUM_BANK_BITS;
    return (total & 0xFFu) | pipe_bank | ((total >> 8) << shift);
#else
    return base.offset + ElementOffsetInTile(PixelIndex(x, y, z, MICRO_TILE_THICKNESS)) + extra;
#endif
}

// Single-sample elements of 8 to 64 bits move several per access: a group
// of 16 adjacent tiled bytes (8 for 8-bit display data) whose pixel-order
// bits are x and y bits only, so it covers UNIT_X elements of ROWS rows.
// By the pixel orders: 8 bits 4 x 4 (display 8 x 1), 16 bits 4 x 2 (display
// 8 x 1), 32 bits 2 x 2 (display 4 x 1), 64 bits 2 x 1. Pitches, heights
// and tile splits are multiples of 8 elements and 64 bytes, so a group never
// crosses a tile, a split or the pipe interleave.
#if ELEMENT_BITS <= 64
const bool GROUPED = NUM_SAMPLES == 1;
#else
const bool GROUPED = false;
#endif
const bool DISPLAY = MICRO_TILE_MODE == MODE_DISPLAY;
const uint GROUP_BYTES = !GROUPED ? ELEMENT_BYTES : (ELEMENT_BITS == 8 && DISPLAY ? 8 : 16);
const uint UNIT_X = !GROUPED            ? 1
                    : ELEMENT_BITS == 64 ? 2
                    : ELEMENT_BITS == 32 ? (DISPLAY ? 4 : 2)
                                         : (DISPLAY ? 8 : 4);
const uint ROWS = GROUP_BYTES / ELEMENT_BYTES / UNIT_X;
const uint ROW_BYTES = UNIT_X * ELEMENT_BYTES;
// Elements are taken apart in units of at most one word.
const uint UNIT_BYTES = min(ELEMENT_BYTES, 4u);
const uint UNITS_PER_ELEMENT = ELEMENT_BYTES / UNIT_BYTES;
const uint UNIT_MASK = 0xFFFFFFFFu >> (32 - 8 * UNIT_BYTES);

layout(scalar, binding = 0) buffer TiledQuads {
    uvec4 tiled_quads[];
};
layout(scalar, binding = 0) buffer TiledPairs {
    uvec2 tiled_pairs[];
};
layout(scalar, binding = 0) buffer TiledWords {
    uint tiled_words[];
};
layout(scalar, binding = 1) buffer LinearQuads {
    uvec4 linear_quads[];
};
layout(scalar, binding = 1) buffer LinearPairs {
    uvec2 linear_pairs[];
};
layout(scalar, binding = 1) buffer LinearWords {
    uint linear_words[];
};

// Unit `unit` of four words, and the words with `value` put there.
uint UnitOf(uint words[4], uint unit) {
    const uint bit = unit * UNIT_BYTES * 8;
    return (words[bit >> 5] >> (bit & 31u)) & UNIT_MASK;
}
void PutUnit(inout uint words[4], uint unit, uint value) {
    const uint bit = unit * UNIT_BYTES * 8;
    words[bit >> 5] |= value << (bit & 31u);
}

// Unit `part` of the element in column c and row r of a group, counted in
// the group's tiled bytes: the low bits of the element's pixel index.
uint GroupUnit(uint c, uint r, uint part) {
    const uint element = PixelIndex(c, r, 0, 1) & (UNIT_X * ROWS - 1);
    return element * UNITS_PER_ELEMENT + part;
}

uint[4] LoadRow(uint byte_offset) {
    uint words[4] = uint[4](0, 0, 0, 0);
    if (ROW_BYTES == 16) {
        const uvec4 v = linear_quads[byte_offset >> 4];
        words = uint[4](v.x, v.y, v.z, v.w);
    } else if (ROW_BYTES == 8) {
        const uvec2 v = linear_pairs[byte_offset >> 3];
        words[0] = v.x;
        words[1] = v.y;
    } else {
        words[0] = linear_words[byte_offset >> 2];
    }
    return words;
}

void StoreRow(uint byte_offset, uint words[4]) {
    if (ROW_BYTES == 16) {
        linear_quads[byte_offset >> 4] = uvec4(words[0], words[1], words[2], words[3]);
    } else if (ROW_BYTES == 8) {
        linear_pairs[byte_offset >> 3] = uvec2(words[0], words[1]);
    } else {
        linear_words[byte_offset >> 2] = words[0];
    }
}

// Moves the group at tiled byte `address` whose first row is linear element
// `linear_index` (its next rows `pitch` elements further each).
void MoveGroup(uint address, uint linear_index, uint pitch) {
    const uint units_per_row = ROW_BYTES / UNIT_BYTES;
    if (IS_TILER != 0) {
        uint group[4] = uint[4](0, 0, 0, 0);
        for (uint r = 0; r < ROWS; ++r) {
            const uint row[4] = LoadRow((linear_index + r * pitch) * ELEMENT_BYTES);
            for (uint u = 0; u < units_per_row; ++u) {
                PutUnit(group, GroupUnit(u / UNITS_PER_ELEMENT, r, u % UNITS_PER_ELEMENT),
                        UnitOf(row, u));
            }
        }
        if (GROUP_BYTES == 16) {
            tiled_quads[address >> 4] = uvec4(group[0], group[1], group[2], group[3]);
        } else {
            tiled_pairs[address >> 3] = uvec2(group[0], group[1]);
        }
        return;
    }
    uint group[4] = uint[4](0, 0, 0, 0);
    if (GROUP_BYTES == 16) {
        const uvec4 v = tiled_quads[address >> 4];
        group = uint[4](v.x, v.y, v.z, v.w);
    } else {
        const uvec2 v = tiled_pairs[address >> 3];
        group[0] = v.x;
        group[1] = v.y;
    }
    for (uint r = 0; r < ROWS; ++r) {
        uint row[4] = uint[4](0, 0, 0, 0);
        for (uint u = 0; u < units_per_row; ++u) {
            PutUnit(row, u,
                    UnitOf(group, GroupUnit(u / UNITS_PER_ELEMENT, r, u % UNITS_PER_ELEMENT)));
        }
        StoreRow((linear_index + r * pitch) * ELEMENT_BYTES, row);
    }
}

// Moves the element (x, y, z) of `base` at linear element `linear_index`;
// a group when GROUPED. Tiled data past the buffer is left alone.
void Move(TileBase base, uint level_offset, uint x, uint y, uint z, uint linear_index,
          uint pitch) {
    const uint address = level_offset + ElementAddress(base, x, y, z, 0);
    if (GROUPED) {
        const uint groups = GROUP_BYTES == 16 ? tiled_quads.length() : tiled_pairs.length();
        if (address / GROUP_BYTES >= groups) {
            return;
        }
        MoveGroup(address, linear_index, pitch);
        return;
    }
#if ELEMENT_BITS == 96
    // Word by word: each word of the element has its own address.
    for (uint j = 0; j < 3; ++j) {
        const uint word = j == 0 ? address >> 2
                                 : (level_offset + ElementAddress(base, x, y, z, 4 * j)) >> 2;
        if (word >= tiled_words.length()) {
            continue;
        }
        if (IS_TILER != 0) {
            tiled_words[word] = linear_words[linear_index * 3 + j];
        } else {
            linear_words[linear_index * 3 + j] = tiled_words[word];
        }
    }
#else
    const uint tiled_index = address / ELEMENT_BYTES;
    if (tiled_index >= tiled.length()) {
        return;
    }
    if (IS_TILER != 0) {
        tiled[tiled_index] = linear_data[linear_index];
    } else {
        linear_data[linear_index] = tiled[tiled_index];
    }
#endif
}

// Whether a level's shape suits the groups: whole groups in every row and
// whole rows of groups in the level, so no group reaches past the level's
// linear elements. Computed layouts always do.
bool ShapeFits(uint pitch, uint height, uint count) {
    return pitch != 0 && height != 0 && pitch % UNIT_X == 0 && height % ROWS == 0 &&
           count % (pitch * ROWS) == 0;
}

// Each invocation converts RUN consecutive elements (RUN / ROWS positions of
// a row, each with its ROWS rows): the division into (x, y, slice) is done
// once, then the position steps along. RUN is 128 bytes, at least 32
// elements (ElementsPerInvocation on the host).
const uint RUN = max(32u, 128u / ELEMENT_BYTES);

void main() {
    const uint run = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64 +
                     gl_LocalInvocationIndex;
    const uint levels = min(num_mips, 16u);
    // Positions count the first row of each group of ROWS rows only.
    uint t = run * (RUN / ROWS);
    uint level = 0;
    uint count = 0;
    uint linear_base = 0;
    while (level < levels) {
        count = mips[level].size / ELEMENT_BYTES;
        if (t < count / ROWS) {
            break;
        }
        t -= count / ROWS;
        linear_base += count;
        ++level;
    }
    if (level >= levels) {
        return;
    }
    uint pitch = mips[level].pitch_height & 0xFFFFu;
    uint height = mips[level].pitch_height >> 16;
    if (!ShapeFits(pitch, height, count)) {
        return;
    }
    uint x = t % pitch;
    uint y = ((t / pitch) % (height / ROWS)) * ROWS;
    uint z = t / (pitch * (height / ROWS));
    uint level_offset = mips[level].offset;
    uint row_start = linear_base + (z * height + y) * pitch;
    TileBase base = BaseOf(level, x, y, z, pitch, height);
    for (uint i = 0; i < RUN; i += UNIT_X * ROWS) {
        if ((x & 7u) == 0) {
            base = BaseOf(level, x, y, z, pitch, height);
        }
        Move(base, level_offset, x, y, z, row_start + x, pitch);
        // The next position: along the row, then rows, slices and levels.
        t += UNIT_X;
        if (t == count / ROWS) {
            t = 0;
            linear_base += count;
            do {
                if (++level >= levels) {
                    return;
                }
                count = mips[level].size / ELEMENT_BYTES;
            } while (count == 0);
            pitch = mips[level].pitch_height & 0xFFFFu;
            height = mips[level].pitch_height >> 16;
            level_offset = mips[level].offset;
            if (!ShapeFits(pitch, height, count)) {
                return;
            }
            x = 0;
            y = 0;
            z = 0;
            row_start = linear_base;
        } else {
            x += UNIT_X;
            if (x == pitch) {
                x = 0;
                y += ROWS;
                if (y >= height) {
                    y = 0;
                    ++z;
                }
                row_start = linear_base + (z * height + y) * pitch;
            }
        }
    }
}
