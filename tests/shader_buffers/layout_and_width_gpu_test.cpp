// Descriptor layouts (a stride the element does not divide, the swizzled
// layout, thread-id addressing) and access widths (bytes and shorts with
// their extension, scalar buffer loads with every offset form) through the
// whole shader path on the device.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "buffer_test_support.h"

namespace ks::test {
namespace {

using DescriptorLayouts = ShaderBufferGpuTest;
using AccessWidths = ShaderBufferGpuTest;


// Runs two hand-written shaders on the device and checks, word by word, what their buffer
// instructions read and wrote. Each test places inputs whose contents reveal the address they came
// from, describes them with buffer descriptors, runs the shader and reads the output buffer back.
// The thread index in v0 selects a 64-byte output record, so the threads never write over each
// other and every access form gets a fixed slot. The expected values are computed on the host from
// the same input arrays, here by joining four bytes, lowest first, at any byte offset.
std::uint32_t WordAtByte(const std::vector<std::uint8_t>& bytes, std::uint32_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// s[0:3] bytes with stride 18; s[4:7] words, swizzled (index stride 8,
// element 4 bytes, stride 16); s[8:11] words with thread-id addressing
// (stride 4); s[12:15] the output, stride 64.
constexpr const char* kLayoutShader = R"(
    buffer_load_dword v2, v0, s[0:3], 0 idxen
    buffer_store_dword v2, v0, s[12:15], 0 idxen
    buffer_load_dword v2, v0, s[0:3], 0 idxen offset:2
    buffer_store_dword v2, v0, s[12:15], 0 idxen offset:4
    buffer_load_dword v2, v0, s[4:7], 0 idxen offset:4
    buffer_store_dword v2, v0, s[12:15], 0 idxen offset:8
    buffer_load_dword v2, off, s[8:11], 0 offset:8
    buffer_store_dword v2, v0, s[12:15], 0 idxen offset:12
    buffer_load_dword v2, v0, s[8:11], 0 idxen
    buffer_store_dword v2, v0, s[12:15], 0 idxen offset:16
    buffer_store_dword v0, v0, s[4:7], 0 idxen offset:8
    s_endpgm
)";

// The descriptors are passed in the order the shader names them, s[0:3] to s[12:15], so the array
// and the shader text must change together. The last instruction writes back into the swizzled
// input, which is why two buffers are checked.
TEST_F(DescriptorLayouts, StrideEighteenSwizzleAndThreadIdFollowTheAddressRules) {
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Since 7 is odd, the 256 values are all different, and a load from a wrong byte shows up.
        // Bytes 18 to 21 hold 129, 136, 143 and 150.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    std::vector<std::uint32_t> words(64);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Each word carries its own index, and the base 0x2000 keeps it apart from the small
        // thread numbers the swizzled store writes.
        words[i] = 0x2000 + static_cast<std::uint32_t>(i);
    }
    const std::uint64_t packed = memory.Place(std::span<const std::uint8_t>{bytes});
    const std::uint64_t swizzled = memory.Place(std::span<const std::uint32_t>{words}, 256, 32);
    const std::uint64_t by_thread = memory.Place(std::span<const std::uint32_t>{words});
    const std::uint64_t out = memory.Allocate(kThreads * kSlots * 4);
    // Every range stays inside its buffer: 14 records of 18 bytes end at byte 252 of 256, and 16 x
    // 16 and 64 x 4 both give exactly 256. In the swizzled descriptor, element_size 1 and
    // index_stride 0 are the codes for the 4-byte elements and the index stride of 8 used in the
    // expected addresses.
    const std::array descriptors{
        BufferFields{.base = packed, .stride = 18, .num_records = 14,
                     .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32},
        BufferFields{.base = swizzled, .stride = 16, .swizzle_enable = true, .num_records = 16,
                     .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32,
                     .element_size = 1, .index_stride = 0},
        BufferFields{.base = by_thread, .stride = 4, .num_records = 64,
                     .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32,
                     .add_tid = true},
        BufferFields{.base = out, .stride = 64, .num_records = kThreads,
                     .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32},
    };
    RunShader(Gpu(), memory, {.source = kLayoutShader, .user_data = UserData(descriptors)});
    // Slot n of thread t is read at word t x kSlots + n, which matches the shader's byte 64 t + 4
    // n only while kSlots x 4 equals the output stride.
    const auto result = memory.Read<std::uint32_t>(out, kThreads * kSlots);
    // The loads touch words 8 + t and the stores words 16 + t, so no thread's store can change
    // what another thread loads, whatever order they run in.
    const auto swizzled_after = memory.Read<std::uint32_t>(swizzled, 64);

    for (std::uint32_t t = 0; t < kThreads; ++t) {
        // Stride 18 is not a whole number of dwords: byte 18 t (dword
        // aligned for even threads), byte 18 t + 2 (for odd threads).
        if (t % 2 == 0) {
            // Every thread fills both slots, but only the one with an aligned address is compared:
            // thread 2 reads byte 36, thread 3 byte 54 + 2 = 56.
            EXPECT_EQ(result[t * kSlots + 0], WordAtByte(bytes, 18 * t)) << "stride 18, thread " << t;
        } else {
            EXPECT_EQ(result[t * kSlots + 1], WordAtByte(bytes, 18 * t + 2))
                << "stride 18 + 2, thread " << t;
        }
        // Swizzled: ((i / 8) x 16 + (4 / 4) x 4) x 8 + (i % 8) x 4 = 32 + 4 t.
        EXPECT_EQ(result[t * kSlots + 2], words[(32 + 4 * t) / 4]) << "swizzled load, thread " << t;
        // Thread id added to the index: no index, byte 4 t + 8; index t, byte 8 t.
        EXPECT_EQ(result[t * kSlots + 3], words[t + 2]) << "thread id, thread " << t;
        // This relies on v0 being equal to the thread id that the descriptor adds: thread 3 gets
        // index 3 + 3 = 6, byte 24, word 6.
        EXPECT_EQ(result[t * kSlots + 4], words[2 * t]) << "thread id + index, thread " << t;
        // Swizzled store at offset 8: (2 x 4) x 8 + 4 t = 64 + 4 t.
        EXPECT_EQ(swizzled_after[16 + t], t) << "swizzled store, thread " << t;
    }
}

// s[0:3] four bytes per thread: b0 (ubyte), b1 (sbyte), b2-b3 (short);
// s[4:7] output, stride 64, pre-filled with 0xAAAAAAAA; s[8:11] constants.
constexpr const char* kWidthShader = R"(
    buffer_load_ubyte v2, v0, s[0:3], 0 idxen
    buffer_store_dword v2, v0, s[4:7], 0 idxen
    buffer_load_sbyte v2, v0, s[0:3], 0 idxen offset:1
    buffer_store_dword v2, v0, s[4:7], 0 idxen offset:4
    buffer_store_byte v2, v0, s[4:7], 0 idxen offset:17
    buffer_load_ushort v2, v0, s[0:3], 0 idxen offset:2
    buffer_store_dword v2, v0, s[4:7], 0 idxen offset:8
    buffer_load_sshort v2, v0, s[0:3], 0 idxen offset:2
    buffer_store_dword v2, v0, s[4:7], 0 idxen offset:12
    buffer_store_short v2, v0, s[4:7], 0 idxen offset:22
    s_buffer_load_dword s20, s[8:11], 0x2
    s_buffer_load_dwordx2 s[22:23], s[8:11], 0x3
    s_mov_b32 s24, 20
    s_buffer_load_dword s25, s[8:11], s24
    s_buffer_load_dword s26, s[8:11], 0x100
    v_mov_b32 v3, s20
    buffer_store_dword v3, v0, s[4:7], 0 idxen offset:24
    v_mov_b32 v3, s22
    buffer_store_dword v3, v0, s[4:7], 0 idxen offset:28
    v_mov_b32 v3, s23
    buffer_store_dword v3, v0, s[4:7], 0 idxen offset:32
    v_mov_b32 v3, s25
    buffer_store_dword v3, v0, s[4:7], 0 idxen offset:36
    v_mov_b32 v3, s26
    buffer_store_dword v3, v0, s[4:7], 0 idxen offset:40
    s_endpgm
)";

// The narrow stores reuse v2 from the load just before them, so the byte store writes the
// sign-extended byte and the short store the sign-extended short. Their expected values are
// therefore built from sbyte and sshort.
TEST_F(AccessWidths, BytesAndShortsExtendAndNarrowAndScalarLoadsTakeEveryOffsetForm) {
    // Per thread: ubyte, sbyte, short (low, high byte).
    const std::uint8_t kRecords[kThreads][4] = {
        {0x00, 0x00, 0x00, 0x00}, {0x7F, 0x7F, 0xFF, 0x7F}, {0x80, 0x80, 0x00, 0x80},
        {0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0xFE, 0x34, 0x12}, {0x42, 0x01, 0xCD, 0xAB},
        {0xF0, 0x81, 0x01, 0x00}, {0x10, 0xC0, 0x00, 0xFF},
    };
    std::vector<std::uint8_t> bytes(kThreads * 4);
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        std::copy_n(kRecords[t], 4, bytes.begin() + 4 * t);
    }
    // The literal form reads word 0x100, so the buffer needs 0x101 words for that load to stay in
    // range.
    std::vector<std::uint32_t> constants(0x101);
    for (std::uint32_t i = 0; i < constants.size(); ++i) {
        constants[i] = 0xC0DE0000 + i;
    }
    // The known fill shows which bytes a narrow store left alone, and proves that slot 11 was
    // never written.
    const std::vector<std::uint32_t> fill(kThreads * kSlots, 0xAAAAAAAA);
    const std::uint64_t in = memory.Place(std::span<const std::uint8_t>{bytes}, 256, 8);
    const std::uint64_t out = memory.Place(std::span<const std::uint32_t>{fill});
    const std::uint64_t cb = memory.Place(std::span<const std::uint32_t>{constants});
    const std::array descriptors{
        BufferFields{.base = in, .stride = 4, .num_records = kThreads,
                     .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32},
        BufferFields{.base = out, .stride = 64, .num_records = kThreads,
                     .nfmt = AmdGpu::NumberFormat::Uint, .dfmt = AmdGpu::DataFormat::Format32},
        Raw(cb, static_cast<std::uint32_t>(constants.size() * 4)),
    };
    RunShader(Gpu(), memory, {.source = kWidthShader, .user_data = UserData(descriptors)});
    const auto result = memory.Read<std::uint32_t>(out, kThreads * kSlots);

    for (std::uint32_t t = 0; t < kThreads; ++t) {
        const std::uint8_t* r = kRecords[t];
        const std::uint32_t ubyte = r[0];
        // The cast through int8_t extends the sign bit: 0x80 in thread 2 becomes 0xFFFFFF80, while
        // 0x7F in thread 1 stays 0x7F.
        const std::uint32_t sbyte = static_cast<std::uint32_t>(static_cast<std::int8_t>(r[1]));
        const std::uint32_t ushort = r[2] | r[3] << 8;
        // Same idea on 16 bits: thread 2 has 0x8000, expected as 0xFFFF8000, and thread 4 has
        // 0x1234, which is unchanged.
        const std::uint32_t sshort =
            static_cast<std::uint32_t>(static_cast<std::int16_t>(static_cast<std::uint16_t>(ushort)));
        const std::uint32_t* slots = &result[t * kSlots];
        EXPECT_EQ(slots[0], ubyte) << "ubyte, thread " << t;
        EXPECT_EQ(slots[1], sbyte) << "sbyte, thread " << t;
        EXPECT_EQ(slots[2], ushort) << "ushort, thread " << t;
        EXPECT_EQ(slots[3], sshort) << "sshort, thread " << t;
        // Byte store at byte 17 and short store at byte 22 leave their neighbours.
        EXPECT_EQ(slots[4], 0xAAAA00AAu | (sbyte & 0xFF) << 8) << "byte store, thread " << t;
        // Byte 22 is the upper half of the slot at bytes 20 to 23, so thread 4 ends with
        // 0x1234AAAA.
        EXPECT_EQ(slots[5], 0x0000AAAAu | (sshort & 0xFFFF) << 16) << "short store, thread " << t;
        // Immediate offsets of the scalar loads count dwords, so 0x2 names word 2.
        EXPECT_EQ(slots[6], 0xC0DE0002u) << "scalar, immediate offset 2";
        EXPECT_EQ(slots[7], 0xC0DE0003u) << "scalar x2, first";
        EXPECT_EQ(slots[8], 0xC0DE0004u) << "scalar x2, second";
        // An offset held in a register counts bytes instead: 20 / 4 = word 5.
        EXPECT_EQ(slots[9], 0xC0DE0005u) << "scalar, register byte offset 20";
        EXPECT_EQ(slots[10], 0xC0DE0100u) << "scalar, literal offset 0x100";
        EXPECT_EQ(slots[11], 0xAAAAAAAAu) << "untouched";
    }
}

} // namespace
} // namespace ks::test
