#pragma once

// Register ranges that instruction fields name: guest code that runs a range
// past a register file fails its shader (ShaderCodeError) instead of reaching
// the register arithmetic's process stop.

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/reg.h"
#include "gpu/shim/types.h"

namespace Shader::Gcn {

inline u32 CheckedRegister(u64 first, u64 offset, u32 count) {
    const u64 index = first + offset;
    if (index >= count) {
        throw ShaderCodeError(fmt::format("Overflow on register arithmetic: register {} of {}",
                                          index, count));
    }
    return static_cast<u32>(index);
}

inline IR::ScalarReg CheckedSgpr(u64 first, u64 offset = 0) {
    return IR::ScalarReg{CheckedRegister(first, offset, IR::NUM_SCALAR_REGS)};
}

inline IR::VectorReg CheckedVgpr(u64 first, u64 offset = 0) {
    return IR::VectorReg{CheckedRegister(first, offset, IR::NUM_VECTOR_REGS)};
}

} // namespace Shader::Gcn
