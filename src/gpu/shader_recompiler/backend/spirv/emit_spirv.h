#pragma once

// Entry point of the SPIR-V back end for guest shaders: one translated program
// becomes one module's words.

#include <cstdint>
#include <vector>

namespace Shader {
struct Profile;
struct RuntimeInfo;
namespace IR {
struct Program;
}
namespace Backend {
struct Bindings;
}
} // namespace Shader

namespace Shader::Backend::SPIRV {

/// The module of `program` for the device described by `profile`. Advances
/// `bindings` by the resources it declares and writes the back-end slots of
/// the program's blocks and instructions. Throws EmitError when the program
/// or its records cannot be turned into a module.
std::vector<std::uint32_t> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                                     const IR::Program& program, Bindings& bindings);

} // namespace Shader::Backend::SPIRV
