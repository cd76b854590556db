// Declarations: one id per distinct type, constant and import; constants
// encoded at their type's width; module-level items declared once.

#include <array>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "gpu_bench/spirv_check.h"
#include "module_reader.h"
#include "test_shaders.h"

namespace ks::test {
namespace {

// Resumes one character after each hit, so overlapping matches count: "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// Asks for the same item twice and compares ids. Nothing is assembled here, so only the builder's
// lookup is tested, not the encoded words.
TEST(SpirvDeclarations, TypesAndConstantsAreDeclaredOnce) {
    Module m;
    const Id u32 = m.TypeUInt(32);
    const Id i32 = m.TypeSInt(32);
    const Id f32 = m.TypeFloat(32);
    EXPECT_EQ(m.TypeUInt(32), u32);
    EXPECT_NE(i32, u32) << "signedness is part of the type";
    EXPECT_EQ(m.TypeVector(f32, 4), m.TypeVector(f32, 4));
    EXPECT_NE(m.TypeVector(f32, 4), m.TypeVector(f32, 3));
    EXPECT_EQ(m.TypePointer(spv::StorageClass::Input, f32), m.TypePointer(spv::StorageClass::Input, f32));
    EXPECT_NE(m.TypePointer(spv::StorageClass::Input, f32), m.TypePointer(spv::StorageClass::Output, f32));
    EXPECT_EQ(m.TypeStruct(u32, f32), m.TypeStruct(u32, f32));
    EXPECT_NE(m.TypeStruct(u32, f32), m.TypeStruct(f32, u32));
    const std::array members{u32, f32};
    // Decorations such as member offsets attach to a type's id, so two structs with equal members
    // but different layouts need separate ids. Hence each call yields a new one, even for the same
    // members.
    const Id distinct = m.TypeStructDistinct(members);
    EXPECT_NE(distinct, m.TypeStruct(u32, f32));
    EXPECT_NE(distinct, m.TypeStructDistinct(members));
    EXPECT_NE(m.TypeStruct(u32, f32), distinct) << "a distinct struct is not handed out later";
    EXPECT_EQ(m.TypeFunction(u32, f32), m.TypeFunction(u32, f32));
    EXPECT_NE(m.TypeFunction(u32, f32), m.TypeFunction(u32));

    EXPECT_EQ(m.Constant(u32, 7u), m.Constant(u32, 7u));
    EXPECT_NE(m.Constant(u32, 7u), m.Constant(i32, 7)) << "same bits, other type";
    EXPECT_NE(m.Constant(u32, 7u), m.Constant(u32, 8u));
    // The double is narrowed to the type's width before the lookup, so both spellings share one
    // id.
    EXPECT_EQ(m.Constant(f32, 1.0f), m.Constant(f32, 1.0));
    // The two zeros compare equal as floats but differ as words, 0x00000000 and 0x80000000. A
    // lookup using float equality would merge them and lose the sign.
    EXPECT_NE(m.Constant(f32, 0.0f), m.Constant(f32, -0.0f)) << "constants compare by bits";
    const Id one = m.Constant(f32, 1.0f);
    const Id vec = m.TypeVector(f32, 2);
    EXPECT_EQ(m.ConstantComposite(vec, one, one), m.ConstantComposite(vec, one, one));
    EXPECT_EQ(m.ConstantTrue(m.TypeBool()), m.ConstantTrue(m.TypeBool()));
    EXPECT_NE(m.ConstantTrue(m.TypeBool()), m.ConstantFalse(m.TypeBool()));
    EXPECT_EQ(m.OpUndef(u32), m.OpUndef(u32));
    EXPECT_EQ(m.String("shader 0x1234"), m.String("shader 0x1234"));
    EXPECT_NE(m.String("a"), m.String("b"));
}

// Checks the encoded literal rather than the id. Values narrower than 32 bits fill a whole word,
// sign-extended for signed types and zero-extended for unsigned ones; 64-bit values take two
// words.
TEST(SpirvDeclarations, IntegerConstantsUseTheTypesWidth) {
    struct Case {
        const char* name;
        std::uint32_t width;
        bool is_signed;
        std::int64_t value;
        std::vector<std::uint32_t> literal;
    };
    // Values may be given as a number or as a bit pattern: 0x8000 exceeds the i16 maximum of 32767
    // but is taken as -32768 and stored as 0xFFFF8000. In the same way -1 for u32 becomes
    // 0xFFFFFFFF.
    const Case cases[] = {
        {"u8 max", 8, false, 255, {0x000000FF}},
        {"i8 -1 sign-extends", 8, true, -1, {0xFFFFFFFF}},
        {"i8 -128", 8, true, -128, {0xFFFFFF80}},
        {"u16 max zero-extends", 16, false, 0xFFFF, {0x0000FFFF}},
        {"i16 -2", 16, true, -2, {0xFFFFFFFE}},
        {"i16 from bit pattern 0x8000", 16, true, 0x8000, {0xFFFF8000}},
        {"u32 from -1", 32, false, -1, {0xFFFFFFFF}},
        {"u64 low word first", 64, false, 0x0000000100000002, {0x00000002, 0x00000001}},
        {"i64 -1", 64, true, -1, {0xFFFFFFFF, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        ComputeSkeleton s;
        // SPIR-V requires a capability for each integer width other than 32; without it the
        // validation below would reject the module.
        if (c.width == 8) {
            s.m.AddCapability(spv::Capability::Int8);
        } else if (c.width == 16) {
            s.m.AddCapability(spv::Capability::Int16);
        } else if (c.width == 64) {
            s.m.AddCapability(spv::Capability::Int64);
        }
        const Id type = s.m.TypeInt(c.width, c.is_signed);
        const Id constant = s.m.Constant(type, c.value);
        const std::vector<std::uint32_t> words = s.Finish();
        EXPECT_EQ(ValidateSpirv(words), "") << c.name;
        const auto inst = FindResult(words, constant.value);
        // Must hold before inst is dereferenced, hence an assertion that ends the test rather than
        // an expectation.
        ASSERT_TRUE(inst) << c.name;
        ASSERT_EQ(inst->op, spv::Op::OpConstant) << c.name;
        // The first two operands are the result type and the result id; the literal words follow.
        const std::vector<std::uint32_t> literal(inst->operands.begin() + 2, inst->operands.end());
        EXPECT_EQ(literal, c.literal) << c.name;
    }
}

// Passes float and double values to types of other widths, so both widening and narrowing are
// covered along with the word layout.
TEST(SpirvDeclarations, FloatConstantsUseTheTypesWidth) {
    ComputeSkeleton s;
    s.m.AddCapability(spv::Capability::Float16);
    s.m.AddCapability(spv::Capability::Float64);
    const Id f16 = s.m.TypeFloat(16);
    const Id f64 = s.m.TypeFloat(64);
    const Id half_one = s.m.Constant(f16, 1.0f);
    const Id half_third = s.m.Constant(f16, 1.0 / 3.0);
    const Id single = s.m.Constant(s.f32, -2.5f);
    const Id twopi = s.m.Constant(s.f32, 6.2831853071795864769);
    const Id dbl = s.m.Constant(f64, 0.1);
    const std::vector<std::uint32_t> words = s.Finish();
    EXPECT_EQ(ValidateSpirv(words), "");
    // Only for ids declared in this module, as the lookup result is dereferenced directly. Drops
    // the type and id operands as in the integer test.
    auto literal = [&](Id id) {
        const auto inst = FindResult(words, id.value);
        return std::vector<std::uint32_t>(inst->operands.begin() + 2, inst->operands.end());
    };
    EXPECT_EQ(literal(half_one), (std::vector<std::uint32_t>{0x3C00}));
    // The nearest half to 1/3: exponent 2^-2 and fraction 341/1024, about 0.33325.
    EXPECT_EQ(literal(half_third), (std::vector<std::uint32_t>{0x3555}));
    EXPECT_EQ(literal(single), (std::vector<std::uint32_t>{0xC0200000}));
    // Shows that narrowing rounds to nearest; cutting off the extra bits of the double would end
    // in 0xDA.
    EXPECT_EQ(literal(twopi), (std::vector<std::uint32_t>{0x40C90FDB}));
    // As with 64-bit integers the low word comes first; 0.1 as a double is 0x3FB999999999999A.
    EXPECT_EQ(literal(dbl), (std::vector<std::uint32_t>{0x9999999A, 0x3FB99999}));
}

// Two kinds of error are kept apart: out_of_range for a value the width cannot hold,
// invalid_argument for a type that does not suit the value or does not exist.
TEST(SpirvDeclarations, ConstantsThatDoNotFitAreRefused) {
    Module m;
    const Id u8 = m.TypeUInt(8);
    const Id i8 = m.TypeSInt(8);
    const Id u32 = m.TypeUInt(32);
    const Id f32 = m.TypeFloat(32);
    EXPECT_THROW(m.Constant(u8, 256u), std::out_of_range);
    EXPECT_THROW(m.Constant(i8, -129), std::out_of_range);
    EXPECT_THROW(m.Constant(u32, std::uint64_t{1} << 32), std::out_of_range);
    // One below -2^31, the lowest value whose pattern fits in 32 bits.
    EXPECT_THROW(m.Constant(u32, std::int64_t{-2147483649}), std::out_of_range);
    EXPECT_THROW(m.Constant(f32, 1u), std::invalid_argument) << "integer for a float type";
    EXPECT_THROW(m.Constant(u32, 1.0f), std::invalid_argument) << "float for an integer type";
    EXPECT_THROW(m.Constant(m.TypeVector(u32, 2), 1u), std::invalid_argument);
    EXPECT_THROW(m.TypeInt(24, false), std::invalid_argument);
    // -128 is the pattern 0x80, so an unsigned type accepts it, as u32 accepts -1 above.
    EXPECT_NO_THROW(m.Constant(u8, -128)) << "bit pattern of a negative value fits";
}

TEST(SpirvDeclarations, ModuleLevelItemsAreDeclaredOnceAndImportedOnUse) {
    ComputeSkeleton s;
    Module& m = s.m;
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Int64);
    m.AddCapability(spv::Capability::Int64);
    m.AddExtension("SPV_KHR_shader_clock");
    m.AddExtension("SPV_KHR_shader_clock");
    m.AddCapability(spv::Capability::ShaderClockKHR);
    const Id a = s.LoadIn(s.group_x);
    const Id b = s.LoadIn(s.u32_one);
    // Two instructions from the same AMD set, so that a second use would expose a repeated import
    // or extension.
    const Id min3 = m.OpUMin3AMD(s.u32, a, b, s.u32_one);
    const Id max3 = m.OpUMax3AMD(s.u32, a, b, s.u32_one);
    const Id msb = m.OpFindUMsb(s.u32, m.OpIAdd(s.u32, min3, max3));
    const Id clock = m.OpReadClockKHR(m.TypeUInt(64), m.Constant(s.u32, 3u));
    // Every result flows into the stored value, and the 64-bit clock is narrowed to the u32 that
    // the addition needs.
    s.StoreOut(s.group_x, m.OpIAdd(s.u32, msb, m.OpUConvert(s.u32, clock)));
    const std::vector<std::uint32_t> words = s.Finish();
    EXPECT_EQ(ValidateSpirv(words), "");
    const std::string text = DisassembleSpirv(words);
    // The newline in the needle matters: without it "OpCapability Shader" would also match
    // OpCapability ShaderClockKHR, which this module declares, and the count would be 2.
    EXPECT_EQ(Count(text, "OpCapability Int64\n"), 1u) << text;
    EXPECT_EQ(Count(text, "OpCapability Shader\n"), 1u);
    EXPECT_EQ(Count(text, "OpExtension \"SPV_KHR_shader_clock\""), 1u);
    EXPECT_EQ(Count(text, "OpExtInstImport \"SPV_AMD_shader_trinary_minmax\""), 1u);
    EXPECT_EQ(Count(text, "OpExtension \"SPV_AMD_shader_trinary_minmax\""), 1u)
        << "importing an AMD set declares its extension";
    EXPECT_EQ(Count(text, "OpExtInstImport \"GLSL.std.450\""), 1u);
    EXPECT_EQ(Count(text, "SPV_AMD_gcn_shader"), 0u) << "sets are imported on first use only";
    EXPECT_NE(text.find("UMin3AMD"), std::string::npos);
    EXPECT_NE(text.find("FindUMsb"), std::string::npos);
}

// SPIR-V 1.6 took non-semantic instruction sets into the core, so the extension is needed only by
// earlier versions. The version word holds major and minor in its middle bytes: 0x00010500 is 1.5.
TEST(SpirvDeclarations, DebugPrintfDeclaresNonSemanticInfoBefore16) {
    struct Case {
        std::uint32_t version;
        bool wants_extension;
    };
    for (const Case c : {Case{0x00010500, true}, Case{0x00010600, false}}) {
        ComputeSkeleton s{c.version};
        const Id format = s.m.String("value %u");
        s.m.OpDebugPrintf(s.void_type, format, s.group_x);
        const std::vector<std::uint32_t> words = s.Finish();
        EXPECT_EQ(ValidateSpirv(words), "") << std::hex << c.version;
        const std::string text = DisassembleSpirv(words);
        EXPECT_EQ(Count(text, "OpExtension \"SPV_KHR_non_semantic_info\""), c.wants_extension ? 1u : 0u)
            << text;
        EXPECT_EQ(Count(text, "OpExtInstImport \"NonSemantic.DebugPrintf\""), 1u);
    }
}

// Ends the function and declares the entry point by hand instead of calling Finish, so the test
// can pass its own interface list with repeats.
TEST(SpirvDeclarations, EntryPointListsEachInterfaceOnce) {
    ComputeSkeleton s;
    s.StoreOut(s.group_x, s.LoadIn(s.group_x));
    s.m.OpReturn();
    s.m.OpFunctionEnd();
    // Five entries but three distinct ids. From SPIR-V 1.4 on an interface id may not be repeated,
    // so the builder has to drop the duplicates.
    const std::array interfaces{s.in_var, s.out_var, s.in_var, s.group_id_var, s.out_var};
    s.m.AddEntryPoint(spv::ExecutionModel::GLCompute, s.main, "main", interfaces);
    s.m.AddExecutionMode(s.main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    const std::vector<std::uint32_t> words = s.m.Assemble();
    EXPECT_EQ(ValidateSpirv(words), "");
    for (const ReadInstruction& inst : ReadInstructions(words)) {
        if (inst.op == spv::Op::OpEntryPoint) {
            // model, function, "main" (2 words), three interfaces
            EXPECT_EQ(inst.operands.size(), 2u + 2u + 3u);
        }
    }
}

TEST(SpirvDeclarations, SectionsAreLaidOutInModuleOrder) {
    // Declarations made late (a capability and a name after the body) still
    // land in their sections ahead of the functions.
    ComputeSkeleton s;
    s.StoreOut(s.group_x, s.LoadIn(s.group_x));
    s.m.Name(s.group_id_var, "group_id");
    s.m.AddCapability(spv::Capability::Int64);
    // Requested after the body has been recorded, yet a constant must precede every function in
    // the module.
    const Id late = s.m.Constant(s.m.TypeUInt(64), std::uint64_t{5});
    s.m.Name(late, "late_constant");
    const std::vector<std::uint32_t> words = s.Finish();
    EXPECT_EQ(ValidateSpirv(words), "");
    const std::string text = DisassembleSpirv(words);
    const std::size_t capability = text.find("OpCapability Int64");
    const std::size_t memory_model = text.find("OpMemoryModel");
    const std::size_t entry = text.find("OpEntryPoint");
    // The disassembly shows ids by their OpName, so the names set above are what make this line
    // and the late constant searchable.
    const std::size_t name = text.find("OpName %group_id");
    const std::size_t decorate = text.find("OpDecorate");
    const std::size_t constant = text.find("%late_constant = OpConstant");
    // The trailing space keeps OpFunctionEnd and OpFunctionParameter from matching.
    const std::size_t function = text.find("OpFunction ");
    // Each position is compared with the next, so the chain fixes the whole order: capabilities,
    // memory model, entry point, names, decorations, constants, functions.
    EXPECT_LT(capability, memory_model);
    EXPECT_LT(memory_model, entry);
    EXPECT_LT(entry, name);
    EXPECT_LT(name, decorate);
    EXPECT_LT(decorate, constant);
    EXPECT_LT(constant, function);
}

} // namespace
} // namespace ks::test
