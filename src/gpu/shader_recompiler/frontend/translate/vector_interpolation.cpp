// Vector interpolation instructions (VINTRP).

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitVectorInterpolation(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
