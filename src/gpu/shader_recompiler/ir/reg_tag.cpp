/*
 * Turns a register tag into the text shown for it. The index is printed just for the kinds that
 * have several members, and the type for virtual registers alone, as in REG3_U32.
 */
#include "gpu/shader_recompiler/ir/reg_tag.h"

#include <fmt/format.h>

#include "gpu/shim/assert.h"

namespace Shader::IR {

std::string RegTagInfo(const RegTag& tag) {
    switch (tag.kind) {
    case RegTagKind::ScalarReg:
        return fmt::format("SGPR{}", tag.index);
    case RegTagKind::VectorReg:
        return fmt::format("VGPR{}", tag.index);
    case RegTagKind::Scc:
        return "SCC";
    case RegTagKind::Exec:
        return "EXEC";
    case RegTagKind::VccLo:
        return "VCC_LO";
    case RegTagKind::VccHi:
        return "VCC_HI";
    case RegTagKind::M0:
        return "M0";
    case RegTagKind::GotoVariable:
        return fmt::format("GOTO{}", tag.index);
    case RegTagKind::VirtualReg:
        return fmt::format("REG{}_{}", tag.index, tag.type);
    case RegTagKind::None:
        // An empty tag has no text and ends in the failure below, so callers must test IsEmpty
        // first.
        break;
    }
    UNREACHABLE_MSG("Invalid register tag kind {}", static_cast<u32>(tag.kind));
}

} // namespace Shader::IR
