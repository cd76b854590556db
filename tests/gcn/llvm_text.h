#pragma once

// Comparable forms of one instruction: LLVM's text and our decoded record,
// reduced to the same shape so the two readings can be compared.
//
// Both sides become a mnemonic, an ordered list of operands (registers by
// their first register, numbers as unsigned 32-bit decimals, inline floats
// as LLVM prints them, "off" for an unused address or export slot) and a
// sorted list of modifiers ("offen", "clamp", "dmask:15", ...). Operands
// LLVM prints symbolically (hwreg(...), sendmsg(...), waitcnt counters,
// swizzle patterns, buffer formats) are left out on both sides.

#include <string>
#include <string_view>
#include <vector>

#include "gpu/shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn::Testing {

struct ComparableInst {
    std::string mnemonic;
    std::vector<std::string> operands;
    std::vector<std::string> modifiers;

    friend bool operator==(const ComparableInst&, const ComparableInst&) = default;
};

ComparableInst FromLlvmText(std::string_view text);
ComparableInst FromDecoded(const GcnInst& inst);
std::string ToString(const ComparableInst& inst);

} // namespace Shader::Gcn::Testing
