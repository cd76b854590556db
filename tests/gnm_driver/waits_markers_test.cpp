// Wait packets, debug markers for every name length against the size
// formula (the colour where the command processor's reader looks), the
// workload calls and the fixed queries.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gnm_test_kit.h"
#include "gpu/video_core/amdgpu/pm4_header.h"
#include "pm4/pm4_builder.h"
#include "pm4/pm4_walker.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;

// Gives the count field of a string marker packet; the whole packet is two words longer. Both
// divisions round down and the mask makes the second term even. For a name of 4 with no extra:
// 12/4 = 3, plus 16/4 = 4, gives 7, a packet of 9 words. A name of 12 gives 5 + 6 = 11. The colour
// markers pass 4 as extra for the colour's bytes, so an empty name needs 3 + 4 = 7.
u32 MarkerCount(u32 length, u32 extra) {
    return (length + 8 + extra) / 4 + (((length + 12 + extra) / 4) & ~1u);
}

// Copies the buffer's words into a vector so that EXPECT_EQ can compare the whole packet with a
// literal list and print both on a mismatch.
std::vector<u32> Written(const CanaryBuffer& buffer) {
    return {buffer.Words().begin(), buffer.Words().end()};
}

// Runs both string markers through the same checks, since they differ only in the code word that
// follows the header. Lengths 0 to 12 cover each remainder modulo 4 at least three times, so the
// rounding in MarkerCount is tried at every step.
TEST(GnmMarkers, StringMarkersNeedTheFormulasSizeForNamesOf0To12Characters) {
    using MarkerWriter = std::function<s32(u32*, u32, const char*)>;
    struct Kind {
        const char* name;
        MarkerWriter write;
        u32 code;
    };
    const Kind kinds[] = {
        {"push", &sceGnmInsertPushMarker, 0x68750001},
        {"set", &sceGnmInsertSetMarker, 0x68750003},
    };
    for (const Kind& kind : kinds) {
        for (u32 length = 0; length <= 12; ++length) {
            SCOPED_TRACE(std::string{kind.name} + " of " + std::to_string(length));
            // Each length gets its own letter, so a body left from another length would not
            // compare equal.
            const std::string name(length, static_cast<char>('a' + length));
            const u32 count = MarkerCount(length, 0);
            // The accepted size is count + 2, so these are its two neighbours: a packet one word
            // too long is refused just like one too short. The buffer holds count + 3 words,
            // enough for either size.
            for (const u32 wrong : {count + 1, count + 3}) {
                CanaryBuffer buffer(count + 3);
                EXPECT_EQ(kind.write(buffer.data(), wrong, name.c_str()), -1);
                EXPECT_TRUE(buffer.Untouched());
            }
            CanaryBuffer buffer(count + 2);
            ASSERT_EQ(kind.write(buffer.data(), count + 2, name.c_str()), 0);
            const auto words = buffer.Words();
            // The type 3 header carries the count in bits 16 and up, over opcode 0x10, a NOP.
            EXPECT_EQ(words[0], 0xC0001000 | count << 16);
            EXPECT_EQ(words[1], kind.code);
            // The expected body starts as zeroes and only the name's bytes are copied in, so the
            // comparison also demands that the terminator and all the padding are zero. It starts
            // two words in, after the header and the code.
            std::vector<char> body(count * 4, 0);
            std::memcpy(body.data(), name.data(), length);
            EXPECT_EQ(std::memcmp(words.data() + 2, body.data(), body.size()), 0);
            EXPECT_TRUE(buffer.CanariesIntact());
        }
    }
    // A four-character name: n = 3 + 4.
    CanaryBuffer four(9);
    EXPECT_EQ(sceGnmInsertPushMarker(four.data(), 9, "abcd"), 0);
    // Count 7 shifted by 16 gives 0x00070000, which lands in the header as 0xC007.
    EXPECT_EQ(four.Words()[0], 0xC0071000u);
    EXPECT_EQ(sceGnmInsertPushMarker(four.data(), 9, nullptr), -1);
    EXPECT_EQ(sceGnmInsertSetMarker(nullptr, 9, "abcd"), -1);
}

TEST(GnmMarkers, ColourMarkersAreLaidOutAsTheCommandProcessorReadsThem) {
    // The same lengths as for the plain markers, with the colour's four bytes added to the size.
    for (u32 length = 0; length <= 12; ++length) {
        SCOPED_TRACE(length);
        const std::string name(length, 'q');
        const u32 count = MarkerCount(length, 4);
        CanaryBuffer wrong(count + 3);
        EXPECT_EQ(sceGnmInsertPushColorMarker(wrong.data(), count + 1, name.c_str(), 1), -1);
        EXPECT_TRUE(wrong.Untouched());
        CanaryBuffer buffer(count + 2);
        ASSERT_EQ(sceGnmInsertPushColorMarker(buffer.data(), count + 2, name.c_str(), 0xFF00FF00),
                  0);
        u32 colour = 0;
        // L + 17 is a multiple of 4 only when L leaves remainder 3, so the colour usually
        // straddles two words and has to be copied out bytewise. For an empty name it occupies
        // bytes 17 to 20 of a 36-byte packet.
        std::memcpy(&colour, reinterpret_cast<const u8*>(buffer.Words().data()) + length + 17, 4);
        EXPECT_EQ(colour, 0xFF00FF00u) << "at packet byte L + 17";
        // The command processor's tests feed it the builder's colour marker.
        Pm4Builder reference;
        reference.ColorMarker(name, 0xFF00FF00);
        EXPECT_EQ(Written(buffer), reference.Words());
        EXPECT_TRUE(buffer.CanariesIntact());
    }
    // Nine words is the right size for an empty name (count 7 plus 2), so the null name alone
    // accounts for the refusal.
    EXPECT_EQ(sceGnmInsertPushColorMarker(CanaryBuffer(9).data(), 9, nullptr, 0), -1);
}

TEST(GnmMarkers, PopAndDoorbellMarkers) {
    // These markers have no text and so a fixed size: the header's count of 4 means six words for
    // the pop marker, and 2 means four words for the other.
    CanaryBuffer pop(6);
    EXPECT_EQ(sceGnmInsertPopMarker(pop.data(), 6), 0);
    EXPECT_EQ(Written(pop), (std::vector<u32>{0xC0041000, 0x68750002, 0, 0, 0, 0}));
    CanaryBuffer ding(4);
    EXPECT_EQ(sceGnmInsertDingDongMarker(ding.data(), 4), 0);
    EXPECT_EQ(Written(ding), (std::vector<u32>{0xC0021000, 0, 0, 0}));
    // One buffer of seven words serves both refusals, as it is large enough for either wrong size.
    CanaryBuffer other(7);
    EXPECT_EQ(sceGnmInsertPopMarker(other.data(), 7), -1);
    EXPECT_EQ(sceGnmInsertDingDongMarker(other.data(), 5), -1);
    EXPECT_TRUE(other.Untouched());
}

// Each case calls one function through a lambda and compares every word it wrote. The accepted
// outputs are three packets in a row: a NOP of 4 words, the wait itself, and a NOP of 3 words.
// That makes 4 + 7 + 3 = 14 for an address wait and 4 + 3 + 3 = 10 for a semaphore. In the first
// case 0x123456789B splits into 0x12 and 0x3456789B, whose two lowest bits are cleared to give
// 0x34567898. Function 0xB is cut to 3 and joined by 0x10 for memory, giving 0x13. The register
// case leaves 0x10 out and keeps 0xFFFF whole.
TEST(GnmWaits, WaitOnAddressAndSemaphorePackets) {
    struct Case {
        std::string name;
        u32 size;
        std::function<s32(u32*, u32)> write;
        std::vector<u32> golden; // empty: rejected
    };
    // In the semaphore cases the high address word is combined with 0xE0000000, so 0x5'0000'1000
    // gives 0xE0000005. Behaviour 1 adds 0x00100000 and behaviour 2 is refused.
    const Case cases[] = {
        {"memory address", 14,
         [](u32* c, u32 s) { return sceGnmComputeWaitOnAddress(c, s, 0x12'3456'789B, 0xFF, 0xB, 7); },
         {0xC0021000, 0, 0, 0, 0xC0053C00, 0x13, 0x34567898, 0x12, 7, 0xFF, 0xA, 0xC0011000, 0, 0}},
        {"register address", 14,
         [](u32* c, u32 s) { return sceGnmComputeWaitOnAddress(c, s, 0xFFFF, 1, 3, 2); },
         {0xC0021000, 0, 0, 0, 0xC0053C00, 0x3, 0xFFFF, 0, 2, 1, 0xA, 0xC0011000, 0, 0}},
        {"wait on address, size 13", 13,
         [](u32* c, u32 s) { return sceGnmComputeWaitOnAddress(c, s, 0x10000, 1, 3, 2); }, {}},
        {"semaphore wait", 10,
         [](u32* c, u32 s) { return sceGnmComputeWaitSemaphore(c, s, 0x5'0000'1000, 0); },
         {0xC0021000, 0, 0, 0, 0xC0013900, 0x1000, 0xE0000005, 0xC0011000, 0, 0}},
        {"semaphore behaviour 1", 10,
         [](u32* c, u32 s) { return sceGnmComputeWaitSemaphore(c, s, 0x1000, 1); },
         {0xC0021000, 0, 0, 0, 0xC0013900, 0x1000, 0xE0100000, 0xC0011000, 0, 0}},
        {"semaphore behaviour 2", 10,
         [](u32* c, u32 s) { return sceGnmComputeWaitSemaphore(c, s, 0x1000, 2); }, {}},
        {"semaphore size 11", 11,
         [](u32* c, u32 s) { return sceGnmComputeWaitSemaphore(c, s, 0x1000, 0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanaryBuffer buffer(c.size);
        const s32 result = c.write(buffer.data(), c.size);
        if (c.golden.empty()) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(buffer.Untouched());
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Written(buffer), c.golden);
            // Walking the result as a packet stream checks the headers' counts independently of
            // the literal words.
            EXPECT_TRUE(WalkPackets(buffer.Words()).has_value());
        }
        EXPECT_TRUE(buffer.CanariesIntact());
        // A null buffer is refused even where the size and the other arguments were accepted just
        // before.
        EXPECT_EQ(c.write(nullptr, c.size), -1);
    }
}

TEST_F(GnmDriverTest, WaitFlipDonePollsTheBuffersLabel) {
    // The label address is taken from the fake's own array, so index 3 must resolve to its fourth
    // element.
    const u64 label = reinterpret_cast<u64>(FakeVideoOut::labels.data() + 3);
    CanaryBuffer buffer(7);
    ASSERT_EQ(sceGnmInsertWaitFlipDone(buffer.data(), 7, FakeVideoOut::kPortHandle, 3), 0);
    // The same seven-word wait as in the memory address case: control 0x13, then the address
    // halves, reference 0, a full mask and 0xA. The wait therefore ends once the whole label reads
    // zero.
    EXPECT_EQ(Written(buffer), (std::vector<u32>{0xC0053C00, 0x13, static_cast<u32>(label),
                                                 static_cast<u32>(label >> 32), 0, 0xFFFFFFFF,
                                                 0xA}));
    // Eight words, one more than the packet needs, so the call with size 8 stays within the
    // buffer. Each call below changes one thing: the buffer index, the port, the size, and last
    // the installed calls.
    CanaryBuffer refused(8);
    EXPECT_EQ(sceGnmInsertWaitFlipDone(refused.data(), 7, FakeVideoOut::kPortHandle, 16), -1);
    EXPECT_EQ(sceGnmInsertWaitFlipDone(refused.data(), 7, 99, 0), -1);
    EXPECT_EQ(sceGnmInsertWaitFlipDone(refused.data(), 8, FakeVideoOut::kPortHandle, 0), -1);
    // Clearing the video out calls has to come last: with none installed even the valid arguments
    // are refused, which would hide the reason for the earlier refusals.
    SetVideoOutFlipCalls({});
    EXPECT_EQ(sceGnmInsertWaitFlipDone(refused.data(), 7, FakeVideoOut::kPortHandle, 0), -1);
    EXPECT_TRUE(refused.Untouched());
}

TEST(GnmWorkloads, ResultsAndStores) {
    // Starts at a value that no call returns, so the 1 read back must have been stored by the
    // call.
    u64 workload = 77;
    EXPECT_EQ(sceGnmBeginWorkload(0, &workload), 0);
    EXPECT_EQ(workload, 1u);
    EXPECT_EQ(sceGnmBeginWorkload(15, &workload), 0);
    // Stream 15 is the last one accepted. Stream 16 returns 1 and also stores 0 over the earlier
    // workload, while a missing output pointer returns 3.
    EXPECT_EQ(sceGnmBeginWorkload(16, &workload), 1);
    EXPECT_EQ(workload, 0u);
    EXPECT_EQ(sceGnmBeginWorkload(0, nullptr), 3);
    // A workload may end when it is nonzero and its top four bits are clear. The pairs sit on both
    // edges: 0 and 1, then 0x0FFFFFFFFFFFFFFF and the value right after it.
    const std::pair<u64, s32> ends[] = {
        {0, 2}, {1, 0}, {0x0FFFFFFFFFFFFFFF, 0}, {0x1000000000000000, 2}, {~u64{0}, 2}};
    for (const auto& [value, result] : ends) EXPECT_EQ(sceGnmEndWorkload(value), result) << value;
    u32 stream = 9;
    EXPECT_EQ(sceGnmCreateWorkloadStream("stream", &stream), 0);
    EXPECT_EQ(stream, 1u);
    EXPECT_EQ(sceGnmCreateWorkloadStream(nullptr, &stream), 3);
    EXPECT_EQ(sceGnmCreateWorkloadStream("stream", nullptr), 3);
}

TEST(GnmQueries, FixedAnswers) {
    EXPECT_EQ(sceGnmGetTheTessellationFactorRingBufferBaseAddress(), 0x7F0000000u);
    EXPECT_EQ(sceGnmGetOffChipTessellationBufferSize(), 0x800000u);
    // The logical mask of six units comes back unchanged.
    EXPECT_EQ(sceGnmLogicalCuMaskToPhysicalCuMask(0, 0x3F), 0x3F);
}

} // namespace
} // namespace ks::test
