#pragma once

// The components of the position vectors a vertex-type stage exports: vector
// 0 is the position itself; vectors 1 to 3 carry point size, layer, viewport,
// clip and cull distances as the stage's output map places them.

#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::IR {

/// Writes component `comp` of position vector `attribute` (Position0..3).
/// An unmapped component is logged and skipped; so is point size, layer or
/// viewport while tessellation emulates the primitive (`tess_emulated`, vertex
/// form only).
template <typename StageRuntimeInfo>
void ExportPosition(IREmitter& ir, const StageRuntimeInfo& stage, bool tess_emulated,
                    Attribute attribute, u32 comp, const F32& value);

} // namespace Shader::IR
