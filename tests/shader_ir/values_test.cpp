// IR types, operand enumerations and values: names, compatibility, equality,
// hashing and the checked constructions.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/ir/attribute.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/pools.h"
#include "gpu/shader_recompiler/ir/reg.h"
#include "gpu/shader_recompiler/ir/type.h"
#include "gpu/shader_recompiler/ir/value.h"

namespace Shader::IR {
namespace {

// Tests the basic pieces of the IR: the type bit sets, the operand enumerations and registers, and
// Value, which holds an immediate or a reference to an instruction. The tests go from type names
// and compatibility through operand text and arithmetic to equality, hashing and the typed
// wrappers such as U32U64. A wrapper checks the type of the value it is given, and misuse ends the
// process, which the DeathTest suites expect. Only the test of instruction references builds a
// block; the others work on constants.
struct TypeNameCase {
    u32 bits;
    const char* name;
};

// 0x1200 is 0x200 with 0x1000, that is U32 and F32, and the lower bit is named first. With no bit
// set the name is "Void", and the formatter must give the same text as NameOf.
TEST(IrTypes, NamesJoinTheSetBitsFromBitZeroUp) {
    const TypeNameCase cases[] = {
        {0x0, "Void"},
        {0x1, "Opaque"},
        {0x1200, "U32|F32"},
        {0x600, "U32|U64"},
        {0x3800, "F16|F32|F64"},
        {0x4000000, "StringLiteral"},
        {0x2000000, "F64x4"},
        {0x40 | 0x4000, "U1|U32x2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameOf(static_cast<Type>(c.bits)), c.name) << std::hex << c.bits;
        EXPECT_EQ(fmt::format("{}", static_cast<Type>(c.bits)), c.name);
    }
}

TEST(IrTypes, CompatibilityIsEqualityOrOpaqueOnEitherSide) {
    EXPECT_FALSE(AreTypesCompatible(Type::U32, Type::F32));
    // Sharing a bit is not enough: a set of U32 and F32 does not match U32 alone.
    EXPECT_FALSE(AreTypesCompatible(Type::U32 | Type::F32, Type::U32));
    EXPECT_TRUE(AreTypesCompatible(Type::Opaque, Type::F32x4));
    EXPECT_TRUE(AreTypesCompatible(Type::U64, Type::Opaque));
    EXPECT_TRUE(AreTypesCompatible(Type::Void, Type::Opaque));
    EXPECT_TRUE(AreTypesCompatible(Type::U16, Type::U16));
}

// Numbered names count from the first of their group: attribute 49 is Param17 because Param0 is
// 32, and patch 125 is Component119 because Component0 is 6. Numbers in the gaps between groups
// still get a text, which carries the number.
TEST(IrOperands, AttributeAndPatchNames) {
    const std::pair<u64, const char*> attributes[] = {
        {0, "RenderTarget0"}, {7, "RenderTarget7"},   {8, "Depth"},
        {10, "<reserved attribute 10>"},              {11, "<reserved attribute 11>"},
        {12, "Position0"},    {15, "Position3"},      {16, "<reserved attribute 16>"},
        {31, "<reserved attribute 31>"},              {32, "Param0"},
        {49, "Param17"},      {63, "Param31"},        {64, "ClipDistance"},
        {78, "FragCoord"},    {100, "IsHelperInvocation"},
        {101, "<reserved attribute 101>"},
    };
    for (const auto& [number, name] : attributes) {
        EXPECT_EQ(NameOf(static_cast<Attribute>(number)), name) << number;
    }
    const std::pair<u64, const char*> patches[] = {
        {0, "TessellationLodLeft"}, {5, "TessellationLodInteriorV"},
        {6, "Component0"},          {9, "Component3"},
        {125, "Component119"},
    };
    for (const auto& [number, name] : patches) {
        EXPECT_EQ(NameOf(static_cast<Patch>(number)), name) << number;
    }
}

TEST(IrOperands, TextFormsOfRegistersAndConditions) {
    EXPECT_EQ(fmt::format("{}", ScalarReg{5}), "SGPR5");
    EXPECT_EQ(fmt::format("{}", VectorReg{255}), "VGPR255");
    EXPECT_EQ(fmt::format("{}", VirtualReg{3, Type::U32}), "REG3_U32");
    EXPECT_EQ(fmt::format("{}", Condition::Execnz), "Execnz");
    EXPECT_EQ(fmt::format("{}", Condition::False), "False");
}

TEST(IrOperands, RegisterAndParamArithmeticStaysInRange) {
    EXPECT_EQ(ScalarReg{100} + 3, ScalarReg{103});
    // The offset may be negative, and landing exactly on 0 is allowed.
    EXPECT_EQ(ScalarReg{3} + -3, ScalarReg{0});
    EXPECT_EQ(VectorReg{254} + 1, VectorReg{255});
    VectorReg v{7};
    // Returns the old 7 and leaves 8, so the prefix increment on the next line gives 9.
    EXPECT_EQ(v++, VectorReg{7});
    EXPECT_EQ(++v, VectorReg{9});
    EXPECT_EQ(Attribute::Param0 + 3, Attribute::Param3);
    EXPECT_EQ(Attribute::Param0 + 31, Attribute::Param31);
}

TEST(IrOperandsDeathTest, OutOfRangeArithmeticStops) {
    // 100 + 3 passes above and 101 + 3 stops, so 103 is the last scalar register arithmetic may
    // reach.
    EXPECT_DEATH((void)(ScalarReg{101} + 3), "Overflow on register arithmetic");
    EXPECT_DEATH((void)(ScalarReg{1} + -2), "Underflow on register arithmetic");
    EXPECT_DEATH(
        {
            VectorReg v{255};
            ++v;
        },
        "Overflow on register arithmetic");
    // The sum would be 64, which is ClipDistance and has a name, but arithmetic must not leave the
    // Param group, which ends at Param31.
    EXPECT_DEATH((void)(Attribute::Param0 + 32), "Overflow on register arithmetic");
    EXPECT_DEATH((void)NameOf(static_cast<Condition>(8)), "Unreachable code!");
}

TEST(IrValues, ImmediatesCompareAndHashByTagAndPayload) {
    EXPECT_EQ(Value{u32{7}}, Value{u32{7}});
    EXPECT_EQ(Value{u32{7}}.Hash(), Value{u32{7}}.Hash());
    // The payload is 7 in both; the type tag alone makes them differ.
    EXPECT_NE(Value{u32{7}}, Value{u64{7}});
    EXPECT_NE(Value{u32{7}}, Value{u32{8}});
    // Floats compare by their bits. The sign bit separates 0.0 from -0.0, and a NaN equals itself;
    // a floating-point comparison would give the opposite answer in both cases.
    EXPECT_NE(Value{0.0f}, Value{-0.0f});
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    EXPECT_EQ(Value{nan}, Value{nan});
    EXPECT_EQ(Value{ScalarReg{4}}, Value{ScalarReg{4}});
    EXPECT_NE(Value{ScalarReg{4}}, Value{VectorReg{4}});
    EXPECT_EQ(Value{}, Value{});
    EXPECT_EQ(Value{Attribute::Param2}, Value{Attribute::Param2});
    EXPECT_EQ(Value{true}.Hash(), Value{true}.Hash());

    // Texts compare by content, not by address.
    const std::string a = "x = {}";
    // A second string object, so that the two texts are equal but lie at different addresses.
    const std::string b = "x = {}";
    EXPECT_EQ(Value{a.c_str()}, Value{b.c_str()});
    EXPECT_NE(Value{a.c_str()}, Value{"x = {} "});
}

TEST(IrValues, HashFollowsTheCombineRule) {
    // Repeats the hash's mixing step in unsigned 64-bit arithmetic, where overflow wraps. A change
    // to the hash has to be made here too.
    const auto combine = [](u64 a, u64 b) { return a ^ (b + 0x9E3779B9ULL + (a << 12) + (a >> 4)); };
    // The type is mixed with 0 first, and the payload is then combined with that result: 5 for the
    // u32, and 33 for Param1, as Param0 is 32.
    const u64 u32_tag = combine(static_cast<u64>(Type::U32), 0);
    EXPECT_EQ(Value{u32{5}}.Hash(), combine(5, u32_tag));
    // The empty value goes through a single round: 0 ^ (0 + 0x9E3779B9 + 0 + 0) gives 0x9E3779B9.
    EXPECT_EQ(Value{}.Hash(), combine(0, 0));
    const u64 attr_tag = combine(static_cast<u64>(Type::Attribute), 0);
    EXPECT_EQ(Value{Attribute::Param1}.Hash(), combine(33, attr_tag));
}

// The two instructions have the same opcode and operand but remain different values, because a
// reference stands for the instruction itself and not for what it computes.
TEST(IrValues, InstructionReferencesCompareByIdentity) {
    Pools pools;
    Block* block = pools.block_pool.Create(pools.inst_pool);
    Inst& a = *block->AppendNewInst(Opcode::GetScalarRegister, {Value{ScalarReg{1}}});
    Inst& b = *block->AppendNewInst(Opcode::GetScalarRegister, {Value{ScalarReg{1}}});
    EXPECT_NE(Value{&a}, Value{&b});
    EXPECT_EQ(Value{&a}, Value{&a});
    // The hash is the address, so it can differ from run to run.
    EXPECT_EQ(Value{&a}.Hash(), reinterpret_cast<u64>(&a));
    EXPECT_FALSE(Value{&a}.IsImmediate());
    EXPECT_TRUE(Value{ScalarReg{1}}.IsImmediate());
    EXPECT_TRUE(Value{Attribute::Depth}.IsImmediate());
    EXPECT_EQ(Value{&a}.Type(), Type::U32);

    // A phi's type comes from the flags given here, so the reference to it below must report F32.
    Inst& phi = *block->PrependNewInst(block->begin(), Opcode::Phi, {},
                                       static_cast<u32>(Type::F32));
    EXPECT_TRUE(Value{&phi}.IsPhi());
    EXPECT_FALSE(Value{&a}.IsPhi());
    EXPECT_EQ(Value{&phi}.Type(), Type::F32);
}

TEST(IrValues, TypedValuesAcceptAnyTypeOfTheirSet) {
    const U32U64 from_u64{Value{u64{1}}};
    EXPECT_EQ(from_u64.Type(), Type::U64);
    const U32F32 from_f32{Value{1.0f}};
    EXPECT_EQ(from_f32.F32(), 1.0f);
    // Between typed sets: narrowing keeps a value of the narrower set.
    const U32 narrowed{U32U64{Value{u32{7}}}};
    EXPECT_EQ(narrowed.U32(), 7u);
    const F32 across{U32F32{Value{2.0f}}};
    EXPECT_EQ(across.F32(), 2.0f);
    // A wider set does not change the value, which still reports U32.
    const U8U16U32U64 widened{U32{Value{u32{3}}}};
    EXPECT_EQ(widened.Type(), Type::U32);
}

TEST(IrValuesDeathTest, MisuseStops) {
    // The message is matched as a pattern, so the bar between the type names has to be escaped to
    // be taken literally.
    EXPECT_DEATH((void)U32U64{Value{1.0f}}, "Incompatible types U32\\|U64 and F32");
    EXPECT_DEATH((void)F32{Value{}}, "Incompatible types F32 and Void");
    // Sets that overlap do not make the value fit: its own type is checked.
    EXPECT_DEATH((void)U32{U32U64{Value{u64{1}}}}, "Incompatible types U32 and U64");
    EXPECT_DEATH((void)U32{U32F32{Value{1.0f}}}, "Incompatible types U32 and F32");
    // Patch and VirtualReg values can be constructed but not hashed, so they cannot serve as keys
    // wherever Hash() is used; for Patch, comparison stops as well.
    EXPECT_DEATH((void)Value{Patch::Component0}.Hash(), "Invalid type Patch");
    // The inner parentheses keep the comma in the braces from splitting the macro's argument.
    EXPECT_DEATH((void)Value{(VirtualReg{0, Type::U32})}.Hash(), "Invalid type VirtualReg");
    EXPECT_DEATH((void)(Value{Patch::Component0} == Value{Patch::Component0}),
                 "Invalid type Patch");
}

} // namespace
} // namespace Shader::IR
