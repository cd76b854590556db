#pragma once

// RegTag: the guest register (or goto variable, or virtual register) that an
// instruction's value stands for. SSA construction sets it; the dump prints it.

#include <string>

#include "gpu/shader_recompiler/ir/type.h"
#include "gpu/shim/types.h"

namespace Shader::IR {

enum class RegTagKind : u32 {
    ScalarReg = 0,
    VectorReg = 104,
    Scc = 360,
    Exec = 361,
    VccLo = 362,
    VccHi = 363,
    M0 = 364,
    GotoVariable = 366,
    VirtualReg = 367,
    None = 368,
};

/// Slots of a block's SSA state: scalar registers, vector registers, SCC,
/// EXEC, VCC_LO, VCC_HI and M0. A tag of kind up to M0 names slot kind + index.
inline constexpr u32 NUM_SSA_SLOTS = static_cast<u32>(RegTagKind::M0) + 1;

struct RegTag {
    RegTagKind kind{RegTagKind::None};
    u32 index{};
    Type type{};

    [[nodiscard]] bool IsEmpty() const {
        return kind == RegTagKind::None;
    }

    friend constexpr bool operator==(const RegTag&, const RegTag&) = default;
};

inline constexpr RegTag EMPTY_REG_TAG{RegTagKind::None, 0, Type::Void};

/// "SGPR{}", "VGPR{}", "SCC", "EXEC", "VCC_LO", "VCC_HI", "M0", "GOTO{}" or "REG{}_{}".
std::string RegTagInfo(const RegTag& tag);

} // namespace Shader::IR
