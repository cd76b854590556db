#pragma once

namespace Shader::IR {
class Inst;
}

namespace Shader::Backend::SPIRV {

class EmitContext;

/// Hands one instruction to the emitter of its opcode and records the result
/// as the instruction's definition. Throws EmitError for an opcode without an
/// emitter.
void EmitInst(EmitContext& ctx, IR::Inst* inst);

} // namespace Shader::Backend::SPIRV
