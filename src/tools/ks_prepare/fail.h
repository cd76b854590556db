#pragma once
// How the readers and builders refuse their input: the preparation's driver
// catches the exception and reports its message.

#include <stdexcept>
#include <string>

namespace ks {

[[noreturn]] inline void fail(const std::string& message) { throw std::runtime_error(message); }

} // namespace ks
