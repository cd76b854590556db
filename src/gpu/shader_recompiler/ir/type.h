#pragma once

// IR types: a 32-bit set of type bits. Void is the empty set; a set of several
// bits stands for "any one of them" in signatures and typed values.

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace Shader::IR {

// Every type bit in bit order; the enum, the names and the bit count derive from it.
#define KS_IR_TYPE_BITS(X)                                                                         \
    X(Opaque)                                                                                      \
    X(ScalarReg)                                                                                   \
    X(VectorReg)                                                                                   \
    X(VirtualReg)                                                                                  \
    X(Attribute)                                                                                   \
    X(Patch)                                                                                       \
    X(U1)                                                                                          \
    X(U8)                                                                                          \
    X(U16)                                                                                         \
    X(U32)                                                                                         \
    X(U64)                                                                                         \
    X(F16)                                                                                         \
    X(F32)                                                                                         \
    X(F64)                                                                                         \
    X(U32x2)                                                                                       \
    X(U32x3)                                                                                       \
    X(U32x4)                                                                                       \
    X(F16x2)                                                                                       \
    X(F16x3)                                                                                       \
    X(F16x4)                                                                                       \
    X(F32x2)                                                                                       \
    X(F32x3)                                                                                       \
    X(F32x4)                                                                                       \
    X(F64x2)                                                                                       \
    X(F64x3)                                                                                       \
    X(F64x4)                                                                                       \
    X(StringLiteral)

namespace Detail {
enum class TypeBit : std::uint32_t {
#define KS_IR_TYPE_BIT(name) name,
    KS_IR_TYPE_BITS(KS_IR_TYPE_BIT)
#undef KS_IR_TYPE_BIT
        Count,
};
} // namespace Detail

inline constexpr std::uint32_t NUM_TYPE_BITS = static_cast<std::uint32_t>(Detail::TypeBit::Count);

enum class Type : std::uint32_t {
    Void = 0,
#define KS_IR_TYPE_BIT(name) name = 1u << static_cast<std::uint32_t>(Detail::TypeBit::name),
    KS_IR_TYPE_BITS(KS_IR_TYPE_BIT)
#undef KS_IR_TYPE_BIT
};

constexpr Type operator|(Type a, Type b) {
    return static_cast<Type>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

constexpr Type operator&(Type a, Type b) {
    return static_cast<Type>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

constexpr Type& operator|=(Type& a, Type b) {
    return a = a | b;
}

constexpr Type& operator&=(Type& a, Type b) {
    return a = a & b;
}

// True when the two sets share at least one type bit.
constexpr bool True(Type type) {
    return static_cast<std::uint32_t>(type) != 0;
}

// Argument check against a signature: equal types, or either side Opaque.
constexpr bool AreTypesCompatible(Type lhs, Type rhs) {
    return lhs == rhs || lhs == Type::Opaque || rhs == Type::Opaque;
}

// "Void" for the empty set, otherwise the bit names from bit 0 up joined by "|".
std::string NameOf(Type type);

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Type> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Type type, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(type), ctx);
    }
};
