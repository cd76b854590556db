// Untyped buffer loads and stores through the whole shader path on the
// device: every addressing form of the buffer instructions, the swizzled
// layout, thread-id addressing, narrow loads with their extension and
// scalar buffer loads. Expected words follow the instruction set's address
// rules, written out per row.

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "buffer_test_support.h"

namespace ks::test {
namespace {

using UntypedAccess = ShaderBufferGpuTest;


// The input: word i holds 0x1000 + i.
std::vector<std::uint32_t> Pattern(std::size_t count) {
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) {
        words[i] = 0x1000 + static_cast<std::uint32_t>(i);
    }
    return words;
}

struct SlotCase {
    const char* what;
    std::uint32_t slot;
    std::uint32_t (*expected)(std::uint32_t thread);
};

// s[0:3] input, stride 16; s[4:7] output, stride 64 (16 slots per thread);
// s[8:11] per-thread byte offsets, stride 4; s[12:15] the input again, raw.
// v0 is the thread index, v1 (the y index) is 0.
constexpr const char* kAddressingShader = R"(
    s_mov_b32 vcc_hi, 0x1234
    buffer_load_dword v2, v0, s[0:3], 0 idxen
    buffer_store_dword v2, v0, s[4:7], 0 idxen
    buffer_load_dword v2, v0, s[0:3], 0 idxen offset:4
    buffer_store_dword v2, v0, s[4:7], 0 idxen offset:4
    buffer_load_dword v2, v0, s[0:3], 8 idxen
    buffer_store_dword v2, v0, s[4:7], 0 idxen offset:8
    buffer_load_dwordx2 v[2:3], v0, s[0:3], 4 idxen offset:4
    buffer_store_dwordx2 v[2:3], v0, s[4:7], 0 idxen offset:12
    buffer_load_dwordx3 v[2:4], v0, s[0:3], 0 idxen offset:16
    buffer_store_dwordx3 v[2:4], v0, s[4:7], 0 idxen offset:20
    buffer_load_dwordx4 v[2:5], v0, s[0:3], 0 idxen offset:32
    buffer_store_dwordx4 v[2:5], v0, s[4:7], 4 idxen offset:28
    buffer_load_dword v6, v0, s[8:11], 0 idxen
    buffer_load_dword v2, v6, s[12:15], 0 offen offset:4
    buffer_store_dword v2, v0, s[4:7], 0 idxen offset:48
    v_mov_b32 v7, v6
    v_mov_b32 v6, v0
    buffer_load_dword v2, v[6:7], s[0:3], 0 idxen offen
    buffer_store_dword v2, v0, s[4:7], 0 idxen offset:52
    buffer_load_dword v2, off, s[12:15], 0 offset:12
    buffer_store_dword v2, v0, s[4:7], 0 idxen offset:56
    s_mov_b32 s16, 20
    buffer_load_dword v2, v0, s[0:3], s16 idxen offset:8
    buffer_store_dword v2, v0, s[4:7], 0 idxen offset:60
    s_endpgm
)";

// Byte offset table: thread t reads input byte 8 t + 4 t (12 t).
std::uint32_t Offset(std::uint32_t t) {
    return 12 * t;
}

TEST_F(UntypedAccess, EveryAddressFormReadsAndWritesTheWordsTheRulesName) {
    const std::vector<std::uint32_t> input = Pattern(256);
    std::vector<std::uint32_t> offsets(kThreads);
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        offsets[t] = Offset(t);
    }
    const std::uint64_t in = memory.Place(std::span<const std::uint32_t>{input}, 256, 16);
    const std::uint64_t out = memory.Allocate(kThreads * kSlots * 4, 256, 0);
    const std::uint64_t offs = memory.Place(std::span<const std::uint32_t>{offsets});
    const std::array descriptors{
        BufferFields{.base = in, .stride = 16, .num_records = 16, .nfmt = AmdGpu::NumberFormat::Uint,
                     .dfmt = AmdGpu::DataFormat::Format32},
        BufferFields{.base = out, .stride = 64, .num_records = kThreads,
                     .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32},
        BufferFields{.base = offs, .stride = 4, .num_records = kThreads,
                     .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32},
        Raw(in, 1024),
    };
    RunShader(Gpu(), memory, {.source = kAddressingShader, .user_data = UserData(descriptors)});
    const auto result = memory.Read<std::uint32_t>(out, kThreads * kSlots);

    // Input word w holds 0x1000 + w; thread t's record starts at word 4 t.
    static const SlotCase kCases[] = {
        {"idxen", 0, [](std::uint32_t t) { return 0x1000 + 4 * t; }},
        {"idxen, immediate offset 4", 1, [](std::uint32_t t) { return 0x1001 + 4 * t; }},
        {"idxen, inline scalar offset 8", 2, [](std::uint32_t t) { return 0x1002 + 4 * t; }},
        {"x2 low, scalar 4 + immediate 4", 3, [](std::uint32_t t) { return 0x1002 + 4 * t; }},
        {"x2 high", 4, [](std::uint32_t t) { return 0x1003 + 4 * t; }},
        {"x3 first (next record)", 5, [](std::uint32_t t) { return 0x1004 + 4 * t; }},
        {"x3 second", 6, [](std::uint32_t t) { return 0x1005 + 4 * t; }},
        {"x3 third", 7, [](std::uint32_t t) { return 0x1006 + 4 * t; }},
        {"x4 first, stored at scalar 4 + 28", 8, [](std::uint32_t t) { return 0x1008 + 4 * t; }},
        {"x4 second", 9, [](std::uint32_t t) { return 0x1009 + 4 * t; }},
        {"x4 third", 10, [](std::uint32_t t) { return 0x100A + 4 * t; }},
        {"x4 fourth", 11, [](std::uint32_t t) { return 0x100B + 4 * t; }},
        {"offen from a loaded byte offset, + 4", 12,
         [](std::uint32_t t) { return 0x1000 + (12 * t + 4) / 4; }},
        {"idxen and offen: index v6, offset v7", 13,
         [](std::uint32_t t) { return 0x1000 + (16 * t + 12 * t) / 4; }},
        {"no index, no offset: the immediate only", 14, [](std::uint32_t) { return 0x1003u; }},
        {"scalar offset from an SGPR (20) + 8", 15,
         [](std::uint32_t t) { return 0x1000 + (16 * t + 28) / 4; }},
    };
    for (const SlotCase& row : kCases) {
        for (std::uint32_t t = 0; t < kThreads; ++t) {
            EXPECT_EQ(result[t * kSlots + row.slot], row.expected(t))
                << row.what << ", thread " << t;
        }
    }
}


// Flow control on the device: a branch over a store, a not-taken branch on
// an empty EXEC, a barrier, and the program counter read (the offset of the
// instruction after s_getpc_b64, high word 0). s[4:7] is the output.
constexpr const char* kFlowShader = R"(
    s_mov_b32 vcc_hi, 0x1234
    s_getpc_b64 s[20:21]
    v_mov_b32 v1, s20
    v_mov_b32 v2, s21
    buffer_store_dwordx2 v[1:2], v0, s[4:7], 0 idxen
    s_barrier
    s_cbranch_execz SKIP_ALL
    v_mov_b32 v3, 0x600d
    s_branch OVER
    v_mov_b32 v3, 0xbad
OVER:
    buffer_store_dword v3, v0, s[4:7], 0 idxen offset:8
SKIP_ALL:
    s_endpgm
)";

TEST_F(UntypedAccess, BranchesBarrierAndProgramCounterRunAsWritten) {
    const std::uint64_t out = memory.Allocate(kThreads * kSlots * 4);
    const std::array descriptors{
        BufferFields{},
        BufferFields{.base = out, .stride = 64, .num_records = kThreads,
                     .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32},
    };
    RunShader(Gpu(), memory, {.source = kFlowShader, .user_data = UserData(descriptors)});
    const auto result = memory.Read<std::uint32_t>(out, kThreads * kSlots);
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        // s_mov_b32 with a literal is 8 bytes, s_getpc_b64 4: the next instruction is at 12.
        EXPECT_EQ(result[t * kSlots + 0], 12u) << "thread " << t;
        EXPECT_EQ(result[t * kSlots + 1], 0u) << "thread " << t;
        EXPECT_EQ(result[t * kSlots + 2], 0x600Du) << "thread " << t;
    }
}

} // namespace
} // namespace ks::test
