// Data share instructions (DS): LDS, GDS and lane access.

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitDataShare(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
