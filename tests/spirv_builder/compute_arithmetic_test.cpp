// Modules built with the builder run on the device and compute what the host
// computes: a table of arithmetic cases and a loop with deferred phis.

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "gpu_bench/compute_runner.h"
#include "gpu_bench/gpu_test.h"
#include "test_shaders.h"

namespace ks::test {
namespace {

using SpirvArithmetic = GpuTest;

// out[g] = op(in[2g], in[2g + 1]) for workgroup g; f32 cases reinterpret the words.
using EmitOp = std::function<Id(ComputeSkeleton&, Id a, Id b)>;
using HostOp = std::function<std::uint32_t(std::uint32_t a, std::uint32_t b)>;

// Only records instructions: emit runs once on the host, while the body is being built, and its
// code then runs for each workgroup. Workgroup 3 loads words 6 and 7 and writes out[3], so the
// input must hold two words per workgroup.
std::vector<std::uint32_t> BuildBinaryModule(const EmitOp& emit) {
    ComputeSkeleton s;
    const Id index = s.m.OpIMul(s.u32, s.group_x, s.m.Constant(s.u32, 2u));
    const Id a = s.LoadIn(index);
    const Id b = s.LoadIn(s.m.OpIAdd(s.u32, index, s.u32_one));
    s.StoreOut(s.group_x, emit(s, a, b));
    return s.Finish();
}

// Reinterprets the word and converts nothing: 0x3FC00000 becomes 1.5f, where a numeric cast would
// give about 1.07e9.
float F(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}
// Inverse of F. It keeps what a numeric cast would lose, such as the sign of -0.0f, which becomes
// 0x80000000.
std::uint32_t U(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// Float operations: operands and result travel as bits.
EmitOp FloatOp(std::function<Id(ComputeSkeleton&, Id, Id)> op) {
    // Captures op by value because the returned callable sits in the case table and runs long
    // after FloatOp has returned.
    return [op](ComputeSkeleton& s, Id a, Id b) {
        return s.m.OpBitcast(s.u32, op(s, s.m.OpBitcast(s.f32, a), s.m.OpBitcast(s.f32, b)));
    };
}

// Each case pairs an emitter with a host function that serves as the reference, and the two
// results must agree bit for bit. Floats are compared as words too, so 0.0 and -0.0 count as
// different.
TEST_F(SpirvArithmetic, ResultsMatchTheHost) {
    struct Case {
        const char* name;
        EmitOp emit;
        HostOp host;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs;
    };
    // Picked for wrapping and sign edges: 0xFFFFFFFF + 1 gives 0, 1 - 2 gives 0xFFFFFFFF, and
    // 123456789 * 987 exceeds 32 bits, leaving 28 in the high word. Not usable for division, since
    // it holds a zero divisor and INT32_MIN with -1.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> ints = {
        {0, 0}, {1, 2}, {0xFFFFFFFF, 1}, {0x80000000, 0xFFFFFFFF}, {123456789, 987}, {7, 31}};
    // Shared by signed and unsigned division, so no divisor is zero and INT32_MIN is never paired
    // with -1; both are undefined on the host as well as in SPIR-V. 0xFFFFFFF9 is -7 when signed
    // and 4294967289 when unsigned.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> divisors = {
        {7, 2}, {0xFFFFFFF9, 2}, {100, 0xFFFFFFFD}, {0x80000000, 3}, {5, 7}};
    // 1e30 * 1e10 overflows to infinity, and the two zeros multiply to -0.0 but add to +0.0. FMax
    // has its own list without the zero pair, because either zero is an acceptable maximum there.
    // For Fma these inputs give the same bits whether or not the product is rounded before the
    // addition.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> floats = {
        {U(1.5f), U(2.25f)}, {U(-3.0f), U(0.5f)}, {U(1e30f), U(1e10f)}, {U(0.0f), U(-0.0f)},
        {U(100.0f), U(-7.0f)}};
    const Case cases[] = {
        {"IAdd wraps", [](auto& s, Id a, Id b) { return s.m.OpIAdd(s.u32, a, b); },
         [](std::uint32_t a, std::uint32_t b) { return a + b; }, ints},
        {"ISub wraps", [](auto& s, Id a, Id b) { return s.m.OpISub(s.u32, a, b); },
         [](std::uint32_t a, std::uint32_t b) { return a - b; }, ints},
        {"IMul low word", [](auto& s, Id a, Id b) { return s.m.OpIMul(s.u32, a, b); },
         [](std::uint32_t a, std::uint32_t b) { return a * b; }, ints},
        {"UDiv", [](auto& s, Id a, Id b) { return s.m.OpUDiv(s.u32, a, b); },
         [](std::uint32_t a, std::uint32_t b) { return a / b; }, divisors},
        {"SDiv truncates toward zero",
         [](auto& s, Id a, Id b) {
             // The words are loaded as u32, so both operands are bitcast to i32 first and the
             // quotient is bitcast back for the store. -7 / 2 must give -3, stored as 0xFFFFFFFD;
             // rounding down would give -4.
             return s.m.OpBitcast(s.u32, s.m.OpSDiv(s.i32, s.m.OpBitcast(s.i32, a), s.m.OpBitcast(s.i32, b)));
         },
         [](std::uint32_t a, std::uint32_t b) {
             return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) / static_cast<std::int32_t>(b));
         },
         divisors},
        // OpSRem, not OpSMod: lavapipe (Mesa 22.3) computes OpSMod as a
        // remainder with the dividend's sign, so only SRem is checked here.
        {"SRem takes the dividend's sign",
         [](auto& s, Id a, Id b) {
             // 100 with -3 tells the two remainders apart: SRem gives 1, while a result with the
             // divisor's sign would be -2.
             return s.m.OpBitcast(s.u32, s.m.OpSRem(s.i32, s.m.OpBitcast(s.i32, a), s.m.OpBitcast(s.i32, b)));
         },
         [](std::uint32_t a, std::uint32_t b) {
             return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) % static_cast<std::int32_t>(b));
         },
         divisors},
        {"ShiftRightArithmetic",
         [](auto& s, Id a, Id b) {
             // SPIR-V leaves shifts by 32 or more undefined, so the amount is masked as on the
             // host: 987 becomes 27. Shifting 0x80000000 by 31 must fill with the sign and give
             // 0xFFFFFFFF.
             return s.m.OpShiftRightArithmetic(s.u32, a, s.m.OpBitwiseAnd(s.u32, b, s.m.Constant(s.u32, 31u)));
         },
         [](std::uint32_t a, std::uint32_t b) {
             return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> (b & 31));
         },
         ints},
        {"BitFieldUExtract 4 bits at 8",
         [](auto& s, Id a, Id) {
             // Offset comes before count. 123456789 is 0x075BCD15, whose bits 8 to 11 are 0xD.
             return s.m.OpBitFieldUExtract(s.u32, a, s.m.Constant(s.u32, 8u), s.m.Constant(s.u32, 4u));
         },
         [](std::uint32_t a, std::uint32_t) { return (a >> 8) & 0xF; }, ints},
        {"BitFieldInsert 8 bits at 16",
         [](auto& s, Id a, Id b) {
             // a is the base and the low 8 bits of b are inserted: 0x075BCD15 with 987 (0x3DB)
             // gives 0x07DBCD15.
             return s.m.OpBitFieldInsert(s.u32, a, b, s.m.Constant(s.u32, 16u), s.m.Constant(s.u32, 8u));
         },
         [](std::uint32_t a, std::uint32_t b) { return (a & ~0x00FF0000u) | ((b & 0xFF) << 16); }, ints},
        {"UMulExtended high word",
         [](auto& s, Id a, Id b) {
             // The instruction returns a two-member struct, low word first, so index 1 picks the
             // high word. 0x80000000 * 0xFFFFFFFF gives 0x7FFFFFFF there.
             const Id result = s.m.TypeStruct(s.u32, s.u32);
             return s.m.OpCompositeExtract(s.u32, s.m.OpUMulExtended(result, a, b), 1u);
         },
         [](std::uint32_t a, std::uint32_t b) {
             // One factor is widened before the multiplication; a 32-bit product would already
             // have lost the high word.
             return static_cast<std::uint32_t>((std::uint64_t{a} * b) >> 32);
         },
         ints},
        {"GLSL FindUMsb (-1 for zero)", [](auto& s, Id a, Id) { return s.m.OpFindUMsb(s.u32, a); },
         [](std::uint32_t a, std::uint32_t) {
             // Counts from bit 0, so 7 gives 31 - 29 = 2 and 0x80000000 gives 31.
             return a == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(31 - std::countl_zero(a));
         },
         ints},
        {"GLSL UMin", [](auto& s, Id a, Id b) { return s.m.OpUMin(s.u32, a, b); },
         [](std::uint32_t a, std::uint32_t b) { return std::min(a, b); }, ints},
        {"Select on ULessThan",
         [](auto& s, Id a, Id b) { return s.m.OpSelect(s.u32, s.m.OpULessThan(s.bool_type, a, b), a, b); },
         [](std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }, ints},
        {"FAdd", FloatOp([](auto& s, Id a, Id b) { return s.m.OpFAdd(s.f32, a, b); }),
         [](std::uint32_t a, std::uint32_t b) { return U(F(a) + F(b)); }, floats},
        {"FMul", FloatOp([](auto& s, Id a, Id b) { return s.m.OpFMul(s.f32, a, b); }),
         [](std::uint32_t a, std::uint32_t b) { return U(F(a) * F(b)); }, floats},
        {"GLSL Fma(a, b, 1.0)",
         FloatOp([](auto& s, Id a, Id b) { return s.m.OpFma(s.f32, a, b, s.m.Constant(s.f32, 1.0f)); }),
         [](std::uint32_t a, std::uint32_t b) { return U(std::fma(F(a), F(b), 1.0f)); }, floats},
        {"GLSL FMax", FloatOp([](auto& s, Id a, Id b) { return s.m.OpFMax(s.f32, a, b); }),
         [](std::uint32_t a, std::uint32_t b) { return U(std::fmax(F(a), F(b))); },
         {{U(1.5f), U(2.25f)}, {U(-3.0f), U(0.5f)}, {U(100.0f), U(-7.0f)}}},
        {"ConvertFToS of a negative float",
         [](auto& s, Id a, Id) { return s.m.OpBitcast(s.u32, s.m.OpConvertFToS(s.i32, s.m.OpBitcast(s.f32, a))); },
         [](std::uint32_t a, std::uint32_t) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(F(a))); },
         {{U(-3.75f), 0}, {U(2.5f), 0}, {U(-0.5f), 0}}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> input;
        // Flattens the pairs into the a, b, a, b order that BuildBinaryModule indexes.
        for (const auto& [a, b] : c.inputs) {
            input.push_back(a);
            input.push_back(b);
        }
        // Counts pairs, not words, and so serves both as the number of output words and as the
        // number of workgroups in x.
        const auto count = static_cast<std::uint32_t>(c.inputs.size());
        const std::vector<std::uint32_t> words = BuildBinaryModule(c.emit);
        const auto out = RunComputeTable<std::uint32_t, std::uint32_t>(
            Gpu(), words, std::span<const std::uint32_t>{input}, count, {count, 1, 1});
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto [a, b] = c.inputs[i];
            EXPECT_EQ(out[i], c.host(a, b)) << c.name << " with 0x" << std::hex << a << ", 0x" << b;
        }
    }
}

// One module is built and reused for all inputs, so the element count has to be read at run time
// from word 0.
TEST_F(SpirvArithmetic, LoopWithDeferredPhisSums) {
    const std::vector<std::uint32_t> words = BuildLoopSumModule();
    struct Case {
        std::vector<std::uint32_t> input; // count, then the values
        std::uint32_t sum;
    };
    // Count 0 covers a loop that adds nothing, and the last case wraps: 0xFFFFFFFF + 2 + 0 is 1
    // modulo 2^32.
    const Case cases[] = {
        {{0}, 0},
        {{1, 41}, 41},
        {{5, 1, 2, 3, 4, 5}, 15},
        {{3, 0xFFFFFFFF, 2, 0}, 1},
    };
    for (const Case& c : cases) {
        const auto out = RunComputeTable<std::uint32_t, std::uint32_t>(
            Gpu(), words, std::span<const std::uint32_t>{c.input}, 1);
        EXPECT_EQ(out[0], c.sum) << "count " << c.input[0];
    }
}

// The type mismatch has to pass through the builder and be refused by RunComputeTable. The build
// is outside the try block, so an exception thrown there fails the test instead of satisfying it.
TEST_F(SpirvArithmetic, InvalidModuleIsRefusedWithTheValidatorsText) {
    ComputeSkeleton s;
    s.StoreOut(s.group_x, s.m.OpIAdd(s.f32, s.group_x, s.group_x)); // u32 operands, f32 result
    const std::vector<std::uint32_t> words = s.Finish();
    const std::vector<std::uint32_t> input{0};
    try {
        RunComputeTable<std::uint32_t, std::uint32_t>(Gpu(), words, std::span<const std::uint32_t>{input}, 1);
        ADD_FAILURE() << "an invalid module ran";
    } catch (const std::invalid_argument& e) {
        // Looks for the instruction's name only, so the test does not depend on the validator's
        // exact wording.
        EXPECT_NE(std::string{e.what()}.find("IAdd"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace ks::test
