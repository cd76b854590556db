// Scalar ALU instructions (SOP1, SOP2, SOPK, SOPC).

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitScalarAlu(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
