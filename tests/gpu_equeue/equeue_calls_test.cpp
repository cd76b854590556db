// The game's event-queue calls: every failure code, delivery rules (level
// and edge, EV_CLEAR, EV_ONESHOT), video-out data packing, repeated adds,
// small timers, kevent change lists and the wait summary.
#include <gmock/gmock.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <thread>

#include "equeue_test_kit.h"
#include "gpu/shim/equeue/wait_stats.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/kernel/kernel_functions.h"

namespace equeue_test {
namespace {

// Drives the event-queue calls with the arguments a game could pass and compares return codes,
// delivered events and entry counts with exact values. Most tests get a new queue from the
// fixture, collect events with Poll or Wait, and use Queue() to reach the same queue's internals
// where a test adds graphics or video-out events or counts entries. The kevent tests expect 0, -1
// or an event count, with the reason in errno instead of a kernel code. The wait summary is shared
// by the process and emptied by reading it, so its test drains it before measuring.
constexpr s64 kUnknownHandle = 0x7FFF'0000;

// Pointers that name no usable memory: unmapped, in the kernel's range, and
// read-only (for the calls that write).
template <typename T>
T* Unmapped() {
    // The address is not null, so a plain null check lets it through and the call has to notice
    // that the memory cannot be read.
    return reinterpret_cast<T*>(std::uintptr_t{0x1000});
}
template <typename T>
T* KernelRange() {
    // The top bit is set, which puts the address in the upper half of the x86-64 address space,
    // out of reach of user code.
    return reinterpret_cast<T*>(std::uintptr_t{0xFFFF'8000'0000'1000});
}
// Constant data lands in write-protected memory. The 64-byte alignment and size suit the types
// used with it here, so protection is the only reason a write can fail.
alignas(64) const char kReadOnly[64] = "read-only";
template <typename T>
T* ReadOnly() {
    // The cast removes const from the type only; the memory stays write-protected.
    return reinterpret_cast<T*>(const_cast<char*>(kReadOnly));
}

// One table row: the call receives the fixture's queue, and rows about unknown handles or creation
// ignore it.
struct CodeCase {
    const char* what;
    // A std::function lets lambdas without captures and those holding references to the test's
    // locals share one table.
    std::function<s32(s64 eq)> call;
    s32 expected;
};

// The rows run in order on one shared queue, so none may leave a triggered event behind: the rows
// expecting kTimedOut need a queue with nothing to deliver. The last row leaves user event 3
// registered but untriggered, and TearDown removes it with the queue.
TEST_F(QueueTest, EveryFailureCodeOfTheCalls) {
    // A valid duration, so that the unknown queue is the only thing wrong in the row that uses it.
    const OrbisKernelTimespec long_hr{10, 0};
    // The two lengths sit on either side of the limit: 32 characters are accepted, 33 give
    // kNameTooLong.
    const std::string name32(32, 'n'), name33(33, 'n');
    const CodeCase cases[] = {
        {"create: null out", [](s64) { return sceKernelCreateEqueue(nullptr, "q"); }, kInvalid},
        {"create: null name", [](s64) { SceKernelEqueue h; return sceKernelCreateEqueue(&h, nullptr); },
         kInvalid},
        {"create: 33-byte name",
         [&](s64) { SceKernelEqueue h; return sceKernelCreateEqueue(&h, name33.c_str()); }, kNameTooLong},
        {"create: 32-byte name",
         [&](s64) {
             SceKernelEqueue h;
             const s32 r = sceKernelCreateEqueue(&h, name32.c_str());
             // The result was stored first, so deleting the extra queue cannot hide what creation
             // returned.
             sceKernelDeleteEqueue(h);
             return r;
         },
         kOk},
        {"delete: unknown queue", [](s64) { return sceKernelDeleteEqueue(kUnknownHandle); }, kBadHandle},
        {"wait: unknown queue",
         [](s64) { OrbisKernelEvent e; int n; return sceKernelWaitEqueue(kUnknownHandle, &e, 1, &n, nullptr); },
         kBadHandle},
        {"wait: null event array",
         [](s64 eq) { int n; u32 t = 0; return sceKernelWaitEqueue(eq, nullptr, 1, &n, &t); }, kFault},
        {"wait: num 0",
         [](s64 eq) { OrbisKernelEvent e; int n = 7; const s32 r = sceKernelWaitEqueue(eq, &e, 0, &n, nullptr);
                      // Folds two checks into one code: the count starts at 7 and must come back
                      // as 0, otherwise the row returns 1, which matches no expected code.
                      return n == 0 ? r : 1; },
         kInvalid},
        {"wait: num -1, null count",
         [](s64 eq) { OrbisKernelEvent e; return sceKernelWaitEqueue(eq, &e, -1, nullptr, nullptr); }, kInvalid},
        {"wait: nothing triggered",
         [](s64 eq) { OrbisKernelEvent e; int n; u32 t = 0; return sceKernelWaitEqueue(eq, &e, 1, &n, &t); },
         kTimedOut},
        {"wait: null count is not written",
         [](s64 eq) { OrbisKernelEvent e; u32 t = 0; return sceKernelWaitEqueue(eq, &e, 1, nullptr, &t); },
         kTimedOut},
        {"add user: unknown queue", [](s64) { return sceKernelAddUserEvent(kUnknownHandle, 1); }, kBadHandle},
        {"add edge: unknown queue", [](s64) { return sceKernelAddUserEventEdge(kUnknownHandle, 1); }, kBadHandle},
        {"trigger: unknown queue", [](s64) { return sceKernelTriggerUserEvent(kUnknownHandle, 1, nullptr); },
         kBadHandle},
        {"trigger: no such event", [](s64 eq) { return sceKernelTriggerUserEvent(eq, 99, nullptr); }, kNoEntry},
        {"delete user: unknown queue", [](s64) { return sceKernelDeleteUserEvent(kUnknownHandle, 1); }, kBadHandle},
        {"delete user: no such event", [](s64 eq) { return sceKernelDeleteUserEvent(eq, 99); }, kNoEntry},
        {"add timer: unknown queue", [](s64) { return sceKernelAddTimerEvent(kUnknownHandle, 1, 1000, nullptr); },
         kBadHandle},
        {"delete timer: unknown queue", [](s64) { return sceKernelDeleteTimerEvent(kUnknownHandle, 1); }, kBadHandle},
        {"delete timer: no such event", [](s64 eq) { return sceKernelDeleteTimerEvent(eq, 99); }, kNoEntry},
        {"add HR: unknown queue",
         [&](s64) { return sceKernelAddHRTimerEvent(kUnknownHandle, 1, &long_hr, nullptr); }, kBadHandle},
        {"add HR: null duration", [](s64 eq) { return sceKernelAddHRTimerEvent(eq, 1, nullptr, nullptr); },
         kInvalid},
        {"add HR: unmapped duration",
         [](s64 eq) { return sceKernelAddHRTimerEvent(eq, 1, Unmapped<const OrbisKernelTimespec>(), nullptr); },
         kFault},
        {"add HR: kernel-range duration",
         [](s64 eq) { return sceKernelAddHRTimerEvent(eq, 1, KernelRange<const OrbisKernelTimespec>(), nullptr); },
         kFault},
        {"create: unmapped name", [](s64) { SceKernelEqueue h; return sceKernelCreateEqueue(&h, Unmapped<const char>()); },
         kFault},
        {"create: read-only out", [](s64) { return sceKernelCreateEqueue(ReadOnly<SceKernelEqueue>(), "q"); }, kFault},
        {"create: kernel-range out", [](s64) { return sceKernelCreateEqueue(KernelRange<SceKernelEqueue>(), "q"); },
         kFault},
        {"wait: unmapped event array",
         [](s64 eq) { int n; u32 t = 0; return sceKernelWaitEqueue(eq, Unmapped<OrbisKernelEvent>(), 1, &n, &t); },
         kFault},
        {"wait: read-only event array, an event to deliver",
         [](s64 eq) {
             // The event has to be triggered before the wait, so that there is something to write
             // into the read-only array.
             sceKernelAddUserEvent(eq, 5);
             sceKernelTriggerUserEvent(eq, 5, nullptr);
             int n;
             u32 t = 0;
             const s32 r = sceKernelWaitEqueue(eq, ReadOnly<OrbisKernelEvent>(), 1, &n, &t);
             // A user event added this way stays triggered after a wait, so it is removed before
             // the later rows use the same queue.
             sceKernelDeleteUserEvent(eq, 5);
             return r;
         },
         kFault},
        {"wait: unmapped timeout",
         [](s64 eq) { OrbisKernelEvent e; int n; return sceKernelWaitEqueue(eq, &e, 1, &n, Unmapped<const u32>()); },
         kFault},
        {"wait: read-only count",
         [](s64 eq) { OrbisKernelEvent e; u32 t = 0; return sceKernelWaitEqueue(eq, &e, 1, ReadOnly<int>(), &t); },
         kFault},
        {"get id: unmapped event reads as zero",
         [](s64) { return static_cast<s32>(sceKernelGetEventId(Unmapped<const OrbisKernelEvent>())); }, kOk},
        {"get data: kernel-range event reads as zero",
         [](s64) { return static_cast<s32>(sceKernelGetEventData(KernelRange<const OrbisKernelEvent>())); }, kOk},
        {"delete HR: unknown queue", [](s64) { return sceKernelDeleteHRTimerEvent(kUnknownHandle, 1); }, kBadHandle},
        {"delete HR: no such event", [](s64 eq) { return sceKernelDeleteHRTimerEvent(eq, 99); }, kNoEntry},
        {"a handle is looked up by its low 32 bits",
         [](s64 eq) { return sceKernelAddUserEvent(eq | (s64{0x5A} << 40), 3); }, kOk},
    };
    // The last row sets bits from 40 upwards only, so the low 32 bits still equal eq and the call
    // finds the fixture's queue. A mismatch prints the row's text and the loop goes on with the
    // next one.
    for (const CodeCase& c : cases) {
        EXPECT_EQ(c.call(eq), c.expected) << c.what;
    }
}

// The user event exists when the queue goes, yet the trigger reports kBadHandle and not kNoEntry,
// because the queue lookup fails first. TearDown deletes the same handle once more and ignores the
// result.
TEST_F(QueueTest, DeletedQueueIsGoneForEveryCall) {
    ASSERT_EQ(sceKernelAddUserEvent(eq, 1), kOk);
    ASSERT_EQ(sceKernelDeleteEqueue(eq), kOk);
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, 1, nullptr), kBadHandle);
    EXPECT_EQ(sceKernelDeleteEqueue(eq), kBadHandle);
    // Handles are never reused: the next queue gets a new one.
    SceKernelEqueue next = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&next, "next"), kOk);
    // Stricter than being different: the new handle must be larger than the old one.
    EXPECT_GT(next, eq);
    sceKernelDeleteEqueue(next);
}

// Event 1 is triggered once and comes back from each poll until it is deleted. Event 2 comes back
// only from the poll that follows a trigger.
TEST_F(QueueTest, LevelUserEventStaysTriggeredEdgeEventOncePerTrigger) {
    ASSERT_EQ(sceKernelAddUserEvent(eq, 1), kOk);
    ASSERT_EQ(sceKernelAddUserEventEdge(eq, 2), kOk);
    // Only the addresses matter. Two distinct ones show that each event carries the pointer of its
    // own trigger.
    int tag1 = 0, tag2 = 0;
    ASSERT_EQ(sceKernelTriggerUserEvent(eq, 1, &tag1), kOk);
    ASSERT_EQ(sceKernelTriggerUserEvent(eq, 2, &tag2), kOk);

    auto first = Poll();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].ident, 1u);
    EXPECT_EQ(first[0].filter, OrbisKernelEvent::User);
    EXPECT_EQ(first[0].udata, reinterpret_cast<u64>(&tag1));
    EXPECT_EQ(first[0].flags, 0); // EV_ADD dropped, no EV_CLEAR added
    EXPECT_EQ(first[1].ident, 2u);
    EXPECT_EQ(first[1].udata, reinterpret_cast<u64>(&tag2));
    EXPECT_EQ(first[1].flags, kEvClear);

    // Nothing is triggered between these polls: event 1 returns each time, while event 2 was used
    // up by the first poll.
    for (int round = 0; round < 3; ++round) {
        const auto again = Poll();
        ASSERT_EQ(again.size(), 1u) << round;
        EXPECT_EQ(again[0].ident, 1u);
    }
    ASSERT_EQ(sceKernelTriggerUserEvent(eq, 2, nullptr), kOk);
    EXPECT_EQ(Poll().size(), 2u);
    // The poll above cleared event 2 again, so with event 1 deleted the queue has nothing left to
    // deliver.
    ASSERT_EQ(sceKernelDeleteUserEvent(eq, 1), kOk);
    EXPECT_TRUE(Poll().empty());
}

// The reset takes effect after the delivery: the first poll still shows the old fflags and the two
// high flag bits, and the second shows what remains.
TEST_F(QueueTest, ClearResetsDataFflagsAndErrorFlagsOneshotErases) {
    const auto queue = Queue();
    EqueueEvent gpu;
    // The values are chosen to be told apart later: data 99 must give way to the trigger's value,
    // while fflags 5 and the bits 0x4000 and 0x8000 (together 0xC000) must survive the first
    // delivery.
    gpu.event = {.ident = 0x40, .filter = OrbisKernelEvent::GraphicsCore,
                 .flags = static_cast<u16>(kEvAdd | 0x4000 | 0x8000), .fflags = 5, .data = 99, .udata = 7};
    ASSERT_TRUE(queue->AddEvent(gpu));
    EqueueEvent once;
    once.event = {.ident = 0x41, .filter = OrbisKernelEvent::GraphicsCore, .flags = kEvAdd | kEvOneshot};
    ASSERT_TRUE(queue->AddEvent(once));

    // For this filter the trigger's pointer arrives in data and udata keeps the 7 given at the
    // add; for user events the pointer becomes udata.
    ASSERT_TRUE(queue->TriggerEvent(0x40, OrbisKernelEvent::GraphicsCore, reinterpret_cast<void*>(0x55)));
    ASSERT_TRUE(queue->TriggerEvent(0x41, OrbisKernelEvent::GraphicsCore, reinterpret_cast<void*>(0x66)));
    const auto first = Poll();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].data, 0x55);
    EXPECT_EQ(first[0].fflags, 5u);
    EXPECT_EQ(first[0].flags, kEvClear | 0xC000);
    EXPECT_EQ(first[0].udata, 7u);
    EXPECT_EQ(first[1].data, 0x66);
    // Delivery erased the one-shot entry, leaving only 0x40, so the next trigger of 0x41 finds
    // nothing and returns false.
    EXPECT_EQ(queue->EventCount(), 1u);
    EXPECT_FALSE(queue->TriggerEvent(0x41, OrbisKernelEvent::GraphicsCore, nullptr));

    EXPECT_TRUE(Poll().empty());
    // A trigger without data makes the leftovers visible: data and fflags are 0, and of the flags
    // only EV_CLEAR remains.
    ASSERT_TRUE(queue->TriggerEvent(0x40, OrbisKernelEvent::GraphicsCore, nullptr));
    const auto second = Poll();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].data, 0);
    EXPECT_EQ(second[0].fflags, 0u);
    EXPECT_EQ(second[0].flags, kEvClear);
}

// A trigger value is packed only if it is nonzero, its low byte equals the ident and the ident is
// not 0xFE; in the other rows the delivered data is 0.
TEST_F(QueueTest, VideoOutDataPacking) {
    struct Case {
        const char* what;
        u64 ident;
        // The raw value handed to each trigger of the row.
        u64 given;
        int triggers;
        bool packed;
        u64 counter; // bits 12-15 when packed
    };
    const Case cases[] = {
        {"flip data for ident 6", 6, 0xABCD'1234'0006ull, 1, true, 1},
        {"the counter counts triggers since the last delivery", 6, 0x0007'0006ull, 3, true, 3},
        {"the counter stops at 15", 6, 0x0007'0006ull, 20, true, 15},
        {"zero data", 6, 0, 1, false, 0},
        {"low byte differs from ident", 6, 0xABCD'0007ull, 1, false, 0},
        {"ident 0xFE never packs", 0xFE, 0x1234'00FEull, 1, false, 0},
    };
    const auto queue = Queue();
    for (const Case& c : cases) {
        EqueueEvent flip;
        flip.event = {.ident = c.ident, .filter = OrbisKernelEvent::VideoOut, .flags = kEvAdd};
        ASSERT_TRUE(queue->AddEvent(flip));
        // No poll comes between the triggers, so they add up in one pending event: 3 triggers give
        // counter 3, and 20 give 15, the most that four bits hold.
        for (int i = 0; i < c.triggers; ++i) {
            ASSERT_TRUE(queue->TriggerEvent(c.ident, OrbisKernelEvent::VideoOut, reinterpret_cast<void*>(c.given)));
        }
        const auto events = Poll();
        ASSERT_EQ(events.size(), 1u) << c.what;
        const u64 data = static_cast<u64>(events[0].data);
        if (c.packed) {
            // For 0xABCD'1234'0006 and ident 6 the bits from 16 up must still read 0xABCD'1234,
            // and bits 12-15 hold 1 after one trigger. The low 12 bits are not checked.
            EXPECT_EQ(data >> 16, c.given >> 16) << c.what;
            EXPECT_EQ((data >> 12) & 0xF, c.counter) << c.what;
        } else {
            EXPECT_EQ(data, 0u) << c.what;
        }
        // Several rows use ident 6, so the entry is removed to let the next row start with a new
        // one.
        ASSERT_TRUE(queue->RemoveEvent(c.ident, OrbisKernelEvent::VideoOut));
    }
}

// Four adds leave two entries: ident 4 may exist once per filter, here as a user event and as a
// timer.
TEST_F(QueueTest, RepeatedAddKeepsOneEntryWithTheNewUserData) {
    int first = 0, second = 0;
    ASSERT_EQ(sceKernelAddUserEvent(eq, 4), kOk);
    ASSERT_EQ(sceKernelAddUserEvent(eq, 4), kOk);
    // 3'600'000'000 microseconds are one hour, which still fits in a u32.
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 4, 3'600'000'000u, &first), kOk);
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 4, 5000, &second), kOk);
    EXPECT_EQ(Queue()->EventCount(), 2u);
    // The running timer keeps its hour-long expiry; only udata changed.
    const auto queue = Queue();
    // Triggered by hand, since the test cannot wait an hour. The user event with the same ident
    // stays untriggered and is not delivered; data 1 counts this one expiry.
    ASSERT_TRUE(queue->TriggerEvent(4, OrbisKernelEvent::Timer, nullptr));
    const auto events = Poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].udata, reinterpret_cast<u64>(&second));
    EXPECT_EQ(events[0].data, 1);
}

// Timers below 1'200'000 ns are small and kept apart from the entries, so EventCount stays 0 for
// the first one and becomes 1 for the second.
TEST_F(QueueTest, SmallTimerBoundary) {
    const OrbisKernelTimespec small{0, 1'199'999}, regular{0, 1'200'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 1, &small, nullptr), kOk);
    EXPECT_TRUE(Queue()->HasSmallTimers());
    EXPECT_EQ(Queue()->EventCount(), 0u);
    // Without this delete the first timer would still make HasSmallTimers true in the check of the
    // regular one.
    ASSERT_EQ(sceKernelDeleteHRTimerEvent(eq, 1), kOk);
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 2, &regular, nullptr), kOk);
    EXPECT_FALSE(Queue()->HasSmallTimers());
    EXPECT_EQ(Queue()->EventCount(), 1u);
}

// User event 9 is already triggered when the wait starts, yet while a small timer is pending the
// wait returns that timer alone.
TEST_F(QueueTest, SmallTimerWaitIgnoresOtherEventsAndDeliversOneExpiry) {
    int tag = 0;
    ASSERT_EQ(sceKernelAddUserEvent(eq, 9), kOk);
    ASSERT_EQ(sceKernelTriggerUserEvent(eq, 9, nullptr), kOk);
    const OrbisKernelTimespec small{0, 1'100'000};
    // The wait yields only while the timer is still ahead of it. A loaded
    // machine may preempt the test between its clock check and the wait's
    // first look, so a few rounds are tried; one that starts ahead and yields
    // shows the wait spins instead of delivering early.
    bool some_round_ahead = false, yielded_while_ahead = false;
    for (int round = 0; round < 4 && !yielded_while_ahead; ++round) {
        // Taken before the add, so the time measured from here can never be shorter than the
        // timer's own 1.1 ms.
        const auto added = std::chrono::steady_clock::now();
        ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 3, &small, &tag), kOk);
        // The counter is shared by the process, so only its growth during this round counts.
        const u64 yields_before = VideoCore::g_perf_stats.small_timer_yields.load();
        // Less than 500 of the 1100 microseconds used up means that at least 600 remained at this
        // check.
        const bool ahead = std::chrono::steady_clock::now() - added < std::chrono::microseconds{500};

        const auto events = Wait(4, 1'000'000);
        // Never delivered before its interval, whatever the scheduling.
        EXPECT_GE(std::chrono::steady_clock::now() - added, std::chrono::microseconds{1100});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].ident, 3u);
        EXPECT_EQ(events[0].filter, OrbisKernelEvent::HrTimer);
        EXPECT_EQ(events[0].data, 1);
        EXPECT_EQ(events[0].udata, reinterpret_cast<u64>(&tag));
        some_round_ahead |= ahead;
        // Yields count only in a round known to have started ahead of the expiry.
        yielded_while_ahead |= ahead && VideoCore::g_perf_stats.small_timer_yields.load() > yields_before;

        // Delivered small timers are gone; the user event is there again.
        const auto after = Wait(4, 1000);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].ident, 9u);
    }
    // If the machine delayed all rounds, nothing was shown either way, and the yield check is left
    // out so that load alone does not fail the test.
    if (some_round_ahead) {
        EXPECT_TRUE(yielded_while_ahead);
    }
}

// Timer 2 is deleted while small timer 1 is still listed, so the search has to go on to the
// entries. Deleting timer 1 a second time finds it in neither place and gives kNoEntry.
TEST_F(QueueTest, DeletingAnHrTimerLooksAtSmallTimersThenEntries) {
    const OrbisKernelTimespec small{0, 1'000'000}, regular{60, 0};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 1, &small, nullptr), kOk);
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 2, &regular, nullptr), kOk);
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 2), kOk);
    EXPECT_EQ(Queue()->EventCount(), 0u);
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 1), kOk);
    EXPECT_FALSE(Queue()->HasSmallTimers());
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 1), kNoEntry);
}

TEST(EqueueGetters, ReturnTheFieldsAndZeroForNull) {
    // The ident needs more than 32 bits and data is negative, so a getter that narrowed the one or
    // lost the sign of the other would fail.
    const OrbisKernelEvent event{.ident = 0x1122334455ull, .filter = OrbisKernelEvent::HrTimer,
                                 .flags = 0, .fflags = 0, .data = -5, .udata = 0xFEEDull};
    EXPECT_EQ(sceKernelGetEventId(&event), 0x1122334455ull);
    EXPECT_EQ(sceKernelGetEventFilter(&event), -15);
    EXPECT_EQ(sceKernelGetEventData(&event), -5);
    EXPECT_EQ(sceKernelGetEventUserData(&event), 0xFEEDull);
    EXPECT_EQ(sceKernelGetEventId(nullptr), 0u);
    EXPECT_EQ(sceKernelGetEventFilter(nullptr), 0);
    EXPECT_EQ(sceKernelGetEventData(nullptr), 0);
    EXPECT_EQ(sceKernelGetEventUserData(nullptr), 0u);
}

// --- kevent --------------------------------------------------------------------------

OrbisKernelEvent Change(u64 ident, s16 filter, u16 flags, u32 fflags = 0, s64 data = 0, u64 udata = 0) {
    // With flags 0 and kNoteTrigger in fflags, such a change triggers an existing event instead of
    // adding one.
    return {.ident = ident, .filter = filter, .flags = flags, .fflags = fflags, .data = data, .udata = udata};
}

// A queue from posix_kqueue lives in the same table as the others, so GetEqueue finds it and
// sceKernelDeleteEqueue removes it.
class Kevent : public ::testing::Test {
protected:
    void SetUp() override {
        StartKernelService();
        kq = posix_kqueue();
    }
    void TearDown() override {
        sceKernelDeleteEqueue(kq);
    }
    int kq = 0;
};

TEST_F(Kevent, QueueIsNamedAfterItsHandle) {
    EXPECT_EQ(GetEqueue(kq)->Name(), "kqueue" + std::to_string(kq));
}

// Changes apply in list order and stop at the first error. In the first row event 1 is added,
// deleting 99 fails with ENOENT, and event 2 is never reached. An unsupported filter is passed
// over without an error, and an unknown fflags bit does not prevent the add.
TEST_F(Kevent, ChangesBeforeAFailingOneStayApplied) {
    // The change carries only the address of this value in its data field, so it must stay alive
    // during the calls.
    const Bintime bintime{30, 0};
    struct Case {
        const char* what;
        std::vector<OrbisKernelEvent> changes;
        int errno_value;
        std::vector<u64> present; // user events that exist afterwards
        std::vector<u64> absent;
    };
    const Case cases[] = {
        {"delete of a missing event",
         {Change(1, OrbisKernelEvent::User, kEvAdd), Change(99, OrbisKernelEvent::User, kEvDelete),
          Change(2, OrbisKernelEvent::User, kEvAdd)},
         ENOENT, {1}, {2}},
        {"unsupported filter and unknown fflags are skipped",
         {Change(1, OrbisKernelEvent::Read, kEvAdd), Change(3, OrbisKernelEvent::User, kEvAdd, 0x2),
          Change(4, OrbisKernelEvent::User, kEvAdd)},
         0, {3, 4}, {1}},
        {"trigger of a missing event",
         {Change(5, OrbisKernelEvent::User, kEvAdd), Change(98, OrbisKernelEvent::User, 0, kNoteTrigger),
          Change(6, OrbisKernelEvent::User, kEvAdd)},
         ENOENT, {5}, {6}},
        {"unreadable bintime",
         {Change(7, OrbisKernelEvent::User, kEvAdd), Change(1, OrbisKernelEvent::HrTimer, kEvAdd, 0, 0x10),
          Change(8, OrbisKernelEvent::User, kEvAdd)},
         EFAULT, {7}, {8}},
        {"readable bintime",
         {Change(2, OrbisKernelEvent::HrTimer, kEvAdd, 0, reinterpret_cast<s64>(&bintime)),
          Change(9, OrbisKernelEvent::User, kEvAdd)},
         0, {9}, {}},
    };
    for (const Case& c : cases) {
        // Each row gets its own queue, so events left by an earlier row cannot satisfy the checks.
        const int q = posix_kqueue();
        *__Error() = 0;
        // With no room for events the call only applies the changes. errno was cleared before it,
        // because the successful rows expect to find 0 there.
        const int result = posix_kevent(q, c.changes.data(), c.changes.size(), nullptr, 0, nullptr);
        EXPECT_EQ(result, c.errno_value == 0 ? 0 : -1) << c.what;
        EXPECT_EQ(*__Error(), c.errno_value) << c.what;
        for (u64 ident : c.present) {
            // The trigger serves as a probe: kOk means that the user event exists, kNoEntry that
            // it does not.
            EXPECT_EQ(sceKernelTriggerUserEvent(q, static_cast<int>(ident), nullptr), kOk) << c.what << " " << ident;
        }
        for (u64 ident : c.absent) {
            EXPECT_EQ(sceKernelTriggerUserEvent(q, static_cast<int>(ident), nullptr), kNoEntry) << c.what << " " << ident;
        }
        sceKernelDeleteEqueue(q);
    }
}

TEST_F(Kevent, TriggerWaitAndBadArguments) {
    // One call adds the event, triggers it and collects it, which works because the changes apply
    // in order before the wait. The 0x77 comes from the second change.
    const OrbisKernelEvent add[] = {Change(1, OrbisKernelEvent::User, kEvAdd | kEvOneshot),
                                    Change(1, OrbisKernelEvent::User, 0, kNoteTrigger, 0, 0x77)};
    OrbisKernelEvent out[2]{};
    // A zero timeout makes the calls return at once; a null one would wait without limit.
    const OrbisKernelTimespec poll{0, 0};
    ASSERT_EQ(posix_kevent(kq, add, 2, out, 2, &poll), 1);
    EXPECT_EQ(out[0].udata, 0x77u);
    // One-shot: delivered once, then gone.
    EXPECT_EQ(posix_kevent(kq, nullptr, 0, out, 2, &poll), 0);
    EXPECT_EQ(sceKernelTriggerUserEvent(kq, 1, nullptr), kNoEntry);

    struct Case {
        const char* what;
        int queue;
        const OrbisKernelEvent* changes;
        u64 nchanges;
        OrbisKernelEvent* events;
        u64 nevents;
        int errno_value;
    };
    // Each row has one bad argument. The last one passes a valid list with a count of 0, so no
    // change is applied before the null event list is refused.
    const Case cases[] = {
        {"unknown queue", static_cast<int>(kUnknownHandle), nullptr, 0, out, 1, EBADF},
        {"null change list", kq, nullptr, 1, out, 1, EFAULT},
        {"null event list", kq, add, 0, nullptr, 1, EFAULT},
    };
    for (const Case& c : cases) {
        *__Error() = 0;
        EXPECT_EQ(posix_kevent(c.queue, c.changes, c.nchanges, c.events, c.nevents, &poll), -1) << c.what;
        EXPECT_EQ(*__Error(), c.errno_value) << c.what;
    }
}

// Nanoseconds round down to whole microseconds (1999 ns give 1), and negative times give 0, even
// -3 s plus 999'999'999 ns. The largest exact value is 4294 s plus 967'295'000 ns, or
// 4'294'967'295 microseconds; longer times stay at that limit.
TEST(KeventTimeout, MicrosecondsSaturateInsteadOfWrapping) {
    // This many seconds, multiplied by a million, does not fit in an s64, so the last row also
    // covers overflow inside the conversion.
    constexpr s64 kMax = std::numeric_limits<s64>::max();
    struct Case {
        OrbisKernelTimespec timeout;
        u32 expected;
    };
    const Case cases[] = {
        {{0, 0}, 0},
        {{0, 1999}, 1},
        {{1, 500}, 1'000'000},
        {{-1, 0}, 0},
        {{0, -5}, 0},
        {{-3, 999'999'999}, 0},
        {{4294, 967'295'000}, 0xFFFFFFFFu},
        {{4294, 967'294'999}, 0xFFFFFFFEu},
        {{4295, 0}, 0xFFFFFFFFu}, // wrapped, this was a 0.03 s wait
        {{kMax, kMax}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeventTimeoutMicroseconds(c.timeout), c.expected)
            << c.timeout.seconds << " s " << c.timeout.nanoseconds << " ns";
    }
}

// --- wait summary ---------------------------------------------------------------------

TEST(EqueueWaitSummary, LongestFourQueuesThenReset) {
    StartKernelService();
    // Discards waits recorded by earlier tests in the same process; the second drain then shows
    // the text for an empty summary.
    DrainEqueuePerfSummary();
    EXPECT_EQ(DrainEqueuePerfSummary(), "none");

    const char* names[] = {"q1", "q2", "q3", "q4", "q5"};
    std::vector<SceKernelEqueue> queues;
    for (const char* name : names) {
        SceKernelEqueue h;
        ASSERT_EQ(sceKernelCreateEqueue(&h, name), kOk);
        queues.push_back(h);
    }
    // q5 waits longest (two timed-out waits of 30 ms), q4 one of 20 ms with
    // an event, the rest poll; q1 polls twice.
    OrbisKernelEvent out[4];
    int count = 0;
    u32 thirty_ms = 30'000, poll = 0;
    EXPECT_EQ(sceKernelWaitEqueue(queues[4], out, 4, &count, &thirty_ms), kTimedOut);
    EXPECT_EQ(sceKernelWaitEqueue(queues[4], out, 4, &count, &thirty_ms), kTimedOut);
    // Added before the thread starts, so its trigger finds the event. A user event of this kind
    // stays triggered, so the wait sees it even if the trigger comes first.
    ASSERT_EQ(sceKernelAddUserEvent(queues[3], 1), kOk);
    std::thread trigger{[&] {
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
        sceKernelTriggerUserEvent(queues[3], 1, nullptr);
    }};
    EXPECT_EQ(sceKernelWaitEqueue(queues[3], out, 4, &count, nullptr), kOk);
    trigger.join();
    for (int i = 0; i < 3; ++i) {
        sceKernelWaitEqueue(queues[static_cast<std::size_t>(i)], out, 4, &count, &poll);
    }
    // Five queues have now waited, but the summary has room for four, so one of the three that
    // only polled is left out.
    sceKernelWaitEqueue(queues[0], out, 4, &count, &poll);

    const std::string summary = DrainEqueuePerfSummary();
    // An entry reads name:waits/total ms(ev=events). Two waits of 30 ms make at least 60, hence
    // the pattern for 60 and above, with no upper limit for a slow machine. The order among the
    // polling queues is left open.
    EXPECT_TRUE(std::regex_match(
        summary, std::regex{R"(q5:2/(6\d|[7-9]\d|\d{3,})ms\(ev=0\);q4:1/\d+ms\(ev=1\);q\d:\d/0ms\(ev=0\);q\d:\d/0ms\(ev=0\))"}))
        << summary;
    EXPECT_EQ(DrainEqueuePerfSummary(), "none");
    for (SceKernelEqueue h : queues) {
        sceKernelDeleteEqueue(h);
    }
}

} // namespace
} // namespace equeue_test
