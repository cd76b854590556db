// Vector float instructions on the device: IEEE and legacy multiplies,
// multiply-adds (separate and fused), legacy minimum and maximum with NaNs,
// rounding, the transcendental functions with their clamped and legacy
// forms. Exact rows are the instruction set's results;
// transcendental rows are host arithmetic within the stated ulps.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "alu_table.h"

namespace ks::test {
namespace {

using VectorFloat = AluGpuTest;

/// `code` computes v3; v1 := 1 when v3 is NaN.
std::string IsNan(const std::string& code) {
    // A value is unordered with itself only when it is NaN, so the compare needs no particular NaN
    // sign or payload. The code under test must leave its result in v3, since v1 receives the
    // flag, and whatever it put in VCC is overwritten.
    return code + "\nv_cmp_u_f32_e32 vcc, v3, v3\nv_cndmask_b32_e64 v1, 0, 1, vcc";
}

// In the legacy multiplies a zero factor gives +0 whatever the other factor is, even infinity or
// NaN. The accumulating forms then return the addend untouched: 0 x inf + 4 is 4, and 0 x NaN + 2
// is 2. Legacy minimum and maximum fall back to S1 when the compare fails, so a NaN in S0 yields
// S1, while a NaN in S1 is itself the result.
TEST_F(VectorFloat, ArithmeticMultiplyAddsAndLegacyForms) {
    // The mac rows copy v12 into v1 first because the instruction reads its destination as the
    // accumulator: 2 x 3 + 1 = 7. The literal 0x40400000 is 3.0, so madmk gives 2 x 3 + 1 = 7 and
    // madak 2 x 5 + 3 = 13. The exponent of ldexp is a signed integer, not a float: 0xFFFFFFFE is
    // -2 and scales 1.0 to 0.25. Clamp limits the result to 0..1, turning 2.0 into 1.0. A
    // conditional move takes its second source when the bit is set, hence 6 for v12 = 1 and 5 for
    // v12 = 0.
    const AluRow rows[] = {
        {"add", "v_add_f32 v1, v10, v11", {Bits(1.5f), Bits(2.25f)}, Bits(3.75f)},
        {"sub", "v_sub_f32 v1, v10, v11", {Bits(1.5f), Bits(2.25f)}, Bits(-0.75f)},
        {"subrev", "v_subrev_f32 v1, v10, v11", {Bits(1.5f), Bits(2.25f)}, Bits(0.75f)},
        {"mul", "v_mul_f32 v1, v10, v11", {Bits(1.5f), Bits(-2.0f)}, Bits(-3.0f)},
        {"mul 0 x inf is NaN", IsNan("v_mul_f32 v3, v10, v11"), {0, kPosInf}, 1, 0, 0, false},
        {"mul_legacy 0 x inf is +0", "v_mul_legacy_f32 v1, v10, v11", {0, kPosInf}, 0},
        {"mul_legacy -0 x NaN is +0", "v_mul_legacy_f32 v1, v10, v11", {kNegZero, kQuietNan}, 0},
        {"mul_legacy finite",
         "v_mul_legacy_f32 v1, v10, v11",
         {Bits(3.0f), Bits(0.5f)},
         Bits(1.5f)},
        {"mac accumulates into D",
         "v_mov_b32 v1, v12\nv_mac_f32 v1, v10, v11",
         {Bits(2.0f), Bits(3.0f), Bits(1.0f)},
         Bits(7.0f)},
        {"mac_legacy with a zero factor keeps the accumulator",
         "v_mov_b32 v1, v12\nv_mac_legacy_f32 v1, v10, v11",
         {0, kPosInf, Bits(4.0f)},
         Bits(4.0f)},
        {"madmk: S0 x K + S1",
         "v_madmk_f32 v1, v10, 0x40400000, v11",
         {Bits(2.0f), Bits(1.0f)},
         Bits(7.0f)},
        {"madak: S0 x S1 + K",
         "v_madak_f32 v1, v10, v11, 0x40400000",
         {Bits(2.0f), Bits(5.0f)},
         Bits(13.0f)},
        {"mad", "v_mad_f32 v1, v10, v11, v12", {Bits(2.0f), Bits(3.0f), Bits(-1.0f)}, Bits(5.0f)},
        {"mad_legacy 0 x NaN + 2",
         "v_mad_legacy_f32 v1, v10, v11, v12",
         {0, kQuietNan, Bits(2.0f)},
         Bits(2.0f)},
        {"fma", "v_fma_f32 v1, v10, v11, v12", {Bits(2.0f), Bits(3.0f), Bits(1.0f)}, Bits(7.0f)},
        {"min", "v_min_f32 v1, v10, v11", {Bits(-1.0f), Bits(2.0f)}, Bits(-1.0f)},
        {"max", "v_max_f32 v1, v10, v11", {Bits(-1.0f), Bits(2.0f)}, Bits(2.0f)},
        {"min_legacy NaN first gives S1",
         "v_min_legacy_f32 v1, v10, v11",
         {kQuietNan, Bits(1.0f)},
         Bits(1.0f)},
        {"min_legacy NaN second gives NaN",
         IsNan("v_min_legacy_f32 v3, v10, v11"),
         {Bits(1.0f), kQuietNan},
         1},
        {"max_legacy NaN first gives S1",
         "v_max_legacy_f32 v1, v10, v11",
         {kQuietNan, Bits(1.0f)},
         Bits(1.0f)},
        {"max_legacy ordered",
         "v_max_legacy_f32 v1, v10, v11",
         {Bits(3.0f), Bits(1.0f)},
         Bits(3.0f)},
        {"min3",
         "v_min3_f32 v1, v10, v11, v12",
         {Bits(3.0f), Bits(-1.0f), Bits(2.0f)},
         Bits(-1.0f)},
        {"max3", "v_max3_f32 v1, v10, v11, v12", {Bits(3.0f), Bits(-1.0f), Bits(2.0f)}, Bits(3.0f)},
        {"med3", "v_med3_f32 v1, v10, v11, v12", {Bits(3.0f), Bits(-1.0f), Bits(2.0f)}, Bits(2.0f)},
        {"ldexp", "v_ldexp_f32 v1, v10, v11", {Bits(1.5f), 3}, Bits(12.0f)},
        {"ldexp negative exponent",
         "v_ldexp_f32 v1, v10, v11",
         {Bits(1.0f), 0xFFFFFFFE},
         Bits(0.25f)},
        // The assembler takes no float modifiers on the move: VOP3 words.
        {"mov with abs and neg (v_mov_b32_e64 v1, -|v10|)",
         ".long 0xD3020101\n.long 0x2000010A",
         {Bits(2.0f)},
         Bits(-2.0f)},
        {"mov with clamp (v_mov_b32_e64 v1, v10 clamp)",
         ".long 0xD3020801\n.long 0x0000010A",
         {Bits(2.0f)},
         Bits(1.0f)},
        {"cndmask VOP2 on VCC",
         "v_cmp_eq_u32_e32 vcc, 1, v12\nv_cndmask_b32_e32 v1, v10, v11, vcc",
         {5, 6, 1},
         6},
        {"cndmask VOP3 on s[40:41]",
         "v_cmp_eq_u32_e64 s[40:41], 1, v12\nv_cndmask_b32_e64 v1, v10, v11, s[40:41]",
         {5, 6, 0},
         5},
    };
    CheckTable(rows);
}

// Fract is x - floor(x), so -0.25 gives -0.25 + 1 = 0.75 rather than a negative fraction. Exp and
// log work in base 2, and sin and cos take their angle in turns, which is why 0.25 is the peak of
// the sine and 0.5 the trough of the cosine. Ties in rndne go to the even neighbour: 2.5 becomes 2
// and 3.5 becomes 4.
TEST_F(VectorFloat, RoundingAndTranscendentalFunctions) {
    // At a zero input the plain forms give an infinity, the clamp forms the largest finite value
    // of the same sign, and the legacy forms a zero. The legacy reciprocal keeps the sign of that
    // zero, whereas the legacy reciprocal square root of -0 is +0. After the expected v1 come the
    // expected v2 and the tolerance in ulps: 1 for the reciprocals and the square root, 2 for exp,
    // log and rsq, 4 for sin and cos. Rows that omit the tolerance, such as the zero inputs and
    // the roundings, expect the exact word.
    const AluRow rows[] = {
        {"fract of -0.25", "v_fract_f32 v1, v10", {Bits(-0.25f)}, Bits(0.75f)},
        {"trunc", "v_trunc_f32 v1, v10", {Bits(-1.5f)}, Bits(-1.0f)},
        {"ceil", "v_ceil_f32 v1, v10", {Bits(1.2f)}, Bits(2.0f)},
        {"rndne 2.5 to even", "v_rndne_f32 v1, v10", {Bits(2.5f)}, Bits(2.0f)},
        {"rndne 3.5 to even", "v_rndne_f32 v1, v10", {Bits(3.5f)}, Bits(4.0f)},
        {"floor", "v_floor_f32 v1, v10", {Bits(-1.5f)}, Bits(-2.0f)},
        {"exp", "v_exp_f32 v1, v10", {Bits(3.0f)}, Bits(8.0f), 0, 2},
        {"exp of -1", "v_exp_f32 v1, v10", {Bits(-1.0f)}, Bits(0.5f), 0, 2},
        {"log", "v_log_f32 v1, v10", {Bits(8.0f)}, Bits(3.0f), 0, 2},
        {"log of 0 is -inf", "v_log_f32 v1, v10", {0}, kNegInf},
        {"log_clamp of 0", "v_log_clamp_f32 v1, v10", {0}, kNegMaxFloat},
        {"rcp", "v_rcp_f32 v1, v10", {Bits(2.0f)}, Bits(0.5f), 0, 1},
        {"rcp_iflag", "v_rcp_iflag_f32 v1, v10", {Bits(4.0f)}, Bits(0.25f), 0, 1},
        {"rcp of 0 is inf", "v_rcp_f32 v1, v10", {0}, kPosInf},
        {"rcp_clamp of 0", "v_rcp_clamp_f32 v1, v10", {0}, kMaxFloat},
        {"rcp_legacy of +0", "v_rcp_legacy_f32 v1, v10", {0}, 0},
        {"rcp_legacy of -0", "v_rcp_legacy_f32 v1, v10", {kNegZero}, kNegZero},
        {"rcp_legacy of 2", "v_rcp_legacy_f32 v1, v10", {Bits(2.0f)}, Bits(0.5f), 0, 1},
        {"rsq", "v_rsq_f32 v1, v10", {Bits(4.0f)}, Bits(0.5f), 0, 2},
        {"rsq_clamp of 0", "v_rsq_clamp_f32 v1, v10", {0}, kMaxFloat},
        {"rsq_legacy of 0", "v_rsq_legacy_f32 v1, v10", {0}, 0},
        {"rsq_legacy of -0", "v_rsq_legacy_f32 v1, v10", {kNegZero}, 0},
        {"sqrt", "v_sqrt_f32 v1, v10", {Bits(2.0f)}, Bits(std::sqrt(2.0f)), 0, 1},
        {"sin of a quarter turn", "v_sin_f32 v1, v10", {Bits(0.25f)}, Bits(1.0f), 0, 4},
        {"cos of half a turn", "v_cos_f32 v1, v10", {Bits(0.5f)}, Bits(-1.0f), 0, 4},
    };
    CheckTable(rows);
}

} // namespace
} // namespace ks::test
