#pragma once
// TrueType data built into the program.

#include <cstddef>
#include <span>

namespace ks {

// Roboto Medium, the whole TrueType file. Lives as long as the program.
std::span<const std::byte> RobotoMediumTtf();

}  // namespace ks
