// Vector compares (V_CMP_*, V_CMPX_*) and the float class test. A compare
// gives one boolean per lane, written as a lane mask to SD (VCC in the VOPC
// form); the CMPX forms also narrow EXEC and write the new EXEC. The negated
// float forms are the complementary condition, true also when an operand is
// NaN.

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

namespace {

// Names the width and kind in which the two sources are read. Signedness is not part of it: the
// I32 and U32 opcodes share U32, the I64 and U64 opcodes share U64, and the row's flag tells them
// apart.
enum class CompareType { F32, F64, U32, U64 };

// What one opcode asks for, so that EmitVectorCompare needs one path per source type instead of
// one per opcode.
struct CompareRow {
    CompareType type;
    ConditionOp op;
    bool flag; ///< ordered for floats, signed for integers
    // Set for the CMPX forms, whose result also narrows EXEC.
    bool exec;
};

// Names for the flag column. An ordered float comparison is false when an operand is NaN, an
// unordered one is true.
constexpr bool kOrdered = true;
constexpr bool kUnordered = false;
constexpr bool kSigned = true;
constexpr bool kUnsigned = false;

// Looks the opcode up in the table below; nullopt means it is no table compare, and the caller
// then leaves the instruction to the next family. A negated float form is stored as the opposite
// comparison, unordered: NGE becomes LT, so NaN against 1.0 gives true, just as negating the false
// result of GE would.
std::optional<CompareRow> FindCompare(Opcode opcode) {
    using enum ConditionOp;
    using T = CompareType;
    switch (opcode) {
// Expands a row into a case label and its return. The type column is prefixed with T::, and the op
// column resolves through the using enum above. Listing an opcode twice fails to compile as a
// duplicate case.
#define ROW(name, type, op, flag, exec)                                                            \
    case Opcode::name:                                                                             \
        return CompareRow{T::type, op, flag, exec};
        // The flag of the F and U float rows has no effect, because CompareFloats does not look at
        // it for those two.
        ROW(V_CMP_F_F32, F32, F, kOrdered, false)
        ROW(V_CMP_LT_F32, F32, LT, kOrdered, false)
        ROW(V_CMP_EQ_F32, F32, EQ, kOrdered, false)
        ROW(V_CMP_LE_F32, F32, LE, kOrdered, false)
        ROW(V_CMP_GT_F32, F32, GT, kOrdered, false)
        ROW(V_CMP_LG_F32, F32, LG, kOrdered, false)
        ROW(V_CMP_GE_F32, F32, GE, kOrdered, false)
        ROW(V_CMP_U_F32, F32, U, kOrdered, false)
        ROW(V_CMP_NGE_F32, F32, LT, kUnordered, false)
        ROW(V_CMP_NGT_F32, F32, LE, kUnordered, false)
        ROW(V_CMP_NLE_F32, F32, GT, kUnordered, false)
        ROW(V_CMP_NEQ_F32, F32, LG, kUnordered, false)
        ROW(V_CMP_NLT_F32, F32, GE, kUnordered, false)
        ROW(V_CMPX_F_F32, F32, F, kOrdered, true)
        ROW(V_CMPX_LT_F32, F32, LT, kOrdered, true)
        ROW(V_CMPX_EQ_F32, F32, EQ, kOrdered, true)
        ROW(V_CMPX_LE_F32, F32, LE, kOrdered, true)
        ROW(V_CMPX_GT_F32, F32, GT, kOrdered, true)
        ROW(V_CMPX_LG_F32, F32, LG, kOrdered, true)
        ROW(V_CMPX_GE_F32, F32, GE, kOrdered, true)
        ROW(V_CMPX_NGE_F32, F32, LT, kUnordered, true)
        ROW(V_CMPX_NLG_F32, F32, EQ, kUnordered, true)
        ROW(V_CMPX_NGT_F32, F32, LE, kUnordered, true)
        ROW(V_CMPX_NLE_F32, F32, GT, kUnordered, true)
        ROW(V_CMPX_NEQ_F32, F32, LG, kUnordered, true)
        ROW(V_CMPX_NLT_F32, F32, GE, kUnordered, true)
        ROW(V_CMP_F_F64, F64, F, kOrdered, false)
        ROW(V_CMP_LT_F64, F64, LT, kOrdered, false)
        ROW(V_CMP_EQ_F64, F64, EQ, kOrdered, false)
        ROW(V_CMP_LE_F64, F64, LE, kOrdered, false)
        ROW(V_CMP_GT_F64, F64, GT, kOrdered, false)
        ROW(V_CMP_LG_F64, F64, LG, kOrdered, false)
        ROW(V_CMP_GE_F64, F64, GE, kOrdered, false)
        ROW(V_CMP_U_F64, F64, U, kOrdered, false)
        ROW(V_CMP_NGE_F64, F64, LT, kUnordered, false)
        ROW(V_CMP_NGT_F64, F64, LE, kUnordered, false)
        ROW(V_CMP_NLE_F64, F64, GT, kUnordered, false)
        ROW(V_CMP_NEQ_F64, F64, LG, kUnordered, false)
        ROW(V_CMP_NLT_F64, F64, GE, kUnordered, false)
        ROW(V_CMP_LT_I32, U32, LT, kSigned, false)
        ROW(V_CMP_EQ_I32, U32, EQ, kSigned, false)
        ROW(V_CMP_LE_I32, U32, LE, kSigned, false)
        ROW(V_CMP_GT_I32, U32, GT, kSigned, false)
        ROW(V_CMP_NE_I32, U32, LG, kSigned, false)
        ROW(V_CMP_GE_I32, U32, GE, kSigned, false)
        ROW(V_CMPX_LT_I32, U32, LT, kSigned, true)
        ROW(V_CMPX_EQ_I32, U32, EQ, kSigned, true)
        ROW(V_CMPX_LE_I32, U32, LE, kSigned, true)
        ROW(V_CMPX_GT_I32, U32, GT, kSigned, true)
        ROW(V_CMPX_LG_I32, U32, LG, kSigned, true)
        ROW(V_CMPX_GE_I32, U32, GE, kSigned, true)
        ROW(V_CMP_F_U32, U32, F, kUnsigned, false)
        ROW(V_CMP_LT_U32, U32, LT, kUnsigned, false)
        ROW(V_CMP_EQ_U32, U32, EQ, kUnsigned, false)
        ROW(V_CMP_LE_U32, U32, LE, kUnsigned, false)
        ROW(V_CMP_GT_U32, U32, GT, kUnsigned, false)
        ROW(V_CMP_NE_U32, U32, LG, kUnsigned, false)
        ROW(V_CMP_GE_U32, U32, GE, kUnsigned, false)
        ROW(V_CMP_TRU_U32, U32, TRU, kUnsigned, false)
        ROW(V_CMPX_F_U32, U32, F, kUnsigned, true)
        ROW(V_CMPX_LT_U32, U32, LT, kUnsigned, true)
        ROW(V_CMPX_EQ_U32, U32, EQ, kUnsigned, true)
        ROW(V_CMPX_LE_U32, U32, LE, kUnsigned, true)
        ROW(V_CMPX_GT_U32, U32, GT, kUnsigned, true)
        ROW(V_CMPX_NE_U32, U32, LG, kUnsigned, true)
        ROW(V_CMPX_GE_U32, U32, GE, kUnsigned, true)
        ROW(V_CMPX_TRU_U32, U32, TRU, kUnsigned, true)
        ROW(V_CMP_F_I64, U64, F, kSigned, false)
        ROW(V_CMP_LT_I64, U64, LT, kSigned, false)
        ROW(V_CMP_EQ_I64, U64, EQ, kSigned, false)
        ROW(V_CMP_LE_I64, U64, LE, kSigned, false)
        ROW(V_CMP_GT_I64, U64, GT, kSigned, false)
        ROW(V_CMP_LG_I64, U64, LG, kSigned, false)
        ROW(V_CMP_GE_I64, U64, GE, kSigned, false)
        ROW(V_CMP_TRU_I64, U64, TRU, kSigned, false)
        ROW(V_CMPX_EQ_I64, U64, EQ, kSigned, true)
        ROW(V_CMP_LT_U64, U64, LT, kUnsigned, false)
        ROW(V_CMP_EQ_U64, U64, EQ, kUnsigned, false)
        ROW(V_CMP_GT_U64, U64, GT, kUnsigned, false)
        ROW(V_CMP_LG_U64, U64, LG, kUnsigned, false)
        ROW(V_CMPX_EQ_U64, U64, EQ, kUnsigned, true)
        ROW(V_CMPX_LG_U64, U64, LG, kUnsigned, true)
#undef ROW
    default:
        return std::nullopt;
    }
}

// Emits the float comparison for F32 or F64. Both operands must have the same width, which the
// caller ensures by reading them with the same type.
IR::U1 CompareFloats(IR::IREmitter& ir, ConditionOp op, const IR::F32F64& a, const IR::F32F64& b,
                     bool ordered) {
    switch (op) {
    case ConditionOp::F:
        return ir.Imm1(false);
    case ConditionOp::EQ:
        return ir.FPEqual(a, b, ordered);
    // The flag matters here as much as for the orderings: NaN against 1.0 is false in the LG rows,
    // which are ordered, and true in the NEQ rows, which are unordered.
    case ConditionOp::LG:
        return ir.FPNotEqual(a, b, ordered);
    case ConditionOp::GT:
        return ir.FPGreaterThan(a, b, ordered);
    case ConditionOp::GE:
        return ir.FPGreaterThanEqual(a, b, ordered);
    case ConditionOp::LT:
        return ir.FPLessThan(a, b, ordered);
    case ConditionOp::LE:
        return ir.FPLessThanEqual(a, b, ordered);
    // The unordered test asks just whether a NaN is present, so 1.0 against 2.0 gives false and
    // NaN against NaN gives true.
    case ConditionOp::U:
        return ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b));
    // No float row of the table uses TRU. A row added with it would end in the throw below and
    // fail the shader until this case is given a result.
    case ConditionOp::TRU:
        break;
    }
    throw ShaderCodeError("Unreachable code: always-true test on floats");
}

} // namespace

bool Translator::EmitVectorCompare(const GcnInst& inst) {
    IR::U1 result;
    bool exec = false;
    // The class test stays out of the table because its sources differ in kind: a float value and
    // an integer mask of classes. It leaves exec false, so EXEC is untouched.
    if (inst.opcode == Opcode::V_CMP_CLASS_F32) {
        // Every mask, immediate or held in a register, is lowered later into
        // the union of the per-class tests of its set bits.
        const IR::F32 value = GetSrc<IR::F32>(inst.src[0]);
        const IR::U32 mask = GetSrc(inst.src[1]);
        result = ir.FPCmpClass32(value, mask);
    } else {
        const std::optional<CompareRow> row = FindCompare(inst.opcode);
        if (!row) {
            // Nothing has been emitted yet at this point. That must stay so, since EmitVectorAlu
            // offers the same instruction to the float family next.
            return false;
        }
        exec = row->exec;
        switch (row->type) {
        case CompareType::F32: {
            const IR::F32 a = GetSrc<IR::F32>(inst.src[0]);
            const IR::F32 b = GetSrc<IR::F32>(inst.src[1]);
            result = CompareFloats(ir, row->op, a, b, row->flag);
            break;
        }
        case CompareType::F64: {
            const IR::F64 a = GetSrc64<IR::F64>(inst.src[0]);
            const IR::F64 b = GetSrc64<IR::F64>(inst.src[1]);
            result = CompareFloats(ir, row->op, a, b, row->flag);
            break;
        }
        // Signed and unsigned opcodes read the same bits here, and the flag decides their meaning:
        // 0xFFFFFFFF LT 1 is true when signed (-1) and false when unsigned. CompareIntegers does
        // not take U, and no integer row has it.
        case CompareType::U32: {
            const IR::U32 a = GetSrc(inst.src[0]);
            const IR::U32 b = GetSrc(inst.src[1]);
            result = CompareIntegers(row->op, a, b, row->flag);
            break;
        }
        case CompareType::U64: {
            const IR::U64 a = GetSrc64(inst.src[0]);
            const IR::U64 b = GetSrc64(inst.src[1]);
            result = CompareIntegers(row->op, a, b, row->flag);
            break;
        }
        }
    }
    // The AND keeps lanes that are already off from being turned on: with EXEC 0b0111 and a
    // comparison true in lanes 1 and 3, the new EXEC is 0b0010. The rule for SccOfExecWrite in the
    // header relies on vector compares only narrowing EXEC.
    if (exec) {
        result = ir.LogicalAnd(ir.GetExec(), result);
        ir.SetExec(result);
    }
    // Runs after the narrowing, so a CMPX form writes the same mask to its destination as to EXEC.
    // The ballot gathers the per-lane booleans into 64 bits, hence the 64-bit write.
    SetDst64(inst.dst[1], ir.Ballot(result));
    return true;
}

} // namespace Shader::Gcn
