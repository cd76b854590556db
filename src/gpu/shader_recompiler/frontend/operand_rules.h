#pragma once

// How GCN operand codes become operand records.

#include <cstdint>

#include "gpu/shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn::detail {

constexpr std::uint32_t Bits(std::uint64_t value, unsigned first, unsigned count) {
    return static_cast<std::uint32_t>((value >> first) & ((std::uint64_t{1} << count) - 1));
}

constexpr bool Bit(std::uint64_t value, unsigned bit) {
    return ((value >> bit) & 1) != 0;
}

/// Field of an 8-bit scalar source code (and of SDWA scalar sources).
constexpr OperandField ScalarField(std::uint32_t code) {
    if (code < 104) {
        return OperandField::Sgpr;
    }
    if (code >= 129 && code <= 192) {
        return OperandField::InlineIntPos;
    }
    if (code >= 193 && code <= 208) {
        return OperandField::InlineIntNeg;
    }
    return static_cast<OperandField>(code);
}

/// 8-bit rule: the field from the code, the code kept as it is.
constexpr void SetScalarOperand(InstOperand& operand, std::uint32_t code) {
    operand.field = ScalarField(code);
    operand.code = code;
}

/// 9-bit rule of vector ALU sources: 256..511 are vector registers.
constexpr void SetVectorSource(InstOperand& operand, std::uint32_t code) {
    if (code < 256) {
        SetScalarOperand(operand, code);
        return;
    }
    operand.field = OperandField::Vgpr;
    operand.code = code - 256;
}

/// A 7-bit scalar destination.
constexpr void SetScalarDestination(InstOperand& operand, std::uint32_t code) {
    operand.field = code < 104 ? OperandField::Sgpr : static_cast<OperandField>(code);
    operand.code = code;
}

constexpr void SetRegister(InstOperand& operand, OperandField field, std::uint32_t number) {
    operand.field = field;
    operand.code = number;
}

/// Output modifier bits 0..3 as a multiplier: none, 2, 4, 0.5.
constexpr float OutputMultiplier(std::uint32_t omod) {
    constexpr float kMultipliers[] = {0.0f, 2.0f, 4.0f, 0.5f};
    return kMultipliers[omod & 3];
}

} // namespace Shader::Gcn::detail
