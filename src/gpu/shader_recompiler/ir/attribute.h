#pragma once

// Operand enumerations of the IR: shader attributes and tessellation patch
// constants, with the names that logs and dumps print.

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace Shader::IR {

enum class Attribute : std::uint64_t {
#define ATTRIBUTE(name, number) name = number,
#include "gpu/shader_recompiler/ir/attributes.inc"
#undef ATTRIBUTE
};

inline constexpr std::uint32_t NUM_PARAMS = 32;

enum class Patch : std::uint64_t {
    TessellationLodLeft = 0,
    TessellationLodTop = 1,
    TessellationLodRight = 2,
    TessellationLodBottom = 3,
    TessellationLodInteriorU = 4,
    TessellationLodInteriorV = 5,
    // Generic per-patch components start here: value 6 + n is component n.
    Component0 = 6,
};

// The enumerator name; a number without one gives "<reserved attribute N>".
std::string NameOf(Attribute attribute);

// The tessellation level names, then "ComponentN" for generic component N.
std::string NameOf(Patch patch);

// Param0 + n is the parameter attribute n; only Param0 takes an offset.
Attribute operator+(Attribute attribute, int offset);

constexpr bool IsParam(Attribute attribute) {
    return attribute >= Attribute::Param0 && attribute <= Attribute::Param31;
}

constexpr bool IsGeneric(Patch patch) {
    return patch >= Patch::Component0;
}

// Generic component n lives in per-patch vector n / 4, element n % 4.
constexpr std::uint32_t GenericPatchIndex(Patch patch) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(patch) - 6) / 4);
}

constexpr std::uint32_t GenericPatchElement(Patch patch) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(patch) - 6) % 4);
}

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Attribute> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Attribute attribute, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(attribute), ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::Patch> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Patch patch, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(patch), ctx);
    }
};
