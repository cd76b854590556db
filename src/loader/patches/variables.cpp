#include "loader/patches/variables.h"

namespace ks::patch {

std::string SubstituteVariables(std::string_view text, const Variables& variables) {
    std::string result(text);
    for (const auto& [name, value] : variables) {
        const std::string placeholder = "{" + name + "}";
        size_t at = 0;
        while ((at = result.find(placeholder, at)) != std::string::npos) {
            result.replace(at, placeholder.size(), value);
            at += value.size();
        }
    }
    return result;
}

} // namespace ks::patch
