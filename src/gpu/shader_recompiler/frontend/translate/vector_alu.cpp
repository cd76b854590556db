// Vector ALU instructions (VOP1, VOP2, VOP3, VOPC). Only the moves are
// translated so far.

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitVectorAlu(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_MOV_B32:
        return SetDst(inst.dst[0], GetSrc(inst.src[0]));
    default:
        return LogMissingOpcode(inst);
    }
}

} // namespace Shader::Gcn
