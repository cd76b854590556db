#pragma once
// The rule for names that become a single path component.

#include <string>

namespace ks {

// Names that become a single path component (the save-data folder, the title
// identifier in cache and save paths) must be 1 to 15 letters, digits, '_'
// or '-'.
bool IsSafeFolderName(const std::string& name);

}  // namespace ks
