/*
 * Translates between register instructions, RegTags and IR types, so that SSA construction can
 * treat registers, flags, goto variables and virtual registers alike. VariableOf turns a read or
 * write into a tag, which then keys the stored definitions. VariableType and UndefOpcode use the
 * tag to type a phi or to pick the undefined value where no definition arrives. The three must
 * agree on the type of each kind.
 */
#include "gpu/shader_recompiler/ir/passes/ssa_variables.h"

#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shim/assert.h"

namespace Shader::Optimization {

using IR::RegTagKind;

IR::Type VariableType(const IR::RegTag& tag) {
    switch (tag.kind) {
    case RegTagKind::Scc:
    case RegTagKind::Exec:
    case RegTagKind::GotoVariable:
        return IR::Type::U1;
    case RegTagKind::VirtualReg:
        return tag.type;
    case RegTagKind::VccLo:
    case RegTagKind::VccHi:
    case RegTagKind::M0:
        return IR::Type::U32;
    default:
        // Every kind numbered below Scc counts as a 32-bit register, so the order of the enum
        // matters: a kind inserted before Scc becomes U32 without any error.
        if (static_cast<u32>(tag.kind) < static_cast<u32>(RegTagKind::Scc)) {
            return IR::Type::U32;
        }
        UNREACHABLE();
    }
}

IR::Opcode UndefOpcode(const IR::RegTag& tag) {
    if (tag.kind == RegTagKind::VirtualReg) {
        switch (tag.type) {
        case IR::Type::U1:
            return IR::Opcode::UndefU1;
        case IR::Type::U32:
            return IR::Opcode::UndefU32;
        case IR::Type::U64:
            return IR::Opcode::UndefU64;
        case IR::Type::F32:
            return IR::Opcode::UndefF32;
        case IR::Type::U32x2:
            return IR::Opcode::UndefU32x2;
        case IR::Type::U32x3:
            return IR::Opcode::UndefU32x3;
        case IR::Type::U32x4:
            return IR::Opcode::UndefU32x4;
        // A virtual register of a type not listed above must have a definition on every path that
        // is read.
        default:
            UNREACHABLE_MSG("Unknown virtual reg type {}", tag.type);
        }
    }
    const u32 kind = static_cast<u32>(tag.kind);
    // Past M0 only GotoVariable is accepted; VirtualReg has already been handled above.
    if (kind > static_cast<u32>(RegTagKind::GotoVariable) ||
        (kind > static_cast<u32>(RegTagKind::M0) && tag.kind != RegTagKind::GotoVariable)) {
        UNREACHABLE_MSG("Unknown reg type {}", static_cast<u32>(tag.kind));
    }
    return VariableType(tag) == IR::Type::U1 ? IR::Opcode::UndefU1 : IR::Opcode::UndefU32;
}

// A read and a write of the same variable share a case, so both give the same tag and the read
// finds what the write stored.
IR::RegTag VariableOf(const IR::Inst& inst) {
    using IR::Opcode;
    switch (inst.GetOpcode()) {
    case Opcode::GetScalarRegister:
    case Opcode::SetScalarRegister:
        return {RegTagKind::ScalarReg, IR::RegIndex(inst.Arg(0).ScalarReg()), IR::Type::U32};
    case Opcode::GetVectorRegister:
    case Opcode::SetVectorRegister:
        return {RegTagKind::VectorReg, IR::RegIndex(inst.Arg(0).VectorReg()), IR::Type::U32};
    case Opcode::GetVirtualRegister:
    case Opcode::SetVirtualRegister: {
        const IR::VirtualReg reg = inst.Arg(0).VirtualReg();
        return {RegTagKind::VirtualReg, reg.index, reg.type};
    }
    case Opcode::GetGotoVariable:
    case Opcode::SetGotoVariable:
        return {RegTagKind::GotoVariable, inst.Arg(0).U32(), IR::Type::U1};
    case Opcode::GetScc:
    case Opcode::SetScc:
        // Flags use index 0 because SSA construction takes kind plus index as the slot in the
        // block.
        return {RegTagKind::Scc, 0, IR::Type::U1};
    case Opcode::GetExec:
    case Opcode::SetExec:
        return {RegTagKind::Exec, 0, IR::Type::U1};
    case Opcode::GetVccLo:
    case Opcode::SetVccLo:
        return {RegTagKind::VccLo, 0, IR::Type::U32};
    case Opcode::GetVccHi:
    case Opcode::SetVccHi:
        return {RegTagKind::VccHi, 0, IR::Type::U32};
    case Opcode::GetM0:
    case Opcode::SetM0:
        return {RegTagKind::M0, 0, IR::Type::U32};
    default:
        return IR::EMPTY_REG_TAG;
    }
}

} // namespace Shader::Optimization
