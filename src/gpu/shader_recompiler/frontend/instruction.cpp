// Predicates on decoded instructions, read by the control-flow graph.

#include "gpu/shader_recompiler/frontend/instruction.h"

#include "gpu/shader_recompiler/frontend/shader_code_error.h"

namespace Shader::Gcn {
namespace {

// Classifies decoded instructions by opcode for control-flow analysis, computes branch targets,
// and turns categories and scalar types into text. Most predicates test ranges of the Opcode enum
// through InRange, so they depend on the order of its enumerators. IsTerminateInstruction and
// IsConditionalBranch first pass the opcode to RejectDebugBranch and throw on debug branches; the
// other predicates simply answer false for them.
bool IsDebugBranch(Opcode opcode) {
    switch (opcode) {
    case Opcode::S_CBRANCH_CDBGSYS:
    case Opcode::S_CBRANCH_CDBGUSER:
    case Opcode::S_CBRANCH_CDBGSYS_OR_USER:
    case Opcode::S_CBRANCH_CDBGSYS_AND_USER:
        return true;
    default:
        return false;
    }
}

void RejectDebugBranch(Opcode opcode) {
    if (IsDebugBranch(opcode)) {
        throw ShaderCodeError("Unimplemented code!");
    }
}

bool InRange(Opcode opcode, Opcode first, Opcode last) {
    return opcode >= first && opcode <= last;
}

} // namespace

const GcnInst detail::kDefaultGcnInst{};

std::uint32_t GcnInst::BranchTarget(std::uint32_t pc) const {
    // The low 16 bits are a signed count of dwords relative to the next instruction. With pc 0x100
    // and 0xFFFE, that is -2, the result is 0x100 + 4 - 8 = 0xFC. Without the int16_t cast,
    // backward branches would jump far forward.
    const auto simm16 = static_cast<std::int16_t>(control & 0xFFFF);
    return pc + 4 + static_cast<std::uint32_t>(static_cast<std::int32_t>(simm16) * 4);
}

bool GcnInst::IsTerminateInstruction() const {
    // Runs before the switch so that a debug branch raises an error instead of being classified.
    RejectDebugBranch(opcode);
    switch (opcode) {
    case Opcode::S_CBRANCH_G_FORK:
    case Opcode::S_CBRANCH_I_FORK:
    case Opcode::S_SETPC_B64:
    case Opcode::S_CBRANCH_JOIN:
    case Opcode::S_ENDPGM:
    case Opcode::S_BRANCH:
        return true;
    default:
        return InRange(opcode, Opcode::S_CBRANCH_SCC0, Opcode::S_CBRANCH_EXECNZ);
    }
}

bool GcnInst::IsUnconditionalBranch() const {
    // S_SETPC_B64 counts as unconditional although its target comes from a register, so
    // BranchTarget does not apply to it.
    return opcode == Opcode::S_BRANCH || opcode == Opcode::S_SETPC_B64;
}

bool GcnInst::IsConditionalBranch() const {
    RejectDebugBranch(opcode);
    return InRange(opcode, Opcode::S_CBRANCH_SCC0, Opcode::S_CBRANCH_EXECNZ);
}

bool GcnInst::IsFork() const {
    return opcode == Opcode::S_CBRANCH_G_FORK || opcode == Opcode::S_CBRANCH_I_FORK ||
           opcode == Opcode::S_CBRANCH_JOIN;
}

bool GcnInst::IsCmpx() const {
    // Each range covers one family of comparisons for one operand type. The signed integer ranges
    // run on to the CLASS opcodes, so those are included.
    return InRange(opcode, Opcode::V_CMPX_F_F32, Opcode::V_CMPX_TRU_F32) ||
           InRange(opcode, Opcode::V_CMPX_F_F64, Opcode::V_CMPX_TRU_F64) ||
           InRange(opcode, Opcode::V_CMPSX_F_F32, Opcode::V_CMPSX_TRU_F32) ||
           InRange(opcode, Opcode::V_CMPSX_F_F64, Opcode::V_CMPSX_TRU_F64) ||
           InRange(opcode, Opcode::V_CMPX_F_I32, Opcode::V_CMPX_CLASS_F32) ||
           InRange(opcode, Opcode::V_CMPX_F_I64, Opcode::V_CMPX_CLASS_F64) ||
           InRange(opcode, Opcode::V_CMPX_F_U32, Opcode::V_CMPX_TRU_U32) ||
           InRange(opcode, Opcode::V_CMPX_F_U64, Opcode::V_CMPX_TRU_U64);
}

bool GcnInst::IsSaveExec() const {
    return InRange(opcode, Opcode::S_AND_SAVEEXEC_B64, Opcode::S_XNOR_SAVEEXEC_B64);
}

std::string_view NameOf(InstCategory category) {
    switch (category) {
#define GCN_NAME_ENTRY(name, value)                                                                \
    case InstCategory::name:                                                                       \
        return #name;
        GCN_INST_CATEGORIES(GCN_NAME_ENTRY)
#undef GCN_NAME_ENTRY
    }
    // Reached only by a value outside the listed categories, such as one cast from a raw number;
    // the result is then empty.
    return {};
}

std::string_view NameOf(ScalarType type) {
    switch (type) {
#define GCN_NAME_ENTRY(name, value)                                                                \
    case ScalarType::name:                                                                         \
        return #name;
        GCN_SCALAR_TYPES(GCN_NAME_ENTRY)
#undef GCN_NAME_ENTRY
    }
    return {};
}

} // namespace Shader::Gcn
