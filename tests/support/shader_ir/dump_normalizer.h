#pragma once

// IR dumps print instruction and block addresses; tests compare them after
// replacing each distinct address by a stable name in order of first
// appearance: "[0000563a1c2d4e80]" becomes "[@0]", the next new one "[@1]",
// and "$<unknown block 0000563a1c2d5000>" becomes "$<unknown block @2>".

#include <string>
#include <string_view>

namespace Shader::IR::Testing {

std::string NormalizeAddresses(std::string_view dump);

} // namespace Shader::IR::Testing
