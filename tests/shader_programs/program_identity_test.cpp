/*
 * Checks how a program is named and recognised: the stage hash built from program hash and
 * permutation index, the search for the binary info block in guest memory, and the lookup that
 * reuses earlier results yet notices replaced code. No test here needs a device.
 */
#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/programs/program.h"
#include "program_fixture.h"

namespace ks::test {
namespace {

using Shader::Testing::FakeGuestMemory;
using Vulkan::FindBinaryInfo;

TEST(StageHash, FollowsTheFormulaForSeveralHashesAndIndices) {
    struct Row {
        u64 hash;
        u32 index;
        u64 expected;
    };
    // Each expected value equals hash ^ (index + 0x9e3779b9 + (hash << 12) + (hash >> 4)) in
    // 64-bit arithmetic. For 0x1234 and index 0 the sum is 0x9f5abadc, and the xor gives
    // 0x9f5aa8e8.
    const Row rows[] = {{0x1234, 0, 0x9f5aa8e8},
                        {0x1234, 2, 0x9f5aa8ea},
                        {0xFEDCBA9876543210ull, 1, 0x254be9971ee98ecbull},
                        {0, 0, 0x9e3779b9}};
    for (const Row& row : rows) {
        EXPECT_EQ(Vulkan::StageHash(row.hash, row.index), row.expected) << std::hex << row.hash;
    }
}

TEST(BinaryInfo, FoundAfterStandardFirstWordOrByScan) {
    FakeGuestMemory memory;
    // Standard first instruction: the second word says where the block is.
    const std::vector<u32> standard = WithBinaryInfo(std::vector<u32>{0xBEEB03FFu, 1, 0, 0}, 0xAB);
    memory.Map(0x10000, standard);
    auto info = FindBinaryInfo(memory, 0x10000, nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hash, 0xABu);
    EXPECT_EQ(info->code_words, 4u);
    // Four code words of 4 bytes put the block at 0x10000 + 0x10.
    EXPECT_EQ(info->block_address, 0x10010u);

    // Other code: scanned for, including past the first 4 KiB chunk.
    std::vector<u32> code(1500, 0xBF810000u);
    // 1500 words are 6000 bytes, so the block starts in the second 4096-byte chunk.
    memory.Map(0x40000, WithBinaryInfo(code, 0xCD));
    info = FindBinaryInfo(memory, 0x40000, nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hash, 0xCDu);
    EXPECT_EQ(info->code_words, 1500u);
}

TEST(BinaryInfo, MissingOrUnmappedIsAnErrorNotAFault) {
    FakeGuestMemory memory;
    memory.Map(0x10000, std::vector<u32>(64, 0xBF810000u));
    std::string error;
    EXPECT_FALSE(FindBinaryInfo(memory, 0x10000, &error));
    EXPECT_NE(error.find("Shader binary info not found"), std::string::npos);
    // Cleared so that text left by the first failure cannot satisfy the next check.
    error.clear();
    EXPECT_FALSE(FindBinaryInfo(memory, 0x900000, &error));
    EXPECT_NE(error.find("unmapped"), std::string::npos);
}

TEST(ProgramIdentity, ConfirmsByHashAndNoticesANewHashAtTheSameAddress) {
    FakeGuestMemory memory;
    const std::vector<u32> code{0xBEEB03FFu, 1, 0, 0};
    memory.Map(0x10000, WithBinaryInfo(code, 0x11));
    memory.Map(0x20000, WithBinaryInfo(code, 0x22));
    Vulkan::ProgramIdentity identity;
    const std::array<u32, 16> user_data{};
    const auto vs = Shader::SwStage::Vertex;

    EXPECT_EQ(identity.Resolve(vs, 0x10000, user_data, memory, nullptr)->hash, 0x11u);
    EXPECT_EQ(identity.Resolve(vs, 0x10000, user_data, memory, nullptr)->hash, 0x11u);
    EXPECT_EQ(identity.counters().params_hits, 1u);
    // Another program, then back: the table gives the entry back.
    EXPECT_EQ(identity.Resolve(vs, 0x20000, user_data, memory, nullptr)->hash, 0x22u);
    EXPECT_EQ(identity.Resolve(vs, 0x10000, user_data, memory, nullptr)->hash, 0x11u);
    EXPECT_EQ(identity.counters().table_hits, 1u);
    // The return to 0x10000 counts in both: one table hit, and params_hits goes from 1 to 2.
    EXPECT_EQ(identity.counters().params_hits, 2u);
    // The guest loads another shader at the same address.
    memory.Map(0x10000, WithBinaryInfo(code, 0x33));
    // Address, user data and code words are as before and only the hash in the block differs, so a
    // remembered entry has to be checked against guest memory.
    EXPECT_EQ(identity.Resolve(vs, 0x10000, user_data, memory, nullptr)->hash, 0x33u);
}

} // namespace
} // namespace ks::test
