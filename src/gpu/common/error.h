// Text of host error codes.
#pragma once

#include <string>

namespace Common {

/// The system's English message for an error number;
/// "(FormatMessageA failed to format error)" when it has none.
std::string NativeErrorToString(int code);

/// NativeErrorToString of the calling thread's last error (errno).
std::string GetLastErrorMsg();

} // namespace Common
