/*
 * Steps register operands with a range check and names branch conditions. All the register
 * operators go through CheckedAdd, so the limits are enforced in one place.
 */
#include "gpu/shader_recompiler/ir/reg.h"

#include "gpu/shim/assert.h"

namespace Shader::IR {

namespace {
// The sum is taken in 64 bits so that it cannot wrap before the checks: index 2 with offset -3
// gives -1, not 4294967295. The count is exclusive, so scalar register 103 plus 1 stops.
std::uint32_t CheckedAdd(std::uint32_t index, int offset, std::uint32_t count) {
    const std::int64_t result = static_cast<std::int64_t>(index) + offset;
    if (result < 0) {
        UNREACHABLE_MSG("Underflow on register arithmetic");
    }
    if (result >= static_cast<std::int64_t>(count)) {
        UNREACHABLE_MSG("Overflow on register arithmetic");
    }
    return static_cast<std::uint32_t>(result);
}
} // namespace

ScalarReg operator+(ScalarReg reg, int offset) {
    return static_cast<ScalarReg>(CheckedAdd(RegIndex(reg), offset, NUM_SCALAR_REGS));
}

VectorReg operator+(VectorReg reg, int offset) {
    return static_cast<VectorReg>(CheckedAdd(RegIndex(reg), offset, NUM_VECTOR_REGS));
}

// Incrementing register 255 stops too, so a loop must not step past the last register.
VectorReg& operator++(VectorReg& reg) {
    reg = reg + 1;
    return reg;
}

VectorReg operator++(VectorReg& reg, int) {
    const VectorReg old = reg;
    reg = reg + 1;
    return old;
}

std::string_view NameOf(Condition condition) {
    switch (condition) {
#define KS_IR_CONDITION(name)                                                                      \
    case Condition::name:                                                                          \
        return #name;
        KS_IR_CONDITIONS(KS_IR_CONDITION)
#undef KS_IR_CONDITION
    }
    UNREACHABLE_MSG("Invalid condition {}", static_cast<std::uint32_t>(condition));
}

} // namespace Shader::IR
