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

/// A failure that the guest's registers or descriptors alone cause on this
/// device, with a translation that is otherwise sound: an image atomic on an
/// image whose format does not fit it, more shared memory than the device
/// has. The shader fails as for any EmitError; only checks of the translator
/// tell it apart from a translation fault.
class GuestStateRefusal : public EmitError {
public:
    using EmitError::EmitError;
};

} // namespace Shader::Backend::SPIRV
