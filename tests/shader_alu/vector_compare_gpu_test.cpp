// Vector compares and the class test on the device: ordered, unordered and
// negated float compares with NaNs, signed and unsigned integer compares,
// 64-bit compares, CMPX narrowing EXEC, and the class test for every
// single-bit mask and some mixed masks over every class of value, with the
// mask as an immediate (literal run) and in a register (buffer run).

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "alu_table.h"

namespace ks::test {
namespace {

using VectorCompare = AluGpuTest;

/// `compare` writes VCC; its lane bit goes to v1.
std::string Vcc(const std::string& compare) {
    // The conditional move gives v1 the value 1 where the lane's VCC bit is set and 0 elsewhere,
    // so a row can expect a plain word. The leading newline ends the compare, whose string carries
    // none of its own.
    return compare + "\nv_cndmask_b32_e64 v1, 0, 1, vcc";
}

// With a NaN on either side the ordered compares (lt, lg) give 0, and the negated ones (nge, neq,
// ngt, nlt) give 1, because they invert the ordered answer. Integer rows reuse one pair of words
// to separate the signed and unsigned forms: 0x80000000 > 1 is false as -2^31 and true as 2^31.
TEST_F(VectorCompare, FloatIntegerAndExecCompares) {
    const std::uint32_t one = Bits(1.0f);
    const std::uint32_t two = Bits(2.0f);
    // The inputs land in v10, v11 and v12 in order. A 64-bit row therefore has its first operand
    // in v[10:11], low word first, and clears v13 itself to complete the second. In the CMPX rows
    // the moves that follow run under the narrowed EXEC: a removed lane writes neither v1 nor v2,
    // so its expected zeros are what those registers held before.
    const AluRow rows[] = {
        {"lt", Vcc("v_cmp_lt_f32_e32 vcc, v10, v11"), {one, two}, 1},
        {"lt with NaN", Vcc("v_cmp_lt_f32_e32 vcc, v10, v11"), {kQuietNan, two}, 0},
        {"nge with NaN", Vcc("v_cmp_nge_f32_e32 vcc, v10, v11"), {kQuietNan, two}, 1},
        {"nge ordered", Vcc("v_cmp_nge_f32_e32 vcc, v10, v11"), {two, one}, 0},
        {"eq", Vcc("v_cmp_eq_f32_e32 vcc, v10, v11"), {one, one}, 1},
        {"neq with NaN", Vcc("v_cmp_neq_f32_e32 vcc, v10, v11"), {kQuietNan, kQuietNan}, 1},
        {"lg with NaN", Vcc("v_cmp_lg_f32_e32 vcc, v10, v11"), {kQuietNan, one}, 0},
        {"lg", Vcc("v_cmp_lg_f32_e32 vcc, v10, v11"), {two, one}, 1},
        {"le", Vcc("v_cmp_le_f32_e32 vcc, v10, v11"), {one, one}, 1},
        {"ngt with NaN", Vcc("v_cmp_ngt_f32_e32 vcc, v10, v11"), {one, kQuietNan}, 1},
        {"gt", Vcc("v_cmp_gt_f32_e32 vcc, v10, v11"), {two, one}, 1},
        {"nle", Vcc("v_cmp_nle_f32_e32 vcc, v10, v11"), {one, two}, 0},
        {"ge", Vcc("v_cmp_ge_f32_e32 vcc, v10, v11"), {one, two}, 0},
        {"nlt with NaN", Vcc("v_cmp_nlt_f32_e32 vcc, v10, v11"), {kQuietNan, one}, 1},
        {"u with NaN second", Vcc("v_cmp_u_f32_e32 vcc, v10, v11"), {one, kQuietNan}, 1},
        {"u ordered", Vcc("v_cmp_u_f32_e32 vcc, v10, v11"), {one, two}, 0},
        {"f", Vcc("v_cmp_f_f32_e32 vcc, v10, v11"), {one, one}, 0},
        {"VOP3 into s[40:41]",
         "v_cmp_gt_f32_e64 s[40:41], v10, v11\nv_cndmask_b32_e64 v1, 0, 1, s[40:41]",
         {two, one},
         1},
        {"gt_i32 with the top bit", Vcc("v_cmp_gt_i32_e32 vcc, v10, v11"), {0x80000000, 1}, 0},
        {"gt_u32 with the top bit", Vcc("v_cmp_gt_u32_e32 vcc, v10, v11"), {0x80000000, 1}, 1},
        {"ne_i32", Vcc("v_cmp_ne_i32_e32 vcc, v10, v11"), {3, 3}, 0},
        {"le_u32", Vcc("v_cmp_le_u32_e32 vcc, v10, v11"), {3, 3}, 1},
        {"tru_u32", Vcc("v_cmp_t_u32_e32 vcc, v10, v11"), {1, 2}, 1},
        {"f_u32", Vcc("v_cmp_f_u32_e32 vcc, v10, v11"), {1, 1}, 0},
        {"lt_i64",
         Vcc("v_mov_b32 v13, 0\nv_cmp_lt_i64_e32 vcc, v[10:11], v[12:13]"),
         {0, 0x80000000, 1},
         1},
        {"gt_u64",
         Vcc("v_mov_b32 v13, 0\nv_cmp_gt_u64_e32 vcc, v[10:11], v[12:13]"),
         {0, 0x80000000, 1},
         1},
        {"eq_u64 differs in the high word",
         Vcc("v_mov_b32 v13, 0\nv_cmp_eq_u64_e32 vcc, v[10:11], v[12:13]"),
         {5, 1, 5},
         0},
        {"cmpx true keeps the lane",
         "v_cmpx_gt_u32_e32 vcc, v10, v11\nv_cndmask_b32_e64 v1, 0, 1, exec\n"
         "v_cndmask_b32_e64 v2, 0, 1, vcc",
         {2, 1},
         1,
         1},
        {"cmpx false removes the lane",
         "v_cmpx_gt_u32_e32 vcc, v10, v11\nv_cndmask_b32_e64 v1, 0, 1, exec\n"
         "v_cndmask_b32_e64 v2, 0, 1, vcc",
         {1, 2},
         0,
         0},
        {"cmpx nlg with NaN",
         "v_cmpx_nlg_f32_e32 vcc, v10, v11\nv_cndmask_b32_e64 v1, 0, 1, exec",
         {kQuietNan, one},
         1},
    };
    CheckTable(rows);
}

// One sample value for each class that the class test can tell apart.
struct ClassValue {
    const char* name;
    // Kept as a raw word, so that NaN payloads and denormals never pass through host float
    // arithmetic.
    std::uint32_t bits;
    // A bit position from 0 to 9, not a mask; the test shifts by it.
    std::uint32_t class_bit;
};

// The two NaNs differ in bit 22, the quiet bit, which is clear in 0x7FA00000 and set in
// 0x7FC00001. The denormals have a zero exponent field and a nonzero fraction.
constexpr ClassValue kClassValues[] = {
    {"signalling NaN", 0x7FA00000, 0},
    {"quiet NaN", 0x7FC00001, 1},
    {"-inf", 0xFF800000, 2},
    {"-normal", 0xC0000000, 3},
    {"-denormal", 0x80000001, 4},
    {"-0", 0x80000000, 5},
    {"+0", 0x00000000, 6},
    {"+denormal", 0x00400000, 7},
    {"+normal", 0x3F800000, 8},
    {"+inf", 0x7F800000, 9},
};

TEST_F(VectorCompare, ClassTestOfEveryMaskBitAndMixedMasksOverEveryClass) {
    std::vector<std::uint32_t> masks;
    for (std::uint32_t bit = 0; bit < 10; ++bit) {
        masks.push_back(1u << bit);
    }
    // Among these, 0x003 selects both NaNs, 0x3C the negative values, 0x60 both zeros, 0x90 both
    // denormals and 0x3FF every class. 0xFFFFFC00 sets only bits above the ten classes, so it must
    // give 0 for each value.
    for (const std::uint32_t mixed :
         {0x003u, 0x3FFu, 0x207u, 0x3Cu, 0x204u, 0x3FCu, 0x60u, 0x90u, 0x108u, 0xFFFFFC00u}) {
        masks.push_back(mixed);
    }
    std::vector<std::string> names;
    // The rows are handed c_str() pointers into these strings. Without the reservation a growing
    // vector would move the strings and leave earlier pointers dangling.
    names.reserve(masks.size() * std::size(kClassValues));
    std::vector<AluRow> rows;
    for (const std::uint32_t mask : masks) {
        for (const ClassValue& value : kClassValues) {
            names.push_back(fmt::format("class mask {:#x} of {}", mask, value.name));
            // The expected bit is the mask's bit for the value's class. Mask 0x204 with -inf gives
            // (0x204 >> 2) & 1 = 1, and with -normal (0x204 >> 3) & 1 = 0.
            rows.push_back({names.back().c_str(),
                            Vcc("v_cmp_class_f32_e32 vcc, v10, v11"),
                            {value.bits, mask},
                            (mask >> value.class_bit) & 1});
        }
    }
    CheckTable(rows);
}

} // namespace
} // namespace ks::test
