// Which scalar registers an instruction writes and reads, in the numbering
// of scalar operand codes: s0-s103, VCC_LO 106, VCC_HI 107, M0 124,
// EXEC_LO 126, EXEC_HI 127, and SCC at its operand code 253.
//
//   for (const ScalarRun& run : WrittenScalars(inst)) ...
//   if (ReadsScalar(inst, kSccRegister)) ...

#pragma once

#include <cstdint>

#include "gpu/common/small_vector.h"
#include "gpu/shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

inline constexpr std::uint32_t kSccRegister = static_cast<std::uint32_t>(OperandField::Scc);

/// Consecutive scalar registers.
struct ScalarRun {
    std::uint32_t first{};
    std::uint32_t count{};

    bool Holds(std::uint32_t reg) const { return first <= reg && reg < first + count; }
};

/// Every scalar register the instruction writes: each destination (both
/// registers of a 64-bit one, every register a scalar load fills, the lane
/// mask a compare or a carry writes) and SCC where a scalar operation sets
/// it.
SmallVector<ScalarRun, 3> WrittenScalars(const GcnInst& inst);

bool WritesScalar(const GcnInst& inst, std::uint32_t reg);

/// Whether the instruction reads the scalar register: as an operand (both
/// registers of a 64-bit one, a scalar load's base, a memory access's
/// resource), VCC that a select, a carry-in or a branch takes without
/// naming it, SCC that a select, a carry-in or a branch takes.
bool ReadsScalar(const GcnInst& inst, std::uint32_t reg);

/// A scalar operation's write, the same for every lane of the wave: the
/// scalar ALU and scalar loads, and the reads of one lane's value.
bool IsScalarWrite(const GcnInst& inst);

} // namespace Shader::Gcn
