#pragma once

// A compact listing of the instructions of one block, for tests that check
// what was emitted. Instructions are numbered by position (the number shows
// on those with a result or a use); values from outside the block print by
// the names the test gave them:
//
//   %0 = GetVccLo; %1 = GetVccHi; %2 = CompositeConstructU32x2 %0, %1; Barrier{0x1}
//
// Immediates print as value:type ("1:U32", "true:U1"), registers as "SGPR3",
// attributes and patches by name, strings quoted, the empty value as "void".
// A non-zero flags word follows the opcode in braces.

#include <map>
#include <string>

#include "gpu/shader_recompiler/ir/basic_block.h"

namespace Shader::IR::Testing {

using ValueNames = std::map<const Inst*, std::string>;

/// The block's instructions, joined by "; ".
std::string ListInstructions(const Block& block, const ValueNames& names = {});

/// One value as the listing prints an argument.
std::string ListValue(const Value& value, const Block& block, const ValueNames& names = {});

} // namespace Shader::IR::Testing
