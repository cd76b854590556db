#pragma once

// GCN instruction encodings and the one flat opcode numbering shared by all of
// them, both derived from the tables in encodings.inc and opcodes.inc.

#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace Shader::Gcn {

/// An encoding, valued by its identifying bits in the first dword.
enum class InstEncoding : std::uint32_t {
#define GCN_ENCODING(name, bits, length, flat_base, rows) name = bits,
#include "gpu/shader_recompiler/frontend/encodings.inc"
    ILLEGAL = 1,
};

/// Facts about one encoding; `ILLEGAL` has length 0 and no table.
struct EncodingInfo {
    std::string_view name;
    std::uint32_t length;    ///< base length in bytes
    std::uint32_t flat_base; ///< first flat opcode (VOP3: of the VOP3-only opcodes)
    std::uint32_t rows;      ///< rows of the format table, 0 without one
};

namespace detail {

inline constexpr std::uint32_t kEncodingBits[] = {
#define GCN_ENCODING(name, bits, length, flat_base, rows) bits,
#include "gpu/shader_recompiler/frontend/encodings.inc"
};

/// Slot 0 is `ILLEGAL`, then the encodings in table order.
inline constexpr EncodingInfo kEncodingInfos[] = {
    {"ILLEGAL", 0, 0, 0},
#define GCN_ENCODING(name, bits, length, flat_base, rows) {#name, length, flat_base, rows},
#include "gpu/shader_recompiler/frontend/encodings.inc"
};

/// Every encoding's identifying bits lie in the top 9 bits, each at a
/// different value: a direct index from those bits to the encoding's slot.
inline constexpr auto kEncodingSlots = [] {
    std::array<std::uint8_t, 512> slots{};
    std::uint8_t slot = 1;
    for (std::uint32_t bits : kEncodingBits) {
        slots[bits >> 23] = slot++;
    }
    return slots;
}();

constexpr std::uint32_t EncodingSlot(InstEncoding encoding) {
    const auto value = static_cast<std::uint32_t>(encoding);
    return (value & 0x7FFFFF) != 0 ? 0 : kEncodingSlots[value >> 23];
}

} // namespace detail

/// The facts of an encoding; an unknown value gives the `ILLEGAL` record.
constexpr const EncodingInfo& GetEncodingInfo(InstEncoding encoding) {
    return detail::kEncodingInfos[detail::EncodingSlot(encoding)];
}

namespace detail {
enum class OpcodeEncoding : std::uint32_t {
#define GCN_ENCODING(name, bits, length, flat_base, rows) name = flat_base,
#include "gpu/shader_recompiler/frontend/encodings.inc"
};
} // namespace detail

/// The flat opcode: encoding base plus native opcode (VOP3 forms of VOPC, VOP2
/// and VOP1 opcodes take the values of those). Numbers without a name are
/// opcodes the decoder does not know.
enum class Opcode : std::uint32_t {
#define GCN_OPCODE(enc, native, name, cls, category, srcs, dsts, src_type, dst_type)               \
    name = static_cast<std::uint32_t>(detail::OpcodeEncoding::enc) + native,
#include "gpu/shader_recompiler/frontend/opcodes.inc"
};

/// One past the highest flat opcode.
inline constexpr std::uint32_t NumOpcodes = 2144;

/// The opcode's name; empty for a number without one.
std::string_view OpcodeName(Opcode opcode);

/// The encoding's name ("SOP2", ..., "ILLEGAL"); empty for an unknown value.
constexpr std::string_view EncodingName(InstEncoding encoding) {
    const EncodingInfo& info = GetEncodingInfo(encoding);
    return info.length != 0 || encoding == InstEncoding::ILLEGAL ? info.name : std::string_view{};
}

} // namespace Shader::Gcn

template <>
struct fmt::formatter<Shader::Gcn::Opcode> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::Gcn::Opcode opcode, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::Gcn::OpcodeName(opcode), ctx);
    }
};

template <>
struct fmt::formatter<Shader::Gcn::InstEncoding> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::Gcn::InstEncoding encoding, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::Gcn::EncodingName(encoding), ctx);
    }
};
