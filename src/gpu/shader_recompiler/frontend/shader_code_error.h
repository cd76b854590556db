#pragma once

// The error of guest shader code that the front end cannot take: an illegal
// or unknown instruction, code that ends inside an instruction, an
// unresolvable indirect jump, a branch into the middle of an instruction.
// Such code fails the translation of that one shader; the caller logs the
// message and treats the shader as untranslatable, and the process goes on.

#include <stdexcept>
#include <string>

namespace Shader::Gcn {

class ShaderCodeError : public std::runtime_error {
public:
    explicit ShaderCodeError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Shader::Gcn
