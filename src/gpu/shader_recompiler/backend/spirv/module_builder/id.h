#pragma once

#include <compare>
#include <cstdint>
#include <functional>

namespace Shader::Backend::SPIRV {

/// A SPIR-V result id. The value 0 is never handed out and means "none".
struct Id {
    std::uint32_t value = 0;

    constexpr bool IsValid() const noexcept {
        return value != 0;
    }
    explicit constexpr operator bool() const noexcept {
        return value != 0;
    }
    friend constexpr bool operator==(Id, Id) = default;
    friend constexpr auto operator<=>(Id, Id) = default;
};

} // namespace Shader::Backend::SPIRV

template <>
struct std::hash<Shader::Backend::SPIRV::Id> {
    std::size_t operator()(Shader::Backend::SPIRV::Id id) const noexcept {
        return std::hash<std::uint32_t>{}(id.value);
    }
};
