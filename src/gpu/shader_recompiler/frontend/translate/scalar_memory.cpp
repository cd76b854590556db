// Scalar memory instructions (SMRD): dword loads through a 64-bit address
// (ReadConst) and through a buffer descriptor (ReadConstBuffer). The passes
// later turn the address into flattened user data and the descriptor into a
// binding.

#include "gpu/shader_recompiler/frontend/translate/register_range.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"

namespace Shader::Gcn {

// Returns the offset in dwords whichever form the instruction uses, so the loads can add their
// dword index directly. Bit 8 of the control word marks an immediate: 0x104 means 4 dwords.
IR::U32 Translator::SmrdOffset(const GcnInst& inst) {
    const u32 control = static_cast<u32>(inst.control);
    if ((control & 0x100) != 0) {
        return ir.Imm32(control & 0xFFu);
    }
    const u32 field = control & 0xFF;
    // Field value 255 names no register here: the offset is the constant held in src[1], used
    // without scaling.
    if (field == 255) {
        return ir.Imm32(inst.src[1].code);
    }
    // A register offset holds bytes.
    return IR::U32{ir.ShiftRightLogical(ir.GetScalarReg<IR::U32>(CheckedSgpr(field)), ir.Imm32(2u))};
}

void Translator::S_LOAD_DWORD(u32 num_dwords, const GcnInst& inst) {
    const IR::U32 offset = SmrdOffset(inst);
    // The base field counts register pairs, so code 3 means s6 and s7. The arithmetic is 64-bit so
    // that doubling a large code cannot wrap before CheckedSgpr tests it.
    const u64 base = u64{inst.src[0].code} * 2;
    const IR::Value address = ir.CompositeConstruct(ir.GetScalarReg<IR::U32>(CheckedSgpr(base)),
                                                    ir.GetScalarReg<IR::U32>(CheckedSgpr(base, 1)));
    const u64 dst = inst.dst[0].code;
    // Address and offset were read before the loop, so a load may overwrite its own base
    // registers. With an offset of 4, a two-dword load reads dwords 4 and 5. Each destination is
    // checked, and one past the register file fails the shader.
    for (u32 i = 0; i < num_dwords; ++i) {
        const IR::ScalarReg reg = CheckedSgpr(dst, i);
        ir.SetScalarReg(reg, ir.ReadConst(address, IR::U32{ir.IAdd(offset, ir.Imm32(i))}));
    }
}

void Translator::S_BUFFER_LOAD_DWORD(u32 num_dwords, const GcnInst& inst) {
    const IR::U32 offset = SmrdOffset(inst);
    const u64 base = u64{inst.src[0].code} * 2;
    // The descriptor handle takes four consecutive registers: base code 2 gives s4 to s7. It is
    // built once, before the first destination write, so that all dwords use the same descriptor.
    const IR::Value handle = ir.CompositeConstruct(
        ir.GetScalarReg<IR::U32>(CheckedSgpr(base)), ir.GetScalarReg<IR::U32>(CheckedSgpr(base, 1)),
        ir.GetScalarReg<IR::U32>(CheckedSgpr(base, 2)), ir.GetScalarReg<IR::U32>(CheckedSgpr(base, 3)));
    const u64 dst = inst.dst[0].code;
    for (u32 i = 0; i < num_dwords; ++i) {
        const IR::ScalarReg reg = CheckedSgpr(dst, i);
        ir.SetScalarReg(reg, ir.ReadConstBuffer(handle, IR::U32{ir.IAdd(offset, ir.Imm32(i))}, {}));
    }
}

void Translator::EmitScalarMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_LOAD_DWORD:
        return S_LOAD_DWORD(1, inst);
    case Opcode::S_LOAD_DWORDX2:
        return S_LOAD_DWORD(2, inst);
    case Opcode::S_LOAD_DWORDX4:
        return S_LOAD_DWORD(4, inst);
    case Opcode::S_LOAD_DWORDX8:
        return S_LOAD_DWORD(8, inst);
    case Opcode::S_LOAD_DWORDX16:
        return S_LOAD_DWORD(16, inst);
    case Opcode::S_BUFFER_LOAD_DWORD:
        return S_BUFFER_LOAD_DWORD(1, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX2:
        return S_BUFFER_LOAD_DWORD(2, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX4:
        return S_BUFFER_LOAD_DWORD(4, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX8:
        return S_BUFFER_LOAD_DWORD(8, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX16:
        return S_BUFFER_LOAD_DWORD(16, inst);
    // Uses no address or offset; the 64-bit time value goes to the destination through SetDst64.
    case Opcode::S_MEMTIME:
        return SetDst64(inst.dst[0], ir.Memtime());
    default:
        return LogMissingOpcode(inst);
    }
}

} // namespace Shader::Gcn
