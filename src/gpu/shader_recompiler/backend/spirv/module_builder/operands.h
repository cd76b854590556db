#pragma once

// How builder arguments become SPIR-V operand words. Every instruction method
// takes its operands in SPIR-V order; each argument is written by the
// PutOperand overload of its type:
//   Id                    one word, the id
//   integers up to 32 bit one literal word
//   enumerations          one literal word (spv:: enums and masks)
//   std::string_view      a nul-terminated literal string, padded to words
//   ranges of Id          one word per id (std::vector<Id>, std::array, spans)
//   ImageOperands         the mask word followed by its ids in bit order
//   LiteralWords          the given words as they are

#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

#include "gpu/shader_recompiler/backend/spirv/module_builder/id.h"

namespace Shader::Backend::SPIRV {

using Words = std::vector<std::uint32_t>;

/// Raw literal words passed through unchanged (e.g. multi-word literals).
struct LiteralWords {
    std::span<const std::uint32_t> words;
};

/// The optional image operands of a sampling, fetch, read or write. Operands
/// may be added in any order; they are written in the order of their mask
/// bits as SPIR-V requires.
class ImageOperands {
public:
    ImageOperands& Add(spv::ImageOperandsMask operand);
    ImageOperands& Add(spv::ImageOperandsMask operand, Id value);
    ImageOperands& Add(spv::ImageOperandsMask operand, Id first, Id second);

    bool Empty() const noexcept {
        return mask_ == 0;
    }
    std::uint32_t Mask() const noexcept {
        return mask_;
    }
    void WriteTo(Words& out) const;

private:
    struct Entry {
        std::uint32_t bit;
        Id first;
        Id second;
    };
    std::uint32_t mask_ = 0;
    std::uint32_t count_ = 0;
    std::array<Entry, 8> entries_{};
};

template <typename R>
concept IdRange = std::ranges::input_range<R> &&
                  std::same_as<std::remove_cvref_t<std::ranges::range_value_t<R>>, Id>;

inline void PutOperand(Words& out, Id id) {
    out.push_back(id.value);
}

template <std::integral T>
    requires(!std::same_as<T, bool>)
inline void PutOperand(Words& out, T literal) {
    static_assert(sizeof(T) <= 4, "64-bit literals need two words: pass LiteralWords");
    if constexpr (std::is_signed_v<T>) {
        out.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(literal)));
    } else {
        out.push_back(static_cast<std::uint32_t>(literal));
    }
}

template <typename E>
    requires std::is_enum_v<E>
inline void PutOperand(Words& out, E literal) {
    out.push_back(static_cast<std::uint32_t>(literal));
}

/// A literal string: UTF-8 bytes, a terminating nul, zero padding to a word.
void PutOperand(Words& out, std::string_view text);

inline void PutOperand(Words& out, const char* text) {
    PutOperand(out, std::string_view{text});
}

template <IdRange R>
inline void PutOperand(Words& out, const R& ids) {
    for (const Id id : ids) {
        out.push_back(id.value);
    }
}

inline void PutOperand(Words& out, const ImageOperands& operands) {
    operands.WriteTo(out);
}

inline void PutOperand(Words& out, LiteralWords literal) {
    out.insert(out.end(), literal.words.begin(), literal.words.end());
}

/// Number of words a literal string takes, terminator and padding included.
constexpr std::size_t StringWordCount(std::string_view text) {
    return text.size() / 4 + 1;
}

} // namespace Shader::Backend::SPIRV
