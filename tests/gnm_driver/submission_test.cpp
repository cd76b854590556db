// Submission on FakeLiverpool: argument checks, the default block once per
// frame, the submission lock around frame ends, and the flip calls.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "gnm_test_kit.h"
#include "gpu/core/libraries/gnmdriver/default_state.h"
#include "pm4/pm4_walker.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;
using namespace std::chrono_literals;

constexpr s32 kInvalid = static_cast<s32>(0x80D11000);

// A command buffer of `dwords` with the game's flip packet in its last 64.
struct FlipBuffer {
    // Buffers below 64 dwords get no packet and stay plain filler. The fill value 0x5A5A5A5A lets
    // a test notice writes to words ahead of the packet.
    explicit FlipBuffer(u32 dwords, u32 kind = 0x68750777) : words(dwords, 0x5A5A5A5A) {
        if (dwords >= 64) {
            u32* packet = words.data() + dwords - 64;
            // A NOP header with count 0x3E covers 63 body dwords, so the packet takes up exactly
            // the last 64 dwords and a reader skips it unless the driver rewrites it.
            packet[0] = 0xC03E1000;
            packet[1] = kind;
            packet[2] = 0x1000; // label/fence address
            packet[3] = 0x2;
            // Bit 6 is set beyond the used field: 0x45 & 0x3F is 5, the event type that the flip
            // test expects in the rewritten packet.
            packet[4] = 0xABCD;
            packet[5] = 0x45;   // event type (low 6 bits used)
            packet[6] = 0x7F;   // cache bits (low 6 bits used)
        }
    }
    u32 Bytes() const {
        return static_cast<u32>(words.size() * 4);
    }
    std::span<const u32> Packet() const {
        // Needs a buffer of at least 64 dwords, since last() has that as its precondition.
        return std::span<const u32>(words).last(64);
    }
    std::vector<u32> words;
};

TEST_F(GnmDriverTest, SubmissionArgumentErrorsQueueNothing) {
    u32 dcb[16] = {};
    const u32* addrs[2] = {dcb, dcb};
    const u32* null_addrs[1] = {nullptr};
    u32 sizes[2] = {64, 64};
    u32 zero[1] = {0};
    // 0x3FFFFC bytes are 0xFFFFF dwords, the most that 20 bits can count. One byte more is
    // refused, although dropping the remainder would lead to the same dword count.
    u32 biggest[1] = {0x3FFFFC};
    u32 too_big[1] = {0x3FFFFD};
    struct Case {
        std::string name;
        std::function<s32()> call;
        s32 expected;
    };
    // The lambdas capture by reference and run in the loop below, so the arrays above must stay in
    // scope. The entry with a bad second pair shows that the arguments are checked before anything
    // is queued: its first pair is valid, yet no submission may appear.
    const Case cases[] = {
        {"null DCB addresses", [&] { return sceGnmSubmitCommandBuffers(1, nullptr, sizes, nullptr, nullptr); }, kInvalid},
        {"null DCB sizes", [&] { return sceGnmSubmitCommandBuffers(1, addrs, nullptr, nullptr, nullptr); }, kInvalid},
        {"size 0 with an address", [&] { return sceGnmSubmitCommandBuffers(1, addrs, zero, nullptr, nullptr); }, kInvalid},
        {"null address with a size", [&] { return sceGnmSubmitCommandBuffers(1, null_addrs, sizes, nullptr, nullptr); }, kInvalid},
        {"DCB 0x3FFFFD bytes", [&] { return sceGnmSubmitCommandBuffers(1, addrs, too_big, nullptr, nullptr); }, kInvalid},
        {"CCB 0x3FFFFD bytes", [&] { return sceGnmSubmitCommandBuffers(1, addrs, sizes, addrs, too_big); }, kInvalid},
        {"CCB sizes without addresses", [&] { return sceGnmSubmitCommandBuffers(1, addrs, sizes, nullptr, sizes); }, kInvalid},
        {"second entry bad", [&] { u32 s[2] = {64, 0}; return sceGnmSubmitCommandBuffers(2, addrs, s, nullptr, nullptr); }, kInvalid},
        {"flip with count 0", [&] { return sceGnmSubmitAndFlipCommandBuffers(0, nullptr, nullptr, nullptr, nullptr, 1, 0, 0, 0); }, kInvalid},
        {"flip with CCB sizes without addresses", [&] { u32* a[1] = {dcb}; return sceGnmSubmitAndFlipCommandBuffers(1, a, sizes, nullptr, sizes, 1, 0, 0, 0); }, kInvalid},
        {"flip on a DCB under 64 dwords", [&] { u32* a[1] = {dcb}; return sceGnmSubmitAndFlipCommandBuffers(1, a, sizes, nullptr, nullptr, 1, 0, 0, 0); }, kInvalid},
        {"request flip, null buffer", [&] { return sceGnmRequestFlipAndSubmitDone(nullptr, 256, 1, 0, 0, 0); }, static_cast<s32>(0x80D11001)},
        {"request flip, 255 bytes", [&] { return sceGnmRequestFlipAndSubmitDone(dcb, 255, 1, 0, 0, 0); }, static_cast<s32>(0x80D11001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_TRUE(gpu->Submissions().empty());
        EXPECT_EQ(gpu->SubmitDoneCount(), 0u);
        EXPECT_TRUE(FakeVideoOut::flips.empty());
        // A refused call must not have written a flip packet or anything else into the buffer.
        for (const u32 word : dcb) EXPECT_EQ(word, 0u);
    }
    // The largest size is accepted.
    EXPECT_EQ(sceGnmSubmitCommandBuffers(1, addrs, biggest, nullptr, nullptr), 0);
}

TEST_F(GnmDriverTest, DefaultBlockOncePerFrameThenEachPair) {
    u32 dcb0[8] = {}, dcb1[6] = {}, ccb0[4] = {};
    const u32* dcbs[2] = {dcb0, dcb1};
    // 24 + 3 = 27 bytes, which must be queued as 6 dwords.
    u32 dcb_sizes[2] = {sizeof(dcb0), sizeof(dcb1) + 3}; // remainder dropped
    // A null CCB address together with size 0 counts as no CCB for that pair; null with a size, or
    // a size of 0 for a DCB, is an error.
    const u32* ccbs[2] = {ccb0, nullptr};
    u32 ccb_sizes[2] = {sizeof(ccb0), 0};

    ASSERT_EQ(sceGnmSubmitCommandBuffers(2, dcbs, dcb_sizes, ccbs, ccb_sizes), 0);
    // With count 0 nothing is added, because this frame's default block went out with the call
    // before.
    ASSERT_EQ(sceGnmSubmitCommandBuffers(0, dcbs, dcb_sizes, nullptr, nullptr), 0);
    ASSERT_EQ(sceGnmSubmitCommandBuffers(1, dcbs, dcb_sizes, nullptr, nullptr), 0);
    auto subs = gpu->Submissions();
    // The default block, two pairs from the first call, none from the second and one from the
    // third.
    ASSERT_EQ(subs.size(), 4u);
    const std::span<const u32> block = InitSequence(InitBlock::Sdk350); // SDK 0x4000000, not Neo
    EXPECT_EQ(subs[0].dcb.address, reinterpret_cast<u64>(block.data()));
    EXPECT_EQ(subs[0].dcb.dwords, 126u);
    EXPECT_EQ(subs[0].ccb.dwords, 0u);
    EXPECT_EQ(subs[1].dcb.address, reinterpret_cast<u64>(dcb0));
    EXPECT_EQ(subs[1].dcb.dwords, 8u);
    EXPECT_EQ(subs[1].ccb.address, reinterpret_cast<u64>(ccb0));
    EXPECT_EQ(subs[1].ccb.dwords, 4u);
    EXPECT_EQ(subs[2].dcb.dwords, 6u);
    EXPECT_EQ(subs[2].ccb.address, 0u);
    EXPECT_EQ(subs[3].ccb.dwords, 0u); // absent CCB arrays: empty spans

    ASSERT_EQ(sceGnmSubmitDone(), 0);
    // The frame end re-arms the default block, and even a submit with count 0 sends it, so the
    // total rises from 4 to 5.
    ASSERT_EQ(sceGnmSubmitCommandBuffers(0, dcbs, dcb_sizes, nullptr, nullptr), 0);
    subs = gpu->Submissions();
    ASSERT_EQ(subs.size(), 5u);
    EXPECT_EQ(subs[4].dcb.address, reinterpret_cast<u64>(block.data()));
    EXPECT_EQ(gpu->SubmitDoneCount(), 1u);
}

TEST_F(GnmDriverTest, BlockChoiceFollowsTheSdkVersion) {
    // The values sit on both sides of each threshold: 0x1FFFFFF still gets the base block,
    // 0x2000000 the next one, which lasts through 0x3FFFFFF.
    const std::pair<u32, InitBlock> cases[] = {{0x1FFFFFF, InitBlock::Base},
                                               {0x2000000, InitBlock::Sdk200},
                                               {0x3FFFFFF, InitBlock::Sdk200},
                                               {0x4000000, InitBlock::Sdk350}};
    u32 dcb[4] = {};
    const u32* dcbs[1] = {dcb};
    u32 sizes[1] = {16};
    for (const auto& [sdk, expected] : cases) {
        // A fresh fixture per version makes front() below this version's block and not one from an
        // earlier pass. InitDriverState has to follow it, so that the version under test replaces
        // the fixture's own.
        SetUp();
        InitDriverState(sdk);
        ASSERT_EQ(sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr), 0);
        const AmdGpu::CommandSpan queued = gpu->Submissions().front().dcb;
        EXPECT_EQ(queued.address, reinterpret_cast<u64>(InitSequence(expected).data())) << sdk;
        EXPECT_EQ(queued.dwords, InitSequence(expected).size());
    }
}

// The lock depends on whether work is pending when the frame ends. An idle frame end leaves
// submits allowed; a busy one makes later submits wait until the idle interrupt, and they then go
// through instead of failing.
TEST_F(GnmDriverTest, FrameEndWithPendingWorkHoldsSubmitsUntilIdleInterrupt) {
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    ASSERT_EQ(sceGnmSubmitDone(), 0); // nothing pending: no lock
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);

    gpu->SetBusy(true);
    ASSERT_EQ(sceGnmSubmitDone(), 0);
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 0);

    u32 dcb[4] = {};
    const u32* dcbs[1] = {dcb};
    u32 sizes[1] = {16};
    std::atomic<bool> returned{false};
    std::thread game([&] {
        EXPECT_EQ(sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr), 0);
        returned = true;
    });
    // Gives the other thread time to reach the blocked submit. The checks that follow can only
    // show that it has not come through within this time.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(gpu->Submissions().empty());

    // The GPU is marked idle before the interrupt is raised, so the driver finds no pending work
    // when it handles it.
    gpu->SetBusy(false);
    IdleInterrupt();
    // If the interrupt did not release the submit, this join would hang rather than report a
    // failure. The join also makes the later reads of the queue safe to compare.
    game.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    EXPECT_EQ(gpu->Submissions().size(), 2u); // default block, then the DCB
}

struct FlipKindCase {
    u32 kind;
    // The lengths add up to 64 in each case, for example 5 + 6 + 53, so that the rewritten packet
    // replaces the game's NOP without a gap.
    std::vector<u32> packet_dwords; // lengths of the packets in the 64 dwords
    std::vector<u32> game_write;    // the words between the video-out label write and the flip NOP
};

TEST_F(GnmDriverTest, FlipPacketsParseIntoTheirPackets) {
    // The game's write is built from its packet. For 0x68750781, event 0x45 and cache bits 0x7F
    // are masked to 0x5 and 0x3F, address 0x1000 is copied, the high part 0x2 ends up in
    // 0x22000002, and 0xABCD follows as the data. Kind 0x68750780 uses the same event word, but
    // its address and data are 0.
    const FlipKindCase cases[] = {
        {0x68750777, {5, 59}, {}},
        {0x68750778, {5, 5, 54}, {0xC0033700, 0x500, 0x1000, 0x2, 0xABCD}},
        {0x68750780, {5, 6, 53}, {0xC0044700, 0x5 | (0x3F << 12) | 0x500, 0, 0x01000000, 0, 0}},
        {0x68750781, {5, 6, 53}, {0xC0044700, 0x5 | (0x3F << 12) | 0x500, 0x1000, 0x22000002, 0xABCD, 0}},
        {0x12345678, {5, 59}, {}}, // unknown kinds flip without a write of their own
    };
    for (const FlipKindCase& c : cases) {
        SCOPED_TRACE(c.kind);
        // Starts each kind with an empty queue and flip list, which the exact counts below rely
        // on.
        SetUp();
        // 80 dwords leave 16 in front of the packet, so writes outside the last 64 can be noticed.
        FlipBuffer dcb(80, c.kind);
        u32* dcbs[1] = {dcb.words.data()};
        u32 sizes[1] = {dcb.Bytes()};
        ASSERT_EQ(sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, 3, 0, 77), 0);
        ASSERT_EQ(FakeVideoOut::flips.size(), 1u);
        EXPECT_EQ(FakeVideoOut::flips[0].index, 3u);
        EXPECT_EQ(FakeVideoOut::flips[0].arg, 77);
        const std::span<const u32> packet = dcb.Packet();
        const auto packets = WalkPackets(packet);
        ASSERT_TRUE(packets.has_value());
        std::vector<u32> lengths;
        for (const WalkedPacket& p : *packets) lengths.push_back(p.header.Dwords());
        EXPECT_EQ(lengths, c.packet_dwords);
        // The label belongs to the flipped buffer index, 3. The write to it comes first in the
        // packet and stores 1, with the address split into a low and a high dword.
        const u64 label = reinterpret_cast<u64>(&FakeVideoOut::labels[3]);
        EXPECT_EQ(std::vector<u32>(packet.begin(), packet.begin() + 5),
                  (std::vector<u32>{0xC0033700, 0x500, static_cast<u32>(label) & ~3u,
                                    static_cast<u32>(label >> 32), 1}));
        // The game's write runs before the flip marker, which ends the packet.
        EXPECT_EQ(std::vector<u32>(packet.begin() + 5, packet.begin() + 5 + c.game_write.size()),
                  c.game_write);
        // The marker is the last NOP of the walk. Its offset moves with the game's write: 5
        // without one, 10 after a five-dword write and 11 after a six-dword one.
        const u32 marker_nop = packets->back().offset;
        EXPECT_EQ(marker_nop, 5u + c.game_write.size());
        EXPECT_EQ(packet[marker_nop + 1], 0x68750776u);
        EXPECT_EQ(dcb.words[0], 0x5A5A5A5Au); // words before the packet untouched
        // The default block and the DCB; the flip is carried inside the DCB and adds no
        // submission.
        EXPECT_EQ(gpu->Submissions().size(), 2u);
    }
}

TEST_F(GnmDriverTest, RefusedFlipsLeaveTheBufferAndQueueNothing) {
    // Each pair is a port and a buffer index. Port 2 fails for the port, while 16 and 0xFFFFFFFF
    // fail for the index on port 1; the expected array below follows the same order.
    const std::pair<u32, u32> cases[] = {{2, 0} /* no port */, {1, 16}, {1, 0xFFFFFFFF}};
    const s32 expected[] = {static_cast<s32>(0x8029000B), static_cast<s32>(0x8029000A),
                            static_cast<s32>(0x8029000A)};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        FlipBuffer dcb(64);
        // The copy is taken before either call, since both must leave the game's packet as it was.
        // A rewrite ahead of a refused flip would destroy it.
        const std::vector<u32> before = dcb.words;
        u32* dcbs[1] = {dcb.words.data()};
        u32 sizes[1] = {dcb.Bytes()};
        EXPECT_EQ(sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr,
                                                    cases[i].first, cases[i].second, 0, 0),
                  expected[i]);
        EXPECT_EQ(sceGnmRequestFlipAndSubmitDone(dcb.words.data(), 256, cases[i].first,
                                                 cases[i].second, 0, 0),
                  expected[i]);
        EXPECT_EQ(dcb.words, before);
        EXPECT_TRUE(gpu->Submissions().empty());
        EXPECT_EQ(gpu->SubmitDoneCount(), 0u);
    }
}

TEST_F(GnmDriverTest, RequestFlipAndSubmitDoneQueuesOnlyTheFlipAndEndsTheFrame) {
    // No flip packet is prepared here: this call needs 256 bytes of room and writes the whole 64
    // dwords itself.
    std::vector<u32> buffer(64, 0x5A5A5A5A);
    ASSERT_EQ(sceGnmRequestFlipAndSubmitDone(buffer.data(), 256, 1, 5, 0, 9), 0);
    const auto subs = gpu->Submissions();
    ASSERT_EQ(subs.size(), 1u); // no default block on this path
    EXPECT_EQ(subs[0].dcb.address, reinterpret_cast<u64>(buffer.data()));
    EXPECT_EQ(subs[0].dcb.dwords, 64u);
    EXPECT_EQ(buffer[6], 0x68750776u);
    // Count 0x39 means 58 body dwords, 59 with the header, so the marker NOP runs from dword 5 to
    // the end of the 64.
    EXPECT_EQ(buffer[5], 0xC0391000u);
    EXPECT_EQ(gpu->SubmitDoneCount(), 1u);
}

TEST_F(GnmDriverTest, GsRingSizesGoToTheRegisterFile) {
    struct Case {
        u32 es_gs, gs_vs;
        s32 result;
    };
    // The accepted pair consists of multiples of 0x400000, and each refused pair has one value
    // that is not: 0x380000, 0x480000 or 0x900000.
    const Case cases[] = {{0x400000, 0x800000, 0}, {0x380000, 0x400000, 0x8000000},
                          {0x400000, 0x480000, 0x8000000}, {0x900000, 0x400000, 0x8000000}};
    for (const Case& c : cases) {
        // A known value, so that a refused call can be seen to leave the register alone.
        gpu->Registers()[0xC240] = 7;
        EXPECT_EQ(sceGnmSetGsRingSizes(c.es_gs, c.gs_vs), c.result);
        // Sizes are stored in units of 256 bytes: 0x400000 becomes 0x4000.
        EXPECT_EQ(gpu->Registers()[0xC240], c.result == 0 ? c.es_gs >> 8 : 7u);
        if (c.result == 0) {
            EXPECT_EQ(gpu->Registers()[0xC241], c.gs_vs >> 8);
        }
    }
}

// The body runs in a child process, so the environment variable does not leak into other tests.
// The exit code is 0 only if the frame end returned after the idle thread had set its flag and
// submits are allowed again.
TEST_F(GnmDriverTest, SyncSubmitReturnsAfterTheIdleInterrupt) {
    // In this style the child runs the test binary anew instead of continuing from a bare fork,
    // which suits a body that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("KS_SYNC_SUBMIT", "1", 1);
            gpu->SetBusy(true);
            std::atomic<bool> raised{false};
            std::thread idle([&] {
                // The delay keeps the GPU busy while the main thread enters the frame end; a call
                // that did not wait would return with the flag still false.
                std::this_thread::sleep_for(100ms);
                gpu->SetBusy(false);
                // Set ahead of the interrupt, because the waiting thread may wake and read it as
                // soon as the interrupt is raised.
                raised = true;
                gpu->RaiseInterrupt(Platform::InterruptId::GpuIdle);
            });
            sceGnmSubmitDone();
            const bool ok = raised.load() && sceGnmAreSubmitsAllowed() == 1;
            idle.join();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace ks::test
