#pragma once

// Shader::IR::Opcode and its signature table. Everything here is derived from
// opcodes.inc: the enumeration, the names, the result and argument types and
// the side-effect set.

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "gpu/shader_recompiler/ir/type.h"
#include "gpu/shim/types.h"

namespace Shader::IR {

enum class Opcode : u32 {
#define OPCODE(name, ...) name,
#include "gpu/shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

inline constexpr size_t MAX_ARG_COUNT = 6;

namespace Detail {

struct OpcodeMeta {
    std::string_view name;
    Type type;
    std::array<Type, MAX_ARG_COUNT> arg_types;
    bool may_have_side_effects;
    u8 num_args;
};

// One entry per opcode, in opcode order. Argument slots past the last
// argument are Void; num_args counts the others.
inline constexpr auto META_TABLE = [] {
    using enum Type;
    constexpr bool Effect = true;
    constexpr bool Pure = false;
    std::array table{
#define OPCODE(name, result, effect, ...)                                                          \
    OpcodeMeta{#name, result, {__VA_ARGS__}, effect, 0},
#include "gpu/shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    };
    for (OpcodeMeta& meta : table) {
        while (meta.num_args < MAX_ARG_COUNT && meta.arg_types[meta.num_args] != Void) {
            ++meta.num_args;
        }
    }
    return table;
}();

} // namespace Detail

inline constexpr size_t NUM_OPCODES = Detail::META_TABLE.size();

/// The opcode's name as the table spells it.
constexpr std::string_view NameOf(Opcode op) {
    return Detail::META_TABLE[static_cast<size_t>(op)].name;
}

/// Result type from the table (Phi and GetVirtualRegister say Opaque; see Inst::Type).
constexpr Type TypeOf(Opcode op) {
    return Detail::META_TABLE[static_cast<size_t>(op)].type;
}

/// Number of arguments: the argument types that are not Void.
constexpr size_t NumArgsOf(Opcode op) {
    return Detail::META_TABLE[static_cast<size_t>(op)].num_args;
}

/// Type of argument `arg_index`; Void past the last argument.
constexpr Type ArgTypeOf(Opcode op, size_t arg_index) {
    return Detail::META_TABLE[static_cast<size_t>(op)].arg_types[arg_index];
}

/// Whether instructions of this opcode must be kept even when their result is unused.
constexpr bool MayHaveSideEffects(Opcode op) {
    return Detail::META_TABLE[static_cast<size_t>(op)].may_have_side_effects;
}

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Opcode> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Opcode op, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(op), ctx);
    }
};
