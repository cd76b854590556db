#pragma once

// The per-encoding format tables: for every native opcode its class,
// category, operand counts and operand types. Built at compile time from
// opcodes.inc.

#include <array>
#include <cstdint>

#include "gpu/shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

namespace detail {
enum class TableRows : std::uint32_t {
#define GCN_ENCODING(name, bits, length, flat_base, rows) name = rows,
#include "gpu/shader_recompiler/frontend/encodings.inc"
};
} // namespace detail

#define GCN_ENCODING(name, bits, length, flat_base, rows)                                          \
    extern const std::array<InstFormat, rows> InstructionFormat##name;
#include "gpu/shader_recompiler/frontend/encodings.inc"

namespace detail {
[[noreturn]] void ThrowNoFormatTable(InstEncoding encoding);
}

/// The row of the encoding's table. A row index at or past the end of the
/// table gives the all-zero row; `ILLEGAL` (no table) is a ShaderCodeError.
/// Always inlined: with a constant encoding it is one bounded table read.
[[gnu::always_inline]] inline InstFormat InstructionFormat(InstEncoding encoding,
                                                           std::uint32_t row) {
    // Dispatch on the dense slot of the encoding (a jump table).
    switch (detail::EncodingSlot(encoding)) {
#define GCN_ENCODING(name, bits, length, flat_base, rows)                                          \
    case detail::EncodingSlot(InstEncoding::name):                                                 \
        return row < rows ? InstructionFormat##name[row] : InstFormat{};
#include "gpu/shader_recompiler/frontend/encodings.inc"
    default:
        detail::ThrowNoFormatTable(encoding);
    }
}

/// Sampling modifiers of MIMG opcodes, from the suffixes of their names.
enum MimgModifier : std::uint32_t {
    MimgLod = 0x1,
    MimgBias = 0x2,
    MimgLodClamp = 0x4,
    MimgDerivative = 0x8,
    MimgCoarseDerivative = 0x10,
    MimgLevelZero = 0x20,
    MimgPcf = 0x40,
    MimgOffset = 0x80,
};

/// The MimgModifier flags of an opcode; 0 for opcodes that have none.
std::uint32_t MimgModifiers(Opcode opcode);

} // namespace Shader::Gcn
