// Scalar ALU instructions (SOP1, SOP2, SOPK, SOPC). Only the move is
// translated so far.

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitScalarAlu(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_MOV_B32:
        return SetDst(inst.dst[0], GetSrc(inst.src[0]));
    default:
        return LogMissingOpcode(inst);
    }
}

} // namespace Shader::Gcn
