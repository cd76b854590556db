/*
 * Spells out a type set as text, lowest bit first; U32 and U64 together give "U32|U64".
 */
#include "gpu/shader_recompiler/ir/type.h"

#include <array>
#include <string_view>

namespace Shader::IR {

namespace {
// Expanded from the same list as the enum, so the array index equals the bit number.
constexpr std::array<std::string_view, NUM_TYPE_BITS> TYPE_BIT_NAMES{
#define KS_IR_TYPE_BIT(name) #name,
    KS_IR_TYPE_BITS(KS_IR_TYPE_BIT)
#undef KS_IR_TYPE_BIT
};
} // namespace

std::string NameOf(Type type) {
    const auto bits = static_cast<std::uint32_t>(type);
    if (bits == 0) {
        return "Void";
    }
    std::string result;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        if ((bits & (1u << bit)) == 0) {
            continue;
        }
        if (!result.empty()) {
            result += '|';
        }
        if (bit < NUM_TYPE_BITS) {
            result += TYPE_BIT_NAMES[bit];
        } else {
            // Bits from 27 up have no name and stay visible as, say, "<bit 27>".
            result += fmt::format("<bit {}>", bit);
        }
    }
    return result;
}

} // namespace Shader::IR
