// Draw and dispatch writers: golden dwords in and out of Neo mode, exact
// reserved sizes, rejections that write nothing, fillers that end exactly at
// the reserved size.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/core/libraries/gnmdriver/packet_writers.h"
#include "pm4/pm4_walker.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;

using Writer = std::function<s32(u32* cmd, u32 size)>;

// One writer call and the dwords it must leave behind. The size is passed to the writer and also
// sizes the buffer, so it has to equal the writer's reservation exactly: one dword more or less is
// refused. The golden list may be shorter than the size, because a filler's body is not written
// past its first dword.
struct WriterCase {
    std::string name;
    u32 size;
    Writer write;
    std::vector<u32> golden; // packet(s) then filler header and its first body dword
};

// Type-3 headers hold the body length minus one from bit 16 up, the opcode in bits 8-15 and the
// predicate in bit 0, so a size can be checked by hand: for DrawIndex, 0xC0042700 spans 1 + 5
// dwords and the filler 0xC0021000 spans 1 + 3, which makes 10. Stages add a base to a non-zero
// offset: stage 2 turns 4 into 0x50 (0x4C + 4) and stage 4 turns 1 into 0xCD, while offset 0 stays
// 0 and DrawIndirectMulti at stage 3 writes 4 and 5 unchanged.
const std::vector<WriterCase>& GoldenCases() {
    static const std::vector<WriterCase> cases = {
        {"DrawIndex", 10,
         [](u32* c, u32 s) { return WriteDrawIndex(c, s, 36, 0x12'3456'7890, 0, false); },
         {0xC0042700, 36, 0x34567890, 0x12, 36, 0, 0xC0021000, 0}},
        {"DrawIndex Neo keeps initiator bits", 10,
         [](u32* c, u32 s) { return WriteDrawIndex(c, s, 6, 0x1000, 0xE0000001, true); },
         {0xC0042700, 6, 0x1000, 0, 6, 0xE0000000, 0xC0021000, 0}},
        {"DrawIndex outside Neo drops initiator bits", 10,
         [](u32* c, u32 s) { return WriteDrawIndex(c, s, 6, 0x1000, 0xE0000000, false); },
         {0xC0042700, 6, 0x1000, 0, 6, 0, 0xC0021000, 0}},
        {"DrawIndexAuto", 7, [](u32* c, u32 s) { return WriteDrawIndexAuto(c, s, 3, 1, false); },
         {0xC0012D00, 3, 2, 0xC0021000, 0}},
        {"DrawIndexAuto Neo", 7,
         [](u32* c, u32 s) { return WriteDrawIndexAuto(c, s, 3, 0x20000000, true); },
         {0xC0012D00, 3, 0x20000002, 0xC0021000, 0}},
        {"DrawIndexOffset predicated", 9,
         [](u32* c, u32 s) { return WriteDrawIndexOffset(c, s, 12, 30, 1, false); },
         {0xC0033501, 30, 12, 30, 0, 0xC0021000, 0}},
        {"DrawIndirect stage 2", 9,
         [](u32* c, u32 s) { return WriteDrawIndirect(c, s, 0x40, 2, 4, 0, 0, false); },
         {0xC0032400, 0x40, 0x50, 0, 2, 0xC0021000, 0}},
        {"DrawIndexIndirect stage 4", 9,
         [](u32* c, u32 s) { return WriteDrawIndexIndirect(c, s, 0x20, 4, 1, 2, 1, false); },
         {0xC0032501, 0x20, 0xCD, 0xCE, 0, 0xC0021000, 0}},
        {"DrawIndirectMulti stage 3 bare offsets", 11,
         [](u32* c, u32 s) { return WriteDrawIndirectMulti(c, s, 0, 5, 3, 4, 5, 0, false); },
         {0xC0052C00, 0, 4, 5, 5, 16, 2, 0xC0021000, 0}},
        {"DrawIndexIndirectMulti stage 6", 11,
         [](u32* c, u32 s) { return WriteDrawIndexIndirectMulti(c, s, 8, 2, 6, 1, 0, 0, false); },
         {0xC0053800, 8, 0x14D, 0, 2, 20, 0, 0xC0021000, 0}},
        {"DrawIndirectCountMulti", 16,
         [](u32* c, u32 s) {
             // The 64-bit count address 0x2'0000'0040 is split into 0x40 and 2. Because it is not
             // 0, the dword before the 7 becomes 0x40000000; the next case passes address 0 and
             // gets 0 there. The draw stands between two 3-dword NOPs, 3 + 10 + 3 = 16, and the
             // trailing one is the filler.
             return WriteDrawIndirectCountMulti(c, s, 0x10, 7, 0x2'0000'0040, 2, 1, 2, 0, false);
         },
         {0xC0011000, 0, 0, 0xC0089C00, 0x10, 0x4D, 0x4E, 0x40000000, 7, 0x40, 2, 16, 2,
          0xC0011000, 0}},
        {"DrawIndirectCountMulti without count address", 16,
         [](u32* c, u32 s) { return WriteDrawIndirectCountMulti(c, s, 0, 7, 0, 2, 0, 0, 0, false); },
         {0xC0011000, 0, 0, 0xC0089C00, 0, 0, 0, 0, 7, 0, 0, 16, 2, 0xC0011000, 0}},
        {"DrawIndexIndirectCountMulti Neo", 16,
         [](u32* c, u32 s) {
             // 0x40000000 shows up twice in the result for different reasons: first because the
             // count address 0x80 is not 0, then as the last draw dword because flag bit 30 is
             // kept in Neo mode. Both offsets are 0, so stage 4 adds no base to them. The stride
             // is 20 bytes, five dwords per indexed draw, against 16 for the non-indexed one.
             return WriteDrawIndexIndirectCountMulti(c, s, 0, 3, 0x80, 4, 0, 0, 0x40000000, true);
         },
         {0xC0011000, 0, 0, 0xC0089D00, 0, 0, 0, 0x40000000, 3, 0x80, 0, 20, 0x40000000,
          0xC0011000, 0}},
        {"DispatchDirect", 9, [](u32* c, u32 s) { return WriteDispatchDirect(c, s, 8, 4, 1, 0x18); },
         {0xC0031502, 8, 4, 1, 0x19, 0xC0021000, 0}},
        {"DispatchIndirect predicated", 7,
         [](u32* c, u32 s) { return WriteDispatchIndirect(c, s, 0x30, 1); },
         {0xC0011603, 0x30, 1, 0xC0021000, 0}},
        {"DispatchIndirectOnMec", 8,
         [](u32* c, u32 s) { return WriteDispatchIndirectOnMec(c, s, 0x3'0000'1004, 0x8); },
         {0xC0021602, 0x1004, 3, 9, 0xC0021000, 0}},
    };
    return cases;
}

TEST(GnmPacketWriters, GoldenDwordsFillExactlyTheReservedSpace) {
    for (const WriterCase& c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        // There is no spare room here, so a writer that runs past its reservation hits the
        // canaries.
        CanaryBuffer buffer(c.size);
        ASSERT_EQ(c.write(buffer.data(), c.size), 0);
        const std::span<const u32> words = buffer.Words();
        // This has to be fatal: the next line forms words.begin() + golden.size(), which would
        // pass the end of the buffer if a golden list were longer than its size.
        ASSERT_LE(c.golden.size(), words.size());
        EXPECT_EQ(std::vector<u32>(words.begin(), words.begin() + c.golden.size()), c.golden);
        // The filler's body past its first dword keeps what was there.
        for (size_t i = c.golden.size(); i < words.size(); ++i)
            EXPECT_EQ(words[i], CanaryBuffer::kFill) << "dword " << i;
        EXPECT_TRUE(buffer.CanariesIntact());
        const auto packets = WalkPackets(words);
        ASSERT_TRUE(packets.has_value());
        // Opcode 0x10 is the PM4 NOP. A reader steps from header to header, so the last packet has
        // to be the filler for the unused part of the reservation to be skipped.
        EXPECT_EQ(packets->back().header.opcode, 0x10u); // the filler ends the space
    }
}

TEST(GnmPacketWriters, WrongSizeOrNullBufferWritesNothing) {
    for (const WriterCase& c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        for (const u32 size : {c.size - 1, c.size + 1}) {
            // One dword above the reservation, so that the call with size + 1 still describes a
            // buffer that really has that room and is refused for the count alone.
            CanaryBuffer buffer(c.size + 1);
            EXPECT_EQ(c.write(buffer.data(), size), -1) << size;
            EXPECT_TRUE(buffer.Untouched());
            EXPECT_TRUE(buffer.CanariesIntact());
        }
        EXPECT_EQ(c.write(nullptr, c.size), -1);
    }
}

TEST(GnmPacketWriters, RejectedArgumentsWriteNothing) {
    // Each lambda ignores its size parameter and passes the writer's exact reservation, so the
    // size check is met and the named argument is left as the cause. Both flag cases run with Neo
    // on: bits 1 and 28 are refused there, while the golden cases accept bit 0 and bits 29-31. A
    // new entry needs the right size too, or it passes for the wrong reason.
    const std::vector<std::pair<std::string, Writer>> rejected = {
        {"DrawIndex null address", [](u32* c, u32) { return WriteDrawIndex(c, 10, 3, 0, 0, false); }},
        {"DrawIndex odd address", [](u32* c, u32) { return WriteDrawIndex(c, 10, 3, 0x1001, 0, false); }},
        {"DrawIndex flag bit 1", [](u32* c, u32) { return WriteDrawIndex(c, 10, 3, 0x1000, 2, true); }},
        {"DrawIndexAuto flag bit 28", [](u32* c, u32) { return WriteDrawIndexAuto(c, 7, 3, 0x10000000, true); }},
        {"DrawIndirect stage 7", [](u32* c, u32) { return WriteDrawIndirect(c, 9, 0, 7, 0, 0, 0, false); }},
        {"DrawIndirect vertex offset 16", [](u32* c, u32) { return WriteDrawIndirect(c, 9, 0, 2, 16, 0, 0, false); }},
        {"DrawIndexIndirect instance offset 16", [](u32* c, u32) { return WriteDrawIndexIndirect(c, 9, 0, 2, 0, 16, 0, false); }},
        {"DrawIndexIndirectMulti stage 3", [](u32* c, u32) { return WriteDrawIndexIndirectMulti(c, 11, 0, 1, 3, 0, 0, 0, false); }},
        {"DrawIndexIndirectCountMulti stage 0", [](u32* c, u32) { return WriteDrawIndexIndirectCountMulti(c, 16, 0, 1, 0, 0, 0, 0, 0, false); }},
        {"DrawIndirectCountMulti offset 16", [](u32* c, u32) { return WriteDrawIndirectCountMulti(c, 16, 0, 1, 0, 2, 16, 0, 0, false); }},
        {"DispatchDirect x 0x80000000", [](u32* c, u32) { return WriteDispatchDirect(c, 9, 0x80000000, 1, 1, 0); }},
        {"DispatchDirect z 0xFFFFFFFF", [](u32* c, u32) { return WriteDispatchDirect(c, 9, 1, 1, 0xFFFFFFFF, 0); }},
        {"DispatchIndirectOnMec null", [](u32* c, u32) { return WriteDispatchIndirectOnMec(c, 8, 0, 0); }},
        {"DispatchIndirectOnMec unaligned", [](u32* c, u32) { return WriteDispatchIndirectOnMec(c, 8, 0x1002, 0); }},
    };
    for (const auto& [name, write] : rejected) {
        SCOPED_TRACE(name);
        // 16 dwords is the largest reservation among these writers, so one buffer size serves the
        // whole table.
        CanaryBuffer buffer(16);
        EXPECT_EQ(write(buffer.data(), 0), -1);
        EXPECT_TRUE(buffer.Untouched());
        EXPECT_TRUE(buffer.CanariesIntact());
    }
}

} // namespace
} // namespace ks::test
