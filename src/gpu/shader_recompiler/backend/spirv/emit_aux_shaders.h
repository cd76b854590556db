#pragma once

// Stages generated without a guest shader: the tessellation pair that draws
// rect and quad lists as quad patches, and the fragment shader that discards
// by clip distances passed as generic attributes.

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

enum class AuxShaderType : std::uint32_t {
    RectListTCS = 0,
    QuadListTCS = 1,
    PassthroughTES = 2,
};

/// The control or evaluation shader of the type; passes the position and every
/// attribute the fragment shader reads (`fs_info` inputs). Throws EmitError
/// for an unknown type.
std::vector<std::uint32_t> EmitAuxilaryTessShader(AuxShaderType type,
                                                  const HwFragmentRuntimeInfo& fs_info);

/// The fragment shader that demotes fragments with a negative clip distance;
/// `outputs` says what each component of the vertex shader's three extra
/// output vectors holds. Throws EmitError when the distances span more than
/// two locations.
std::vector<std::uint32_t> EmitDiscardFragmentShader(
    const std::array<std::array<Output, 4>, 3>& outputs);

} // namespace Shader::Backend::SPIRV
