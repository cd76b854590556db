// Versions of the code the shader recompiler produces. A stored shader holds
// translated and emitted code, so the shader store keeps these in its stamp
// and rebuilds itself when they differ: bump the translator's when a change
// alters the IR a guest shader translates to (resource lists, offsets,
// descriptions), the emitter's when a change alters the SPIR-V emitted for
// the same IR.
#pragma once

#include "gpu/shim/types.h"

namespace Shader {

inline constexpr u32 kTranslatorVersion = 3;
inline constexpr u32 kEmitterVersion = 4;

} // namespace Shader
