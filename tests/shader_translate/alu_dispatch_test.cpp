// ALU instructions in translated programs: what is reported as missing,
// what fails the shader (and only the shader), what emits nothing, and the
// hardware operations that leave the pipeline as portable IR.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs a table of short assembly sources through compute translation and checks whether a program
// comes back, what was logged and what the program's text holds. A row that must fail has to leave
// traces that agree: an empty program, translation_failed set in the records, and one general
// failure line beside its own reason. For a row that translates, in_program and absent work as a
// pair: "#5" present with "IAdd32" gone shows that 2 + 3 was folded to a constant instead of
// staying an add.
struct AluCase {
    // One or more instructions separated by newlines, without s_endpgm, because the loop appends
    // it.
    const char* source;
    bool translates;
    const char* log;        ///< a log line it writes (null: none looked for)
    const char* in_program; ///< text the program holds (null: nothing looked for)
    const char* absent;     ///< text the program must not hold (null: nothing)
};

TEST(AluDispatch, MissingFailingEmptyAndLoweredInstructions) {
    KS_REQUIRE_ASSEMBLER();
    const AluCase cases[] = {
        {"v_cmp_o_f32_e32 vcc, v1, v2", false, "Unknown opcode V_CMP_O_F32", nullptr, nullptr},
        {"v_cmpx_class_f32_e32 vcc, v1, v2", false, "Unknown opcode V_CMPX_CLASS_F32", nullptr,
         nullptr},
        {"v_cmp_class_f64_e32 vcc, v[1:2], v3", false, "Unknown opcode V_CMP_CLASS_F64", nullptr,
         nullptr},
        {"v_mad_i64_i32 v[1:2], s[4:5], v1, v2, v[3:4]", false, "Unknown opcode V_MAD_I64_I32",
         nullptr, nullptr},
        {"v_div_fixup_f32 v1, v2, v3, v4", false, "Unknown opcode V_DIV_FIXUP_F32", nullptr,
         nullptr},
        {"s_cmov_b32 s0, s1", false, "Unknown opcode S_CMOV_B32", nullptr, nullptr},
        {"s_quadmask_b64 s[0:1], s[2:3]", false, "Unknown opcode S_QUADMASK_B64", nullptr,
         nullptr},
        {"s_bfe_u64 s[0:1], s[2:3], s4", false, "Unknown opcode S_BFE_U64", nullptr, nullptr},
        {"ds_rsub_u32 v1, v2", false, "Unknown opcode DS_RSUB_U32", nullptr, nullptr},
        {"v_cvt_off_f32_i4 v1, v2", false, "V_CVT_OFF_F32_I4 takes its code from a register",
         nullptr, nullptr},
        {"s_wqm_b64 s[0:1], s[2:3]\nv_nop", true, nullptr, nullptr, nullptr},
        {"v_cmp_class_f32_e32 vcc, v1, v2\nv_cndmask_b32_e64 v3, 0, 1, vcc\n"
         "buffer_store_dword v3, v0, s[0:3], 0 idxen",
         true, nullptr, "BitFieldUExtract", "FPCmpClass32"},
        {"v_mbcnt_lo_u32_b32_e64 v1, -1, 0\nv_mbcnt_hi_u32_b32_e64 v1, -1, v1\n"
         "buffer_store_dword v1, v0, s[0:3], 0 idxen",
         true, nullptr, "SubgroupLtMask", "MaskedBitCount32"},
        {"s_add_u32 s4, 2, 3\ns_addc_u32 s5, 0, 0\nv_mov_b32 v1, s4\nv_mov_b32 v2, s5\n"
         "buffer_store_dwordx2 v[1:2], v0, s[0:3], 0 idxen",
         true, nullptr, "#5", "IAdd32"},
    };
    for (const AluCase& row : cases) {
        Pools pools;
        // Translation reports failure through these records, so they are built anew for every row;
        // a flag left over from an earlier row would spoil the check below.
        ShaderRecords records{SwStage::Compute, HwStage::Compute};
        records.runtime.program_word.raw = 16u << 16;
        const TranslationRun run =
            TranslateSource(std::string{row.source} + "\ns_endpgm\n", pools, records);
        EXPECT_EQ(run.program.has_value(), row.translates) << row.source;
        EXPECT_EQ(records.info.translation_failed, !row.translates) << row.source;
        if (row.log != nullptr) {
            // Exactly one match is wanted, so a reason that is logged twice fails the row just as
            // a missing one does.
            EXPECT_EQ(run.CountLines(row.log), 1u) << row.source;
        }
        // A row that must fail ends here, since its program is an empty optional and must not be
        // dereferenced for its text.
        if (!row.translates) {
            EXPECT_EQ(run.CountLines("Shader translation has failed"), 1u) << row.source;
            continue;
        }
        const std::string text = ProgramText(*run.program);
        if (row.in_program != nullptr) {
            EXPECT_THAT(text, HasSubstr(row.in_program)) << row.source;
        }
        // In the v_cmp_class_f32 row this shows that the class test was lowered to bit extraction
        // and that no FPCmpClass32 was left behind.
        if (row.absent != nullptr) {
            EXPECT_THAT(text, Not(HasSubstr(row.absent))) << row.source;
        }
    }
}

} // namespace
} // namespace Shader::Testing
