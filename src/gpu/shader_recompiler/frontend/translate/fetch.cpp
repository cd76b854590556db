// The call of the vertex fetch subroutine (S_SWAPPC_B64), replaced by reads of
// the host's vertex inputs.

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

void Translator::EmitFetch(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
