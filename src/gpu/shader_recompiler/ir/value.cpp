/*
 * Implements the parts of Value that need the full instruction type, along with hashing and
 * equality. Those two agree on tag and payload bits, so values that compare equal and can be
 * hashed get the same hash, as hashed containers require.
 */
#include "gpu/shader_recompiler/ir/value.h"

#include <cstring>

#include "gpu/shader_recompiler/ir/instruction.h"

namespace Shader::IR {

// The tag is tested first because the payload is a pointer only when the tag is Opaque.
bool Value::IsPhi() const noexcept {
    return type == IR::Type::Opaque && inst->GetOpcode() == Opcode::Phi;
}

IR::Type Value::Type() const noexcept {
    return type == IR::Type::Opaque ? inst->Type() : type;
}

// Mixing in the tag separates equal bits of different types, such as F32 1.0 and U32 0x3F800000.
// String literals, patches and virtual registers have no case here, so they cannot serve as hash
// keys.
u64 Value::Hash() const {
    const u64 tag_hash = HashCombine(static_cast<u64>(type), 0);
    switch (type) {
    case IR::Type::Void:
        return tag_hash;
    case IR::Type::Opaque:
        // The address identifies the instruction, so this hash can differ from run to run.
        return reinterpret_cast<u64>(inst);
    case IR::Type::U1:
        return HashCombine(static_cast<u64>(imm_u1), tag_hash);
    case IR::Type::U8:
        return HashCombine(imm_u8, tag_hash);
    case IR::Type::U16:
    case IR::Type::F16:
        return HashCombine(imm_u16, tag_hash);
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::U32:
    case IR::Type::F32:
        return HashCombine(imm_u32, tag_hash);
    case IR::Type::Attribute:
    case IR::Type::U64:
    case IR::Type::F64:
        return HashCombine(imm_u64, tag_hash);
    default:
        UNREACHABLE_MSG("Invalid type {}", type);
    }
}

bool Value::operator==(const Value& other) const {
    if (type != other.type) {
        return false;
    }
    switch (type) {
    case IR::Type::Void:
        return true;
    case IR::Type::Opaque:
        return inst == other.inst;
    case IR::Type::U1:
        return imm_u1 == other.imm_u1;
    case IR::Type::U8:
        return imm_u8 == other.imm_u8;
    case IR::Type::U16:
    case IR::Type::F16:
        return imm_u16 == other.imm_u16;
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::U32:
    // Floats compare by their bits: 0.0 and -0.0 are different, and a NaN equals an identical NaN.
    case IR::Type::F32:
        return imm_u32 == other.imm_u32;
    case IR::Type::Attribute:
    case IR::Type::U64:
    case IR::Type::F64:
        return imm_u64 == other.imm_u64;
    case IR::Type::StringLiteral:
        // Text is compared, not addresses, so neither pointer may be null.
        return std::strcmp(string_literal, other.string_literal) == 0;
    default:
        UNREACHABLE_MSG("Invalid type {}", type);
    }
}

} // namespace Shader::IR
