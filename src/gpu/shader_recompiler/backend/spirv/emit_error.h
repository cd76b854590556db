#pragma once

// The one failure of an emission: input derived from guest code or guest
// registers that no module can be made of (unknown stage or primitive, too
// much shared memory, an opcode without an emitter...). The compile of that
// one shader fails with the message; the caller skips the draw.

#include <stdexcept>
#include <string>

namespace Shader::Backend::SPIRV {

class EmitError : public std::runtime_error {
public:
    explicit EmitError(const std::string& message) : std::runtime_error{message} {}
};

} // namespace Shader::Backend::SPIRV
