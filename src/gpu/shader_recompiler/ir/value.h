#pragma once

// Shader::IR::Value: one IR operand, a type tag and a 64-bit payload. A value
// is either the result of an instruction (tag Opaque) or an immediate: a
// constant, a register, an attribute, a patch constant or a string literal.
// Values are small plain records, copied freely; they own nothing.

#include <bit>
#include <cstring>

#include "gpu/shader_recompiler/ir/attribute.h"
#include "gpu/shader_recompiler/ir/reg.h"
#include "gpu/shader_recompiler/ir/type.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/types.h"

namespace Shader::IR {

class Inst;

class Value {
public:
    Value() noexcept = default;
    explicit Value(IR::Inst* value) noexcept : type{IR::Type::Opaque}, inst{value} {}
    explicit Value(IR::ScalarReg reg) noexcept : type{IR::Type::ScalarReg}, sreg{reg} {}
    explicit Value(IR::VectorReg reg) noexcept : type{IR::Type::VectorReg}, vreg{reg} {}
    explicit Value(IR::VirtualReg reg) noexcept : type{IR::Type::VirtualReg}, virt_reg{reg} {}
    explicit Value(IR::Attribute value) noexcept : type{IR::Type::Attribute}, attribute{value} {}
    explicit Value(IR::Patch value) noexcept : type{IR::Type::Patch}, patch{value} {}
    explicit Value(bool value) noexcept : type{IR::Type::U1}, imm_u1{value} {}
    explicit Value(u8 value) noexcept : type{IR::Type::U8}, imm_u8{value} {}
    explicit Value(u16 value) noexcept : type{IR::Type::U16}, imm_u16{value} {}
    explicit Value(u32 value) noexcept : type{IR::Type::U32}, imm_u32{value} {}
    explicit Value(f32 value) noexcept : type{IR::Type::F32}, imm_f32{value} {}
    explicit Value(u64 value) noexcept : type{IR::Type::U64}, imm_u64{value} {}
    explicit Value(f64 value) noexcept : type{IR::Type::F64}, imm_f64{value} {}
    explicit Value(const char* value) noexcept : type{IR::Type::StringLiteral}, string_literal{value} {}

    /// A half-float immediate from its raw bits.
    static Value FromF16Bits(u16 bits) noexcept {
        Value value;
        value.type = IR::Type::F16;
        value.imm_u16 = bits;
        return value;
    }

    /// True for the null value (tag Void).
    [[nodiscard]] bool IsEmpty() const noexcept {
        return type == IR::Type::Void;
    }

    /// True unless the value is an instruction result.
    [[nodiscard]] bool IsImmediate() const noexcept {
        return type != IR::Type::Opaque;
    }

    /// True for a reference to a Phi instruction.
    [[nodiscard]] bool IsPhi() const noexcept;

    /// The tag, or for an instruction result the instruction's result type.
    [[nodiscard]] IR::Type Type() const noexcept;

    /// The stored tag itself (Opaque for an instruction result).
    [[nodiscard]] IR::Type Tag() const noexcept {
        return type;
    }

    [[nodiscard]] IR::Inst* Inst() const {
        CheckTag(IR::Type::Opaque);
        return inst;
    }
    /// The referenced instruction, or null when the value is not an instruction result.
    [[nodiscard]] IR::Inst* TryInst() const noexcept {
        return type == IR::Type::Opaque ? inst : nullptr;
    }
    [[nodiscard]] IR::ScalarReg ScalarReg() const {
        CheckTag(IR::Type::ScalarReg);
        return sreg;
    }
    [[nodiscard]] IR::VectorReg VectorReg() const {
        CheckTag(IR::Type::VectorReg);
        return vreg;
    }
    [[nodiscard]] IR::VirtualReg VirtualReg() const {
        CheckTag(IR::Type::VirtualReg);
        return virt_reg;
    }
    [[nodiscard]] IR::Attribute Attribute() const {
        CheckTag(IR::Type::Attribute);
        return attribute;
    }
    [[nodiscard]] IR::Patch Patch() const {
        CheckTag(IR::Type::Patch);
        return patch;
    }
    [[nodiscard]] bool U1() const {
        CheckTag(IR::Type::U1);
        return imm_u1;
    }
    [[nodiscard]] u8 U8() const {
        CheckTag(IR::Type::U8);
        return imm_u8;
    }
    [[nodiscard]] u16 U16() const {
        CheckTag(IR::Type::U16);
        return imm_u16;
    }
    [[nodiscard]] u16 F16Bits() const {
        CheckTag(IR::Type::F16);
        return imm_u16;
    }
    [[nodiscard]] u32 U32() const {
        CheckTag(IR::Type::U32);
        return imm_u32;
    }
    [[nodiscard]] f32 F32() const {
        CheckTag(IR::Type::F32);
        return imm_f32;
    }
    [[nodiscard]] u64 U64() const {
        CheckTag(IR::Type::U64);
        return imm_u64;
    }
    [[nodiscard]] f64 F64() const {
        CheckTag(IR::Type::F64);
        return imm_f64;
    }
    [[nodiscard]] const char* StringLiteral() const {
        CheckTag(IR::Type::StringLiteral);
        return string_literal;
    }

    /// Hash of an instruction reference (its address) or of an immediate.
    [[nodiscard]] u64 Hash() const;

    [[nodiscard]] bool operator==(const Value& other) const;
    [[nodiscard]] bool operator!=(const Value& other) const {
        return !operator==(other);
    }

private:
    void CheckTag(IR::Type expected) const {
        ASSERT_MSG(type == expected, "Value of type {} read as {}", type, expected);
    }

    IR::Type type{};
    union {
        IR::Inst* inst;
        IR::ScalarReg sreg;
        IR::VectorReg vreg;
        IR::VirtualReg virt_reg;
        IR::Attribute attribute;
        IR::Patch patch;
        bool imm_u1;
        u8 imm_u8;
        u16 imm_u16;
        u32 imm_u32;
        f32 imm_f32;
        u64 imm_u64{};
        f64 imm_f64;
        const char* string_literal;
    };
};
static_assert(sizeof(Value) == 16, "Value must stay a 16-byte record");
static_assert(std::is_trivially_copyable_v<Value>);

/// The combination step of value hashes: a ^ (b + 0x9E3779B9 + (a << 12) + (a >> 4)).
constexpr u64 HashCombine(u64 a, u64 b) {
    return a ^ (b + 0x9E3779B9ULL + (a << 12) + (a >> 4));
}

/// A Value restricted to a set of types, checked when it is built.
template <IR::Type type_>
class TypedValue : public Value {
public:
    TypedValue() = default;

    /// From a wider or overlapping set the value's own type is checked: a U64
    /// held as U32U64 is no U32.
    template <IR::Type other_type>
        requires(static_cast<u32>(other_type & type_) != 0)
    TypedValue(const TypedValue<other_type>& value) : Value(value) {
        if constexpr ((static_cast<u32>(other_type) & ~static_cast<u32>(type_)) != 0) {
            CheckType(value.Type());
        }
    }

    TypedValue(const Value& value) : Value(value) {
        CheckType(value.Type());
    }

    explicit TypedValue(IR::Inst* inst) : TypedValue(Value(inst)) {}

private:
    static void CheckType(IR::Type type) {
        if (!True(type & type_)) [[unlikely]] {
            ASSERT_MSG(false, "Incompatible types {} and {}", type_, type);
        }
    }
};

using U1 = TypedValue<IR::Type::U1>;
using U8 = TypedValue<IR::Type::U8>;
using U16 = TypedValue<IR::Type::U16>;
using U32 = TypedValue<IR::Type::U32>;
using U64 = TypedValue<IR::Type::U64>;
using F16 = TypedValue<IR::Type::F16>;
using F32 = TypedValue<IR::Type::F32>;
using F64 = TypedValue<IR::Type::F64>;
using U32U64 = TypedValue<IR::Type::U32 | IR::Type::U64>;
using U8U16U32U64 = TypedValue<IR::Type::U8 | IR::Type::U16 | IR::Type::U32 | IR::Type::U64>;
using U32F32 = TypedValue<IR::Type::U32 | IR::Type::F32>;
using U64F64 = TypedValue<IR::Type::U64 | IR::Type::F64>;
using F32F64 = TypedValue<IR::Type::F32 | IR::Type::F64>;
using F16F32F64 = TypedValue<IR::Type::F16 | IR::Type::F32 | IR::Type::F64>;

} // namespace Shader::IR

template <>
struct std::hash<Shader::IR::Value> {
    std::size_t operator()(const Shader::IR::Value& value) const {
        return static_cast<std::size_t>(value.Hash());
    }
};
