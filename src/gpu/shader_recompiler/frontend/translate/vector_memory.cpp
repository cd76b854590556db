// Vector memory instructions: buffer and image access (MUBUF, MTBUF, MIMG).

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitVectorMemory(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
