/*
 * Turns the IR's attribute and patch enumerators into text for logs and dumps, and provides the
 * range-checked step from Param0 to another parameter attribute.
 */
#include "gpu/shader_recompiler/ir/attribute.h"

#include <string_view>

#include "gpu/shim/assert.h"

namespace Shader::IR {

std::string NameOf(Attribute attribute) {
    switch (attribute) {
#define ATTRIBUTE(name, number)                                                                    \
    case Attribute::name:                                                                          \
        return #name;
#include "gpu/shader_recompiler/ir/attributes.inc"
#undef ATTRIBUTE
    }
    // The cast to an integer matters: formatting the attribute itself would go through its
    // formatter back into NameOf without end.
    return fmt::format("<reserved attribute {}>", static_cast<std::uint64_t>(attribute));
}

std::string NameOf(Patch patch) {
    switch (patch) {
    case Patch::TessellationLodLeft:
        return "TessellationLodLeft";
    case Patch::TessellationLodTop:
        return "TessellationLodTop";
    case Patch::TessellationLodRight:
        return "TessellationLodRight";
    case Patch::TessellationLodBottom:
        return "TessellationLodBottom";
    case Patch::TessellationLodInteriorU:
        return "TessellationLodInteriorU";
    case Patch::TessellationLodInteriorV:
        return "TessellationLodInteriorV";
    default:
        // Generic components start at value 6, so value 9 prints as Component3.
        return fmt::format("Component{}", static_cast<std::uint64_t>(patch) - 6);
    }
}

Attribute operator+(Attribute attribute, int offset) {
    ASSERT_MSG(attribute == Attribute::Param0, "Attribute arithmetic on {}", attribute);
    if (offset < 0) {
        UNREACHABLE_MSG("Underflow on register arithmetic");
    }
    // The largest accepted offset is 31, which gives Param31; 32 would name an attribute beyond
    // the parameters.
    if (offset >= static_cast<int>(NUM_PARAMS)) {
        UNREACHABLE_MSG("Overflow on register arithmetic");
    }
    return static_cast<Attribute>(static_cast<std::uint64_t>(attribute) + offset);
}

} // namespace Shader::IR
