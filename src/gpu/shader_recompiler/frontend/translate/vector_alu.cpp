// Vector ALU instructions (VOP1, VOP2, VOP3, VOPC).

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitVectorAlu(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
