// End-of-pipe events and compute queues on FakeLiverpool: events woken by
// interrupts 0..6 and 64 only, handlers that outlive their queue, the
// mapping's error order and table limits, doorbell spans.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gnm_test_kit.h"
#include "gpu/core/libraries/gnmdriver/compute_queues.h"
#include "gpu/shim/equeue/equeue_table.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;
using Libraries::Kernel::OrbisKernelEvent;
using Platform::InterruptId;

// The answer expected from adding or deleting an event when the handle names no queue.
constexpr s32 kBadHandle = static_cast<s32>(0x80020009);

// Events waiting in the queue now (a poll).
std::vector<OrbisKernelEvent> Poll(Libraries::Kernel::EqueueInternal& queue) {
    std::vector<OrbisKernelEvent> events(8);
    const u32 no_wait = 0;
    // The timeout points to a zero, so the call returns at once with what is pending. A zero or
    // negative count becomes an empty vector, and more than eight events would not fit in one
    // poll.
    const int count = queue.WaitForEvents(events.data(), 8, &no_wait);
    events.resize(count > 0 ? count : 0);
    return events;
}

class GnmEventsTest : public GnmDriverTest {
protected:
    // The interrupt is handled on the fake's thread. Drain waits for it to finish, as a Poll made
    // earlier could miss the event.
    void Signal(InterruptId id) {
        gpu->RaiseInterrupt(id);
        gpu->Drain();
    }
};

TEST_F(GnmEventsTest, EndOfPipeInterruptWakesTheQueueWithItsIdAndUserData) {
    auto queue = Libraries::Kernel::CreateEqueue("eop");
    int user = 0;
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 64, &user), 0);
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 3, &user), 0);
    // Adding id 8 succeeds even though nothing will wake it, so a return of 0 does not promise
    // that an event can fire.
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 8, &user), 0);
    EXPECT_TRUE(Poll(*queue).empty());

    Signal(InterruptId::GfxEop);
    auto events = Poll(*queue);
    // Three events are registered, so a size of one also shows that ids 3 and 8 stayed quiet. The
    // ASSERT guards the indexing below.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ident, 64u);
    EXPECT_EQ(events[0].filter, OrbisKernelEvent::GraphicsCore);
    EXPECT_EQ(events[0].data, 64);
    EXPECT_EQ(events[0].udata, reinterpret_cast<u64>(&user));
    EXPECT_EQ(sceGnmGetEqEventType(&events[0]), 64);

    Signal(InterruptId::Compute3RelMem);
    events = Poll(*queue);
    // Just id 3 is returned: the earlier poll took the id 64 event, and it does not come back
    // without a new interrupt.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ident, 3u);
    EXPECT_EQ(events[0].data, 3);

    // 8 is not an end-of-pipe interrupt: its event never fires.
    Signal(InterruptId::GfxFlip);
    EXPECT_TRUE(Poll(*queue).empty());
    EXPECT_EQ(sceGnmGetEqEventType(nullptr), 0);
    for (const u64 id : {64u, 3u, 8u}) EXPECT_EQ(sceGnmDeleteEqEvent(queue->Handle(), id), 0);
    Libraries::Kernel::DeleteEqueue(queue->Handle());
}

TEST_F(GnmEventsTest, RefusedAdditionsChangeNothing) {
    auto queue = Libraries::Kernel::CreateEqueue("refusals");
    EXPECT_EQ(sceGnmAddEqEvent(0x7FFFFFF0, 64, nullptr), kBadHandle);
    EXPECT_EQ(sceGnmDeleteEqEvent(0x7FFFFFF0, 64), kBadHandle);
    EXPECT_EQ(sceGnmAddEqEvent(queue->Handle(), 65, nullptr), static_cast<s32>(0x80020016));
    // RemoveEvent returning false shows that the refused id left no entry in the queue, which the
    // error code alone would not prove.
    EXPECT_FALSE(queue->RemoveEvent(65, OrbisKernelEvent::GraphicsCore)) << "nothing added";
    Libraries::Kernel::DeleteEqueue(queue->Handle());
}

TEST_F(GnmEventsTest, AddingAgainKeepsOneHandlerWithTheNewUserData) {
    auto queue = Libraries::Kernel::CreateEqueue("again");
    int first = 0, second = 0;
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 64, &first), 0);
    // The second call replaces the user data of the existing event. Two events or two handlers for
    // one id would break the single-event check or the delete below.
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 64, &second), 0); // no second registration
    Signal(InterruptId::GfxEop);
    const auto events = Poll(*queue);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].udata, reinterpret_cast<u64>(&second));
    // One delete removes event and handler: a later interrupt finds neither.
    ASSERT_EQ(sceGnmDeleteEqEvent(queue->Handle(), 64), 0);
    Signal(InterruptId::GfxEop);
    EXPECT_TRUE(Poll(*queue).empty());
    // And the pair can be added afresh.
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 64, &first), 0);
    Signal(InterruptId::GfxEop);
    EXPECT_EQ(Poll(*queue).size(), 1u);
    EXPECT_EQ(sceGnmDeleteEqEvent(queue->Handle(), 64), 0);
    Libraries::Kernel::DeleteEqueue(queue->Handle());
}

TEST_F(GnmEventsTest, SignalsAfterTheQueueWasDeletedAreHarmless) {
    // A weak pointer observes the queue without keeping it alive. The inner scope is needed
    // because the local shared pointer would otherwise hold the queue past its deletion.
    std::weak_ptr<Libraries::Kernel::EqueueInternal> gone;
    {
        auto queue = Libraries::Kernel::CreateEqueue("deleted");
        gone = queue;
        ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 64, nullptr), 0);
        // The queue is deleted without deleting its event first, so the handler for the interrupt
        // is still registered when the next signal arrives.
        ASSERT_TRUE(Libraries::Kernel::DeleteEqueue(queue->Handle()));
    }
    EXPECT_TRUE(gone.expired()) << "the handler holds no queue";
    Signal(InterruptId::GfxEop);
    // A new queue registers its own handler on the same interrupt.
    auto fresh = Libraries::Kernel::CreateEqueue("fresh");
    ASSERT_EQ(sceGnmAddEqEvent(fresh->Handle(), 64, nullptr), 0);
    Signal(InterruptId::GfxEop);
    EXPECT_EQ(Poll(*fresh).size(), 1u);
    EXPECT_EQ(sceGnmDeleteEqEvent(fresh->Handle(), 64), 0);
    Libraries::Kernel::DeleteEqueue(fresh->Handle());
}

// A 256-byte aligned ring of `dwords` and a read pointer, in host memory.
struct Ring {
    // std::aligned_alloc wants a size that is a multiple of the alignment, so dwords should be a
    // multiple of 64. The tests use 0x100 and 0x1000, which are 0x400 and 0x4000 bytes.
    explicit Ring(u32 dwords)
        : words(static_cast<u32*>(std::aligned_alloc(256, dwords * 4)), &std::free),
          dwords(dwords) {
        for (u32 i = 0; i < dwords; ++i) words.get()[i] = 0x80000000; // type-2 fillers
    }
    u32* base() const {
        return words.get();
    }
    // The argument counts dwords, and the pointer arithmetic scales it: Address(0x100) lies 0x400
    // bytes past the base.
    u64 Address(u32 dword) const {
        return reinterpret_cast<u64>(words.get() + dword);
    }
    std::unique_ptr<u32, decltype(&std::free)> words;
    u32 dwords;
    // Starts with all bits set so that the 0 written by a successful mapping can be told from no
    // write at all.
    u32 read_ptr = 0xFFFFFFFF;
};

using GnmComputeTest = GnmDriverTest;

TEST_F(GnmComputeTest, MappingChecksItsArgumentsInOrder) {
    Ring ring(0x1000);
    u32* const rptr = &ring.read_ptr;
    u32* const odd_rptr = reinterpret_cast<u32*>(reinterpret_cast<uintptr_t>(rptr) + 2);
    const u32* const odd_base = ring.base() + 0x20; // 0x80 bytes in
    struct Case {
        std::string name;
        u32 pipe, queue;
        const u32* base;
        u32 size;
        u32* read_ptr;
        u32 expected;
    };
    // Each of the mixed rows breaks one argument and the ones checked after it, so the code
    // returned reveals the order: pipe, queue, base, size, read pointer. The "size 0" row uses
    // pipe 6 and queue 7, the highest values that pass.
    const Case cases[] = {
        {"pipe 7, everything else wrong too", 7, 9, odd_base, 0x1001, odd_rptr, 0x80D17000},
        {"queue 8 before the base", 0, 8, odd_base, 0x1001, odd_rptr, 0x80D17001},
        {"base before the size", 0, 0, odd_base, 0x1001, odd_rptr, 0x80D17003},
        {"null base", 0, 0, nullptr, 0x1000, rptr, 0x80D17003},
        {"size before the read pointer", 0, 0, ring.base(), 0x1001, odd_rptr, 0x80D17002},
        {"size 0", 6, 7, ring.base(), 0, rptr, 0x80D17002},
        {"read pointer not 4-byte aligned", 0, 0, ring.base(), 0x1000, odd_rptr, 0x80D17004},
        {"null read pointer", 0, 0, ring.base(), 0x1000, nullptr, 0x80D17004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<u32>(
                      sceGnmMapComputeQueue(c.pipe, c.queue, c.base, c.size, c.read_ptr)),
                  c.expected);
        // The first mapping gets id 1, so finding no ring there shows that the refusal took no
        // slot.
        EXPECT_FALSE(gpu->FindComputeRing(1).has_value());
        EXPECT_EQ(ring.read_ptr, 0xFFFFFFFFu);
    }
    // Success returns the new queue id, not 0, so callers must keep the value for doorbells and
    // unmapping. The read pointer is reset to 0 as part of the mapping.
    ASSERT_EQ(sceGnmMapComputeQueueWithPriority(6, 7, ring.base(), 0x1000, rptr, 3), 1);
    EXPECT_EQ(ring.read_ptr, 0u);
    const auto mapped = gpu->FindComputeRing(1);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->ring_base, ring.Address(0));
    EXPECT_EQ(mapped->read_ptr_addr, reinterpret_cast<u64>(rptr));
    EXPECT_EQ(mapped->ring_size_dw, 0x1000u);
    EXPECT_EQ(mapped->pipe, 6u);
    EXPECT_EQ(sceGnmUnmapComputeQueue(1), 0);
}

TEST_F(GnmComputeTest, DoorbellsHandOverTheRingBetweenOffsets) {
    Ring ring(0x1000);
    ASSERT_EQ(sceGnmMapComputeQueue(0, 0, ring.base(), 0x1000, &ring.read_ptr), 1);
    struct Step {
        u32 offset;
        std::vector<RingSpan> spans;
    };
    // Each step continues where the last one stopped. After 0x300, the offset 0x80 lies behind, so
    // the ring is handed over in two parts: 0x1000 - 0x300 = 0xD00 dwords up to the end, then 0x80
    // from the start. After 0 or 0x5000 the position is back at the start.
    const Step steps[] = {
        {0x100, {{0, 0x100}}},
        {0x300, {{0x100, 0x200}}},
        {0x80, {{0x300, 0xD00}, {0, 0x80}}}, // wrapped
        {0x80, {}},                          // nothing new
        {0, {{0x80, 0xF80}}},                // 0: up to the ring's end
        {0x40, {{0, 0x40}}},
        {0x5000, {{0x40, 0xFC0}}},           // past the ring: its end
        {0x10, {{0, 0x10}}},
    };
    size_t seen = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.offset);
        sceGnmDingDong(1, step.offset);
        const auto submissions = gpu->Submissions();
        // The fake's list keeps growing, so seen marks where this step's submissions begin. The
        // count is asserted before indexing from there.
        ASSERT_EQ(submissions.size(), seen + step.spans.size());
        for (size_t i = 0; i < step.spans.size(); ++i) {
            const RecordedSubmission& s = submissions[seen + i];
            EXPECT_EQ(s.kind, RecordedSubmission::Kind::Asc);
            EXPECT_EQ(s.vqid, 1u);
            EXPECT_EQ(s.dcb.address, ring.Address(step.spans[i].start));
            EXPECT_EQ(s.dcb.dwords, step.spans[i].dwords);
        }
        seen = submissions.size();
    }
    // The redirecting form and the doorbells that submit nothing.
    sceGnmDingDongForWorkload(1, 0x20, 7);
    ASSERT_EQ(gpu->Submissions().size(), seen + 1);
    // Ids 2 and 56 are within the table but unmapped; 0, 57, 64 and the largest value lie outside
    // it. All of them must be ignored.
    for (const u32 vqid : {0u, 2u, 56u, 57u, 64u, 0xFFFFFFFFu}) sceGnmDingDong(vqid, 0x100);
    EXPECT_EQ(gpu->Submissions().size(), seen + 1);
    EXPECT_EQ(sceGnmUnmapComputeQueue(1), 0);
    sceGnmDingDong(1, 0x100);
    EXPECT_EQ(gpu->Submissions().size(), seen + 1) << "unmapped";
}

TEST_F(GnmComputeTest, FiftySixQueuesAtMostAndFreedSlotsComeBackFirst) {
    Ring ring(0x100);
    // The same pipe, queue and ring are mapped again and again: duplicates are accepted, and ids
    // are handed out in rising order from 1.
    for (u32 vqid = 1; vqid <= AmdGpu::kMaxComputeQueues; ++vqid) {
        ASSERT_EQ(sceGnmMapComputeQueue(0, 0, ring.base(), 0x100, &ring.read_ptr),
                  static_cast<s32>(vqid));
    }
    ring.read_ptr = 0x1234;
    ::testing::internal::CaptureStderr();
    // A full table gives the same code as a bad pipe, so the error line in the log is what tells
    // the two apart. The read pointer must keep its marker value.
    EXPECT_EQ(sceGnmMapComputeQueue(0, 0, ring.base(), 0x100, &ring.read_ptr),
              static_cast<s32>(0x80D17000));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("<Error>"), std::string::npos);
    EXPECT_EQ(ring.read_ptr, 0x1234u) << "nothing written";

    // Refused unmappings change nothing.
    for (const u32 vqid : {0u, 57u, 65u}) EXPECT_EQ(sceGnmUnmapComputeQueue(vqid), 0);
    // A reused vqid starts again at offset 0.
    sceGnmDingDong(3, 0x40);
    ASSERT_EQ(sceGnmUnmapComputeQueue(3), 0);
    EXPECT_EQ(sceGnmUnmapComputeQueue(3), 0) << "a free slot";
    // Slot 3 is the one free slot in a table that was full, so the new mapping must get that id
    // back.
    EXPECT_EQ(sceGnmMapComputeQueue(0, 0, ring.base(), 0x100, &ring.read_ptr), 3);
    const size_t before = gpu->Submissions().size();
    sceGnmDingDong(3, 0x20);
    const auto submissions = gpu->Submissions();
    // Had the old offset 0x40 survived, a doorbell at 0x20 would look like a wrap and give two
    // submissions. A single one of 0x20 dwords from the ring's base shows that the offset was
    // reset.
    ASSERT_EQ(submissions.size(), before + 1);
    EXPECT_EQ(submissions.back().dcb.address, ring.Address(0));
    EXPECT_EQ(submissions.back().dcb.dwords, 0x20u);
    for (u32 vqid = 1; vqid <= AmdGpu::kMaxComputeQueues; ++vqid) sceGnmUnmapComputeQueue(vqid);
    EXPECT_FALSE(gpu->FindComputeRing(1).has_value());
}

} // namespace
} // namespace ks::test
