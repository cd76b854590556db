#pragma once

// Extended user-data flattening: flat-buffer offsets of constant reads and
// the pass that assigns them and makes the shader's gather routine.

#include "gpu/shader_recompiler/ir/program.h"

namespace Shader::Optimization {

/// The read's word in the flattened user data; 0 when it is not flattened.
/// ReadConst keeps it in flag bits 0-15, ReadConstBuffer in bits 48-63.
u16 GetFlatbufOffset(const IR::Inst& inst);
void SetFlatbufOffset(IR::Inst& inst, u16 offset);

/// Gives every constant read through user-data pointers its flattened word,
/// installs the gather routine in the Info (srt_info) and refreshes the
/// flattened user data. Runs after resource discovery, before patching.
void FlattenExtendedUserdataPass(IR::Program& program);

} // namespace Shader::Optimization
