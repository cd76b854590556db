#pragma once

// Entry point of the SPIR-V back end for guest shaders: one translated program
// becomes one module's words.

#include <cstdint>
#include <vector>

namespace Shader {
class GuestMemoryReader;
struct Profile;
struct RuntimeInfo;
namespace IR {
struct Program;
}
namespace Backend {
struct Bindings;
}
namespace Gcn {
struct FetchShaderData;
}
} // namespace Shader

namespace Shader::Backend::SPIRV {

/// The module of `program` for the device described by `profile`. Advances
/// `bindings` by the resources it declares and writes the back-end slots of
/// the program's blocks and instructions. Throws EmitError when the program
/// or its records cannot be turned into a module.
std::vector<std::uint32_t> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                                     const IR::Program& program, Bindings& bindings);

/// The same for a vertex shader whose fetch subroutine the caller parsed
/// (`fetch` null: it has none). Attribute descriptors behind a pointer are
/// read through `memory` (null, or unreadable: the attribute is a float).
/// The form above declares no vertex attributes.
std::vector<std::uint32_t> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                                     const IR::Program& program, Bindings& bindings,
                                     const Gcn::FetchShaderData* fetch,
                                     const GuestMemoryReader* memory);

} // namespace Shader::Backend::SPIRV
