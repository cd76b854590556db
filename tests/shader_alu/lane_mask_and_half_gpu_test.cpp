// Instructions whose results depend on lane masks or on half-precision
// conversions, on the device: SCC of the 64-bit logical forms is one bit for
// the whole wave (the result is not 0), the AND save-exec form returns the
// old mask and sets EXEC per lane and SCC for the wave (the forms that may
// turn lanes on need whole waves: save_exec_wave_gpu_test.cpp), masked bit counts,
// frexp, the 16-bit float forms and the mix multiply-adds.

#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "alu_table.h"

namespace ks::test {
namespace {

using LaneMaskAndHalf = AluGpuTest;

/// `op s[24:25], s[20:21], s[22:23]`: the low word in v1, SCC in v2.
std::string Logical64(const char* op) {
    return fmt::format("{} s[24:25], s[20:21], s[22:23]\nv_mov_b32 v1, s24\n"
                       "s_cselect_b32 s26, 1, 0\nv_mov_b32 v2, s26",
                       op);
}

/// `op s[24:25], s[20:21]`: the old mask's low word in v1 (moved under the
/// new EXEC), SCC in v2 after every lane is back on.
std::string SaveExec(const char* op) {
    return fmt::format("{} s[24:25], s[20:21]\nv_mov_b32 v1, s24\ns_cselect_b32 s26, 1, 0\n"
                       "s_mov_b64 exec, -1\nv_mov_b32 v2, s26",
                       op);
}

/// A VOP2 instruction writing v1 from v10 and v11.
std::string Vop2(std::uint32_t op) {
    return fmt::format(".long {:#010x}", (op << 25) | (1u << 17) | (11u << 9) | (256u + 10));
}

/// A VOP3P mix instruction writing v1 from v10, v11, v12 as full floats.
std::string Mix(std::uint32_t op) {
    const std::uint32_t hi = (256u + 10) | ((256u + 11) << 9) | ((256u + 12) << 18);
    return fmt::format(".long {:#010x}\n.long {:#010x}", 0xCC000000u | (op << 16) | 1u, hi);
}

constexpr std::uint32_t kVop2AddF16 = 50;
constexpr std::uint32_t kVop2MulF16 = 53;
constexpr std::uint32_t kMadMixF32 = 32;
constexpr std::uint32_t kMadMixLoF16 = 33;
constexpr std::uint32_t kMadMixHiF16 = 34;

TEST_F(LaneMaskAndHalf, LaneBitsSaveExecCountsAndHalves) {
    const AluRow rows[] = {
        {"and_b64 with this lane's bit", Logical64("s_and_b64"), {1, 0, 3}, 1, 1},
        {"and_b64 nonzero without this lane's bit: SCC is the whole result's",
         Logical64("s_and_b64"),
         {2, 0, 3},
         2,
         1},
        {"andn2_b64", Logical64("s_andn2_b64"), {3, 0, 2}, 1, 1},
        {"nand_b64", Logical64("s_nand_b64"), {1, 0, 1}, 0xFFFFFFFE, 1},
        {"or_b64", Logical64("s_or_b64"), {2, 0, 1}, 3, 1},
        {"orn2_b64", Logical64("s_orn2_b64"), {0, 0, 1}, 0xFFFFFFFE, 1},
        {"nor_b64", Logical64("s_nor_b64"), {2, 0, 0}, 0xFFFFFFFD, 1},
        {"xor_b64", Logical64("s_xor_b64"), {3, 0, 1}, 2, 1},
        {"xnor_b64", Logical64("s_xnor_b64"), {3, 0, 1}, 0xFFFFFFFD, 1},
        {"not_b64",
         "s_not_b64 s[24:25], s[20:21]\nv_mov_b32 v1, s24\n"
         "s_cselect_b32 s26, 1, 0\nv_mov_b32 v2, s26",
         {2, 0},
         0xFFFFFFFD,
         1},
        {"and_saveexec keeps the lane", SaveExec("s_and_saveexec_b64"), {1, 0}, 1, 1},
        {"and_saveexec removes the lane: the move under the new EXEC writes nothing",
         SaveExec("s_and_saveexec_b64"),
         {2, 0},
         0,
         0},
        {"mbcnt_lo counts no lane below the first",
         "v_mbcnt_lo_u32_b32_e64 v1, v10, v11",
         {0xFFFFFFFF, 5},
         5},
        {"mbcnt_hi", "v_mbcnt_hi_u32_b32_e64 v1, v10, v11", {0xFFFFFFFF, 7}, 7},
        {"frexp_mant", "v_frexp_mant_f32 v1, v10", {Bits(12.0f)}, Bits(0.75f)},
        {"frexp_exp", "v_frexp_exp_i32_f32 v1, v10", {Bits(12.0f)}, 4},
        {"frexp_exp_i32_f64", "v_frexp_exp_i32_f64 v1, v[10:11]", {0, 0x40280000}, 4},
        {"frexp_mant_f64", "v_frexp_mant_f64 v[1:2], v[10:11]", {0, 0x40280000}, 0, 0x3FE80000},
        {"add_f16 into the low half", Vop2(kVop2AddF16), {0x3C00, 0x4000}, 0x4200},
        {"mul_f16 reads the low halves", Vop2(kVop2MulF16), {0xFFFF4000, 0x1234C000}, 0xC400},
        {"mad_mix_f32 of full floats",
         Mix(kMadMixF32),
         {Bits(2.0f), Bits(3.0f), Bits(1.0f)},
         Bits(7.0f)},
        {"mad_mixlo_f16 keeps the high half",
         "v_mov_b32 v1, 0x12340000\n" + Mix(kMadMixLoF16),
         {Bits(2.0f), Bits(3.0f), Bits(1.0f)},
         0x12344700},
        {"mad_mixhi_f16 keeps the low half",
         "v_mov_b32 v1, 0x1234\n" + Mix(kMadMixHiF16),
         {Bits(2.0f), Bits(3.0f), Bits(1.0f)},
         0x47001234},
    };
    CheckTable(rows);
}

} // namespace
} // namespace ks::test
