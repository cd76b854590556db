// Vector conversions on the device at their rounding edges, the packing
// conversions (16-bit floats natively and through 2x16 packing), and doubles
// computed natively and in single precision on a device without 64-bit
// floats (both must give the words of the table).

#include <string>

#include <gtest/gtest.h>

#include "alu_table.h"
#include "shader_records/runtime_records.h"

namespace ks::test {
namespace {

using Conversion = AluGpuTest;

/// Lavapipe's profile with 16-bit floats converted through 2x16 packing.
Shader::Profile WithoutFp16() {
    Shader::Profile profile = Shader::Testing::LavapipeProfile();
    // The flag is cleared on a local copy, so a run that passes no profile is not touched by it.
    // Nothing else changes here; 64-bit floats stay as the profile had them, which is why the
    // doubles test clears that flag itself.
    profile.supports_fp16 = false;
    return profile;
}

TEST_F(Conversion, IntegerFloatAndPackingConversions) {
    // A row holds a name, the code, the words for v10 onward and the word v1 must end with.
    // 0x01000003 is 16777219, halfway between the floats 16777218 and 16777220, and the even
    // mantissa wins, giving 0x4B800002. The same tie rule sends 0.5 * 65535 = 32767.5 to 0x8000 in
    // the unsigned pack. rpi instead adds a half and floors, so 2.5 becomes 3 and -0.5 becomes 0.
    const AluRow rows[] = {
        {"f32_i32", "v_cvt_f32_i32 v1, v10", {0xFFFFFFFF}, Bits(-1.0f)},
        {"f32_u32 rounds to 2^32", "v_cvt_f32_u32 v1, v10", {0xFFFFFFFF}, Bits(4294967296.0f)},
        {"f32_u32 rounds to even", "v_cvt_f32_u32 v1, v10", {0x01000003}, 0x4B800002},
        {"u32_f32 truncates", "v_cvt_u32_f32 v1, v10", {Bits(3.7f)}, 3},
        {"i32_f32 truncates toward zero", "v_cvt_i32_f32 v1, v10", {Bits(-3.7f)}, 0xFFFFFFFD},
        {"flr_i32 of -0.5", "v_cvt_flr_i32_f32 v1, v10", {Bits(-0.5f)}, 0xFFFFFFFF},
        {"rpi_i32 of -0.5", "v_cvt_rpi_i32_f32 v1, v10", {Bits(-0.5f)}, 0},
        {"rpi_i32 of 2.5", "v_cvt_rpi_i32_f32 v1, v10", {Bits(2.5f)}, 3},
        {"off_f32_i4 of 8", "v_cvt_off_f32_i4 v1, 8", {}, Bits(-0.5f)},
        {"off_f32_i4 of 0x1f uses the low four bits",
         "v_cvt_off_f32_i4 v1, 31",
         {},
         Bits(-0.0625f)},
        {"off_f32_i4 of 3", "v_cvt_off_f32_i4 v1, 3", {}, Bits(0.1875f)},
        {"f32_ubyte0", "v_cvt_f32_ubyte0 v1, v10", {0xFF22117F}, Bits(127.0f)},
        {"f32_ubyte1", "v_cvt_f32_ubyte1 v1, v10", {0xFF22117F}, Bits(17.0f)},
        {"f32_ubyte2", "v_cvt_f32_ubyte2 v1, v10", {0xFF22117F}, Bits(34.0f)},
        {"f32_ubyte3", "v_cvt_f32_ubyte3 v1, v10", {0xFF22117F}, Bits(255.0f)},
        {"pknorm_i16", "v_cvt_pknorm_i16_f32 v1, v10, v11", {Bits(1.0f), Bits(-1.0f)}, 0x80017FFF},
        {"pknorm_u16 rounds",
         "v_cvt_pknorm_u16_f32 v1, v10, v11",
         {Bits(1.0f), Bits(0.5f)},
         0x8000FFFF},
        {"pkrtz_f16", "v_cvt_pkrtz_f16_f32 v1, v10, v11", {Bits(1.0f), Bits(-2.0f)}, 0xC0003C00},
        {"pk_u16_u32", "v_cvt_pk_u16_u32 v1, v10, v11", {5, 7}, 0x00070005},
        {"pk_i16_i32", "v_cvt_pk_i16_i32 v1, v10, v11", {0xFFFFFFFF, 2}, 0x0002FFFF},
        {"pk_u8 of NaN clears byte 1",
         "v_cvt_pk_u8_f32 v1, v10, v11, v12",
         {kQuietNan, 1, 0x44332211},
         0x44330011},
        {"pk_u8 of 300 saturates byte 3",
         "v_cvt_pk_u8_f32 v1, v10, v11, v12",
         {Bits(300.0f), 3, 0},
         0xFF000000},
        {"pk_u8 rounds 2.5 to even", "v_cvt_pk_u8_f32 v1, v10, v11, v12", {Bits(2.5f), 0, 0}, 2},
        {"f16_f32 leaves the high half zero", "v_cvt_f16_f32 v1, v10", {Bits(1.0f)}, 0x3C00},
        {"f16_f32 of -2", "v_cvt_f16_f32 v1, v10", {Bits(-2.0f)}, 0xC000},
        {"f32_f16 reads the low half", "v_cvt_f32_f16 v1, v10", {0xFFFF3C00}, Bits(1.0f)},
    };
    // Both runs are held to the same words, so the packed route may not differ from the native one
    // even in the half it does not use: f16_f32 of 1.0 has to be 0x00003C00 either way.
    CheckTable(rows, WithoutFp16());
    CheckTable(rows);
}

/// The doubles at v[10:11] = (a, b) and v[14:15] = (0, c).
std::string Doubles(const std::string& code) {
    // v10 and v11 are the first double, low word first. That leaves v12 for the second, so it
    // becomes the high word and the low word is set to zero here. With the inputs {0, k1_5, k2_25}
    // the operands are 1.5 and 2.25, and their sum 3.75 is 0x400E0000 over a zero low word.
    return "v_mov_b32 v14, 0\nv_mov_b32 v15, v12\n" + code;
}

TEST_F(Conversion, DoublesNativelyAndInSinglePrecisionGiveTheTableWords) {
    // These are high words; the low word of each of these doubles is zero. 2.25 is 1.125 * 2, so
    // its exponent field is 0x400 and its fraction begins with 0x2, giving 0x40020000.
    constexpr std::uint32_t kOne = 0x3FF00000;
    constexpr std::uint32_t kMinusTwo = 0xC0000000;
    constexpr std::uint32_t kInf = 0x7FF00000;
    constexpr std::uint32_t k1_5 = 0x3FF80000;
    constexpr std::uint32_t k2_25 = 0x40020000;
    // The finite operands and results are exact in single precision, which lets one table serve
    // both ways of computing. A value that needs more than 24 significant bits would give other
    // words in the second run. Rows with a 64-bit result list v1, the low word, before v2.
    const AluRow rows[] = {
        {"f32_f64 of 1.0", "v_cvt_f32_f64 v1, v[10:11]", {0, kOne}, Bits(1.0f)},
        {"f32_f64 of +inf", "v_cvt_f32_f64 v1, v[10:11]", {0, kInf}, 0x7F800000},
        {"f32_f64 of zero", "v_cvt_f32_f64 v1, v[10:11]", {0, 0}, 0},
        {"f32_f64 of -2.0", "v_cvt_f32_f64 v1, v[10:11]", {0, kMinusTwo}, Bits(-2.0f)},
        {"f64_f32 of 1.0", "v_cvt_f64_f32 v[1:2], v10", {Bits(1.0f)}, 0, kOne},
        {"f64_f32 of +inf", "v_cvt_f64_f32 v[1:2], v10", {0x7F800000}, 0, kInf},
        {"f64_f32 of zero", "v_cvt_f64_f32 v[1:2], v10", {0}, 0, 0},
        {"f64_f32 of -2.0", "v_cvt_f64_f32 v[1:2], v10", {Bits(-2.0f)}, 0, kMinusTwo},
        {"add_f64",
         Doubles("v_add_f64 v[1:2], v[10:11], v[14:15]"),
         {0, k1_5, k2_25},
         0,
         0x400E0000},
        {"mul_f64",
         Doubles("v_mul_f64 v[1:2], v[10:11], v[14:15]"),
         {0, k1_5, kMinusTwo},
         0,
         0xC0080000},
        {"fma_f64",
         "v_fma_f64 v[1:2], v[10:11], v[10:11], v[10:11]",
         {0, kMinusTwo},
         0,
         0x40000000},
        {"min_f64",
         Doubles("v_min_f64 v[1:2], v[10:11], v[14:15]"),
         {0, k1_5, kMinusTwo},
         0,
         kMinusTwo},
        {"max_f64", Doubles("v_max_f64 v[1:2], v[10:11], v[14:15]"), {0, k1_5, kMinusTwo}, 0, k1_5},
        {"floor_f64 of 1.5", "v_floor_f64 v[1:2], v[10:11]", {0, k1_5}, 0, kOne},
        {"trunc_f64 of -1.5", "v_trunc_f64 v[1:2], v[10:11]", {0, 0xBFF80000}, 0, 0xBFF00000},
        {"fract_f64 of 2.25", "v_fract_f64 v[1:2], v[10:11]", {0, k2_25}, 0, 0x3FD00000},
        {"rcp_f64 of -2", "v_rcp_f64 v[1:2], v[10:11]", {0, kMinusTwo}, 0, 0xBFE00000},
        {"cvt_i32_f64 of -1.5", "v_cvt_i32_f64 v1, v[10:11]", {0, 0xBFF80000}, 0xFFFFFFFF},
        {"cvt_f64_i32 of -1", "v_cvt_f64_i32 v[1:2], v10", {0xFFFFFFFF}, 0, 0xBFF00000},
        {"cvt_f64_u32 of 2", "v_cvt_f64_u32 v[1:2], v10", {2}, 0, 0x40000000},
        {"cmp_lt_f64",
         Doubles("v_cmp_lt_f64_e32 vcc, v[10:11], v[14:15]\n"
                 "v_cndmask_b32_e64 v1, 0, 1, vcc"),
         {0, kMinusTwo, kOne},
         1},
        {"cmp_nge_f64 with NaN",
         Doubles("v_cmp_nge_f64_e32 vcc, v[10:11], v[14:15]\n"
                 "v_cndmask_b32_e64 v1, 0, 1, vcc"),
         {0, 0x7FF80000, kOne},
         1},
        {"cmp_u_f64",
         Doubles("v_cmp_u_f64_e32 vcc, v[10:11], v[14:15]\n"
                 "v_cndmask_b32_e64 v1, 0, 1, vcc"),
         {0, kOne, kOne},
         0},
    };
    CheckTable(rows);
    // Starting from the profile without 16-bit floats turns both flags off in this run, not the
    // 64-bit one alone.
    Shader::Profile without_fp64 = WithoutFp16();
    without_fp64.supports_fp64 = false;
    CheckTable(rows, without_fp64);
}

} // namespace
} // namespace ks::test
