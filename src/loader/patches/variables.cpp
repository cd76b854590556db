/*
 * Replaces placeholders in one pass per variable, each pass working on the result of the one
 * before.
 */
#include "loader/patches/variables.h"

namespace ks::patch {

// With a = "{b}" and b = "1", "{a}" becomes "{b}" and then "1". On failure the output is left
// untouched.
bool SubstituteVariables(std::string_view text, const Variables& variables, std::string* out) {
    std::string current(text), next;
    for (const auto& [name, value] : variables) {
        const std::string placeholder = "{" + name + "}";
        size_t from = 0, at;
        next.clear();
        while ((at = current.find(placeholder, from)) != std::string::npos) {
            next.append(current, from, at - from);
            next += value;
            from = at + placeholder.size();
            if (next.size() > kMaxSubstitutedLength) return false;
        }
        // A placeholder has at least its two braces, so a start still at 0 means no match, and the
        // text stays as it is.
        if (from == 0) continue;
        next.append(current, from, std::string::npos);
        if (next.size() > kMaxSubstitutedLength) return false;
        current.swap(next);
    }
    *out = std::move(current);
    return true;
}

} // namespace ks::patch
