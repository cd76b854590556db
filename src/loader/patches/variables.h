#pragma once
// The values of a patch file's parameters, by name, as text.

#include <map>
#include <string>
#include <string_view>

namespace ks::patch {

// Ordered by name, byte-wise ascending: substitution visits names in this order.
using Variables = std::map<std::string, std::string>;

// For each variable in name order, every "{name}" is replaced by its text,
// scanning on after the inserted text. Placeholders naming no variable stay.
std::string SubstituteVariables(std::string_view text, const Variables& variables);

} // namespace ks::patch
