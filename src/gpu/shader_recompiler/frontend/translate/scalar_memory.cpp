// Scalar memory instructions (SMRD): loads from memory and from buffers.

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitScalarMemory(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
