#pragma once

// The error of guest shader code that the front end cannot take: an illegal
// or unknown instruction, code that ends inside an instruction, an
// unresolvable indirect jump, a branch into the middle of an instruction.
// Such code fails the translation of that one shader; the caller logs the
// message and treats the shader as untranslatable, and the process goes on.

#include <stdexcept>
#include <string>

#include "gpu/shim/assert.h"

namespace Shader::Gcn {

class ShaderCodeError : public std::runtime_error {
public:
    explicit ShaderCodeError(const std::string& message) : std::runtime_error(message) {}
};

/// The message of a failed check on one line ("Unreachable code!: <message>").
inline std::string CheckMessage(const Common::CheckFailed& failed) {
    std::string message = failed.what();
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) {
        message.replace(at, 1, ": ");
    }
    return message;
}

} // namespace Shader::Gcn
