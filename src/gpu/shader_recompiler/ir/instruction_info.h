// The flags words of buffer, image and debug-print instructions. The emitter
// stores them as they are; translators fill them and passes read them.
#pragma once

#include <bit>
#include <type_traits>

#include "gpu/shim/types.h"

namespace Shader::IR {

/// Flags of a buffer or constant-buffer instruction.
struct BufferInstInfo {
    u32 idxen : 1;       // the address carries a per-lane index
    u32 offen : 1;       // the address carries a per-lane byte offset
    u32 imm_offset : 12; // immediate byte offset
    u32 slc : 1;         // system-level coherent
    u32 glc : 1;         // globally coherent
    u32 is_typed : 1;    // the access converts through a data and number format
    u32 dfmt : 4;        // the instruction's own data format (0: the descriptor's)
    u32 nfmt : 3;        // the instruction's own number format
    u32 reserved : 8; // named, so that initialising the record zeroes it too
};

/// Flags of an image instruction.
struct TextureInstInfo {
    u32 has_compare : 1;
    u32 has_bias : 1;
    u32 has_lod_clamp : 1;
    u32 force_lod_zero : 1;
    u32 has_lod : 1;
    u32 has_offset : 1;
    u32 gather_comp : 2;
    u32 has_derivatives : 1;
    u32 is_array : 1;
    u32 unorm : 1;
    u32 is_gather : 1;
    u32 is_r128 : 1;
    u32 reserved : 3; // named, so that initialising the record zeroes it too
    u32 pc_lo : 16;
};

/// Flags of a DebugPrint: how many of its four value operands are format arguments.
struct DebugPrintFlags {
    u32 num_args;
};

static_assert(sizeof(BufferInstInfo) == 4 && std::is_trivially_copyable_v<BufferInstInfo>);
static_assert(sizeof(TextureInstInfo) == 4 && std::is_trivially_copyable_v<TextureInstInfo>);
static_assert(sizeof(DebugPrintFlags) == 4);

/// The raw 32 bits of a flags record.
template <typename T>
    requires(sizeof(T) == 4 && std::is_trivially_copyable_v<T>)
constexpr u32 RawFlags(const T& value) {
    return std::bit_cast<u32>(value);
}

} // namespace Shader::IR
