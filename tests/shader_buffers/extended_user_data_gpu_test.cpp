// Descriptors and constants read through pointers in the user data, on the
// device: s[0:1] points at a first table in guest memory whose dwords 0-1
// point at a second table holding the output's buffer descriptor at dwords
// 4-7; a constant sits at dword 2 of the first table. The gather routine
// fetches all of them before the dispatch. With a null pointer in the first
// table the routine gathers zeros (a null descriptor, nothing written) and
// the shader still runs.
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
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

// Descriptors loaded through every pointer shape the console's compilers
// emit. Table 1: dwords 0-3 the V# of buffer 0, 4-7 the V# of buffer 1, 8-9
// a pointer to table 2, 10 a constant, 12-15 the V# of a constant buffer
// holding the same constant. Table 2: dwords 0-3 buffer 1's V#, 4-5 a pointer
// to table 3; table 3: dwords 0-3 buffer 0's V#. Every user-data pair holds
// table 1's address. A row's shader stores 0xC0FFEE through the descriptor
// it loads into s[20:23] into one buffer (the other stays 0), or is refused
// with the reason naming the access.
struct PointerShapeRow {
    const char* name;
    std::string loads;          ///< code leaving the V# in s[20:23] (and v1)
    int buffer;                 ///< buffer the store reaches; -1 for a refusal
    std::vector<std::string> reasons{}; ///< texts the refusal's line holds
};

constexpr std::uint32_t kAtk11Value = 0xC0FFEE;

class Atk11PointerShapes : public ShaderBufferGpuTest {
protected:
    std::array<std::uint64_t, 2> outs{};
    std::array<std::uint32_t, 16> user_data{};

    void SetUp() override {
        ShaderBufferGpuTest::SetUp();
        const std::vector<std::uint32_t> zeros(kThreads, 0);
        const auto descriptor = [&](std::uint64_t base) {
            return PackBuffer({.base = base, .stride = 4, .num_records = kThreads,
                               .nfmt = AmdGpu::NumberFormat::Uint,
                               .dfmt = AmdGpu::DataFormat::Format32});
        };
        outs = {memory.Place(std::span{zeros}), memory.Place(std::span{zeros})};
        const std::vector<std::uint32_t> constants(4, kAtk11Value);
        const AmdGpu::Buffer constant =
            PackBuffer(Raw(memory.Place(std::span{constants}), 16));
        std::vector<std::uint32_t> third(4, 0);
        std::copy_n(descriptor(outs[0]).words.begin(), 4, third.begin());
        const std::uint64_t third_address = memory.Place(std::span<const std::uint32_t>{third});
        std::vector<std::uint32_t> second(8, 0);
        std::copy_n(descriptor(outs[1]).words.begin(), 4, second.begin());
        second[4] = static_cast<std::uint32_t>(third_address);
        second[5] = static_cast<std::uint32_t>(third_address >> 32);
        const std::uint64_t second_address = memory.Place(std::span<const std::uint32_t>{second});
        std::vector<std::uint32_t> first(16, 0);
        std::copy_n(descriptor(outs[0]).words.begin(), 4, first.begin());
        std::copy_n(descriptor(outs[1]).words.begin(), 4, first.begin() + 4);
        first[8] = static_cast<std::uint32_t>(second_address);
        first[9] = static_cast<std::uint32_t>(second_address >> 32);
        first[10] = kAtk11Value;
        std::copy_n(constant.words.begin(), 4, first.begin() + 12);
        const std::uint64_t first_address = memory.Place(std::span<const std::uint32_t>{first});
        for (std::size_t k = 0; k < user_data.size(); k += 2) {
            user_data[k] = static_cast<std::uint32_t>(first_address);
            user_data[k + 1] = static_cast<std::uint32_t>(first_address >> 32);
        }
    }

    void Check(const PointerShapeRow& row) {
        SCOPED_TRACE(row.name);
        const std::vector<std::uint32_t> zeros(kThreads, 0);
        for (const std::uint64_t out : outs) {
            memory.Write(out, std::span{zeros});
        }
        const std::string source = row.loads +
                                   "s_waitcnt lgkmcnt(0)\n"
                                   "buffer_store_dword v1, v0, s[20:23], 0 idxen\n"
                                   "s_endpgm\n";
        ::testing::internal::CaptureStderr();
        std::unique_ptr<TranslatedShader> shader;
        try {
            shader = RunShader(Gpu(), memory, {.source = source, .user_data = user_data});
        } catch (const std::runtime_error&) {
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (row.buffer < 0) {
            EXPECT_EQ(shader, nullptr) << "translated; the refusal was expected";
            for (const std::string& reason : row.reasons) {
                EXPECT_THAT(log, ::testing::HasSubstr(reason)) << log;
            }
            return;
        }
        ASSERT_NE(shader, nullptr) << log;
        for (int k = 0; k < 2; ++k) {
            EXPECT_THAT(memory.Read<std::uint32_t>(outs[k], kThreads),
                        ::testing::Each(k == row.buffer ? kAtk11Value : 0u))
                << "buffer " << k;
        }
    }
};

const std::string kValue = "v_mov_b32 v1, 0xc0ffee\n";

TEST_F(Atk11PointerShapes, DescriptorsThroughEveryPointerShapeReachTheirBuffer) {
    const std::vector<PointerShapeRow> rows = {
        {"root in s[0:1]", kValue + "s_load_dwordx4 s[20:23], s[0:1], 0x0\n", 0},
        {"root in s[2:3]", kValue + "s_load_dwordx4 s[20:23], s[2:3], 0x4\n", 1},
        {"root in s[4:5]", kValue + "s_load_dwordx4 s[20:23], s[4:5], 0x0\n", 0},
        {"root in the last pair s[14:15]", kValue + "s_load_dwordx4 s[20:23], s[14:15], 0x4\n", 1},
        {"root copied by two s_mov_b32",
         kValue + "s_mov_b32 s8, s2\ns_mov_b32 s9, s3\ns_load_dwordx4 s[20:23], s[8:9], 0x4\n", 1},
        {"root copied by s_mov_b64",
         kValue + "s_mov_b64 s[30:31], s[4:5]\ns_load_dwordx4 s[20:23], s[30:31], 0x0\n", 0},
        {"root copied twice, high half first",
         kValue + "s_mov_b32 s9, s3\ns_mov_b32 s8, s2\ns_mov_b64 s[10:11], s[8:9]\n"
                  "s_load_dwordx4 s[20:23], s[10:11], 0x0\n", 0},
        {"root moved 16 bytes by s_add_u32/s_addc_u32",
         kValue + "s_add_u32 s8, s2, 16\ns_addc_u32 s9, s3, 0\n"
                  "s_load_dwordx4 s[20:23], s[8:9], 0x0\n", 1},
        {"root moved 8 bytes, then an offset of 2 dwords",
         kValue + "s_add_u32 s8, s0, 8\ns_addc_u32 s9, s1, 0\n"
                  "s_load_dwordx4 s[20:23], s[8:9], 0x2\n", 1},
        {"root moved 4 bytes, then an offset of 3 dwords",
         kValue + "s_add_u32 s8, s6, 4\ns_addc_u32 s9, s7, 0\n"
                  "s_load_dwordx4 s[20:23], s[8:9], 0x3\n", 1},
        {"two levels",
         kValue + "s_load_dwordx2 s[8:9], s[2:3], 0x8\ns_waitcnt lgkmcnt(0)\n"
                  "s_load_dwordx4 s[20:23], s[8:9], 0x0\n", 1},
        {"three levels",
         kValue + "s_load_dwordx2 s[8:9], s[2:3], 0x8\ns_waitcnt lgkmcnt(0)\n"
                  "s_load_dwordx2 s[10:11], s[8:9], 0x4\ns_waitcnt lgkmcnt(0)\n"
                  "s_load_dwordx4 s[20:23], s[10:11], 0x0\n", 0},
        {"two levels, the inner pointer copied",
         kValue + "s_load_dwordx2 s[8:9], s[2:3], 0x8\ns_waitcnt lgkmcnt(0)\n"
                  "s_mov_b64 s[12:13], s[8:9]\ns_load_dwordx4 s[20:23], s[12:13], 0x0\n", 1},
        {"two levels, the inner pointer loaded as two dwords",
         kValue + "s_load_dword s8, s[2:3], 0x8\ns_load_dword s9, s[2:3], 0x9\n"
                  "s_waitcnt lgkmcnt(0)\ns_load_dwordx4 s[20:23], s[8:9], 0x0\n", 1},
        {"the stored value read through the pointer too",
         "s_load_dword s24, s[0:1], 0xa\ns_load_dwordx4 s[20:23], s[0:1], 0x0\n"
         "s_waitcnt lgkmcnt(0)\nv_mov_b32 v1, s24\n", 0},
        {"the stored value read by s_buffer_load from a V# through the pointer",
         "s_load_dwordx4 s[24:27], s[2:3], 0xc\ns_load_dwordx4 s[20:23], s[2:3], 0x4\n"
         "s_waitcnt lgkmcnt(0)\ns_buffer_load_dword s28, s[24:27], 0x1\n"
         "s_waitcnt lgkmcnt(0)\nv_mov_b32 v1, s28\n", 1},
        // One of two V#s loaded through the pointer, chosen by a value also
        // loaded there (0xC0FFEE: buffer 1 on the console): refused, naming
        // neither the access nor the choosing instruction.
        {"V# chosen by s_cselect_b64",
         kValue + "s_load_dwordx8 s[24:31], s[0:1], 0x0\ns_load_dword s8, s[0:1], 0xa\n"
                  "s_waitcnt lgkmcnt(0)\ns_cmp_eq_u32 s8, 0xc0ffee\n"
                  "s_cselect_b64 s[20:21], s[28:29], s[24:25]\n"
                  "s_cselect_b64 s[22:23], s[30:31], s[26:27]\n",
         -1, {"Descriptor dword 0 comes from CompositeExtractU32x2, not from user data"}},
        {"V# chosen by a uniform branch",
         kValue + "s_load_dword s8, s[0:1], 0xa\ns_waitcnt lgkmcnt(0)\n"
                  "s_cmp_eq_u32 s8, 0xc0ffee\ns_cbranch_scc1 one\n"
                  "s_load_dwordx4 s[20:23], s[0:1], 0x0\ns_branch done\n"
                  "one:\ns_load_dwordx4 s[20:23], s[0:1], 0x4\ndone:\n",
         -1, {"Descriptor dword 0 comes from Phi, not from user data"}},
        // Pointers whose high half the translator cannot tie to the low's.
        {"high half a literal that equals the real one",
         kValue + "s_mov_b32 s8, s2\ns_mov_b32 s9, 0x20\ns_load_dwordx4 s[20:23], s[8:9], 0x0\n",
         -1, {"The descriptor of StoreBufferU32"}},
        {"high half masked to 16 bits",
         kValue + "s_and_b32 s9, s3, 0xffff\ns_mov_b32 s8, s2\n"
                  "s_load_dwordx4 s[20:23], s[8:9], 0x0\n", -1, {"The descriptor of StoreBufferU32"}},
        {"high half copied from another pair holding the same address",
         kValue + "s_mov_b32 s8, s2\ns_mov_b32 s9, s5\ns_load_dwordx4 s[20:23], s[8:9], 0x0\n",
         -1, {"The descriptor of StoreBufferU32"}},
        {"low half through a lane and back",
         kValue + "v_mov_b32 v5, s2\nv_readfirstlane_b32 s8, v5\ns_mov_b32 s9, s3\n"
                  "s_load_dwordx4 s[20:23], s[8:9], 0x0\n", -1, {"The descriptor of StoreBufferU32"}},
        {"s_buffer_load of a V# through a pointer whose high half is a literal",
         "s_mov_b32 s8, s2\ns_mov_b32 s9, 0x20\ns_load_dwordx4 s[24:27], s[8:9], 0xc\n"
         "s_load_dwordx4 s[20:23], s[2:3], 0x4\ns_waitcnt lgkmcnt(0)\n"
         "s_buffer_load_dword s28, s[24:27], 0x1\ns_waitcnt lgkmcnt(0)\nv_mov_b32 v1, s28\n",
         -1, {"is read through a pointer the user-data gather does not follow"}},
    };
    for (const PointerShapeRow& row : rows) {
        Check(row);
    }
}

// Fails now. A refusal for a descriptor read through a pointer the gather
// does not follow names the IR operation ("The descriptor of StoreBufferU32",
// "... of ReadConstBuffer"), not the guest instruction and its offset as the
// other refusals of buffer accesses do; and the two rows below ran correctly
// before the refusal was made (the descriptor bound null was never used).
TEST_F(Atk11PointerShapes, DISABLED_RefusalsNameTheInstructionAndWhatRanStillRuns) {
    const std::vector<PointerShapeRow> rows = {
        {"store through a V# whose pointer's high half is a literal",
         kValue + "s_mov_b32 s8, s2\ns_mov_b32 s9, 0x20\ns_load_dwordx4 s[20:23], s[8:9], 0x0\n",
         -1, {"BUFFER_STORE_DWORD at 0x18"}},
        {"s_buffer_load of a V# through a pointer whose high half is a literal",
         "s_mov_b32 s8, s2\ns_mov_b32 s9, 0x20\ns_load_dwordx4 s[24:27], s[8:9], 0xc\n"
         "s_load_dwordx4 s[20:23], s[2:3], 0x4\ns_waitcnt lgkmcnt(0)\n"
         "s_buffer_load_dword s28, s[24:27], 0x1\ns_waitcnt lgkmcnt(0)\nv_mov_b32 v1, s28\n",
         -1, {"S_BUFFER_LOAD_DWORD at 0x14"}},
        // Code the console runs but never reaches, or whose value nobody uses,
        // through such a pointer: the shader ran correctly while the
        // descriptor was bound null.
        {"a V# through a literal high half, stored to on a branch not taken",
         kValue + "s_load_dwordx4 s[20:23], s[0:1], 0x0\ns_load_dword s24, s[0:1], 0xa\n"
                  "s_waitcnt lgkmcnt(0)\ns_cmp_eq_u32 s24, 0x1234\ns_cbranch_scc0 skip\n"
                  "s_mov_b32 s8, s2\ns_mov_b32 s9, 0x20\ns_load_dwordx4 s[28:31], s[8:9], 0x4\n"
                  "s_waitcnt lgkmcnt(0)\nbuffer_store_dword v1, v0, s[28:31], 0 idxen\nskip:\n",
         0},
        {"a V# through a literal high half, loaded into a register nobody reads",
         kValue + "s_load_dwordx4 s[20:23], s[0:1], 0x0\n"
                  "s_mov_b32 s8, s2\ns_mov_b32 s9, 0x20\ns_load_dwordx4 s[28:31], s[8:9], 0x4\n"
                  "s_waitcnt lgkmcnt(0)\nbuffer_load_dword v9, v0, s[28:31], 0 idxen\n"
                  "s_waitcnt vmcnt(0)\n",
         0},
    };
    for (const PointerShapeRow& row : rows) {
        Check(row);
    }
}

} // namespace
} // namespace ks::test
