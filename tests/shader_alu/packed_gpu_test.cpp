// 16-bit, packed and three-operand integer forms on the device: halves chosen by op_sel and
// op_sel_hi, negated high halves, clamped results, shift counts masked to
// four bits. These forms come from a later generation than the assembler's
// target, so their words are built here.

#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "alu_table.h"

namespace ks::test {
namespace {

using PackedAlu = AluGpuTest;

// With every operand constant, lavapipe's compiler folds the half-precision
// unpack and pack itself and loses the high half; the IR it is given is the
// same as in the buffer run, which shows what the device computes.
constexpr bool kBufferRunOnly = false;

constexpr std::uint32_t kV1 = 1;
constexpr std::uint32_t kV10 = 256 + 10;
constexpr std::uint32_t kV11 = 256 + 11;
constexpr std::uint32_t kV12 = 256 + 12;

struct PackedBits {
    std::uint32_t op_sel = 0;    ///< bit s for source s
    std::uint32_t op_sel_hi = 7; ///< bit s for source s
    std::uint32_t neg = 0;       ///< bit s for source s
    std::uint32_t neg_hi = 0;    ///< bit s for source s
    bool clamp = false;
};

/// A VOP3P instruction writing v1 from v10, v11, v12.
std::string Vop3p(std::uint32_t op, PackedBits bits = {}) {
    const std::uint32_t lo = 0xCC000000u | (op << 16) | kV1 | (bits.neg_hi << 8) |
                             ((bits.op_sel & 7) << 11) | (((bits.op_sel_hi >> 2) & 1) << 14) |
                             (bits.clamp ? 1u << 15 : 0u);
    const std::uint32_t hi = kV10 | (kV11 << 9) | (kV12 << 18) | ((bits.op_sel_hi & 1) << 27) |
                             (((bits.op_sel_hi >> 1) & 1) << 28) | (bits.neg << 29);
    return fmt::format(".long {:#010x}\n.long {:#010x}", lo, hi);
}

/// A VOP3 instruction of the later generation writing v1 from v10, v11, v12.
std::string Vop3(std::uint32_t native) {
    const std::uint32_t lo =
        0xD0000000u | ((native & 0x1FF) << 17) | (native >= 512 ? 1u << 16 : 0u) | kV1;
    const std::uint32_t hi = kV10 | (kV11 << 9) | (kV12 << 18);
    return fmt::format(".long {:#010x}\n.long {:#010x}", lo, hi);
}

enum PackedOp : std::uint32_t {
    kMulLoU16 = 1,
    kSubI16 = 3,
    kLshlrevB16 = 4,
    kLshrrevB16 = 5,
    kMadU16 = 9,
    kAddU16 = 10,
    kMaxU16 = 12,
    kMinU16 = 13,
    kFmaF16 = 14,
    kAddF16 = 15,
    kMulF16 = 16,
    kMinF16 = 17,
    kMaxF16 = 18,
};

constexpr std::uint32_t kVop3LshrrevB16 = 775;
constexpr std::uint32_t kVop3AshrrevI16 = 776;
constexpr std::uint32_t kVop3LshlrevB16 = 788;
constexpr std::uint32_t kVop3LshlAddU32 = 838;
constexpr std::uint32_t kVop3AddLshlU32 = 839;
constexpr std::uint32_t kVop3Add3U32 = 877;
constexpr std::uint32_t kVop3LshlOrB32 = 879;
constexpr std::uint32_t kVop3AndOrB32 = 881;
constexpr std::uint32_t kVop3Or3B32 = 882;

TEST_F(PackedAlu, HalvesSelectionsNegationAndClampOfThePackedForms) {
    const AluRow rows[] = {
        {"pk_add_u16", Vop3p(kAddU16), {0xFFFF0001, 0x00020003}, 0x00010004},
        {"pk_add_u16 clamp saturates the high half",
         Vop3p(kAddU16, {.clamp = true}),
         {0xFFFF0001, 0x00020003},
         0xFFFF0004},
        {"pk_add_u16 op_sel: the low result from S0's high half",
         Vop3p(kAddU16, {.op_sel = 1}),
         {0xFFFF0001, 0x00020003},
         0x00010002},
        {"pk_add_u16 op_sel_hi clear on S1: the high result from S1's low half",
         Vop3p(kAddU16, {.op_sel_hi = 5}),
         {0xFFFF0001, 0x00020003},
         0x00020004},
        {"pk_sub_i16", Vop3p(kSubI16), {0x00010005, 0x00020003}, 0xFFFF0002},
        {"pk_mul_lo_u16", Vop3p(kMulLoU16), {0x00030100, 0x00050100}, 0x000F0000},
        {"pk_mad_u16", Vop3p(kMadU16), {0x00020003, 0x00040005, 0x00010001}, 0x00090010},
        {"pk_max_u16", Vop3p(kMaxU16), {0xFFFF0001, 0x00020003}, 0xFFFF0003},
        {"pk_min_u16", Vop3p(kMinU16), {0xFFFF0001, 0x00020003}, 0x00020001},
        {"pk_lshlrev_b16 by 17 shifts by 1",
         Vop3p(kLshlrevB16),
         {0x00110011, 0x12341234},
         0x24682468},
        {"pk_lshrrev_b16 per half", Vop3p(kLshrrevB16), {0x00010014, 0x80008000}, 0x40000800},
        {"pk_add_f16", Vop3p(kAddF16), {0x3C003C00, 0x40004000}, 0x42004200, 0, 0, kBufferRunOnly},
        {"pk_add_f16 neg_hi on S1",
         Vop3p(kAddF16, {.neg_hi = 2}),
         {0x3C003C00, 0x40004000},
         0xBC004200,
         0,
         0,
         kBufferRunOnly},
        {"pk_add_f16 neg on S0",
         Vop3p(kAddF16, {.neg = 1}),
         {0x3C003C00, 0x40004000},
         0x42003C00,
         0,
         0,
         kBufferRunOnly},
        {"pk_add_f16 clamp",
         Vop3p(kAddF16, {.clamp = true}),
         {0x3C003C00, 0x40004000},
         0x3C003C00,
         0,
         0,
         kBufferRunOnly},
        {"pk_mul_f16", Vop3p(kMulF16), {0x40003C00, 0x40004000}, 0x44004000, 0, 0, kBufferRunOnly},
        {"pk_fma_f16",
         Vop3p(kFmaF16),
         {0x40004000, 0x40004200, 0x3C003C00},
         0x45004700,
         0,
         0,
         kBufferRunOnly},
        {"pk_min_f16", Vop3p(kMinF16), {0xC0003C00, 0x3C004000}, 0xC0003C00, 0, 0, kBufferRunOnly},
        {"pk_max_f16", Vop3p(kMaxF16), {0xC0003C00, 0x3C004000}, 0x3C004000, 0, 0, kBufferRunOnly},
        {"lshlrev_b16 by 17 shifts by 1", Vop3(kVop3LshlrevB16), {17, 0x1234}, 0x2468},
        {"lshrrev_b16 by 20 shifts by 4", Vop3(kVop3LshrrevB16), {20, 0x8000}, 0x0800},
        {"ashrrev_i16 keeps the sign", Vop3(kVop3AshrrevI16), {1, 0x8000}, 0xC000},
        {"lshl_add_u32 shift by 33 is by 1", Vop3(kVop3LshlAddU32), {1, 33, 5}, 7},
        {"add_lshl_u32 shift by 35 is by 3", Vop3(kVop3AddLshlU32), {1, 2, 35}, 24},
        {"add3_u32 wraps", Vop3(kVop3Add3U32), {0xFFFFFFFF, 2, 3}, 4},
        {"lshl_or_b32", Vop3(kVop3LshlOrB32), {1, 4, 3}, 0x13},
        {"and_or_b32", Vop3(kVop3AndOrB32), {0xF0F0, 0xFF00, 1}, 0xF001},
        {"or3_b32", Vop3(kVop3Or3B32), {1, 2, 4}, 7},
    };
    CheckTable(rows);
}

} // namespace
} // namespace ks::test
