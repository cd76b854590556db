// Scalar program flow (SOPP and the flow-control SOP1 forms). Branches, the
// program end and waits emit nothing: the control-flow graph and the
// structured control flow turn them into blocks and branch conditions.

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitFlowControl(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_SETPC_B64:
    case Opcode::S_NOP:
    case Opcode::S_ENDPGM:
    case Opcode::S_BRANCH:
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
    case Opcode::S_WAITCNT:
        return;
    default:
        return LogMissingOpcode(inst);
    }
}

} // namespace Shader::Gcn
