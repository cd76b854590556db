#pragma once

// Shader::Gcn::Translator: turns the decoded instructions of one shader into
// IR, one control-flow-graph block at a time, through the IR emitter.
//
//   Translator translator{info, runtime_info, profile};
//   for (each graph block) translator.Translate(ir_block, begin, end_condition, insts);
//   translator.EmitPrologue(first_ir_block);
//   if (info.translation_failed) ...   // some instruction had no translator
//
// Every instruction goes to the entry point of its category; each family of
// instructions lives in its own file (scalar_alu.cpp, vector_memory.cpp, ...)
// and reports the opcodes it does not translate with LogMissingOpcode, which
// marks the shader failed and lets translation go on, so that every missing
// opcode of a shader is logged. Guest code the translator cannot take at all
// (an SDWA or DPP operand where a reader refuses it, a register range past the
// register files, a category without instructions) throws ShaderCodeError:
// the driver logs its message and fails that one shader.

#include <array>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/shader_recompiler/frontend/instruction.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/attribute.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Gcn {

/// The read-modify-write operation of a buffer, image or data-share atomic.
enum class AtomicOp : u32 {
    Swap = 0,
    CmpSwap = 1,
    Add = 2,
    Sub = 3,
    Smin = 4,
    Umin = 5,
    Smax = 6,
    Umax = 7,
    And = 8,
    Or = 9,
    Xor = 10,
    Inc = 11,
    Dec = 12,
    FCmpSwap = 13,
    Fmin = 14,
    Fmax = 15,
};

/// The comparison of a scalar or vector compare.
enum class ConditionOp : u32 {
    F = 0,
    EQ = 1,
    LG = 2,
    GT = 3,
    GE = 4,
    LT = 5,
    LE = 6,
    TRU = 7,
    U = 8,
};

/// Where a scalar logical operation complements: nowhere, the second source
/// before the operation (the N2 forms), or the result (NAND, NOR, XNOR).
enum class NegateMode : u32 {
    None = 0,
    Src1 = 1,
    Result = 2,
};

class Translator {
public:
    /// Vector registers of the pixel inputs that barycentrics may occupy.
    static constexpr size_t NUM_FRAGMENT_INPUT_REGS = 16;

    Translator(Info& info, const RuntimeInfo& runtime_info, const Profile& profile);

    /// Translates the instructions of one graph block into `block`; `pc` is the
    /// byte offset of the first one, `cond` the block's end condition.
    void Translate(IR::Block* block, u32 pc, IR::Condition cond, std::span<const GcnInst> insts);
    /// Recreates the registers the hardware loads before the shader starts, at
    /// the head of the first block. Called once, after every block.
    void EmitPrologue(IR::Block* first_block);

    void TranslateInstruction(const GcnInst& inst);
    /// Logs an instruction no translator supports and marks the shader failed.
    void LogMissingOpcode(const GcnInst& inst);
    /// The vector register reserved for scratch slot `index`: the same slot
    /// always gives the same register, new slots the registers after the ones
    /// the program allocates.
    IR::VectorReg GetScratchVgpr(u32 index);

    // Entry points of the instruction families, one file each.
    void EmitScalarAlu(const GcnInst& inst);
    void EmitScalarMemory(const GcnInst& inst);
    void EmitVectorAlu(const GcnInst& inst);
    void EmitVectorMemory(const GcnInst& inst);
    void EmitFlowControl(const GcnInst& inst);
    void EmitDataShare(const GcnInst& inst);
    void EmitVectorInterpolation(const GcnInst& inst);
    void EmitExport(const GcnInst& inst);
    /// V_INTERP_P1_F32, V_INTERP_P2_F32 and V_INTERP_MOV_F32 (vector_interpolation.cpp).
    void V_INTERP(const GcnInst& inst);
    void ExportRenderTarget(const GcnInst& inst);
    void ExportDepth(const GcnInst& inst);
    /// The 16-bit halves of the registers of enable bits 0 and 2 into values 0-1 and 2-3.
    void UnpackCompressed(const GcnInst& inst, u32 enable, AmdGpu::NumberFormat format,
                          std::array<IR::Value, 4>& values);
    /// Replaces the call of the vertex fetch subroutine (S_SWAPPC_B64).
    void EmitFetch(const GcnInst& inst);

    // Buffer access (vector_memory.cpp).
    void BUFFER_LOAD(u32 num_dwords, bool is_inst_typed, bool is_buffer_typed, const GcnInst& inst,
                     u32 scalar_width = 32, bool is_signed = false);
    void BUFFER_STORE(u32 num_dwords, bool is_inst_typed, bool is_buffer_typed, const GcnInst& inst,
                      u32 scalar_width = 32);
    template <typename T>
    void BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst);
    /// (index, offset, scalar offset) of a buffer access.
    IR::Value BufferAddress(const GcnInst& inst);
    /// The four descriptor SGPRs of a buffer access.
    IR::Value BufferHandle(const GcnInst& inst);

    // Data share and lane access (data_share.cpp).
    void DS_WRITE(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_CMPST(int bit_size, bool rtn, const GcnInst& inst);
    template <typename T>
    void DS_OP(const GcnInst& inst, AtomicOp op, bool rtn);
    void DS_SWIZZLE_B32(const GcnInst& inst);
    void DS_APPEND(const GcnInst& inst);
    void DS_CONSUME(const GcnInst& inst);
    void V_READFIRSTLANE_B32(const GcnInst& inst);
    void V_READLANE_B32(const GcnInst& inst);
    void V_WRITELANE_B32(const GcnInst& inst);
    /// Pixel shaders: the private register of an LDS spill slot (32-bit,
    /// one address, OFFSET0 0; anything else fails the shader).
    IR::VectorReg PixelScratchSlot(u32 bit_size, bool two_addresses, const GcnInst& inst);
    /// (M0 bits 16..31 + offset) / 4: the counter of DS_APPEND and DS_CONSUME.
    IR::U32 AppendCounterIndex(const GcnInst& inst);

    // Images (image_memory.cpp). EmitImage returns false for MIMG opcodes it
    // does not translate.
    bool EmitImage(const GcnInst& inst);
    /// The handle over the T# SGPRs: four, or eight without R128.
    IR::Value ImageDescriptor(const GcnInst& inst);
    /// The four address VGPRs, raw, as one composite.
    IR::Value ImageAddress(const GcnInst& inst, bool as_float);
    /// ImageSampleRaw over the sample's or gather's registers; the comparison
    /// (component 0) alone for a compare sample.
    IR::Value EmitImageSample(const GcnInst& inst, bool is_gather);
    void IMAGE_SAMPLE(const GcnInst& inst);
    void IMAGE_GATHER(const GcnInst& inst);
    void IMAGE_LOAD(bool has_mip, const GcnInst& inst);
    void IMAGE_STORE(bool has_mip, const GcnInst& inst);
    void IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst);
    void IMAGE_GET_RESINFO(const GcnInst& inst);
    void IMAGE_GET_LOD(const GcnInst& inst);

    // Scalar flow and memory (flow_control.cpp, scalar_memory.cpp).
    void S_GETPC_B64(const GcnInst& inst);
    void S_SENDMSG(const GcnInst& inst);
    void S_LOAD_DWORD(u32 num_dwords, const GcnInst& inst);
    void S_BUFFER_LOAD_DWORD(u32 num_dwords, const GcnInst& inst);
    IR::U32 SmrdOffset(const GcnInst& inst);

    // Scalar ALU (scalar_alu.cpp).
    void EmitSOPC(const GcnInst& inst);
    void EmitSOPK(const GcnInst& inst);
    /// `op` 0 and, 1 or, 2 xor.
    void S_LOGICAL_B32(u32 op, NegateMode mode, const GcnInst& inst);
    void S_LOGICAL_B64(u32 op, NegateMode mode, const GcnInst& inst);
    /// EXEC := s0 op EXEC; `op` as for S_LOGICAL_B64.
    void S_SAVEEXEC_B64(u32 op, NegateMode mode, const GcnInst& inst);
    /// Lists a write of EXEC that may turn lanes on, for ExecTurnOnCheckPass.
    void NoteExecTurnOn(const IR::U64& mask, const GcnInst& inst);
    void S_BFE(bool is_signed, const GcnInst& inst);
    /// The integer comparison of a scalar or vector compare (any op but U).
    IR::U1 CompareIntegers(ConditionOp op, const IR::U32U64& a, const IR::U32U64& b,
                           bool is_signed);

    // Vector ALU families: each translates the opcodes of its table and
    // returns false for any other (vector_alu.cpp dispatches).
    bool EmitVectorCompare(const GcnInst& inst);
    bool EmitVectorFloat(const GcnInst& inst);
    bool EmitVectorInteger(const GcnInst& inst);
    bool EmitVectorConversion(const GcnInst& inst);
    /// 1 in lanes whose carry bit is set (VCC, or the third source's pair).
    IR::U32 GetCarryIn(const GcnInst& inst);
    /// Writes a carry per lane to VCC, or to SD in the VOP3B form.
    void SetCarryOut(const GcnInst& inst, const IR::U1& carry);
    /// 0 when either factor is 0, even against infinity or NaN.
    IR::F32 LegacyMul(const IR::F32& a, const IR::F32& b);
    IR::U32 VMovRelSHelper(u32 base, const IR::U32& index);
    void VMovRelDHelper(u32 base, const IR::U32& value, const IR::U32& index);

    // Operand access: reads apply the input modifiers, writes the output modifiers.
    IR::U32 GetSrcU32(const InstOperand& operand);
    IR::F32 GetSrcF32(const InstOperand& operand);
    IR::U64 GetSrc64U64(const InstOperand& operand);
    IR::F64 GetSrc64F64(const InstOperand& operand);
    /// One 16-bit half (chosen by op_sel): a half-precision float widened to F32.
    IR::F32 GetSrc16F32(const InstOperand& operand);
    /// One 16-bit half, zero- or sign-extended.
    IR::U32 GetSrc16U32(const InstOperand& operand, bool is_signed);
    /// Low and high results of a packed operand (halves chosen by op_sel, op_sel_hi).
    std::pair<IR::F32, IR::F32> GetSrcPkF32(const InstOperand& operand);
    std::pair<IR::U32, IR::U32> GetSrcPkU32(const InstOperand& operand, bool is_signed);
    /// A source of the mix instructions: a full float or one half-precision half.
    IR::F32 GetSrcMix(const InstOperand& operand);

    template <typename T = IR::U32>
    T GetSrc(const InstOperand& operand) {
        if constexpr (std::is_same_v<T, IR::F32>) {
            return GetSrcF32(operand);
        } else {
            return GetSrcU32(operand);
        }
    }
    template <typename T = IR::U64>
    T GetSrc64(const InstOperand& operand) {
        if constexpr (std::is_same_v<T, IR::F64>) {
            return GetSrc64F64(operand);
        } else {
            return GetSrc64U64(operand);
        }
    }

    void SetDst(const InstOperand& operand, const IR::U32F32& value);
    void SetDst64(const InstOperand& operand, const IR::U64F64& value);
    void SetDst16(const InstOperand& operand, const IR::U32F32& value, bool is_signed);
    void SetDstPk(const InstOperand& operand, const std::pair<IR::F32, IR::F32>& value);
    void SetDstPk(const InstOperand& operand, const std::pair<IR::U32, IR::U32>& value,
                  bool is_signed);

    IR::IREmitter ir;
    Info& info;
    const RuntimeInfo& runtime_info;
    const Profile& profile;
    u32 next_scratch_vgpr;
    std::unordered_map<u32, IR::VectorReg> scratch_vgprs;
    /// The barycentric attribute each pixel-input vector register holds.
    std::array<IR::Attribute, NUM_FRAGMENT_INPUT_REGS> fragment_input_attributes{};
    FetchShaderData fetch_data;
    /// Byte offset of the instruction after the one being translated.
    u32 pc = 0;
    /// When set, every operation between lanes (`IsLaneOperation`) and every
    /// shared memory access (`IsSharedMemoryAccess`) a GCN instruction makes
    /// is entered here with that instruction's opcode and byte offset.
    std::unordered_map<const IR::Inst*, std::pair<Opcode, u32>>* lane_origins = nullptr;
    /// When set, every write of EXEC that can turn lanes on: the save-and-mask
    /// forms but AND, S_NOT_B64 exec and S_MOV_B64 exec of a constant.
    std::vector<IR::ExecTurnOn>* exec_turn_ons = nullptr;
    /// The write of EXEC whose SCC (the new EXEC is not 0) the wave holds,
    /// with EXEC since then only narrowed by vector compares: where SCC says
    /// no lane is on, none is. A branch on this SCC is the wave's branch on
    /// EXEC being zero, taken lane by lane on the lane's EXEC bit as
    /// S_CBRANCH_EXECZ / S_CBRANCH_EXECNZ are. Set by the caller at a block's
    /// entry (what every predecessor left, all translated before it), left by
    /// Translate at its end; empty when another instruction wrote SCC last or
    /// a scalar write of EXEC came after it (the branch then goes by the
    /// wave's SCC, for the whole wave).
    struct SccOfExecWrite {
        Opcode opcode;
        u32 pc;
    };
    std::optional<SccOfExecWrite> scc_of_exec_write;

private:
    IR::F32F64 ApplyOutputModifiers(const InstOperand& operand, const IR::F32F64& value);
    IR::U32 ApplyIntegerClamp(const InstOperand& operand, const IR::U32& value, bool is_signed);
    IR::U32 GetHalfSource(const InstOperand& operand);
};

/// One barycentric pixel input: the attribute and the registers it takes.
struct BarycentricInput {
    IR::Attribute attribute;
    u32 num_regs;
};
/// Pixel-input layout bits 0..6, in register order.
inline constexpr std::array<BarycentricInput, 7> kBarycentricInputs{{
    {IR::Attribute::BaryCoordSmoothSample, 2},
    {IR::Attribute::BaryCoordSmooth, 2},
    {IR::Attribute::BaryCoordSmoothCentroid, 2},
    {IR::Attribute::BaryCoordPullModel, 3},
    {IR::Attribute::BaryCoordNoPerspSample, 2},
    {IR::Attribute::BaryCoordNoPersp, 2},
    {IR::Attribute::BaryCoordNoPerspCentroid, 2},
}};

} // namespace Shader::Gcn
