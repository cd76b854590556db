#pragma once

// Memory access steps shared by the shared-memory, buffer and image emitters.

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"

namespace Shader::Backend::SPIRV {

/// Pointer to the element at byte `address` of the shared-memory view of
/// 2^shift-byte elements. Throws EmitError when the view is not declared.
Id SharedPointer(EmitContext& ctx, const EmitContext::SharedView& view, Id address, u32 shift);

/// Float minimum or maximum through integer atomics on the u32 at `pointer`:
/// negative floats order like their unsigned bit patterns reversed, the
/// others like signed integers. One of the two atomics runs, chosen by the
/// value's sign; the context's current block becomes the merge block. Returns
/// the previous value as f32.
Id EmulatedFloatMinMax(EmitContext& ctx, Id pointer, Id value, bool is_min);

} // namespace Shader::Backend::SPIRV
