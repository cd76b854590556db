// Scalar program flow (SOPP and the flow-control SOP1 forms). Branches, the
// program end and waits emit nothing: the control-flow graph and the
// structured control flow turn them into blocks and branch conditions.

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/register_range.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "gpu/shim/log.h"

namespace Shader::Gcn {

namespace {

// Handles scalar flow instructions as they are reached during translation. EmitFlowControl
// dispatches on the opcode: a few opcodes emit IR, some only log a warning, branches and waits
// return silently, and an opcode it doesn't list raises a ShaderCodeError.
[[noreturn]] void Unsupported(const GcnInst& inst) {
    throw ShaderCodeError(fmt::format("Unsupported flow-control instruction {}", inst.opcode));
}

} // namespace

// The high half is checked before anything is emitted, so a destination pair that fails the check
// leaves no half-written result. The program counter is treated as 32 bits wide: the high register
// gets zero.
void Translator::S_GETPC_B64(const GcnInst& inst) {
    const u64 dst = inst.dst[0].code;
    const IR::ScalarReg high = CheckedSgpr(dst, 1);
    ir.SetScalarReg(CheckedSgpr(dst), ir.GetPcLo(ir.Imm32(pc)));
    ir.SetScalarReg(high, ir.Imm32(0u));
}

// Bits 0 to 3 select the message and bits 4 and 5 the geometry operation. For example, 0x22 is
// message 2 with operation 2 and emits a vertex, while 0x12 ends the primitive. Message 3 is
// accepted and emits nothing.
void Translator::S_SENDMSG(const GcnInst& inst) {
    const u32 message = static_cast<u32>(inst.control) & 0xFFFF;
    if ((message & 0xF) == 3) {
        return;
    }
    if ((message & 0xF) != 2) {
        throw ShaderCodeError(fmt::format("S_SENDMSG message {}", message & 0xF));
    }
    switch ((message >> 4) & 3) {
    case 0:
        return;
    case 1:
        return ir.EmitPrimitive();
    case 2:
        return ir.EmitVertex();
    default:
        throw ShaderCodeError("S_SENDMSG geometry operation 3");
    }
}

void Translator::EmitFlowControl(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_GETPC_B64:
        return S_GETPC_B64(inst);
    case Opcode::S_SETPC_B64:
    case Opcode::S_NOP:
    case Opcode::S_ENDPGM:
    case Opcode::S_BRANCH:
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
    case Opcode::S_WAITCNT:
        return;
    case Opcode::S_BARRIER:
        return ir.Barrier(false);
    case Opcode::S_SETPRIO:
        LOG_WARNING(Render_Vulkan, "S_SETPRIO instruction!");
        return;
    case Opcode::S_TRAP:
        LOG_WARNING(Render_Vulkan, "S_TRAP instruction!");
        return;
    case Opcode::S_SENDMSG:
        return S_SENDMSG(inst);
    default:
        Unsupported(inst);
    }
}

} // namespace Shader::Gcn
