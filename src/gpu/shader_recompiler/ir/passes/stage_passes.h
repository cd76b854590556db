#pragma once

// The passes that turn the GCN way of passing data between the geometry and
// tessellation stages (rings, LDS, the tessellation constants and the factor
// buffer) into host attributes and patches. The driver runs
// TessellationPreprocess and the hull or domain transform after the first
// constant propagation, then RingAccessElimination. Guest code the passes
// cannot take throws Gcn::ShaderCodeError.

#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::IR {

/// Component `index` (0 index, 1 offset, 2 scalar offset) of a buffer
/// access address, which must be the translator's three-word construct.
Value GetBufferAddressComponent(const Value& address, u32 index);

} // namespace Shader::IR

namespace Shader::Optimization {

/// Where an LDS access of a tessellation stage points, kept in its flags.
enum class AttributeRegion : u32 {
    InputControlPoint = 0,
    OutputControlPoint = 1,
    PatchConstant = 2,
};

/// Finds the tessellation constants' descriptor, reads the constants from
/// guest memory into the run-time record, folds the reads the host layout
/// makes constant and marks every LDS access with its region.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info);
/// Hull stage: control-point LDS traffic becomes tessellation attributes,
/// patch constants and tessellation-factor stores become patches.
void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info);
/// Domain stage: LDS reads become control-point attributes and patches.
void DomainShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info);
/// Export, local and geometry stages: ring and LDS outputs and the geometry
/// stage's ring inputs become attribute writes and reads. For a geometry
/// stage the copy shader is read (through the Info's guest memory) and
/// parsed into the Info's copy_shader_data.
void RingAccessElimination(IR::Program& program, const RuntimeInfo& runtime_info);

/// Fragment shaders that emulate clipping: discards the fragment when one of
/// four clip distances, read from the parameter after the shader's inputs,
/// is negative; the shader gains that input.
void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info);
/// Hardware vertex stage: binds the clip plane buffer and, for each enabled
/// user clip plane, writes the exported position's distance to it.
void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info);

} // namespace Shader::Optimization
