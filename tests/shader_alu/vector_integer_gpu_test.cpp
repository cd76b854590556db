// Vector integer and bit instructions on the device: carries and borrows in
// VCC (VOP2) and in a named register pair (VOP3B), 24-bit and high
// multiplies, minimum, maximum and median, shifts by counts past 31, bit
// fields (immediate and register offsets and widths, fields past bit 31),
// bit searches, counts and funnel shifts. Expected words are the
// instruction set's results.

#include <string>

#include <gtest/gtest.h>

#include "alu_table.h"

namespace ks::test {
namespace {

using VectorInteger = AluGpuTest;

/// VCC := (c == 1) per lane, then `code`, then VCC into v2.
std::string CarryInVcc(const std::string& code) {
    // The third input of a row is thus its carry-in: 1 sets the lane's VCC bit and any other value
    // clears it. The compare has to come first, because the add or subtract may both read and
    // replace VCC. The last move brings the bit into v2 and leaves v1 to the arithmetic result.
    return "v_cmp_eq_u32_e32 vcc, 1, v12\n" + code + "\nv_cndmask_b32_e64 v2, 0, 1, vcc";
}

// A subtract sets its bit when it borrows: 0 - 1 gives 0xFFFFFFFF with 1. The rev forms swap the
// operands, so the same inputs give 1 - 0 = 1 with 0. A carry-in can be what tips the sum over:
// 0xFFFFFFFF + 0 + 1 wraps to 0 with a carry, but stays 0xFFFFFFFF without one. Subbrev takes S1 -
// S0 - borrow, so 7 - 5 - 1 = 1 needs no borrow while 7 - 7 - 1 does.
TEST_F(VectorInteger, CarriesAndBorrowsLandInVccOrTheNamedPair) {
    // The VOP3 rows that read s[42:43] and write s[40:41] spell out their own compare and final
    // move, as the helper handles only VCC. The 64-bit multiply-add needs its addend in a pair, so
    // v12 is copied to v14 and v15 is filled by the row. The low word row gives 0xFFFFFFFE00000001
    // + 5, checked as 6 in v1 and 0xFFFFFFFE in v2. In the carry row 2 x 1 + 0xFFFFFFFFFFFFFFFE
    // reaches 2^64, leaving 0 and a carry; it computes into v[3:4] because v2 must hold the carry.
    const AluRow rows[] = {
        {"add VOP2 carry", CarryInVcc("v_add_i32_e32 v1, vcc, v10, v11"), {0xFFFFFFFF, 1}, 0, 1},
        {"add VOP2 no carry", CarryInVcc("v_add_i32_e32 v1, vcc, v10, v11"), {1, 2, 1}, 3, 0},
        {"add VOP3B carry in s[40:41]",
         "v_add_i32_e64 v1, s[40:41], v10, v11\nv_cndmask_b32_e64 v2, 0, 1, s[40:41]",
         {0xFFFFFFFF, 1},
         0,
         1},
        {"add VOP3B leaves VCC",
         CarryInVcc("v_add_i32_e64 v1, s[40:41], v10, v11"),
         {0xFFFFFFFF, 1, 1},
         0,
         1},
        {"sub borrow", CarryInVcc("v_sub_i32_e32 v1, vcc, v10, v11"), {0, 1}, 0xFFFFFFFF, 1},
        {"subrev no borrow", CarryInVcc("v_subrev_i32_e32 v1, vcc, v10, v11"), {0, 1}, 1, 0},
        {"addc with carry-in from VCC",
         CarryInVcc("v_addc_u32_e32 v1, vcc, v10, v11, vcc"),
         {0xFFFFFFFF, 0, 1},
         0,
         1},
        {"addc without carry-in",
         CarryInVcc("v_addc_u32_e32 v1, vcc, v10, v11, vcc"),
         {0xFFFFFFFF, 0, 0},
         0xFFFFFFFF,
         0},
        {"addc VOP3 carry-in from s[42:43]",
         "v_cmp_eq_u32_e64 s[42:43], 1, v12\nv_addc_u32_e64 v1, s[40:41], v10, v11, s[42:43]\n"
         "v_cndmask_b32_e64 v2, 0, 1, s[40:41]",
         {0xFFFFFFFF, 0, 1},
         0,
         1},
        {"subb with borrow-in",
         CarryInVcc("v_subb_u32_e32 v1, vcc, v10, v11, vcc"),
         {0, 0, 1},
         0xFFFFFFFF,
         1},
        {"subbrev with borrow-in",
         CarryInVcc("v_subbrev_u32_e32 v1, vcc, v10, v11, vcc"),
         {5, 7, 1},
         1,
         0},
        {"subbrev VOP3 borrow",
         "v_cmp_eq_u32_e64 s[42:43], 1, v12\n"
         "v_subbrev_u32_e64 v1, s[40:41], v10, v11, s[42:43]\n"
         "v_cndmask_b32_e64 v2, 0, 1, s[40:41]",
         {7, 7, 1},
         0xFFFFFFFF,
         1},
        {"mad_u64_u32 low word",
         "v_mov_b32 v14, v12\nv_mov_b32 v15, 0\nv_mad_u64_u32 v[1:2], s[40:41], v10, v11, v[14:15]",
         {0xFFFFFFFF, 0xFFFFFFFF, 5},
         6,
         0xFFFFFFFE},
        {"mad_u64_u32 carry",
         "v_mov_b32 v14, v12\nv_mov_b32 v15, -1\nv_mad_u64_u32 v[3:4], s[40:41], v10, v11, "
         "v[14:15]\n"
         "v_mov_b32 v1, v3\nv_cndmask_b32_e64 v2, 0, 1, s[40:41]",
         {2, 1, 0xFFFFFFFE},
         0,
         1},
    };
    CheckTable(rows);
}

// Only the low bits of a count take effect: five for 32-bit shifts, so 33 shifts by 1, and six for
// 64-bit shifts, so 68 shifts by 4. The rev forms take the count first. The 24-bit operations drop
// the top byte of their factors, and the signed ones then extend bit 23: 0x00FFFFFF is -1, and -1
// x 3 + 10 = 7. The same triple 5, 0xFFFFFFFE, 3 serves the three-operand rows because its median
// is 3 when signed and 5 when unsigned.
TEST_F(VectorInteger, ArithmeticShiftsAndBitFieldsGiveTheHardwareResults) {
    // A bit field that runs past bit 31 ends there: offset 16 with width 24 yields 16 bits,
    // 0xABCD, and the signed form extends from bit 31. Offset and width also use five bits, so
    // width 32 acts as 0 and gives 0. Bfi takes S1 where the mask is set and S2 elsewhere.
    // Ffbh_i32 counts down from the top to the first bit unlike the sign, 2 for 0xC0000000.
    // Alignbit shifts the pair S0:S1 right and keeps the low word; alignbyte does so in bytes,
    // with the count taken modulo 4.
    const AluRow rows[] = {
        {"mul_i32_i24 sign-extends bit 23",
         "v_mul_i32_i24 v1, v10, v11",
         {0x00800000, 2},
         0xFF000000},
        {"mul_u32_u24 ignores bits 24..31", "v_mul_u32_u24 v1, v10, v11", {0xFF000003, 2}, 6},
        {"mul_lo_u32", "v_mul_lo_u32 v1, v10, v11", {0x10001, 0x10001}, 0x20001},
        {"mul_lo_i32", "v_mul_lo_i32 v1, v10, v11", {0xFFFFFFFF, 3}, 0xFFFFFFFD},
        {"mul_hi_u32", "v_mul_hi_u32 v1, v10, v11", {0xFFFFFFFF, 0xFFFFFFFF}, 0xFFFFFFFE},
        {"mul_hi_i32", "v_mul_hi_i32 v1, v10, v11", {0x80000000, 2}, 0xFFFFFFFF},
        {"mad_i32_i24", "v_mad_i32_i24 v1, v10, v11, v12", {0x00FFFFFF, 3, 10}, 7},
        {"mad_u32_u24", "v_mad_u32_u24 v1, v10, v11, v12", {0x01000002, 3, 10}, 16},
        {"min_i32", "v_min_i32 v1, v10, v11", {0xFFFFFFFF, 1}, 0xFFFFFFFF},
        {"min_u32", "v_min_u32 v1, v10, v11", {0xFFFFFFFF, 1}, 1},
        {"max_i32", "v_max_i32 v1, v10, v11", {0xFFFFFFFF, 1}, 1},
        {"max_u32", "v_max_u32 v1, v10, v11", {0xFFFFFFFF, 1}, 0xFFFFFFFF},
        {"min3_i32", "v_min3_i32 v1, v10, v11, v12", {5, 0xFFFFFFFE, 3}, 0xFFFFFFFE},
        {"min3_u32", "v_min3_u32 v1, v10, v11, v12", {5, 0xFFFFFFFE, 3}, 3},
        {"max3_i32", "v_max3_i32 v1, v10, v11, v12", {5, 0xFFFFFFFE, 3}, 5},
        {"max3_u32", "v_max3_u32 v1, v10, v11, v12", {5, 0xFFFFFFFE, 3}, 0xFFFFFFFE},
        {"med3_i32", "v_med3_i32 v1, v10, v11, v12", {5, 0xFFFFFFFE, 3}, 3},
        {"med3_u32", "v_med3_u32 v1, v10, v11, v12", {5, 0xFFFFFFFE, 3}, 5},
        {"sad_u32", "v_sad_u32 v1, v10, v11, v12", {3, 10, 100}, 107},
        {"sad_u32 immediate zero", "v_sad_u32 v1, 0, v11, v12", {0, 10, 100}, 110},
        {"lshr by 33", "v_lshr_b32 v1, v10, v11", {0x80000000, 33}, 0x40000000},
        {"lshrrev by 33", "v_lshrrev_b32 v1, v10, v11", {33, 0x80000000}, 0x40000000},
        {"ashr by 33", "v_ashr_i32 v1, v10, v11", {0x80000000, 33}, 0xC0000000},
        {"ashrrev by 63", "v_ashrrev_i32 v1, v10, v11", {63, 0x80000000}, 0xFFFFFFFF},
        {"lshl by 33", "v_lshl_b32 v1, v10, v11", {1, 33}, 2},
        {"lshlrev by 33", "v_lshlrev_b32 v1, v10, v11", {33, 1}, 2},
        {"lshl_b64 by 33", "v_lshl_b64 v[1:2], v[10:11], v12", {0x80000001, 0, 33}, 0, 2},
        {"lshr_b64 by 68", "v_lshr_b64 v[1:2], v[10:11], v12", {0, 0x100, 68}, 0, 0x10},
        {"ashr_i64 by 36",
         "v_ashr_i64 v[1:2], v[10:11], v12",
         {0, 0x80000000, 36},
         0xF8000000,
         0xFFFFFFFF},
        {"and", "v_and_b32 v1, v10, v11", {0xF0F0, 0xFF00}, 0xF000},
        {"or", "v_or_b32 v1, v10, v11", {0xF0, 0x0F}, 0xFF},
        {"xor", "v_xor_b32 v1, v10, v11", {0xFF, 0x0F}, 0xF0},
        {"not", "v_not_b32 v1, v10", {0xFFFF0000}, 0x0000FFFF},
        {"bfm", "v_bfm_b32 v1, v10, v11", {4, 8}, 0xF00},
        {"bfm counts masked", "v_bfm_b32 v1, v10, v11", {36, 40}, 0xF00},
        {"bfe_u32 registers", "v_bfe_u32 v1, v10, v11, v12", {0x12345678, 4, 8}, 0x67},
        {"bfe_u32 register offset 33 is 1", "v_bfe_u32 v1, v10, v11, v12", {0x1E, 33, 4}, 0xF},
        {"bfe_u32 immediate offset 33 is 1", "v_bfe_u32 v1, v10, 33, 4", {0x1E}, 0xF},
        {"bfe_u32 offset 16 width 24: the top 16 bits",
         "v_bfe_u32 v1, v10, 16, 24",
         {0xABCD1234},
         0xABCD},
        {"bfe_u32 offset 16 width 24 from registers",
         "v_bfe_u32 v1, v10, v11, v12",
         {0xABCD1234, 16, 24},
         0xABCD},
        {"bfe_i32 offset 16 width 24",
         "v_bfe_i32 v1, v10, v11, v12",
         {0xABCD1234, 16, 24},
         0xFFFFABCD},
        {"bfe_i32 width 0", "v_bfe_i32 v1, v10, v11, v12", {0xFFFFFFFF, 4, 0}, 0},
        {"bfe_u32 width 32 is width 0", "v_bfe_u32 v1, v10, v11, v12", {0xFFFFFFFF, 0, 32}, 0},
        {"bfi", "v_bfi_b32 v1, v10, v11, v12", {0xFF00FF00, 0x12345678, 0xABCDEF01}, 0x12CD5601},
        {"bfrev", "v_bfrev_b32 v1, v10", {1}, 0x80000000},
        {"bcnt adds", "v_bcnt_u32_b32 v1, v10, v11", {0xF0F0, 5}, 13},
        {"ffbh_u32 of 0", "v_ffbh_u32 v1, v10", {0}, 0xFFFFFFFF},
        {"ffbh_u32 of 1", "v_ffbh_u32 v1, v10", {1}, 31},
        {"ffbh_i32 of -1", "v_ffbh_i32 v1, v10", {0xFFFFFFFF}, 0xFFFFFFFF},
        {"ffbh_i32 of 0x40000000", "v_ffbh_i32 v1, v10", {0x40000000}, 1},
        {"ffbh_i32 of -2^30", "v_ffbh_i32 v1, v10", {0xC0000000}, 2},
        {"ffbl", "v_ffbl_b32 v1, v10", {0x80}, 7},
        {"ffbl of 0", "v_ffbl_b32 v1, v10", {0}, 0xFFFFFFFF},
        {"alignbit by 0 gives S1",
         "v_alignbit_b32 v1, v10, v11, v12",
         {0x12345678, 0x9ABCDEF0, 0},
         0x9ABCDEF0},
        {"alignbit by 8",
         "v_alignbit_b32 v1, v10, v11, v12",
         {0x12345678, 0x9ABCDEF0, 8},
         0x789ABCDE},
        {"alignbit by 40 is by 8",
         "v_alignbit_b32 v1, v10, v11, v12",
         {0x12345678, 0x9ABCDEF0, 40},
         0x789ABCDE},
        {"alignbyte by 1",
         "v_alignbyte_b32 v1, v10, v11, v12",
         {0x12345678, 0x9ABCDEF0, 1},
         0x789ABCDE},
        {"alignbyte by 7 is by 3",
         "v_alignbyte_b32 v1, v10, v11, v12",
         {0x12345678, 0x9ABCDEF0, 7},
         0x3456789A},
    };
    CheckTable(rows);
}

} // namespace
} // namespace ks::test
