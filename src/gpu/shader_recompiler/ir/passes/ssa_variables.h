#pragma once

// What SSA construction and phi lowering know of a variable (a register, a
// flag, a goto variable or a virtual register) named by its RegTag.

#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/opcodes.h"
#include "gpu/shader_recompiler/ir/reg_tag.h"

namespace Shader::Optimization {

/// The value type of a variable.
IR::Type VariableType(const IR::RegTag& tag);
/// The opcode of an undefined value of the variable's type.
IR::Opcode UndefOpcode(const IR::RegTag& tag);
/// The tag of the variable a register read or write instruction names; None
/// for any other instruction.
IR::RegTag VariableOf(const IR::Inst& inst);

} // namespace Shader::Optimization
