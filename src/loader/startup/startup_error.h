#pragma once
// The one way start-up gives up.

#include <string>

namespace ks {

// File the failure lines are appended to, in the current folder.
inline constexpr const char* kErrorLogName = "dovo4_error.log";

// Writes "ERROR: <message>\n" to standard error, appends the same line to
// dovo4_error.log (skipped when it cannot be opened) and exits with code 1.
[[noreturn]] void fail(const std::string& message);

}  // namespace ks
