// Emitted compute programs run on the device and give the bits the
// operations are defined to give.

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compute_programs.h"
#include "gpu_bench/gpu_test.h"
#include "gpu_bench/spirv_check.h"

namespace ks::test {
namespace {

using EmittedCompute = GpuTest;
using Build = std::function<Value(ComputeProgram&, Value a, Value b, Value c)>;

// Comparing bits rather than floats lets the tests tell -0.0 from 0.0 and pass NaN patterns
// through unchanged.
std::uint32_t F(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// One operation with its data. The three input words are loaded from buffer 0 when the shader
// runs, so they are not constants in the module that could be folded away. The builder must return
// a u32 value, because that is what gets stored and compared with the expected word.
struct OpCase {
    const char* name;
    std::array<std::uint32_t, 3> in;
    Build build;
    std::uint32_t expected;
};

// The opcode is captured by value because the returned function runs long after this call has
// ended. The third input is accepted to fit the common signature and then ignored.
Build Binary(Opcode op) {
    return [op](ComputeProgram& p, Value a, Value b, Value) { return p.Op(op, {a, b}); };
}
// A 64-bit operand from words a (low) and b (high).
Build On64(Opcode op) {
    // The pair is packed with a in bits 0 to 31 and b in bits 32 to 63. Input {0, 1 << 8}
    // therefore has only bit 40 set, which is the answer expected of FindILsb64.
    return [op](ComputeProgram& p, Value a, Value b, Value) {
        const Value pair = p.Op(Opcode::CompositeConstructU32x2, {a, b});
        return p.Op(op, {p.Op(Opcode::PackUint2x32, {pair})});
    };
}
// For operations from three floats to one float. Inputs and result cross the u32 buffers as raw
// bits, so the casts change the type and not the pattern. In the cube cases the three are x, y and
// z: (1, -1, 1) has equal magnitudes and the tie goes to z, face 4, while (-2, 2, 1) ties between
// x and y and goes to y, face 2.
Build FloatTernary(Opcode op) {
    return [op](ComputeProgram& p, Value a, Value b, Value c) {
        const Value fa = p.Op(Opcode::BitCastF32U32, {a});
        const Value fb = p.Op(Opcode::BitCastF32U32, {b});
        const Value fc = p.Op(Opcode::BitCastF32U32, {c});
        return p.Op(Opcode::BitCastU32F32, {p.Op(op, {fa, fb, fc})});
    };
}
// Four floats (a as f32 in every lane but a fixed pattern) packed to one word.
Build Pack4(Opcode op) {
    // There are only three input words, so a fills lanes 0 and 3. PackUnorm4x8 of 1, 0 and 0.5
    // thus has 0xFF in both the lowest and the highest byte, with 0.5 * 255 = 127.5 rounded to
    // 0x80 in lane 2. Integer packs use the same path, their integers carried as float bit
    // patterns.
    return [op](ComputeProgram& p, Value a, Value b, Value c) {
        const Value fa = p.Op(Opcode::BitCastF32U32, {a});
        const Value fb = p.Op(Opcode::BitCastF32U32, {b});
        const Value fc = p.Op(Opcode::BitCastF32U32, {c});
        const Value v = p.Op(Opcode::CompositeConstructF32x4, {fa, fb, fc, fa});
        return p.Op(op, {v});
    };
}
// Component `index` of an unpacked word, as bits.
Build Unpack4(Opcode op, std::uint32_t index) {
    // Integer unpacks also return their lanes typed as floats, so the last cast recovers the
    // integer. Lane 1 of 0x0000FF00 as signed bytes is -1, read back as 0xFFFFFFFF.
    return [op, index](ComputeProgram& p, Value a, Value, Value) {
        const Value v = p.Op(op, {a});
        return p.Op(Opcode::BitCastU32F32, {p.Op(Opcode::CompositeExtractF32x4, {v, Value{index}})});
    };
}

// The fields are 11, 11 and 10 bits wide from bit 0 up, so the expected words shift the second by
// 11 and the third by 22. The exponent bias is 15: 1.0 is 15 << 6 = 0x3C0 in an 11-bit field, and
// 0.5 is 14 << 5 = 0x1C0 in the 10-bit field, which has one mantissa bit less.
Build PackSmallFloats() {
    return [](ComputeProgram& p, Value a, Value b, Value c) {
        const Value v = p.Op(Opcode::CompositeConstructF32x3,
                             {p.Op(Opcode::BitCastF32U32, {a}), p.Op(Opcode::BitCastF32U32, {b}),
                              p.Op(Opcode::BitCastF32U32, {c})});
        return p.Op(Opcode::PackUfloat10_11_11, {v});
    };
}
// A double from words a (low) and b (high) through `op` with itself as
// every operand; the result's high word, or the word a u32 result gives.
Build OnDouble(Opcode op, std::size_t operands, bool double_result) {
    // Any operand count other than 1 or 2 builds the three-operand form. With high word 0x3FF80000
    // the operand is 1.5, so FPAdd64 gives 3.0 (high word 0x40080000) and FPFma64 gives 1.5 * 1.5
    // + 1.5 = 3.75 (high word 0x400E0000).
    return [=](ComputeProgram& p, Value a, Value b, Value) {
        // The flag is set while the program is being built, which works because the info is not
        // read until Emit.
        p.builder.Info().uses_fp64 = true;
        const Value x =
            p.Op(Opcode::PackDouble2x32, {p.Op(Opcode::CompositeConstructU32x2, {a, b})});
        const Value r = operands == 1   ? p.Op(op, {x})
                        : operands == 2 ? p.Op(op, {x, x})
                                        : p.Op(op, {x, x, x});
        // Without a double result, the value is handed back as it is. It must be a u32, or the
        // caller must cast it before storing it, as the ConvertF32F64 case does.
        if (!double_result) {
            return r;
        }
        return p.Op(Opcode::CompositeExtractU32x2,
                    {p.Op(Opcode::UnpackDouble2x32, {r}), Value{1u}});
    };
}
// Component `index` of a two-component result, as bits.
Build Pick2(Opcode op, std::uint32_t index) {
    // The component is typed as a float even for integer unpacks. For 0x7FFF8001, signed component
    // 0 is 0x8001 extended to 0xFFFF8001, and unsigned component 1 is 0x7FFF.
    return [op, index](ComputeProgram& p, Value a, Value, Value) {
        return p.Op(Opcode::BitCastU32F32,
                    {p.Op(Opcode::CompositeExtractF32x2, {p.Op(op, {a}), Value{index}})});
    };
}
// Reverses the pack layout for one component. The largest 11-bit value, 0x7BF, has exponent 30 and
// mantissa 63, which is 2^15 * (1 + 63/64) = 65024. A lone mantissa bit with exponent 0 is a
// denormal, 2^-14 / 64 = 1/1048576.
Build UnpackSmallFloat(std::uint32_t index) {
    return [index](ComputeProgram& p, Value a, Value, Value) {
        const Value v = p.Op(Opcode::UnpackUfloat10_11_11, {a});
        return p.Op(Opcode::BitCastU32F32,
                    {p.Op(Opcode::CompositeExtractF32x3, {v, Value{index}})});
    };
}

TEST_F(EmittedCompute, OperationsGiveTheirDefinedBits) {
    const float inf = std::numeric_limits<float>::infinity();
    // NaN follows a different rule in each group: the median of NaN, 3 and 1 is the smaller
    // number, 1, the 10-bit float keeps a NaN pattern, and an unordered compare is true.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Many rows sit on a boundary, so a small slip in the emitter changes the bits. In the
    // 2_10_10_10 packs, 0.5 * 1023 = 511.5 goes to the even 512 and 0.5 * 511 = 255.5 to 256,
    // while -1.0 becomes -511, or 0x201 in ten bits. The two-bit snorm field holding -2 unpacks to
    // -2.0, without a clamp to -1. For 11-bit floats, 65535 would round up to 65536, past the
    // largest finite value, and must stay at 0x7BF instead of turning into infinity.
    const OpCase cases[] = {
        {"IAdd32 wraps", {0xFFFFFFFFu, 2, 0}, Binary(Opcode::IAdd32), 1},
        {"SMulHi of negatives",
         {static_cast<std::uint32_t>(-3), 0x80000000u, 0},
         Binary(Opcode::SMulHi),
         1},
        {"SMulHi mixed sign",
         {static_cast<std::uint32_t>(-1), 5, 0},
         Binary(Opcode::SMulHi),
         0xFFFFFFFFu},
        {"UMulHi", {0x80000000u, 4, 0}, Binary(Opcode::UMulHi), 2},
        {"FindILsb64 of zero", {0, 0, 0}, On64(Opcode::FindILsb64), 0xFFFFFFFFu},
        {"FindILsb64 bit 40", {0, 1u << 8, 0}, On64(Opcode::FindILsb64), 40},
        {"FindILsb64 low word", {0x10, 1, 0}, On64(Opcode::FindILsb64), 4},
        {"FindUMsb64 of zero", {0, 0, 0}, On64(Opcode::FindUMsb64), 0xFFFFFFFFu},
        {"FindUMsb64 bit 63", {0, 0x80000000u, 0}, On64(Opcode::FindUMsb64), 63},
        {"FindUMsb64 low word", {0x100, 0, 0}, On64(Opcode::FindUMsb64), 8},
        {"BitCount64", {0xFF, 0xF0000001u, 0}, On64(Opcode::BitCount64), 13},
        {"FPAdd64", {0, 0x3FF80000u, 0}, OnDouble(Opcode::FPAdd64, 2, true), 0x40080000u},
        {"FPFma64", {0, 0x3FF80000u, 0}, OnDouble(Opcode::FPFma64, 3, true), 0x400E0000u},
        {"FPFrexpExp64 of 1.5", {0, 0x3FF80000u, 0}, OnDouble(Opcode::FPFrexpExp64, 1, false), 1},
        {"ConvertF32F64",
         {0, 0x3FF80000u, 0},
         [](ComputeProgram& p, Value a, Value b, Value c) {
             // OnDouble returns a builder, which is called on the spot. The conversion yields an
             // f32, so it is cast to its bits before it can be stored.
             return p.Op(Opcode::BitCastU32F32,
                         {OnDouble(Opcode::ConvertF32F64, 1, false)(p, a, b, c)});
         },
         F(1.5f)},
        {"FPFrexpSig32 of 8",
         {F(8.0f), 0, 0},
         [](ComputeProgram& p, Value a, Value, Value) {
             // The significand lies in [0.5, 1), so 8 splits into 0.5 * 2^4 and not 1.0 * 2^3.
             return p.Op(Opcode::BitCastU32F32,
                         {p.Op(Opcode::FPFrexpSig32, {p.Op(Opcode::BitCastF32U32, {a})})});
         },
         F(0.5f)},
        {"FPFrexpExp32 of -12",
         {F(-12.0f), 0, 0},
         [](ComputeProgram& p, Value a, Value, Value) {
             // -12 is -0.75 * 2^4. The sign stays with the significand, and the exponent is 4.
             return p.Op(Opcode::FPFrexpExp32, {p.Op(Opcode::BitCastF32U32, {a})});
         },
         4},
        {"ConvertF16F32 bits",
         {F(-1.5f), 0, 0},
         [](ComputeProgram& p, Value a, Value, Value) {
             // Half floats need their flag in the info before Emit. The half of -1.5 has sign 1,
             // exponent 15 and mantissa 0x200, which makes 0xBE00, and it is widened to 32 bits
             // without sign extension because the source type is unsigned.
             p.builder.Info().uses_fp16 = true;
             const Value h = p.Op(Opcode::ConvertF16F32, {p.Op(Opcode::BitCastF32U32, {a})});
             return p.Op(Opcode::ConvertU32U16, {p.Op(Opcode::BitCastU16F16, {h})});
         },
         0xBE00u},
        {"PackUint2x16 keeps the low halves",
         {0x12345u, 0xABCD6789u, 0},
         [](ComputeProgram& p, Value a, Value b, Value) {
             // The integers travel as float bit patterns, since the pack takes a float vector. The
             // upper halves, 0x1 and 0xABCD, must not leak into the neighbouring field, so the
             // result is 0x6789 above 0x2345.
             const Value v =
                 p.Op(Opcode::CompositeConstructF32x2,
                      {p.Op(Opcode::BitCastF32U32, {a}), p.Op(Opcode::BitCastF32U32, {b})});
             return p.Op(Opcode::PackUint2x16, {v});
         },
         0x67892345u},
        {"UnpackSint2x16 low half sign-extends",
         {0x7FFF8001u, 0, 0},
         Pick2(Opcode::UnpackSint2x16, 0),
         0xFFFF8001u},
        {"UnpackUint2x16 high half",
         {0x7FFF8001u, 0, 0},
         Pick2(Opcode::UnpackUint2x16, 1),
         0x7FFFu},
        {"CompositeInsert then shuffle",
         {10, 20, 30},
         [](ComputeProgram& p, Value a, Value b, Value c) {
             // With 10, 20 and 30 as input, v is (10, 20, 10), and inserting 30 at index 1 gives w
             // = (10, 30, 10).
             const Value v = p.Op(Opcode::CompositeConstructU32x3, {a, b, a});
             const Value w = p.Op(Opcode::CompositeInsertU32x3, {v, c, Value{1u}});
             // Shuffle indices run on across both operands, so with three components each, index 4
             // is component 1 of the second vector. The result is (30, 10), and the weighted sum
             // below, 30 + 10 * 100 = 1030, would change if the two were swapped.
             const Value s = p.Op(Opcode::CompositeShuffleU32x2, {w, w, Value{4u}, Value{0u}});
             return p.Op(Opcode::IAdd32,
                         {p.Op(Opcode::CompositeExtractU32x2, {s, Value{0u}}),
                          p.Op(Opcode::IMul32, {p.Op(Opcode::CompositeExtractU32x2, {s, Value{1u}}),
                                                Value{100u}})});
         },
         30 + 1000},
        {"CubeFaceIndex z-major",
         {F(1.0f), F(-1.0f), F(1.0f)},
         FloatTernary(Opcode::CubeFaceIndex),
         F(4.0f)},
        {"CubeFaceIndex y-major",
         {F(-2.0f), F(2.0f), F(1.0f)},
         FloatTernary(Opcode::CubeFaceIndex),
         F(2.0f)},
        {"CubeFaceIndex negative x",
         {F(-3.0f), F(2.0f), F(1.0f)},
         FloatTernary(Opcode::CubeFaceIndex),
         F(1.0f)},
        {"CubeFaceMajorAxis",
         {F(0.5f), F(-3.0f), F(1.0f)},
         FloatTernary(Opcode::CubeFaceMajorAxis),
         F(-6.0f)},
        {"CubeFaceCoordS negative z",
         {F(0.25f), F(0.5f), F(-1.0f)},
         FloatTernary(Opcode::CubeFaceCoordS),
         F(-0.25f)},
        {"CubeFaceCoordT y-major negative",
         {F(0.25f), F(-2.0f), F(0.5f)},
         FloatTernary(Opcode::CubeFaceCoordT),
         F(-0.5f)},
        {"FPMedTri32 with NaN",
         {F(nan), F(3.0f), F(1.0f)},
         FloatTernary(Opcode::FPMedTri32),
         F(1.0f)},
        {"FPMedTri32", {F(2.0f), F(3.0f), F(1.0f)}, FloatTernary(Opcode::FPMedTri32), F(2.0f)},
        {"SMedTri32",
         {static_cast<std::uint32_t>(-5), 7, 2},
         [](ComputeProgram& p, Value a, Value b, Value c) {
             // The median of -5, 7 and 2 is 2. An unsigned comparison would see -5 as the largest
             // value and give 7.
             return p.Op(Opcode::SMedTri32, {a, b, c});
         },
         2},
        {"PackUint4x8",
         {F(std::bit_cast<float>(0x12u)), F(std::bit_cast<float>(0x34u)),
          F(std::bit_cast<float>(0x56u))},
         Pack4(Opcode::PackUint4x8),
         0x12563412u},
        {"PackUnorm4x8", {F(1.0f), F(0.0f), F(0.5f)}, Pack4(Opcode::PackUnorm4x8), 0xFF8000FFu},
        {"PackUnorm2_10_10_10 rounds half to even",
         {F(1.0f), F(0.0f), F(0.5f)},
         Pack4(Opcode::PackUnorm2_10_10_10),
         0x3FFu | (512u << 20) | (3u << 30)},
        {"PackSnorm2_10_10_10 clamps, negatives in two's complement",
         {F(-1.0f), F(0.5f), F(2.0f)},
         Pack4(Opcode::PackSnorm2_10_10_10),
         0x201u | (256u << 10) | (511u << 20) | (3u << 30)},
        {"PackUint2_10_10_10 keeps each field's low bits",
         {F(std::bit_cast<float>(0x7FFu)), F(std::bit_cast<float>(1u)),
          F(std::bit_cast<float>(2u))},
         Pack4(Opcode::PackUint2_10_10_10),
         0x3FFu | (1u << 10) | (2u << 20) | (3u << 30)},
        {"UnpackSnorm2_10_10_10 two-bit field -2",
         {0x80000000u, 0, 0},
         Unpack4(Opcode::UnpackSnorm2_10_10_10, 3),
         F(-2.0f)},
        {"UnpackUnorm2_10_10_10 two-bit field 3",
         {0xC0000000u, 0, 0},
         Unpack4(Opcode::UnpackUnorm2_10_10_10, 3),
         F(1.0f)},
        {"UnpackSint2_10_10_10 field -512",
         {0x200u << 10, 0, 0},
         Unpack4(Opcode::UnpackSint2_10_10_10, 1),
         0xFFFFFE00u},
        {"UnpackSint4x8 lane 1",
         {0x0000FF00u, 0, 0},
         Unpack4(Opcode::UnpackSint4x8, 1),
         0xFFFFFFFFu},
        {"UnpackUint4x8 lane 3", {0xAB000000u, 0, 0}, Unpack4(Opcode::UnpackUint4x8, 3), 0xABu},
        {"uf11/uf10 pack of 1, 2, 0.5",
         {F(1.0f), F(2.0f), F(0.5f)},
         PackSmallFloats(),
         0x3C0u | (0x400u << 11) | (0x1C0u << 22)},
        {"uf11 saturates, negative is 0, NaN",
         {F(1e6f), F(-1.0f), F(nan)},
         PackSmallFloats(),
         0x7BFu | (0x3E1u << 22)},
        {"infinity, zero, uf10 saturates",
         {F(inf), F(0.0f), F(1e9f)},
         PackSmallFloats(),
         0x7C0u | (0x3DFu << 22)},
        {"uf11 rounding past the largest saturates",
         {F(65535.0f), 0, 0},
         PackSmallFloats(),
         0x7BFu},
        {"uf11 unpack of 1.0", {0x3C0u, 0, 0}, UnpackSmallFloat(0), F(1.0f)},
        {"uf11 unpack of the largest", {0x7BFu, 0, 0}, UnpackSmallFloat(0), F(65024.0f)},
        {"uf10 unpack of the largest", {0x3DFu << 22, 0, 0}, UnpackSmallFloat(2), F(64512.0f)},
        {"uf11 unpack of a denormal",
         {0x1u << 11, 0, 0},
         UnpackSmallFloat(1),
         F(1.0f / 1048576.0f)},
        {"SClamp32 below the range",
         {static_cast<std::uint32_t>(-5), static_cast<std::uint32_t>(-2), 10},
         [](ComputeProgram& p, Value a, Value b, Value c) {
             // The operands are value, lower bound and upper bound. Since -5 lies below -2, the
             // lower bound comes back.
             return p.Op(Opcode::SClamp32, {a, b, c});
         },
         static_cast<std::uint32_t>(-2)},
        {"FPUnordEqual32 with NaN is true",
         {F(nan), F(1.0f), 0},
         [](ComputeProgram& p, Value a, Value b, Value) {
             // An ordered comparison would be false as soon as one side is NaN. The boolean is
             // turned into 1 or 0 by the select because the buffer holds only u32 words.
             const Value cmp = p.Op(Opcode::FPUnordEqual32, {p.Op(Opcode::BitCastF32U32, {a}),
                                                             p.Op(Opcode::BitCastF32U32, {b})});
             return p.Op(Opcode::SelectU32, {cmp, Value{1u}, Value{0u}});
         },
         1},
        {"ConvertU32F32 of 3.75",
         {F(3.75f), 0, 0},
         [](ComputeProgram& p, Value a, Value, Value) {
             // The conversion cuts off the fraction, so 3.75 gives 3, where rounding would give 4.
             return p.Op(Opcode::ConvertU32F32, {p.Op(Opcode::BitCastF32U32, {a})});
         },
         3},
    };
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new program, so info flags set by one builder, such as uses_fp64, do
        // not carry over into the next module.
        ComputeProgram p;
        // C++ does not fix the order in which these three loads are appended. Their values do not
        // depend on it, because each one names its own input word.
        p.Out(0, c.build(p, p.In(0), p.In(1), p.In(2)));
        const auto words = p.Emit();
        // The assertion ends the whole test, so an invalid module never reaches the driver. The
        // value check below uses EXPECT instead, so one wrong result does not hide the cases after
        // it.
        ASSERT_EQ(ValidateSpirv(words), "");
        const auto out = RunProgram(Gpu(), words, c.in, 1);
        EXPECT_EQ(out[0], c.expected) << std::hex << out[0];
    }
}

// Loop with phis in the header; an if whose merge block joins two values.
TEST_F(EmittedCompute, StructuredControlFlowComputes) {
    // Each pair is n and the sum 0 + 1 + ... + (n - 1), that is n * (n - 1) / 2; for 100 it is
    // 4950. An n of 0 leaves at the first test, and an n of 1 makes one pass that adds 0.
    const std::uint32_t inputs[][2] = {{0, 0}, {1, 0}, {5, 10}, {100, 4950}};
    for (const auto& [n, expected_sum] : inputs) {
        SCOPED_TRACE(n);
        ComputeProgram p;
        auto& b = p.builder;
        // Remembered because the phis in the header must name the block that enters the loop, and
        // p.current moves on later.
        Block* entry = p.current;
        // Loaded before the loop, in a block that dominates it, so the body can use the value on
        // each pass.
        const Value count = p.In(0);
        Block* header = b.NewBlock();
        Block* body = b.NewBlock();
        Block* cont = b.NewBlock();
        Block* merge = b.NewBlock();
        Block* then_block = b.NewBlock();
        Block* join = b.NewBlock();
        b.Place(header);
        // Each phi starts with its entry edge alone. The value for the back edge is computed in
        // the continue block, which has no instructions yet, so that operand is added further
        // down.
        const Value i = b.AddPhi(header, Shader::IR::Type::U32, {{entry, Value{0u}}});
        const Value sum = b.AddPhi(header, Shader::IR::Type::U32, {{entry, Value{0u}}});
        b.Loop(body, cont, merge);
        b.Place(body);
        // The test comes before the addition. When i has reached count, control goes to the merge
        // block with the sum of the values below count; otherwise it goes on to the continue
        // block.
        b.Break(b.Add(body, Opcode::UGreaterThanEqual32, {i, count}), merge, cont);
        b.Place(cont);
        // Both additions use the phi i, the value of the current pass, so the sum does not see the
        // increment. For n = 5 it adds 0, 1, 2, 3 and 4, which is 10.
        b.AddPhiOperand(i, cont, b.Add(cont, Opcode::IAdd32, {i, Value{1u}}));
        b.AddPhiOperand(sum, cont, b.Add(cont, Opcode::IAdd32, {sum, i}));
        // The back edge is taken unconditionally, so the break in the body is the only way out of
        // the loop.
        b.Repeat(Value{true}, header, merge);
        b.Place(merge);
        const Value is_even =
            b.Add(merge, Opcode::IEqual32,
                  {b.Add(merge, Opcode::BitwiseAnd32, {sum, Value{1u}}), Value{0u}});
        // A false condition jumps from the merge block straight to join, which is why the phi
        // there names the merge block as one of its two predecessors.
        b.If(is_even, then_block, join);
        b.Place(then_block);
        const Value doubled = b.Add(then_block, Opcode::IAdd32, {sum, sum});
        b.EndIf(join);
        // From here on Out appends to join. Left at the entry block, it would place the stores
        // ahead of the values they use.
        p.current = b.Place(join);
        // The phi must be the first instruction in join, so it is added before the two stores. It
        // yields 7 when the branch is skipped and twice the sum when it is taken: n = 5 gives 20.
        const Value result =
            b.AddPhi(join, Shader::IR::Type::U32, {{merge, Value{7u}}, {then_block, doubled}});
        p.Out(0, sum);
        p.Out(1, result);
        const auto words = p.Emit();
        ASSERT_EQ(ValidateSpirv(words), "");
        const std::uint32_t in[1] = {n};
        const auto out = RunProgram(Gpu(), words, in, 2);
        EXPECT_EQ(out[0], expected_sum);
        // Repeats on the host the choice made by the phi in join.
        EXPECT_EQ(out[1], expected_sum % 2 == 0 ? 2 * expected_sum : 7u);
    }
}

} // namespace
} // namespace ks::test

namespace ks::test {
namespace {

// Forty breaks out of one loop plus its continue block meet in a phi of 41
// incoming edges (more than the phi keeps in place).
TEST_F(EmittedCompute, PhiWithFortyOneOperands) {
    // The phi needs one operand for each break and one for the continue block, so changing this
    // count also changes the inputs that the checks at the end should use.
    constexpr std::uint32_t kBreaks = 40;
    ComputeProgram p;
    auto& b = p.builder;
    const Value word = p.In(0);
    Block* header = b.NewBlock();
    Block* cont = b.NewBlock();
    Block* merge = b.NewBlock();
    // All the test blocks are created up front because each one names its successor as a branch
    // target before that successor is placed.
    std::vector<Block*> tests;
    for (std::uint32_t i = 0; i < kBreaks; ++i) {
        tests.push_back(b.NewBlock());
    }
    b.Place(header);
    b.Loop(tests[0], cont, merge);
    for (std::uint32_t i = 0; i < kBreaks; ++i) {
        b.Place(tests[i]);
        const Value hit = b.Add(tests[i], Opcode::IEqual32, {word, Value{i}});
        // A hit leaves for the merge block, and a miss goes on to the next test. The last test has
        // no successor and falls through to the continue block.
        b.Break(hit, merge, i + 1 < kBreaks ? tests[i + 1] : cont);
    }
    b.Place(cont);
    // The false condition means that the loop does not run again. The continue block therefore
    // leads to the merge block and supplies the 41st edge.
    b.Repeat(Value{false}, header, merge);
    p.current = b.Place(merge);
    // 999 marks the path on which no test matched. The other operands are added one at a time, so
    // the operand list grows well past its first size.
    const Value phi = b.AddPhi(merge, Shader::IR::Type::U32, {{cont, Value{999u}}});
    for (std::uint32_t i = 0; i < kBreaks; ++i) {
        // Each edge carries a value of its own, 10 times its index, so an operand paired with the
        // wrong block shows up as a wrong number.
        b.AddPhiOperand(phi, tests[i], Value{10 * i});
    }
    p.Out(0, phi);
    const auto words = p.Emit();
    ASSERT_EQ(ValidateSpirv(words), "");
    // One module serves all four inputs. They take the first break, one in the middle, the last
    // one (39) and the first value that matches nothing (40).
    for (const auto& [in, expected] : {std::pair{0u, 0u}, {7u, 70u}, {39u, 390u}, {40u, 999u}}) {
        const std::uint32_t input[1] = {in};
        const auto out = RunProgram(Gpu(), words, input, 1);
        EXPECT_EQ(out[0], expected) << "input " << in;
    }
}

// Each of eight invocations writes its word of shared memory; after the
// barrier each reads its neighbour's.
TEST_F(EmittedCompute, SharedMemoryIsSharedAcrossTheWorkgroup) {
    ComputeProgram p;
    p.runtime.cs.workgroup_size = {8, 1, 1};
    // The size is in bytes: eight invocations with one 4-byte word each.
    p.runtime.cs.shared_memory_size = 32;
    p.builder.Info().shared_types = Shader::IR::Type::U32;
    const Value x = p.Op(Opcode::GetAttributeU32,
                         {Value{Shader::IR::Attribute::LocalInvocationId}, Value{0u}});
    // Shared addresses are byte offsets, so invocation x writes 3 * x at 4 * x.
    p.Op(Opcode::WriteSharedU32,
         {p.Op(Opcode::IMul32, {x, Value{4u}}), p.Op(Opcode::IMul32, {x, Value{3u}})});
    // Without the barrier an invocation could load its neighbour's word before the neighbour has
    // written it.
    p.Op(Opcode::Barrier, {});
    // The mask wraps the last invocation around: 7 + 1 = 8 becomes 0, so it reads the first word
    // and stays within the 32 bytes.
    const Value next = p.Op(Opcode::BitwiseAnd32, {p.Op(Opcode::IAdd32, {x, Value{1u}}), Value{7u}});
    const Value read = p.Op(Opcode::LoadSharedU32, {p.Op(Opcode::IMul32, {next, Value{4u}})});
    // Out takes an index fixed at build time. Here the index is known only on the device, so the
    // store is written out by hand.
    p.Op(Opcode::StoreBufferU32, {Value{1u}, x, read});
    const auto words = p.Emit();
    ASSERT_EQ(ValidateSpirv(words), "");
    const std::uint32_t in[1] = {0};
    const auto out = RunProgram(Gpu(), words, in, 8);
    for (std::uint32_t i = 0; i < 8; ++i) {
        // Invocation 2 reads the word of invocation 3 and must return 9, while invocation 7 wraps
        // round and returns 0.
        EXPECT_EQ(out[i], ((i + 1) % 8) * 3) << "invocation " << i;
    }
}

// Buffer offsets travel in the push data, one byte per buffer index: reads
// and writes land that many dwords into the bound range.
// A device whose storage buffers bind at any dword reads and writes from
// the bound start whatever the push data holds.
TEST_F(EmittedCompute, BufferOffsetsComeFromThePushData) {
    for (const bool needs_offsets : {true, false}) {
        SCOPED_TRACE(needs_offsets ? "offsets" : "no offsets");
        ComputeProgram p;
        // The profile decides whether the emitted code applies the offsets at all, so it has to be
        // set before Emit.
        p.profile.needs_buffer_offsets = needs_offsets;
        p.Out(0, p.Op(Opcode::IAdd32, {p.In(0), p.In(1)}));
        const auto words = p.Emit();
        ASSERT_EQ(ValidateSpirv(words), "");
        Shader::PushData push{};
        // Offsets are given in bytes. Eight bytes skip two words, so In(0) and In(1) read 30 and
        // 400, and the sum 430 lands one word into the output.
        push.AddOffset(0, 8); // input from word 2
        push.AddOffset(1, 4); // output from word 1
        const std::uint32_t in[4] = {1, 2, 30, 400};
        // The same push data is passed in both rounds, so the profile setting alone accounts for
        // the different results.
        const auto out = RunProgram(Gpu(), words, in, 2, push);
        if (needs_offsets) {
            // Word 0 lies before the shifted start, so it keeps its initial 0.
            EXPECT_EQ(out[0], 0u);
            EXPECT_EQ(out[1], 430u);
        } else {
            // Without offsets the sum is 1 + 2 = 3 at word 0, and word 1 stays untouched.
            EXPECT_EQ(out[0], 3u);
            EXPECT_EQ(out[1], 0u);
        }
    }
}

// Integer clamps give the same bits as clamp instructions and as a minimum
// then a maximum; crossed bounds are defined only for the latter (the lower
// bound wins).
TEST_F(EmittedCompute, IntegerClampsEmulatedOrNot) {
    // The flag emulated_only marks rows whose lower bound is above the upper one. SPIR-V leaves
    // the clamp instructions undefined for these, so no result can be expected from them.
    struct Case {
        const char* name;
        Opcode op;
        std::array<std::uint32_t, 3> in;
        std::uint32_t expected;
        bool emulated_only;
    };
    const auto neg = [](int v) { return static_cast<std::uint32_t>(v); };
    // The row with 0x80000000 tells signed from unsigned comparison: as a signed number it is
    // negative and would clamp to 1 instead of 100. In the crossed rows the minimum comes first,
    // so min(5, -3) = -3 and then max(-3, 10) = 10.
    const Case cases[] = {
        {"signed below", Opcode::SClamp32, {neg(-5), neg(-2), 10}, neg(-2), false},
        {"signed above", Opcode::SClamp32, {12, neg(-2), 10}, 10, false},
        {"signed inside", Opcode::SClamp32, {neg(-1), neg(-2), 10}, neg(-1), false},
        {"unsigned above a high bit", Opcode::UClamp32, {0x80000000u, 1, 100}, 100, false},
        {"unsigned below", Opcode::UClamp32, {0, 1, 100}, 1, false},
        {"signed crossed bounds", Opcode::SClamp32, {5, 10, neg(-3)}, 10, true},
        {"unsigned crossed bounds", Opcode::UClamp32, {5, 10, 3}, 10, true},
    };
    for (const bool emulate : {false, true}) {
        for (const Case& c : cases) {
            if (c.emulated_only && !emulate) {
                continue;
            }
            SCOPED_TRACE(std::string{c.name} + (emulate ? ", emulated" : ""));
            ComputeProgram p;
            // Selects between the two forms of emitted code. Everything else in the program is the
            // same, so a difference in the result comes from the clamp alone.
            p.profile.emulate_integer_clamp = emulate;
            p.Out(0, p.Op(c.op, {p.In(0), p.In(1), p.In(2)}));
            const auto words = p.Emit();
            ASSERT_EQ(ValidateSpirv(words), "");
            const auto out = RunProgram(Gpu(), words, c.in, 1);
            EXPECT_EQ(out[0], c.expected) << std::hex << out[0];
        }
    }
}

// Eight invocations race on one buffer: an integer add, and float minimum and
// maximum through integer atomics (the device has no float atomics). The
// output starts at 0 (0.0f).
TEST_F(EmittedCompute, BufferAtomicsIncludingEmulatedFloatMinMax) {
    ComputeProgram p;
    p.runtime.cs.workgroup_size = {8, 1, 1};
    // One 4-byte word is enough, because the only shared access is the counter at address 0.
    p.runtime.cs.shared_memory_size = 4;
    p.builder.Info().shared_types = Shader::IR::Type::U32;
    const Value x = p.Op(Opcode::GetAttributeU32,
                         {Value{Shader::IR::Attribute::LocalInvocationId}, Value{0u}});
    const Value fx = p.Op(Opcode::ConvertF32U32, {x});
    // The shared counter is not read back. It puts a shared atomic beside the buffer atomics in
    // one module, which must still validate and run.
    p.Op(Opcode::SharedAtomicIAdd32, {Value{0u}, Value{1u}});
    // Eight invocations add 1 to output word 0. The total is 8 only if no update is lost, whatever
    // order they run in.
    p.Op(Opcode::BufferAtomicIAdd32, {Value{1u}, Value{0u}, Value{1u}});
    // The address is a word index in buffer 1, so the value used here is also the index in the
    // output checked below. Each operation has a word of its own and cannot disturb another's
    // result.
    const auto float_atomic = [&](Opcode op, std::uint32_t address, const Value& value) {
        p.Op(op, {Value{1u}, Value{address}, value});
    };
    // min(0, x - 3.5) over x = 0..7 is -3.5; max(0, -1 - x) stays 0.
    float_atomic(Opcode::BufferAtomicFMin32, 1, p.Op(Opcode::FPSub32, {fx, Value{3.5f}}));
    // The operands run from -1 down to -8, all below the initial 0, so a correct maximum leaves
    // the word alone. Comparing the raw bits as unsigned would let a negative win, because its
    // sign bit is set.
    float_atomic(Opcode::BufferAtomicFMax32, 2,
                 p.Op(Opcode::FPSub32, {Value{-1.0f}, fx}));
    // max(0, x + 0.5) is 7.5; min(0, x + 1) stays 0.
    float_atomic(Opcode::BufferAtomicFMax32, 3, p.Op(Opcode::FPAdd32, {fx, Value{0.5f}}));
    // All operands are positive, from 1 to 8, so the starting 0 has to survive as the minimum.
    float_atomic(Opcode::BufferAtomicFMin32, 4, p.Op(Opcode::FPAdd32, {fx, Value{1.0f}}));
    // min(0, -x) reaches -7 through the unsigned order of negative patterns.
    float_atomic(Opcode::BufferAtomicFMin32, 5, p.Op(Opcode::FPNeg32, {fx}));
    const auto words = p.Emit();
    ASSERT_EQ(ValidateSpirv(words), "");
    const std::uint32_t in[1] = {0};
    const auto out = RunProgram(Gpu(), words, in, 6);
    EXPECT_EQ(out[0], 8u);
    EXPECT_EQ(out[1], F(-3.5f));
    // The comparison is on bits, so -0.0 would fail here.
    EXPECT_EQ(out[2], F(0.0f));
    EXPECT_EQ(out[3], F(7.5f));
    EXPECT_EQ(out[4], F(0.0f));
    EXPECT_EQ(out[5], F(-7.0f));
}

// Eight lanes (the device's subgroup): lane i holds 10 i; WriteLane puts the
// input value into lane 3 only, ReadLane gives every lane lane 5's value.
TEST_F(EmittedCompute, LaneWritesAndReads) {
    ComputeProgram p;
    p.runtime.cs.workgroup_size = {8, 1, 1};
    // Set before Emit because the program uses LaneId, and the info has to announce it.
    p.builder.Info().uses_lane_id = true;
    const Value lane = p.Op(Opcode::LaneId, {});
    const Value own = p.Op(Opcode::IMul32, {lane, Value{10u}});
    // The operands are the lane's own value, the value to write and the target lane. The last two
    // come from the input words, 99 and 3, so the target is not a constant in the module.
    const Value written = p.Op(Opcode::WriteLane, {own, p.In(0), p.In(1)});
    const Value read = p.Op(Opcode::ReadLane, {own, Value{5u}});
    // The results share one buffer: words 0 to 7 hold the written values and words 8 to 15 the
    // values read.
    p.Op(Opcode::StoreBufferU32, {Value{1u}, lane, written});
    p.Op(Opcode::StoreBufferU32, {Value{1u}, p.Op(Opcode::IAdd32, {lane, Value{8u}}), read});
    const auto words = p.Emit();
    ASSERT_EQ(ValidateSpirv(words), "");
    const std::uint32_t in[2] = {99, 3};
    const auto out = RunProgram(Gpu(), words, in, 16);
    for (std::uint32_t i = 0; i < 8; ++i) {
        // Lane 3 alone shows 99, and the others keep their own value, such as 40 for lane 4. Each
        // lane must read 5 * 10 = 50 from lane 5.
        EXPECT_EQ(out[i], i == 3 ? 99u : 10 * i) << "lane " << i;
        EXPECT_EQ(out[8 + i], 50u) << "lane " << i;
    }
}

} // namespace
} // namespace ks::test

namespace ks::test {
namespace {

using LaneBuild = std::function<Value(ComputeProgram&, Value lane)>;

// The builder produces the word that each lane stores, and the host function computes the word
// expected for a given lane number, so one row can describe results that differ from lane to lane.
struct LaneCase {
    const char* name;
    LaneBuild build;
    std::function<std::uint32_t(std::uint32_t lane)> expected;
};

// Masks are 64-bit values, while the output buffer holds 32-bit words, so a mask has to be split
// before it can be stored.
Value LowWord(ComputeProgram& p, const Value& mask) {
    return p.Op(Opcode::CompositeExtractU32x2, {p.Op(Opcode::UnpackUint2x32, {mask}), Value{0u}});
}
Value HighWord(ComputeProgram& p, const Value& mask) {
    return p.Op(Opcode::CompositeExtractU32x2, {p.Op(Opcode::UnpackUint2x32, {mask}), Value{1u}});
}
// Booleans cannot be stored in the buffer directly, so a flag becomes 1 or 0.
Value Bit(ComputeProgram& p, const Value& flag) {
    return p.Op(Opcode::SelectU32, {flag, Value{1u}, Value{0u}});
}

// Eight lanes, one subgroup on this device: each lane writes one word.
TEST_F(EmittedCompute, SubgroupOperationsAcrossEightLanes) {
    const LaneCase cases[] = {
        {"Ballot of odd lanes, low word",
         [](ComputeProgram& p, Value lane) {
             // Lanes 1, 3, 5 and 7 vote true. Lane n owns bit n, so the mask is 0b10101010 = 0xAA,
             // and each lane sees the same mask.
             const Value odd = p.Op(Opcode::INotEqual32,
                                    {p.Op(Opcode::BitwiseAnd32, {lane, Value{1u}}), Value{0u}});
             return LowWord(p, p.Op(Opcode::Ballot, {odd}));
         },
         [](std::uint32_t) { return 0xAAu; }},
        {"Ballot high word is empty",
         [](ComputeProgram& p, Value) { return HighWord(p, p.Op(Opcode::Ballot, {Value{true}})); },
         [](std::uint32_t) { return 0u; }},
        {"BallotFindLsb of lanes 3 and up",
         [](ComputeProgram& p, Value lane) {
             // Lanes 3 to 7 vote true, which makes the mask 0xF8 with its lowest set bit at 3.
             const Value mask =
                 p.Op(Opcode::Ballot, {p.Op(Opcode::UGreaterThanEqual32, {lane, Value{3u}})});
             return p.Op(Opcode::BallotFindLsb, {mask});
         },
         [](std::uint32_t) { return 3u; }},
        {"InverseBallot of an input mask",
         [](ComputeProgram& p, Value) {
             // The mask is 0xA5 = 0b10100101 from the input buffer. Each lane tests its own bit,
             // so lanes 0, 2, 5 and 7 get 1 and the rest get 0.
             const Value mask = p.Op(Opcode::PackUint2x32,
                                     {p.Op(Opcode::CompositeConstructU32x2, {p.In(0), Value{0u}})});
             return Bit(p, p.Op(Opcode::InverseBallot, {mask}));
         },
         [](std::uint32_t lane) { return (0xA5u >> lane) & 1; }},
        {"GroupAny true in one lane",
         [](ComputeProgram& p, Value lane) {
             // Only lane 6 holds a true condition, yet all eight lanes must get 1.
             return Bit(p, p.Op(Opcode::GroupAny, {p.Op(Opcode::IEqual32, {lane, Value{6u}})}));
         },
         [](std::uint32_t) { return 1u; }},
        {"GroupAny true in no lane",
         [](ComputeProgram& p, Value lane) {
             // Lane numbers end at 7, so no lane matches 9, and the result is 0 everywhere.
             return Bit(p, p.Op(Opcode::GroupAny, {p.Op(Opcode::IEqual32, {lane, Value{9u}})}));
         },
         [](std::uint32_t) { return 0u; }},
        {"Shuffle reverses",
         [](ComputeProgram& p, Value lane) {
             // The second operand is the lane to read from. Lane 2 asks for lane 5 and gets 50.
             return p.Op(Opcode::Shuffle, {p.Op(Opcode::IMul32, {lane, Value{10u}}),
                                           p.Op(Opcode::ISub32, {Value{7u}, lane})});
         },
         [](std::uint32_t lane) { return (7 - lane) * 10; }},
        {"ShuffleXor swaps neighbours",
         [](ComputeProgram& p, Value lane) {
             // The second operand is combined with the lane number by XOR, so lanes swap in pairs:
             // lane 2 reads 30 from lane 3, and lane 3 reads 20 from lane 2.
             return p.Op(Opcode::ShuffleXor, {p.Op(Opcode::IMul32, {lane, Value{10u}}), Value{1u}});
         },
         [](std::uint32_t lane) { return (lane ^ 1) * 10; }},
        {"QuadBroadcast of quad lane 2",
         [](ComputeProgram& p, Value lane) {
             // The index counts within each group of four lanes. Lanes 0 to 3 get 20 from lane 2,
             // and lanes 4 to 7 get 60 from lane 6.
             return p.Op(Opcode::QuadBroadcast,
                         {p.Op(Opcode::IMul32, {lane, Value{10u}}), Value{2u}});
         },
         [](std::uint32_t lane) { return ((lane & ~3u) | 2) * 10; }},
    };
    for (const LaneCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeProgram p;
        p.runtime.cs.workgroup_size = {8, 1, 1};
        p.builder.Info().uses_lane_id = true;
        const Value lane = p.Op(Opcode::LaneId, {});
        // The lane number is also the output index, so each lane fills a separate word and no two
        // stores collide.
        p.Op(Opcode::StoreBufferU32, {Value{1u}, lane, c.build(p, lane)});
        const auto words = p.Emit();
        ASSERT_EQ(ValidateSpirv(words), "");
        const std::uint32_t in[1] = {0xA5u};
        const auto out = RunProgram(Gpu(), words, in, 8);
        for (std::uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(out[i], c.expected(i)) << "lane " << i;
        }
    }
}

// Eight invocations count up and add into shared memory; after a barrier
// they read the totals back.
TEST_F(EmittedCompute, SharedIncrementsAnd64BitAtomics) {
    // A row gives the width of the shared words, an update that each lane runs once, and the read
    // of the final state. The width also selects which clearing store is used, so it must match
    // the operations in the row.
    struct Case {
        const char* name;
        Shader::IR::Type width;
        std::function<void(ComputeProgram&, Value lane)> update;
        std::function<Value(ComputeProgram&)> read;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"Inc32 from every lane", Shader::IR::Type::U32,
         [](ComputeProgram& p, Value) { p.Op(Opcode::SharedAtomicInc32, {Value{4u}}); },
         [](ComputeProgram& p) { return p.Op(Opcode::LoadSharedU32, {Value{4u}}); }, 8},
        {"Dec32 below zero wraps", Shader::IR::Type::U32,
         [](ComputeProgram& p, Value) { p.Op(Opcode::SharedAtomicDec32, {Value{4u}}); },
         [](ComputeProgram& p) { return p.Op(Opcode::LoadSharedU32, {Value{4u}}); }, 0xFFFFFFF8u},
        {"IAdd64 carries into the high word", Shader::IR::Type::U64,
         [](ComputeProgram& p, Value lane) {
             // Each lane adds 0x80000000 in the low word and its lane number in the high word. The
             // eight low parts sum to 2^34, which carries 4 into the high word, and the lane
             // numbers add up to 28, so the high word ends at 32.
             const Value v =
                 p.Op(Opcode::PackUint2x32,
                      {p.Op(Opcode::CompositeConstructU32x2, {Value{0x80000000u}, lane})});
             p.Op(Opcode::SharedAtomicIAdd64, {Value{8u}, v});
         },
         [](ComputeProgram& p) { return HighWord(p, p.Op(Opcode::LoadSharedU64, {Value{8u}})); },
         28 + 4},
        {"UMax64 and Inc64", Shader::IR::Type::U64,
         [](ComputeProgram& p, Value lane) {
             const Value v = p.Op(Opcode::PackUint2x32,
                                  {p.Op(Opcode::CompositeConstructU32x2, {Value{0u}, lane})});
             p.Op(Opcode::SharedAtomicUMax64, {Value{8u}, v});
             p.Op(Opcode::SharedAtomicInc64, {Value{8u}});
         },
         [](ComputeProgram& p) {
             const Value v = p.Op(Opcode::LoadSharedU64, {Value{8u}});
             // Folds both halves into the single output word. The factor 100 keeps them apart as
             // long as the low word stays below 100.
             return p.Op(Opcode::IAdd32,
                         {LowWord(p, v), p.Op(Opcode::IMul32, {HighWord(p, v), Value{100u}})});
         },
         8 + 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeProgram p;
        p.runtime.cs.workgroup_size = {8, 1, 1};
        p.runtime.cs.shared_memory_size = 64;
        // Declares the type the shared memory is accessed as, and therefore follows the width of
        // the row.
        p.builder.Info().shared_types = c.width;
        p.builder.Info().uses_lane_id = true;
        const Value lane = p.Op(Opcode::LaneId, {});
        // Every lane clears the words before anyone updates them.
        if (c.width == Shader::IR::Type::U64) {
            // Shared memory has no defined content when the shader starts, so the totals need this
            // zero as their base. Address 8 is a multiple of the 8-byte width.
            p.Op(Opcode::WriteSharedU64, {Value{8u}, Value{std::uint64_t{0}}});
        } else {
            p.Op(Opcode::WriteSharedU32, {Value{4u}, Value{0u}});
        }
        // Keeps the clears apart from the updates. Without it, a slow lane could wipe out what a
        // faster one had already added.
        p.Op(Opcode::Barrier, {});
        c.update(p, lane);
        // Each lane must finish its update before any lane reads, or the total could be stored
        // while it is still incomplete.
        p.Op(Opcode::Barrier, {});
        // All eight lanes store to the same word. After the barrier they have all read the same
        // total, so it does not matter which store lands last.
        p.Out(0, c.read(p));
        const auto words = p.Emit();
        ASSERT_EQ(ValidateSpirv(words), "");
        // The programs in this test load nothing from the input buffer, so the input span is
        // empty.
        const auto out = RunProgram(Gpu(), words, {}, 1);
        EXPECT_EQ(out[0], c.expected) << std::hex << out[0];
    }
}

} // namespace
} // namespace ks::test
