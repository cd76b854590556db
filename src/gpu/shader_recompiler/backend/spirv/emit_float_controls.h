#pragma once

#include "gpu/shader_recompiler/backend/spirv/module_builder/id.h"

namespace Shader::Backend::SPIRV {

class EmitContext;

/// Denormal, rounding and signed-zero/inf/NaN execution modes of the entry
/// point from the program's float modes and what the device supports.
/// Modes the device lacks are left out with a warning; the warnings marked
/// once are logged once per process.
void SetupFloatControls(EmitContext& ctx, Id main);

} // namespace Shader::Backend::SPIRV
