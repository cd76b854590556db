#version 460
// Converts between an image's GCN tiled guest layout and a packed linear
// layout. Built once per element size (ELEMENT_BITS) and for micro or macro
// tiling (MACRO_TILED); the tiling parameters are specialization constants,
// which the driver folds when it makes the pipeline. The linear side holds
// the copied levels back to back, each level `pitch x height x slices`
// elements.
//
// One invocation converts one block of a micro tile: BLOCK_PIXELS pixels in
// the tile's pixel order, whose sample-0 bytes lie in whole pieces of
// PIECE_BYTES contiguous tiled bytes (at most the 256-byte pipe interleave
// and the tile split). The tile's place and its pipe and bank are worked
// out once; every offset inside the block is a constant, so the moves
// unroll into straight loads and stores.
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_EXT_control_flow_attributes : require

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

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
// Chosen by the host with the dispatch size (a level of `count` elements
// takes count / BLOCK_PIXELS invocations).
layout(constant_id = 12) const uint BLOCK_PIXELS = 64;
layout(constant_id = 13) const uint PIECE_BYTES = 256;

// The two data buffers, seen with accesses of 1, 2, 4 and 8 bytes.
layout(scalar, binding = 0) buffer TiledBytes {
    uint8_t tiled_u8[];
};
layout(scalar, binding = 0) buffer TiledShorts {
    uint16_t tiled_u16[];
};
layout(scalar, binding = 0) buffer TiledWords {
    uint tiled_u32[];
};
layout(scalar, binding = 0) buffer TiledLongs {
    uint64_t tiled_u64[];
};
layout(scalar, binding = 1) buffer LinearBytes {
    uint8_t linear_u8[];
};
layout(scalar, binding = 1) buffer LinearShorts {
    uint16_t linear_u16[];
};
layout(scalar, binding = 1) buffer LinearWords {
    uint linear_u32[];
};
layout(scalar, binding = 1) buffer LinearLongs {
    uint64_t linear_u64[];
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

// Sources and bit numbers, two bits per output bit, lowest output first.
#define ORDER(s0, b0, s1, b1, s2, b2, s3, b3, s4, b4, s5, b5)                                      \
    uvec2(s0 | (s1 << 2) | (s2 << 4) | (s3 << 6) | (s4 << 8) | (s5 << 10),                         \
          b0 | (b1 << 2) | (b2 << 4) | (b3 << 6) | (b4 << 8) | (b5 << 10))

// The six low bits of the pixel order inside an 8x8 micro tile: for each
// bit of the pixel index, lowest first, the coordinate it comes from (0, 1,
// 2 for x, y, z) and that coordinate's bit.
uvec2 LowOrder() {
    if (MICRO_TILE_MODE == MODE_THICK) {
        if (ELEMENT_BITS <= 16) {
            return ORDER(0, 0, 1, 0, 0, 1, 1, 1, 2, 0, 2, 1);
        }
        if (ELEMENT_BITS == 32) {
            return ORDER(0, 0, 1, 0, 0, 1, 2, 0, 1, 1, 2, 1);
        }
        return ORDER(0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1);
    }
    if (MICRO_TILE_MODE == MODE_DISPLAY) {
        if (ELEMENT_BITS == 8) {
            return ORDER(0, 0, 0, 1, 0, 2, 1, 1, 1, 0, 1, 2);
        }
        if (ELEMENT_BITS == 16) {
            return ORDER(0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 1, 2);
        }
        if (ELEMENT_BITS == 32) {
            return ORDER(0, 0, 0, 1, 1, 0, 0, 2, 1, 1, 1, 2);
        }
        if (ELEMENT_BITS == 64) {
            return ORDER(0, 0, 1, 0, 0, 1, 0, 2, 1, 1, 1, 2);
        }
        if (ELEMENT_BITS == 128) {
            return ORDER(1, 0, 0, 0, 0, 1, 0, 2, 1, 1, 1, 2);
        }
    }
    return ORDER(0, 0, 1, 0, 0, 1, 1, 1, 0, 2, 1, 2); // x0 y0 x1 y1 x2 y2
}

// Source and bit of bit i of the pixel index in a micro tile `thickness`
// slices thick: the low order, then x2 y2 (thick order) or z0 z1, then z2.
uvec2 OrderBit(uint i, uint thickness) {
    if (i < 6) {
        const uvec2 order = LowOrder();
        return uvec2((order.x >> (2 * i)) & 3u, (order.y >> (2 * i)) & 3u);
    }
    if (i == 8) {
        return uvec2(2, 2);
    }
    return MICRO_TILE_MODE == MODE_THICK ? uvec2(i - 6, 2) : uvec2(2, i - 6);
}

uint IndexBits(uint thickness) {
    return thickness == 8 ? 9 : (thickness > 1 ? 8 : 6);
}

// The pixel's number inside its micro tile.
uint PixelIndex(uvec3 p, uint thickness) {
    uint index = 0;
    [[unroll]] for (uint i = 0; i < 9; ++i) {
        if (i < IndexBits(thickness)) {
            const uvec2 source = OrderBit(i, thickness);
            index |= Bit(p[source.x], source.y) << i;
        }
    }
    return index;
}

// The place (x, y, z) inside the micro tile of the pixel numbered `index`.
uvec3 PixelCoord(uint index, uint thickness) {
    uvec3 p = uvec3(0);
    [[unroll]] for (uint i = 0; i < 9; ++i) {
        if (i < IndexBits(thickness)) {
            const uvec2 source = OrderBit(i, thickness);
            p[source.x] |= Bit(index, i) << source.y;
        }
    }
    return p;
}

// Depth data keeps a pixel's samples together; other data keeps each
// sample's pixels together, sample 0 first.
const uint PIXEL_STRIDE =
    MICRO_TILE_MODE == MODE_DEPTH ? ELEMENT_BYTES * NUM_SAMPLES : ELEMENT_BYTES;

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

// Where a micro tile lies: its byte offset in the level (for macro tiling
// before the pipe and bank bits go in) and, for macro tiling, those bits. A
// tile split into slices keeps the distance between its slices; each slice
// turns the bank by the same step.
const uint FORM_MICRO = 0;
const uint FORM_MACRO = 1;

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
                    (Pipe(x, y, z) << 8) | (Bank(x, y, z, 0) << (8 + pipe_bits)), FORM_MACRO,
                    slice_bytes);
}
#endif

// Byte address, from the level's start, of the piece of the tile that
// begins `stream` bytes into the tile's bytes. Inside a piece the bytes are
// contiguous; pieces of macro tiles are spread over pipes and banks, and
// past a tile split over split slices.
uint PieceAddress(TileBase base, uint stream) {
#if MACRO_TILED
    if (base.form == FORM_MICRO) {
        return base.offset + stream;
    }
    uint offset = stream;
    uint pipe_bank = base.pipe_bank;
    if (TILE_SPLITS) {
        const uint split = stream / TILE_SPLIT_BYTES;
        offset = stream % TILE_SPLIT_BYTES + split * base.split_stride;
        const uint bank_shift = 8 + findMSB(PipeCount());
        pipe_bank ^= ((split * SPLIT_BANK_STEP) & (NUM_BANKS - 1)) << bank_shift;
    }
    const uint total = base.offset + offset;
    const uint shift = 8 + findMSB(PipeCount()) + NUM_BANK_BITS;
    return (total & 0xFFu) | pipe_bank | ((total >> 8) << shift);
#else
    return base.offset + stream;
#endif
}

// Pixels move in groups of GROUP_PIXELS adjacent tiled pixels whose order
// bits are the low x and y bits: GROUP_X columns of GROUP_ROWS rows. By the
// pixel orders: 8 bits 4 x 4 (display 8 x 1), 16 bits 4 x 2 (display 4 x 1),
// 32 bits 2 x 1, larger elements alone. Depth data with several samples
// moves pixel by pixel (sample 0 only; the others lie between).
const bool GROUPED = PIXEL_STRIDE == ELEMENT_BYTES;
const bool DISPLAY = MICRO_TILE_MODE == MODE_DISPLAY;
const uint GROUP_X = !GROUPED             ? 1
                     : ELEMENT_BYTES == 1 ? (DISPLAY ? 8 : 4)
                     : ELEMENT_BYTES == 2 ? 4
                     : ELEMENT_BYTES == 4 ? 2
                                          : 1;
const uint GROUP_ROWS = !GROUPED || DISPLAY ? 1
                        : ELEMENT_BYTES == 1 ? 4
                        : ELEMENT_BYTES == 2 ? 2
                                             : 1;
const uint GROUP_PIXELS = GROUP_X * GROUP_ROWS;
const uint GROUP_BYTES = GROUP_PIXELS * ELEMENT_BYTES;
const uint ROW_BYTES = GROUP_X * ELEMENT_BYTES;
// Accesses: the largest of 8, 4, 2, 1 bytes that divides the run.
const uint TILED_ACCESS = GROUP_BYTES % 8 == 0 ? 8 : (GROUP_BYTES % 4 == 0 ? 4 : GROUP_BYTES);
const uint LINEAR_ACCESS = ROW_BYTES % 8 == 0 ? 8 : (ROW_BYTES % 4 == 0 ? 4 : ROW_BYTES);
// Groups are taken apart in units of at most one word.
const uint UNIT_BYTES = min(ELEMENT_BYTES, 4u);
const uint UNITS_PER_ELEMENT = ELEMENT_BYTES / UNIT_BYTES;
const uint UNIT_MASK = 0xFFFFFFFFu >> (32 - 8 * UNIT_BYTES);

uvec2 LoadTiled(uint address, uint bytes) {
    if (bytes == 8) {
        return unpackUint2x32(tiled_u64[address >> 3]);
    }
    if (bytes == 4) {
        return uvec2(tiled_u32[address >> 2], 0);
    }
    if (bytes == 2) {
        return uvec2(uint(tiled_u16[address >> 1]), 0);
    }
    return uvec2(uint(tiled_u8[address]), 0);
}

void StoreTiled(uint address, uint bytes, uvec2 value) {
    if (bytes == 8) {
        tiled_u64[address >> 3] = packUint2x32(value);
    } else if (bytes == 4) {
        tiled_u32[address >> 2] = value.x;
    } else if (bytes == 2) {
        tiled_u16[address >> 1] = uint16_t(value.x);
    } else {
        tiled_u8[address] = uint8_t(value.x);
    }
}

uvec2 LoadLinear(uint address, uint bytes) {
    if (bytes == 8) {
        return unpackUint2x32(linear_u64[address >> 3]);
    }
    if (bytes == 4) {
        return uvec2(linear_u32[address >> 2], 0);
    }
    if (bytes == 2) {
        return uvec2(uint(linear_u16[address >> 1]), 0);
    }
    return uvec2(uint(linear_u8[address]), 0);
}

void StoreLinear(uint address, uint bytes, uvec2 value) {
    if (bytes == 8) {
        linear_u64[address >> 3] = packUint2x32(value);
    } else if (bytes == 4) {
        linear_u32[address >> 2] = value.x;
    } else if (bytes == 2) {
        linear_u16[address >> 1] = uint16_t(value.x);
    } else {
        linear_u8[address] = uint8_t(value.x);
    }
}

// Unit `unit` of four words, and the words with `value` put there.
uint UnitOf(uint words[4], uint unit) {
    const uint bit = unit * UNIT_BYTES * 8;
    return (words[bit >> 5] >> (bit & 31u)) & UNIT_MASK;
}
void PutUnit(inout uint words[4], uint unit, uint value) {
    const uint bit = unit * UNIT_BYTES * 8;
    words[bit >> 5] |= value << (bit & 31u);
}
// Access `k` of `bytes` bytes in four words.
uvec2 AccessOf(uint words[4], uint k, uint bytes) {
    const uint bit = k * bytes * 8;
    if (bytes == 8) {
        return uvec2(words[bit >> 5], words[(bit >> 5) + 1]);
    }
    return uvec2((words[bit >> 5] >> (bit & 31u)) & (0xFFFFFFFFu >> (32 - 8 * bytes)), 0);
}
void PutAccess(inout uint words[4], uint k, uint bytes, uvec2 value) {
    const uint bit = k * bytes * 8;
    words[bit >> 5] |= value.x << (bit & 31u);
    if (bytes == 8) {
        words[(bit >> 5) + 1] = value.y;
    }
}

// The tiled unit of unit `part` of the element in column c and row r of a
// group: the low bits of the element's pixel index.
uint GroupUnit(uint c, uint r, uint part) {
    const uint element = PixelIndex(uvec3(c, r, 0), 1) & (GROUP_PIXELS - 1);
    return element * UNITS_PER_ELEMENT + part;
}

// Moves the group whose tiled bytes begin `stream` bytes into the block
// (pieces at `pieces`) and whose first row is linear element `first`, its
// next rows `pitch` elements further each. Tiled bytes past the buffer's
// `tiled_bytes` are left alone, and so is the group's linear data.
void MoveGroup(uint level_offset, uint pieces[3], uint stream, uint first, uint pitch,
               uint tiled_bytes) {
    const uint tiled_accesses = GROUP_BYTES / TILED_ACCESS;
    const uint row_accesses = ROW_BYTES / LINEAR_ACCESS;
    const uint units_per_row = ROW_BYTES / UNIT_BYTES;
    uint addresses[4];
    bool inside = true;
    [[unroll]] for (uint k = 0; k < tiled_accesses; ++k) {
        const uint at = stream + k * TILED_ACCESS;
        addresses[k] = level_offset + pieces[at / PIECE_BYTES] + at % PIECE_BYTES;
        inside = inside && addresses[k] + TILED_ACCESS <= tiled_bytes;
    }
    if (!inside) {
        return;
    }
    if (IS_TILER != 0) {
        uint group[4] = uint[4](0, 0, 0, 0);
        [[unroll]] for (uint r = 0; r < GROUP_ROWS; ++r) {
            uint row[4] = uint[4](0, 0, 0, 0);
            [[unroll]] for (uint k = 0; k < row_accesses; ++k) {
                PutAccess(row, k, LINEAR_ACCESS,
                          LoadLinear((first + r * pitch) * ELEMENT_BYTES + k * LINEAR_ACCESS,
                                     LINEAR_ACCESS));
            }
            [[unroll]] for (uint u = 0; u < units_per_row; ++u) {
                PutUnit(group, GroupUnit(u / UNITS_PER_ELEMENT, r, u % UNITS_PER_ELEMENT),
                        UnitOf(row, u));
            }
        }
        [[unroll]] for (uint k = 0; k < tiled_accesses; ++k) {
            StoreTiled(addresses[k], TILED_ACCESS, AccessOf(group, k, TILED_ACCESS));
        }
        return;
    }
    uint group[4] = uint[4](0, 0, 0, 0);
    [[unroll]] for (uint k = 0; k < tiled_accesses; ++k) {
        PutAccess(group, k, TILED_ACCESS, LoadTiled(addresses[k], TILED_ACCESS));
    }
    [[unroll]] for (uint r = 0; r < GROUP_ROWS; ++r) {
        uint row[4] = uint[4](0, 0, 0, 0);
        [[unroll]] for (uint u = 0; u < units_per_row; ++u) {
            PutUnit(row, u,
                    UnitOf(group, GroupUnit(u / UNITS_PER_ELEMENT, r, u % UNITS_PER_ELEMENT)));
        }
        [[unroll]] for (uint k = 0; k < row_accesses; ++k) {
            StoreLinear((first + r * pitch) * ELEMENT_BYTES + k * LINEAR_ACCESS, LINEAR_ACCESS,
                        AccessOf(row, k, LINEAR_ACCESS));
        }
    }
}

// Whether a level's shape suits the blocks: whole micro tiles in every row
// and column and whole thick tiles of slices. Computed layouts always do;
// others are left alone.
bool ShapeFits(uint pitch, uint height, uint count, uint thickness) {
    if (pitch == 0 || height == 0 || pitch % 8 != 0 || height % 8 != 0) {
        return false;
    }
    const uint plane = pitch * height;
    return count % plane == 0 && (count / plane) % thickness == 0;
}

void main() {
    uint block = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64 +
                 gl_LocalInvocationIndex;
    // The level: each takes count / BLOCK_PIXELS invocations.
    const uint levels = min(num_mips, 16u);
    uint level = 0;
    uint linear_base = 0;
    uint count = 0;
    for (; level < levels; ++level) {
        count = mips[level].size / ELEMENT_BYTES;
        const uint blocks = count / BLOCK_PIXELS;
        if (block < blocks) {
            break;
        }
        block -= blocks;
        linear_base += count;
    }
    if (level >= levels) {
        return;
    }
    const uint pitch = mips[level].pitch_height & 0xFFFFu;
    const uint height = mips[level].pitch_height >> 16;
#if MACRO_TILED
    const bool micro = Bit(micro_tiled_mips, level) != 0;
    // Extra-thick levels that fall back to micro tiling are 4 slices thick.
    const uint thickness = micro ? min(MICRO_TILE_THICKNESS, 4u) : MICRO_TILE_THICKNESS;
#else
    const uint thickness = MICRO_TILE_THICKNESS;
#endif
    if (!ShapeFits(pitch, height, count, thickness)) {
        return;
    }
    // The micro tile (x, y, first slice) and the block inside it.
    const uint block_shift = findMSB(64 * thickness / BLOCK_PIXELS);
    const uint tile = block >> block_shift;
    const uint block_pixel = (block & ((1u << block_shift) - 1)) * BLOCK_PIXELS;
    const uint tiles_x = pitch >> 3;
    const uint tile_row = tile / tiles_x;
    const uint x = (tile - tile_row * tiles_x) * 8;
    const uint tiles_y = height >> 3;
    const uint tile_slice = tile_row / tiles_y;
    const uint y = (tile_row - tile_slice * tiles_y) * 8;
    const uint z = tile_slice * thickness;
#if MACRO_TILED
    const TileBase base = micro ? MicroTileBase(x, y, z, pitch, height, thickness)
                                : MacroTileBase(x, y, z, pitch, height);
#else
    const TileBase base = MicroTileBase(x, y, z, pitch, height, thickness);
#endif
    const uint level_offset = mips[level].offset;
    const uint block_stream = block_pixel * PIXEL_STRIDE;
    uint pieces[3];
    [[unroll]] for (uint i = 0; i < 3; ++i) {
        pieces[i] = PieceAddress(base, block_stream + i * PIECE_BYTES);
    }
    const uvec3 corner = PixelCoord(block_pixel, thickness);
    const uint plane = pitch * height;
    const uint first = linear_base + (z + corner.z) * plane + (y + corner.y) * pitch + x + corner.x;
    const uint tiled_bytes = tiled_u8.length();
    // The pixels below BLOCK_PIXELS have the same order at every thickness.
    [[unroll]] for (uint g = 0; g < BLOCK_PIXELS; g += GROUP_PIXELS) {
        const uvec3 p = PixelCoord(g, MICRO_TILE_THICKNESS);
        MoveGroup(level_offset, pieces, g * PIXEL_STRIDE, first + p.z * plane + p.y * pitch + p.x,
                  pitch, tiled_bytes);
    }
}
