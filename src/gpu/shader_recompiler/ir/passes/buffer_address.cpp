// The address operand of buffer accesses as the translator builds it.

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/passes/stage_passes.h"

namespace Shader::IR {

Value GetBufferAddressComponent(const Value& address, u32 index) {
    const Inst* const inst = address.TryInst();
    if (inst == nullptr || inst->GetOpcode() != Opcode::CompositeConstructU32x3 || index > 2) {
        throw Gcn::ShaderCodeError("Buffer address is not an (index, offset, scalar offset) triple");
    }
    return inst->Arg(index);
}

} // namespace Shader::IR
