// Vector ALU dispatch (VOP1, VOP2, VOPC, VOP3, VOP3P): the moves and lane
// selection here, the other families in vector_compare.cpp,
// vector_float.cpp, vector_integer.cpp and vector_conversion.cpp. The VOP3
// forms share the flat opcodes of their short forms, so both reach the same
// translation; what differs (a third source, a second destination) is read
// from the decoded record.

#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

IR::U32 Translator::VMovRelSHelper(u32 base, const IR::U32& index) {
    const u32 num_vgprs = runtime_info.program_word.NumVgprs();
    IR::U32 result = ir.GetVectorReg<IR::U32>(IR::VectorReg{0});
    for (u32 i = 0; base + i < num_vgprs; ++i) {
        const IR::U32 value = ir.GetVectorReg<IR::U32>(IR::VectorReg{base + i});
        result = IR::U32{ir.Select(ir.IEqual(index, ir.Imm32(i)), value, result)};
    }
    return result;
}

void Translator::VMovRelDHelper(u32 base, const IR::U32& value, const IR::U32& index) {
    const u32 num_vgprs = runtime_info.program_word.NumVgprs();
    for (u32 i = 0; base + i < num_vgprs; ++i) {
        const IR::VectorReg reg{base + i};
        const IR::U32 old = ir.GetVectorReg<IR::U32>(reg);
        ir.SetVectorReg(reg, IR::U32{ir.Select(ir.IEqual(index, ir.Imm32(i)), value, old)});
    }
}

void Translator::EmitVectorAlu(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_NOP:
        return;
    case Opcode::V_MOV_B32:
        return SetDst(inst.dst[0], GetSrc<IR::F32>(inst.src[0]));
    case Opcode::V_CNDMASK_B32: {
        IR::U64 mask;
        if (inst.src[2].field != OperandField::Undefined) {
            mask = GetSrc64(inst.src[2]);
        } else {
            mask = ir.PackUint2x32(ir.CompositeConstruct(ir.GetVccLo(), ir.GetVccHi()));
        }
        const IR::U1 cond = ir.InverseBallot(mask);
        const IR::F32 s1 = GetSrc<IR::F32>(inst.src[1]);
        const IR::F32 s0 = GetSrc<IR::F32>(inst.src[0]);
        return SetDst(inst.dst[0], IR::F32{ir.Select(cond, s1, s0)});
    }
    case Opcode::V_MOVRELD_B32: {
        const IR::U32 value = GetSrc(inst.src[0]);
        return VMovRelDHelper(inst.dst[0].code, value, ir.GetM0());
    }
    case Opcode::V_MOVRELS_B32:
        return SetDst(inst.dst[0], VMovRelSHelper(inst.src[0].code, ir.GetM0()));
    case Opcode::V_MOVRELSD_B32: {
        const IR::U32 value = VMovRelSHelper(inst.src[0].code, ir.GetM0());
        return VMovRelDHelper(inst.dst[0].code, value, ir.GetM0());
    }
    case Opcode::V_READLANE_B32:
        return V_READLANE_B32(inst);
    case Opcode::V_WRITELANE_B32:
        return V_WRITELANE_B32(inst);
    case Opcode::V_READFIRSTLANE_B32:
        return V_READFIRSTLANE_B32(inst);
    default:
        break;
    }
    if (EmitVectorCompare(inst) || EmitVectorFloat(inst) || EmitVectorInteger(inst) ||
        EmitVectorConversion(inst)) {
        return;
    }
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
