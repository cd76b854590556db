#include "gpu/shader_recompiler/frontend/scalar_registers.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace Shader::Gcn {
namespace {

bool Is64Bit(ScalarType type) {
    return type == ScalarType::Uint64 || type == ScalarType::Sint64 || type == ScalarType::Float64;
}

/// The register an operand names, when it names one the scalar unit holds.
std::optional<std::uint32_t> ScalarRegister(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::Sgpr:
        return operand.code;
    case OperandField::VccLo:
    case OperandField::VccHi:
    case OperandField::M0:
    case OperandField::ExecLo:
    case OperandField::ExecHi:
        return static_cast<std::uint32_t>(operand.field);
    default:
        return std::nullopt;
    }
}

/// Scalar registers a scalar load writes: 1, 2, 4, 8 or 16 from its name.
std::uint32_t LoadedRegisters(Opcode opcode) {
    const std::string name = fmt::format("{}", opcode);
    for (const std::uint32_t count : {16u, 8u, 4u, 2u}) {
        if (name.ends_with(fmt::format("X{}", count))) {
            return count;
        }
    }
    return 1;
}

/// SOPK forms whose register field is read, not written.
bool SopkFieldIsSource(Opcode opcode) {
    const std::string name = fmt::format("{}", opcode);
    return name.starts_with("S_CMPK_") || name.starts_with("S_SETREG");
}

/// The scalar operations that set SCC: arithmetic with a carry or an
/// overflow, minimum and maximum, bitwise logic, shifts and bit fields, bit
/// counts, compares, and the save-and-mask forms. Moves, selects, S_MUL_I32,
/// S_MULK_I32, bit reverses and finds leave it.
bool SetsScc(const GcnInst& inst) {
    if (inst.category != InstCategory::ScalarALU) {
        return false;
    }
    static constexpr std::array<std::string_view, 28> kPrefixes{
        "S_ADD_",  "S_SUB_",    "S_ADDC_",  "S_SUBB_",  "S_MIN_",      "S_MAX_",    "S_AND_",
        "S_OR_",   "S_XOR_",    "S_ANDN2_", "S_ORN2_",  "S_NAND_",     "S_NOR_",    "S_XNOR_",
        "S_LSHL_", "S_LSHR_",   "S_ASHR_",  "S_BFE_",   "S_ABSDIFF_",  "S_NOT_",    "S_WQM_",
        "S_BCNT",  "S_QUADMASK", "S_ABS_",  "S_CMP_",   "S_CMPK_",     "S_BITCMP",  "S_ADDK_"};
    const std::string name = fmt::format("{}", inst.opcode);
    for (const std::string_view prefix : kPrefixes) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

bool ReadsScc(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_CSELECT_B32:
    case Opcode::S_CSELECT_B64:
    case Opcode::S_CMOV_B32:
    case Opcode::S_CMOV_B64:
    case Opcode::S_CMOVK_I32:
    case Opcode::S_ADDC_U32:
    case Opcode::S_SUBB_U32:
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
        return true;
    default:
        return false;
    }
}

/// VCC taken without an operand naming it: a VOP2 select or carry-in, a
/// branch on VCC.
bool ReadsVccUnnamed(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_CNDMASK_B32:
    case Opcode::V_ADDC_U32:
    case Opcode::V_SUBB_U32:
    case Opcode::V_SUBBREV_U32:
        return inst.src[2].field == OperandField::Undefined;
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
        return true;
    default:
        return false;
    }
}

/// The scalar registers source `k` reads: a scalar load's base (its code
/// counts pairs), a resource or sampler of a vector memory access (its code
/// counts quads), a pair, or one register.
std::optional<ScalarRun> SourceRun(const GcnInst& inst, std::uint32_t k) {
    const InstOperand& src = inst.src[k];
    const auto reg = ScalarRegister(src);
    if (!reg) {
        return std::nullopt;
    }
    if (src.field == OperandField::Sgpr && inst.category == InstCategory::ScalarMemory && k == 0) {
        return ScalarRun{src.code * 2, 4};
    }
    if (src.field == OperandField::Sgpr && inst.category == InstCategory::VectorMemory) {
        const bool image = inst.encoding == InstEncoding::MIMG;
        if (k == 2) {
            return ScalarRun{src.code * 4, image ? 8u : 4u};
        }
        if (k == 3 && image) {
            return ScalarRun{src.code * 4, 4};
        }
    }
    return ScalarRun{*reg, Is64Bit(src.type) ? 2u : 1u};
}

} // namespace

bool IsScalarWrite(const GcnInst& inst) {
    return inst.category == InstCategory::ScalarALU ||
           inst.category == InstCategory::ScalarMemory ||
           inst.opcode == Opcode::V_READLANE_B32 || inst.opcode == Opcode::V_READFIRSTLANE_B32;
}

SmallVector<ScalarRun, 3> WrittenScalars(const GcnInst& inst) {
    SmallVector<ScalarRun, 3> runs;
    const InstOperand& dst = inst.dst[0];
    const bool field_is_source =
        inst.encoding == InstEncoding::SOPK && SopkFieldIsSource(inst.opcode);
    if (inst.dst_count > 0 && !field_is_source) {
        if (const auto reg = ScalarRegister(dst)) {
            const std::uint32_t count = inst.category == InstCategory::ScalarMemory
                                            ? LoadedRegisters(inst.opcode)
                                            : (Is64Bit(dst.type) ? 2u : 1u);
            runs.push_back({*reg, count});
        }
    }
    // The lane mask of a compare or a carry: a pair whatever its type.
    if (const auto mask = ScalarRegister(inst.dst[1])) {
        runs.push_back({*mask, 2});
    }
    if (SetsScc(inst)) {
        runs.push_back({kSccRegister, 1});
    }
    return runs;
}

bool WritesScalar(const GcnInst& inst, std::uint32_t reg) {
    for (const ScalarRun& run : WrittenScalars(inst)) {
        if (run.Holds(reg)) {
            return true;
        }
    }
    return false;
}

bool ReadsScalar(const GcnInst& inst, std::uint32_t reg) {
    if (reg == kSccRegister) {
        return ReadsScc(inst);
    }
    const ScalarRun vcc{static_cast<std::uint32_t>(OperandField::VccLo), 2};
    if (vcc.Holds(reg) && ReadsVccUnnamed(inst)) {
        return true;
    }
    for (std::uint32_t k = 0; k < inst.src_count && k < inst.src.size(); ++k) {
        if (const auto run = SourceRun(inst, k); run && run->Holds(reg)) {
            return true;
        }
    }
    // The register field of S_CMPK and S_SETREG, the one S_ADDK and S_MULK
    // change, and the destination a conditional move may keep.
    bool field_read = false;
    switch (inst.opcode) {
    case Opcode::S_ADDK_I32:
    case Opcode::S_MULK_I32:
    case Opcode::S_CMOVK_I32:
    case Opcode::S_CMOV_B32:
    case Opcode::S_CMOV_B64:
        field_read = true;
        break;
    default:
        field_read = inst.encoding == InstEncoding::SOPK && SopkFieldIsSource(inst.opcode);
        break;
    }
    const auto field = field_read ? ScalarRegister(inst.dst[0]) : std::nullopt;
    if (field && inst.opcode == Opcode::S_CMOV_B64) {
        return *field == reg || *field + 1 == reg;
    }
    return field && *field == reg;
}

} // namespace Shader::Gcn
