#pragma once
// The values of a patch file's parameters, by name, as text.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace ks::patch {

// Ordered by name, byte-wise ascending: substitution visits names in this order.
using Variables = std::map<std::string, std::string>;

// Values that hold placeholders of later names can double the text at each
// name; substitution stops past this length.
inline constexpr size_t kMaxSubstitutedLength = 1 << 20;

// For each variable in name order, every "{name}" is replaced by its text,
// scanning on after the inserted text. Placeholders naming no variable stay.
// False when the text would grow beyond kMaxSubstitutedLength.
bool SubstituteVariables(std::string_view text, const Variables& variables, std::string* out);

} // namespace ks::patch
