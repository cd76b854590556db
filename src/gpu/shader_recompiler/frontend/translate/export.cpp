// Export instructions (EXP): render targets, depth, positions and parameters.

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitExport(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
