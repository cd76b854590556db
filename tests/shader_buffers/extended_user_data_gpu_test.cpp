// Descriptors and constants read through pointers in the user data, on the
// device: s[0:1] points at a first table in guest memory whose dwords 0-1
// point at a second table holding the output's buffer descriptor at dwords
// 4-7; a constant sits at dword 2 of the first table. The gather routine
// fetches all of them before the dispatch. With a null pointer in the first
// table the routine gathers zeros (a null descriptor, nothing written) and
// the shader still runs.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "buffer_test_support.h"

namespace ks::test {
namespace {

using ExtendedUserData = ShaderBufferGpuTest;

constexpr const char* kTwoLevelShader = R"(
    s_load_dwordx2 s[2:3], s[0:1], 0x0
    s_load_dword s8, s[0:1], 0x2
    s_waitcnt lgkmcnt(0)
    s_load_dwordx4 s[4:7], s[2:3], 0x4
    s_waitcnt lgkmcnt(0)
    v_mov_b32 v1, s8
    buffer_store_dword v1, v0, s[4:7], 0 idxen
    s_endpgm
)";

TEST_F(ExtendedUserData, DescriptorThroughTwoTablesAndAConstantReachTheOutput) {
    const std::vector<std::uint32_t> zeros(kThreads, 0);
    const std::uint64_t out = memory.Place(std::span{zeros});
    const AmdGpu::Buffer descriptor = PackBuffer({.base = out, .stride = 4, .num_records = kThreads,
                                                  .nfmt = AmdGpu::NumberFormat::Uint,
                                                  .dfmt = AmdGpu::DataFormat::Format32});
    std::vector<std::uint32_t> second(8, 0);
    std::copy(descriptor.words.begin(), descriptor.words.end(), second.begin() + 4);
    const std::uint64_t second_address = memory.Place(std::span<const std::uint32_t>{second});
    const std::vector<std::uint32_t> first{static_cast<std::uint32_t>(second_address),
                                           static_cast<std::uint32_t>(second_address >> 32),
                                           0xC0FFEE, 0};
    const std::uint64_t first_address = memory.Place(std::span{first});

    ShaderRunJob job{.source = kTwoLevelShader};
    job.user_data[0] = static_cast<std::uint32_t>(first_address);
    job.user_data[1] = static_cast<std::uint32_t>(first_address >> 32);
    const auto shader = RunShader(Gpu(), memory, job);
    ASSERT_TRUE(shader->program.has_value());
    EXPECT_NE(shader->info->srt_info.walker_func, 0u);
    // Two pointer dwords and the constant from the first table, four descriptor dwords.
    EXPECT_EQ(shader->info->srt_info.flattened_bufsize_dw, 16u + 3 + 4);
    EXPECT_THAT(memory.Read<std::uint32_t>(out, kThreads), ::testing::Each(0xC0FFEEu));

    // A null pointer to the second table: zeros gathered, one warning per load, no crash.
    const std::vector<std::uint32_t> broken{0, 0, 0xBAD, 0};
    memory.Write(first_address, std::span{broken});
    ::testing::internal::CaptureStderr();
    shader->info->RefreshFlatBuf();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, ::testing::HasSubstr("Patched SRT walker at 0x"));
    const auto words = shader->info->flattened_ud_data;
    EXPECT_EQ(words[16 + 2], 0xBADu);
    EXPECT_THAT(std::vector<std::uint32_t>(words.begin() + 19, words.end()), ::testing::Each(0u));
}

} // namespace
} // namespace ks::test
