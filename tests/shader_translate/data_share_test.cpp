// Data share translation at IR level: the DS address forms and strides, the
// swizzle modes, the append counter index, pixel-stage LDS as private
// registers, lane writes keeping the other lanes, and the forms that fail
// the shader without ending the process.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct DsCase {
    const char* source;
    HwStage stage;
    bool translates;
    const char* in_program; ///< text the final program holds (null: nothing looked for)
    const char* absent;     ///< text it must not hold
    const char* log;        ///< a log line it writes
};

TEST(DataShare, FormsTranslateOrFailTheShader) {
    const DsCase cases[] = {
        // Two addresses: OFFSET0 1, OFFSET1 3 give +4 and +12; stride 64 +256 and +768.
        {"ds_write2_b32 v1, v2, v3 offset0:1 offset1:3", HwStage::Compute, true, "#12", nullptr,
         nullptr},
        {"ds_write2st64_b32 v1, v2, v3 offset0:1 offset1:3", HwStage::Compute, true, "#768",
         nullptr, nullptr},
        {"ds_write2st64_b64 v1, v[2:3], v[4:5] offset0:1 offset1:3", HwStage::Compute, true,
         "#1536", nullptr, nullptr},
        {"ds_write_b32 v1, v2 offset:260", HwStage::Compute, true, "#260", nullptr, nullptr},
        {"ds_read_u16 v1, v2", HwStage::Compute, true, "ConvertU32U16", nullptr, nullptr},
        {"ds_add_u32 v1, v2", HwStage::Compute, true, "SharedAtomicIAdd32", nullptr, nullptr},
        {"ds_inc_u32 v1, v2", HwStage::Compute, true, "SharedAtomicInc32", nullptr, nullptr},
        {"ds_cmpst_rtn_b64 v[1:2], v3, v[4:5], v[6:7]", HwStage::Compute, true,
         "SharedAtomicCmpSwap64", nullptr, nullptr},
        // Quad broadcast of lane 2, neighbour swap, bit-mask mode.
        {"ds_swizzle_b32 v1, v2 offset:0x80AA", HwStage::Compute, true, "QuadBroadcast", nullptr,
         nullptr},
        {"ds_swizzle_b32 v1, v2 offset:1055", HwStage::Compute, true, "ShuffleXor", nullptr,
         nullptr},
        {"ds_swizzle_b32 v1, v2 offset:16", HwStage::Compute, true, "Shuffle", "ShuffleXor",
         nullptr},
        // M0 bits 16..31 = 64 and offset 8: counter (64 + 8) >> 2 = 18.
        {"s_mov_b32 m0, 0x400000\nds_append v1 offset:8", HwStage::Compute, true, "#18", nullptr,
         nullptr},
        {"v_writelane_b32 v1, s2, 5\nv_readlane_b32 s3, v1, 5\nv_mov_b32 v3, s3", HwStage::Compute, true, nullptr,
         "ReadLane", nullptr},
        // Pixel LDS: the same offset is the same private register, ADDR unused.
        {"ds_write_b32 v1, v2 offset:256\nds_read_b32 v3, v4 offset:256", HwStage::Fragment, true,
         nullptr, "Shared", nullptr},
        {"ds_write2_b32 v1, v2, v3 offset1:1", HwStage::Fragment, false, nullptr, nullptr,
         "Unexpected shared memory offset alignment: 256"},
        {"ds_read_b32 v3, v4 offset:1", HwStage::Fragment, false, nullptr, nullptr,
         "Unexpected shared memory offset alignment: 1"},
        {"ds_rsub_u32 v1, v2", HwStage::Compute, false, nullptr, nullptr,
         "Unknown opcode DS_RSUB_U32"},
    };
    for (const DsCase& row : cases) {
        Pools pools;
        ShaderRecords records{row.stage == HwStage::Fragment ? SwStage::Fragment : SwStage::Compute,
                              row.stage};
        records.runtime.program_word.raw = 16u << 16;
        const TranslationRun run =
            TranslateSource(std::string{row.source} +
                                "\nbuffer_store_dword v1, v0, s[0:3], 0 idxen\n"
                                "buffer_store_dword v3, v0, s[0:3], 0 idxen\ns_endpgm\n",
                            pools, records);
        EXPECT_EQ(run.program.has_value(), row.translates) << row.source;
        if (row.log != nullptr) {
            EXPECT_EQ(run.CountLines(row.log), 1u) << row.source;
        }
        if (!row.translates) {
            EXPECT_EQ(run.CountLines("Shader translation has failed"), 1u) << row.source;
            continue;
        }
        const std::string text = ProgramText(*run.program);
        if (row.in_program != nullptr) {
            EXPECT_THAT(text, HasSubstr(row.in_program)) << row.source << "\n" << text;
        }
        if (row.absent != nullptr) {
            EXPECT_THAT(text, Not(HasSubstr(row.absent))) << row.source << "\n" << text;
        }
    }
}

TEST(DataShare, OperandsTheAssemblerRefusesFailTheShader) {
    struct WordsCase {
        std::vector<u32> words;
        const char* log;
    };
    const WordsCase cases[] = {
        // v_readlane_b32 s3, s1, 5: the lane source is an SGPR.
        {{0x02070A01, 0xBF810000}, "V_READLANE_B32 reads a lane of something other than a VGPR"},
        // ds_read_b64 v[255:256], v1: the pair runs past the VGPR file.
        {{0xD9D80000, 0xFF000001, 0xBF810000}, "Overflow on register arithmetic"},
    };
    for (const WordsCase& row : cases) {
        Pools pools;
        ShaderRecords records{SwStage::Compute, HwStage::Compute};
        records.runtime.program_word.raw = 16u << 16;
        const TranslationRun run = TranslateWords(row.words, pools, records);
        EXPECT_FALSE(run.program.has_value()) << row.log;
        EXPECT_EQ(run.CountLines(row.log), 1u) << row.log;
        EXPECT_EQ(run.CountLines("Shader translation has failed"), 1u) << row.log;
    }
}

} // namespace
} // namespace Shader::Testing
