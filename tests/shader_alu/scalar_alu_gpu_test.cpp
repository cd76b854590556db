// Scalar ALU instructions on the device, each row with its SCC: carries,
// borrows and signed overflow, minimum and maximum, the logical and shift
// forms (shift counts past 31), bit fields with counts past the word, bit
// searches and counts, the SOPK immediates and the compares. Expected words
// are the instruction set's results.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "alu_table.h"

namespace ks::test {
namespace {

using ScalarAlu = AluGpuTest;

/// `op s24, s20, s21`, the result in v1 and SCC in v2.
std::string Binary(const char* op) {
    // The operation's SCC survives until s_cselect_b32 reads it because neither v_mov_b32 nor
    // s_cselect_b32 writes SCC. An instruction that writes SCC, placed between the operation and
    // the select, would replace the flag under test. s25 serves as scratch to turn the flag into a
    // full word, 1 or 0, that v2 can carry out. For s_add_u32 with 0xFFFFFFFF and 1, v1 ends as 0
    // and v2 as 1.
    return fmt::format("{} s24, s20, s21\nv_mov_b32 v1, s24\ns_cselect_b32 s25, 1, 0\n"
                       "v_mov_b32 v2, s25",
                       op);
}

/// `op s24, s20`, the result in v1 and SCC in v2.
std::string Unary(const char* op) {
    // Reads SCC back the same way as Binary, so a table row lists its expected words in the same
    // order for both: result first, then SCC. The second input, s21, is not read here, and rows
    // built on this give one input.
    return fmt::format("{} s24, s20\nv_mov_b32 v1, s24\ns_cselect_b32 s25, 1, 0\nv_mov_b32 v2, s25",
                       op);
}

/// SCC set to `scc` first, then `code`.
std::string WithScc(bool scc, const std::string& code) {
    // Comparing 0 with 0 sets SCC, and comparing 0 with 1 clears it, so no input register is
    // needed or changed. This serves instructions that read SCC, such as s_addc_u32, and also
    // those that leave it alone: after s_mul_i32 the readback must still show the preset value.
    // Whatever stands in `code` before the tested instruction must not write SCC.
    return fmt::format("s_cmp_eq_u32 0, {}\n{}", scc ? 0 : 1, code);
}

/// `op s[24:25], s[20:21], s22`: the 64-bit value (a, b) and a 32-bit count.
std::string Shift64(const char* op) {
    // The high word of the result takes v2, so SCC is not reported for these shifts. The count
    // sits in s22, after the register pair, which makes it the third input of a row. Example:
    // 0x80000001 shifted left by 33 moves bit 0 to bit 33 and bit 31 out of the top, leaving a low
    // word of 0 and a high word of 2.
    return fmt::format("{} s[24:25], s[20:21], s22\nv_mov_b32 v1, s24\nv_mov_b32 v2, s25", op);
}

/// A compare's SCC in v1.
std::string Compare(const std::string& compare) {
    // Takes a whole instruction with its operands, unlike Binary and Unary, which take just the
    // mnemonic, because the callers mix register pairs, immediates and count registers. A compare
    // has no result besides SCC, so the flag goes to v1 and a row needs one expected word.
    return compare + "\ns_cselect_b32 s25, 1, 0\nv_mov_b32 v1, s25";
}

// SCC means something different from group to group. Unsigned add and subtract report carry or
// borrow, the signed forms report overflow, minimum and maximum report whether the first operand
// was chosen, and the logical, shift and bit field forms report a nonzero result. Thus 0xFFFFFFFF
// + 1 gives 0 in both adds, but SCC is 1 for s_add_u32 and 0 for s_add_i32, where it is -1 + 1.
TEST_F(ScalarAlu, ArithmeticAndLogicGiveTheResultsAndScc) {
    // The bit field rows pack the offset in bits 0 to 4 of s21 and the width from bit 16 up:
    // 0x00080004 is width 8 at offset 4, so 0x12345678 gives 0x67. Shift counts wrap at 32 or 64,
    // so 33 acts as 1 and 68 as 4, while a width past the word stops at bit 31. The bitset
    // instructions change their destination in place, so s24 is loaded first. In the s_cselect_b64
    // row the expected high word of 0 depends on s23 being 0, though the row lists three inputs.
    const AluRow rows[] = {
        {"add_u32 carry", Binary("s_add_u32"), {0xFFFFFFFF, 1}, 0, 1},
        {"add_u32 no carry", Binary("s_add_u32"), {1, 2}, 3, 0},
        {"sub_u32 borrow", Binary("s_sub_u32"), {0, 1}, 0xFFFFFFFF, 1},
        {"sub_u32 equal", Binary("s_sub_u32"), {5, 5}, 0, 0},
        {"add_i32 overflow", Binary("s_add_i32"), {0x7FFFFFFF, 1}, 0x80000000, 1},
        {"add_i32 -1 + 1 no overflow", Binary("s_add_i32"), {0xFFFFFFFF, 1}, 0, 0},
        {"sub_i32 overflow", Binary("s_sub_i32"), {0x80000000, 1}, 0x7FFFFFFF, 1},
        {"sub_i32 no overflow", Binary("s_sub_i32"), {0xFFFFFFFF, 1}, 0xFFFFFFFE, 0},
        {"addc_u32 carry from the carry-in",
         WithScc(true, Binary("s_addc_u32")),
         {0xFFFFFFFF, 0},
         0,
         1},
        {"addc_u32 without carry-in",
         WithScc(false, Binary("s_addc_u32")),
         {0xFFFFFFFF, 0},
         0xFFFFFFFF,
         0},
        {"subb_u32 borrow from the borrow-in",
         WithScc(true, Binary("s_subb_u32")),
         {0, 0},
         0xFFFFFFFF,
         1},
        {"subb_u32 borrow from the operands",
         WithScc(false, Binary("s_subb_u32")),
         {1, 2},
         0xFFFFFFFF,
         1},
        {"min_u32 equal sets SCC", Binary("s_min_u32"), {5, 5}, 5, 1},
        {"min_u32 second smaller", Binary("s_min_u32"), {7, 5}, 5, 0},
        {"min_i32 signed", Binary("s_min_i32"), {0xFFFFFFFF, 1}, 0xFFFFFFFF, 1},
        {"max_u32 unsigned", Binary("s_max_u32"), {1, 0xFFFFFFFF}, 0xFFFFFFFF, 0},
        {"max_i32 signed", Binary("s_max_i32"), {1, 0xFFFFFFFF}, 1, 1},
        {"cselect_b32 SCC set", WithScc(true, Binary("s_cselect_b32")), {7, 9}, 7, 1},
        {"cselect_b32 SCC clear", WithScc(false, Binary("s_cselect_b32")), {7, 9}, 9, 0},
        {"and_b32", Binary("s_and_b32"), {0xF0F0, 0xFF00}, 0xF000, 1},
        {"andn2_b32", Binary("s_andn2_b32"), {0xF0F0, 0xFF00}, 0x00F0, 1},
        {"nand_b32 of all ones", Binary("s_nand_b32"), {0xFFFFFFFF, 0xFFFFFFFF}, 0, 0},
        {"or_b32", Binary("s_or_b32"), {0xF0, 0x0F}, 0xFF, 1},
        {"xor_b32 of equal values", Binary("s_xor_b32"), {0x1234, 0x1234}, 0, 0},
        {"not_b32", Unary("s_not_b32"), {0xFFFFFFFF}, 0, 0},
        {"lshl_b32 by 33 shifts by 1", Binary("s_lshl_b32"), {1, 33}, 2, 1},
        {"lshr_b32 by 63 shifts by 31", Binary("s_lshr_b32"), {0x80000000, 63}, 1, 1},
        {"ashr_i32 fills with the sign", Binary("s_ashr_i32"), {0x80000000, 31}, 0xFFFFFFFF, 1},
        {"bfm_b32", WithScc(true, Binary("s_bfm_b32")), {4, 8}, 0xF00, 1},
        {"bfm_b32 counts masked", WithScc(true, Binary("s_bfm_b32")), {36, 40}, 0xF00, 1},
        {"mul_i32", WithScc(false, Binary("s_mul_i32")), {0xFFFFFFFD, 5}, 0xFFFFFFF1, 0},
        {"bfe_u32 bits 4..11", Binary("s_bfe_u32"), {0x12345678, 0x00080004}, 0x67, 1},
        {"bfe_i32 sign-extends", Binary("s_bfe_i32"), {0x00000F80, 0x00080004}, 0xFFFFFFF8, 1},
        {"bfe_u32 count 127 stops at bit 31",
         Binary("s_bfe_u32"),
         {0xABCD1234, 0x007F0010},
         0xABCD,
         1},
        {"bfe_u32 offset 33 is offset 1", Binary("s_bfe_u32"), {0x1E, 0x00040021}, 0xF, 1},
        {"bfe_i32 width 0", Binary("s_bfe_i32"), {0xFFFFFFFF, 0x00000004}, 0, 0},
        {"bfe_i32 count 40 at offset 8",
         Binary("s_bfe_i32"),
         {0x80000000, 0x00280008},
         0xFF800000,
         1},
        {"absdiff_i32", Binary("s_absdiff_i32"), {3, 10}, 7, 1},
        {"abs_i32 of the most negative", Unary("s_abs_i32"), {0x80000000}, 0x80000000, 1},
        {"brev_b32", WithScc(true, Unary("s_brev_b32")), {1}, 0x80000000, 1},
        {"bcnt1_i32_b32", Unary("s_bcnt1_i32_b32"), {0xF0F0}, 8, 1},
        {"bcnt1_i32_b32 of 0", Unary("s_bcnt1_i32_b32"), {0}, 0, 0},
        {"ff1_i32_b32", WithScc(true, Unary("s_ff1_i32_b32")), {0x100}, 8, 1},
        {"ff1_i32_b32 of 0", WithScc(false, Unary("s_ff1_i32_b32")), {0}, 0xFFFFFFFF, 0},
        {"flbit_i32_b32 of 0", WithScc(true, Unary("s_flbit_i32_b32")), {0}, 0xFFFFFFFF, 1},
        {"flbit_i32_b32 of 1", WithScc(true, Unary("s_flbit_i32_b32")), {1}, 31, 1},
        {"mov_b32", WithScc(true, Unary("s_mov_b32")), {0xDEADBEEF}, 0xDEADBEEF, 1},
        {"bitset1_b32 bit 35 is bit 3",
         "s_mov_b32 s24, s21\ns_bitset1_b32 s24, s20\nv_mov_b32 v1, s24",
         {35, 0x10},
         0x18},
        {"bitset0_b32",
         "s_mov_b32 s24, s21\ns_bitset0_b32 s24, s20\nv_mov_b32 v1, s24",
         {4, 0xFF},
         0xEF},
        {"bitset1_b64 bit 40",
         "s_mov_b64 s[24:25], 0\ns_bitset1_b64 s[24:25], s20\nv_mov_b32 v1, s24\n"
         "v_mov_b32 v2, s25",
         {40},
         0,
         0x100},
        {"bitset0_b64 bit 63",
         "s_mov_b64 s[24:25], -1\ns_bitset0_b64 s[24:25], s20\nv_mov_b32 v1, s24\n"
         "v_mov_b32 v2, s25",
         {63},
         0xFFFFFFFF,
         0x7FFFFFFF},
        {"lshl_b64 by 33", Shift64("s_lshl_b64"), {0x80000001, 0, 33}, 0, 2},
        {"lshl_b64 by 64 + 4", Shift64("s_lshl_b64"), {0x10000001, 0, 68}, 0x10, 1},
        {"ashr_i64 by 36", Shift64("s_ashr_i64"), {0, 0x80000000, 36}, 0xF8000000, 0xFFFFFFFF},
        {"mov_b64",
         "s_mov_b64 s[24:25], s[20:21]\nv_mov_b32 v1, s24\nv_mov_b32 v2, s25",
         {0x11111111, 0x22222222},
         0x11111111,
         0x22222222},
        {"cselect_b64",
         WithScc(false, "s_cselect_b64 s[24:25], s[20:21], s[22:23]\nv_mov_b32 v1, s24\n"
                        "v_mov_b32 v2, s25"),
         {1, 2, 3},
         3,
         0},
        {"bcnt1_i32_b64",
         "s_bcnt1_i32_b64 s24, s[20:21]\nv_mov_b32 v1, s24\ns_cselect_b32 s25, 1, 0\n"
         "v_mov_b32 v2, s25",
         {0xFF, 0xF0000000},
         12,
         1},
        {"ff1_i32_b64 in the high word",
         "s_ff1_i32_b64 s24, s[20:21]\nv_mov_b32 v1, s24",
         {0, 0x10},
         36},
        {"flbit_i32_b64", "s_flbit_i32_b64 s24, s[20:21]\nv_mov_b32 v1, s24", {0, 1}, 31},
        {"flbit_i32_b64 of 0",
         "s_flbit_i32_b64 s24, s[20:21]\nv_mov_b32 v1, s24",
         {0, 0},
         0xFFFFFFFF},
    };
    CheckTable(rows);
}

// The 16-bit immediate is expected to be sign-extended, even for the unsigned compares. With
// 0xffff, s_cmpk_gt_u32 compares 0xFFFFFFFE against 0xFFFFFFFF and gives 0; zero extension would
// give 1. Likewise s_mulk_i32 reads 0xfffe as -2, and 3 times -2 is 0xFFFFFFFA.
TEST_F(ScalarAlu, ImmediateFormsAndComparesSetScc) {
    // s_cmovk_i32, s_addk_i32 and s_mulk_i32 use s24 as both source and destination, so s20 is
    // copied there first; the copy keeps SCC, which the conditional move depends on. Signed and
    // unsigned compares share inputs with the top bit set so that they must disagree: 0x80000000
    // is below 1 when signed and above it when unsigned. Bit numbers wrap too: bit 100 of a pair
    // is bit 36, bit 4 of the high word, which 0x10 sets, so s_bitcmp0_b64 gives 0.
    const AluRow rows[] = {
        {"movk sign-extends", "s_movk_i32 s24, 0x8000\nv_mov_b32 v1, s24", {}, 0xFFFF8000},
        {"cmovk with SCC clear keeps",
         WithScc(false, "s_mov_b32 s24, s20\ns_cmovk_i32 s24, 0x7\n"
                        "v_mov_b32 v1, s24"),
         {99},
         99},
        {"cmovk with SCC set moves",
         WithScc(true, "s_mov_b32 s24, s20\ns_cmovk_i32 s24, 0x7\n"
                       "v_mov_b32 v1, s24"),
         {99},
         7},
        {"cmpk_gt_u32 against 0xFFFF means 0xFFFFFFFF",
         Compare("s_cmpk_gt_u32 s20, 0xffff"),
         {0xFFFFFFFE},
         0},
        {"cmpk_eq_u32 against 0xFFFF", Compare("s_cmpk_eq_u32 s20, 0xffff"), {0xFFFFFFFF}, 1},
        {"cmpk_lt_i32", Compare("s_cmpk_lt_i32 s20, 0x5"), {0xFFFFFFFF}, 1},
        {"cmpk_le_u32", Compare("s_cmpk_le_u32 s20, 0x5"), {0xFFFFFFFF}, 0},
        {"cmpk_ge_i32", Compare("s_cmpk_ge_i32 s20, 0x5"), {5}, 1},
        {"cmpk_lg_i32", Compare("s_cmpk_lg_i32 s20, 0x5"), {5}, 0},
        {"addk overflow",
         "s_mov_b32 s24, s20\ns_addk_i32 s24, 0x1\nv_mov_b32 v1, s24\n"
         "s_cselect_b32 s25, 1, 0\nv_mov_b32 v2, s25",
         {0x7FFFFFFF},
         0x80000000,
         1},
        {"mulk", "s_mov_b32 s24, s20\ns_mulk_i32 s24, 0xfffe\nv_mov_b32 v1, s24", {3}, 0xFFFFFFFA},
        {"cmp_gt_i32 with the top bit set", Compare("s_cmp_gt_i32 s20, s21"), {0x80000000, 1}, 0},
        {"cmp_gt_u32 with the top bit set", Compare("s_cmp_gt_u32 s20, s21"), {0x80000000, 1}, 1},
        {"cmp_eq_u32", Compare("s_cmp_eq_u32 s20, s21"), {3, 3}, 1},
        {"cmp_lg_i32", Compare("s_cmp_lg_i32 s20, s21"), {3, 3}, 0},
        {"cmp_ge_u32", Compare("s_cmp_ge_u32 s20, s21"), {3, 3}, 1},
        {"cmp_lt_i32", Compare("s_cmp_lt_i32 s20, s21"), {0xFFFFFFFF, 0}, 1},
        {"cmp_le_u32", Compare("s_cmp_le_u32 s20, s21"), {0xFFFFFFFF, 0}, 0},
        {"bitcmp1_b32 bit 33 is bit 1", Compare("s_bitcmp1_b32 s20, s21"), {2, 33}, 1},
        {"bitcmp0_b32", Compare("s_bitcmp0_b32 s20, s21"), {2, 1}, 0},
        {"bitcmp1_b64 bit 36", Compare("s_bitcmp1_b64 s[20:21], s22"), {0, 0x10, 36}, 1},
        {"bitcmp0_b64 bit 100 is bit 36",
         Compare("s_bitcmp0_b64 s[20:21], s22"),
         {0, 0x10, 100},
         0},
    };
    // Rows that list one expected word have code that leaves v2 unwritten. A new row that copies
    // SCC or a high word into v2 should list that second word as well.
    CheckTable(rows);
}

} // namespace
} // namespace ks::test
