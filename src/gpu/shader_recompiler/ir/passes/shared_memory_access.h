#pragma once

// What an instruction does to the memory a workgroup's lanes exchange
// through: shared memory, or the storage buffer it moved to.

#include <optional>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {

enum class SharedAccess { None, Read, Write };

bool IsBufferLoadOp(IR::Opcode op);
bool IsBufferStoreOp(IR::Opcode op);
bool IsSharedLoadOp(IR::Opcode op);
/// Shared writes and the shared atomics that write (flag bit 0 clear).
bool IsSharedStoreInst(const IR::Inst& inst);

/// The binding shared memory moved to, if it moved to a storage buffer.
std::optional<u32> MovedSharedBinding(const Info& info);

/// Shared loads read, shared writes and writing atomics write; with
/// `moved_binding`, the loads, stores and atomics of that storage buffer
/// binding count alike.
SharedAccess SharedAccessOf(const IR::Inst& inst, std::optional<u32> moved_binding);

} // namespace Shader::Optimization
