/*
 * Gives each kind of register its own type, so that a scalar index cannot be passed where a vector
 * one is expected, and makes registers and conditions printable through fmt. The arithmetic
 * operators check their results against the register counts, while RegIndex turns a register back
 * into its plain number.
 */
#pragma once

// Register operands of the IR: GCN scalar and vector registers, virtual
// registers made when phis are lowered, and GCN branch conditions.

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "gpu/shader_recompiler/ir/type.h"

namespace Shader::IR {

// Both counts are exclusive upper bounds. The slot numbers in RegTagKind rest on the same values:
// vector registers start at 104 and SCC follows at 104 + 256 = 360, so they have to change
// together.
inline constexpr std::uint32_t NUM_SCALAR_REGS = 104;
inline constexpr std::uint32_t NUM_VECTOR_REGS = 256;

// There are no enumerators: a register is made by casting its index, and the cast itself checks no
// range.
enum class ScalarReg : std::uint32_t {};
enum class VectorReg : std::uint32_t {};

// The type is part of the identity, so index 3 as U32 and index 3 as F32 compare unequal. Value
// keeps this record in its 8-byte payload and asserts its own size, so another field here would
// break the build.
struct VirtualReg {
    std::uint32_t index;
    Type type;

    friend constexpr bool operator==(const VirtualReg&, const VirtualReg&) = default;
};

// Checked register arithmetic: a result outside the register file stops with
// "Overflow on register arithmetic" or "Underflow on register arithmetic".
ScalarReg operator+(ScalarReg reg, int offset);
VectorReg operator+(VectorReg reg, int offset);
VectorReg& operator++(VectorReg& reg);
VectorReg operator++(VectorReg& reg, int);

constexpr std::uint32_t RegIndex(ScalarReg reg) {
    return static_cast<std::uint32_t>(reg);
}

constexpr std::uint32_t RegIndex(VectorReg reg) {
    return static_cast<std::uint32_t>(reg);
}

// The order sets the numeric values, from False = 0 to Execnz = 7. The enum and the cases of
// NameOf both expand from this list, so a new entry reaches both.
#define KS_IR_CONDITIONS(X)                                                                        \
    X(False)                                                                                       \
    X(True)                                                                                        \
    X(Scc0)                                                                                        \
    X(Scc1)                                                                                        \
    X(Vccz)                                                                                        \
    X(Vccnz)                                                                                       \
    X(Execz)                                                                                       \
    X(Execnz)

enum class Condition : std::uint32_t {
#define KS_IR_CONDITION(name) name,
    KS_IR_CONDITIONS(KS_IR_CONDITION)
#undef KS_IR_CONDITION
};

// The enumerator name; any other value is a programming error.
std::string_view NameOf(Condition condition);

} // namespace Shader::IR

// The base class only supplies the parsing of the format spec; format ignores it, so a width has
// no effect on the register formatters.
template <>
struct fmt::formatter<Shader::IR::ScalarReg> : fmt::formatter<std::uint32_t> {
    template <typename FormatContext>
    auto format(Shader::IR::ScalarReg reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "SGPR{}", Shader::IR::RegIndex(reg));
    }
};

template <>
struct fmt::formatter<Shader::IR::VectorReg> : fmt::formatter<std::uint32_t> {
    template <typename FormatContext>
    auto format(Shader::IR::VectorReg reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "VGPR{}", Shader::IR::RegIndex(reg));
    }
};

// Index 5 of type U32 prints as REG5_U32.
template <>
struct fmt::formatter<Shader::IR::VirtualReg> : fmt::formatter<std::uint32_t> {
    template <typename FormatContext>
    auto format(const Shader::IR::VirtualReg& reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "REG{}_{}", reg.index, reg.type);
    }
};

// Unlike the register formatters, this one passes the name to the base formatter, so width and
// alignment do apply.
template <>
struct fmt::formatter<Shader::IR::Condition> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Condition condition, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(condition), ctx);
    }
};
