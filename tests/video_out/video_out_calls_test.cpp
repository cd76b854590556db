// The display library's calls on the stand-ins: buffer slots and groups,
// refused input, CPU and GPU flips, labels, events and the status records.
#include <algorithm>
#include <functional>
#include <vector>
#include <cstring>

#include <sys/mman.h>

#include "gpu/common/irq_controller.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "platform/fault_dispatcher.h"
#include "runtime/crash/crash_report.h"
#include "video_out_kit.h"

namespace ks::test {
namespace {

// Each test begins with an event-driven driver and an open port, which the calls address as handle
// 1. Vblanks then come only with flips, so a test can compare Vblanks() with the number of flips
// it made.
class VideoOutCalls : public VideoOutFixture {
protected:
    void SetUp() override {
        Start(EventDriven());
        Open();
    }
};

// After the refused calls a full registration of 16 slots must still succeed as group 0, which it
// could not if one of them had kept a slot or a group.
TEST_F(VideoOutCalls, RegistrationAnswersAndARefusedCallChangesNothing) {
    struct Case {
        const char* name;
        s32 start;
        s32 count;
        std::function<void(BufferAttribute&)> change;
        s32 handle;
        s32 expected;
    };
    // Leaves the valid attribute alone, for rows whose fault lies in the other arguments.
    const auto keep = [](BufferAttribute&) {};
    // Start 1 with 16 buffers would end at 17, one past the 16 slots. Start 2 with count -1 and
    // start -1 with count 2 both sum to 1, so a check of the sum alone would let them through;
    // each value needs its own range check.
    const Case cases[] = {
        {"start 1 with 16 buffers", 1, 16, keep, 1, kErrorInvalidValue},
        {"start 17", 17, 0, keep, 1, kErrorInvalidValue},
        {"count 17", 0, 17, keep, 1, kErrorInvalidValue},
        {"start and count wrap", 2, -1, keep, 1, kErrorInvalidValue},
        {"negative start", -1, 2, keep, 1, kErrorInvalidValue},
        {"reserved word", 0, 1, [](BufferAttribute& a) { a.reserved0 = 1; }, 1, kErrorInvalidValue},
        {"reserved u64", 0, 1, [](BufferAttribute& a) { a.reserved1 = 1; }, 1, kErrorInvalidValue},
        {"aspect ratio", 0, 1, [](BufferAttribute& a) { a.aspect_ratio = 1; }, 1,
         kErrorInvalidAspectRatio},
        {"width above pitch", 0, 1, [](BufferAttribute& a) { a.pitch_in_pixel = 1919; }, 1,
         kErrorInvalidPitch},
        {"tiling mode 2", 0, 1, [](BufferAttribute& a) { a.tiling_mode = 2; }, 1,
         kErrorInvalidTilingMode},
        {"handle 2", 0, 1, keep, 2, kErrorInvalidHandle},
        {"handle 0", 0, 1, keep, 0, kErrorInvalidHandle},
    };
    // Holds 16 entries, so the row with count 17 also relies on the count being refused before the
    // addresses are read.
    void* addresses[16] = {};
    for (const Case& c : cases) {
        // A fresh copy for each row, so that one row's change does not leak into the next.
        BufferAttribute attribute = DisplayAttribute();
        c.change(attribute);
        EXPECT_EQ(sceVideoOutRegisterBuffers(c.handle, c.start, addresses, c.count, &attribute),
                  c.expected)
            << c.name;
    }
    const BufferAttribute attribute = DisplayAttribute();
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 0, nullptr, 1, &attribute), kErrorInvalidAddress);
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 0, addresses, 1, nullptr), kErrorInvalidAddress);
    // A refusal has to come before any surface is announced to the presenter, not be undone
    // afterwards.
    EXPECT_EQ(CallCount("RegisterVideoOutSurface"), 0u);
    // Nothing was taken: the first group and all 16 slots are still free.
    EXPECT_EQ(Register(0, 16), 0);
    // One surface for each registered slot.
    EXPECT_EQ(CallCount("RegisterVideoOutSurface"), 16u);
}

// The calls that store a record for the game, each given a page it cannot
// write (read-only, as a game's constant data): the library's bad-address
// code, never a crash report. The fault handler the game runs under is
// installed, as the runtime installs it.
class VideoOutRecordsIntoMemoryThatCannotBeWritten : public VideoOutCalls {
protected:
    // The base fixture goes first, so that the driver is running and handle 1 is open; otherwise
    // the calls could fail on the handle before they touch the record.
    void SetUp() override {
        VideoOutCalls::SetUp();
        // A store to the read-only page raises a memory fault. The dispatcher passes it to the
        // recovery handler added next, which lets the call go on and answer an error code instead
        // of ending the process.
        ks::platform::InstallFaultDispatcher();
        ks::platform::AddFaultHandler(dovo4::runtime::crash::recover_armed_access, nullptr,
                                      ks::platform::kFaultPriorityRecovery);
        // Readable but not writable. The pointer is neither null nor unmapped, so a null check or
        // a trial read would accept it and the store itself has to be guarded.
        page_ = mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mapping would make the rows below test some other bad address, so the test
        // stops here.
        ASSERT_NE(page_, MAP_FAILED);
    }
    void TearDown() override {
        munmap(page_, kPage);
        VideoOutCalls::TearDown();
    }
    struct Row {
        const char* call;
        // Makes the call with the given address as its output record and returns the call's
        // answer.
        std::function<s32(void* record)> run;
    };
    // Hands the same page to each row. The call's name is printed on failure, since the rows share
    // one expectation.
    void Check(const std::vector<Row>& rows) {
        for (const Row& row : rows) EXPECT_EQ(row.run(page_), kErrorInvalidAddress) << row.call;
    }
    static constexpr size_t kPage = 4096;
    void* page_ = nullptr;
};

TEST_F(VideoOutRecordsIntoMemoryThatCannotBeWritten, StatusRecordsAnswerTheBadAddressCode) {
    // The other arguments are valid in each row (handle 1 is open, gamma 1.0 lies within 0.1 to
    // 2.0), so the address is the one reason left to refuse.
    Check({
        {"sceVideoOutGetFlipStatus", [](void* at) { return sceVideoOutGetFlipStatus(1, static_cast<FlipStatus*>(at)); }},
        {"sceVideoOutGetVblankStatus",
         [](void* at) { return sceVideoOutGetVblankStatus(1, static_cast<SceVideoOutVblankStatus*>(at)); }},
        {"sceVideoOutGetResolutionStatus",
         [](void* at) { return sceVideoOutGetResolutionStatus(1, static_cast<SceVideoOutResolutionStatus*>(at)); }},
        {"sceVideoOutColorSettingsSetGamma",
         [](void* at) { return sceVideoOutColorSettingsSetGamma(static_cast<SceVideoOutColorSettings*>(at), 1.0f); }},
    });
}

// The label address and an event's data go through the checked store too.
TEST_F(VideoOutRecordsIntoMemoryThatCannotBeWritten, TheLabelAddressAndEventDataAnswerTheBadAddressCode) {
    Check({
        {"sceVideoOutGetBufferLabelAddress",
         [](void* at) { return sceVideoOutGetBufferLabelAddress(1, static_cast<u64*>(at)); }},
        {"sceVideoOutGetEventData",
         [](void* at) {
             // With this filter the record passes as a display event, so the call gets as far as
             // storing the data; another filter would end in the invalid event code first.
             Libraries::Kernel::OrbisKernelEvent event{};
             event.filter = Libraries::Kernel::OrbisKernelEvent::VideoOut;
             return sceVideoOutGetEventData(&event, static_cast<s64*>(at));
         }},
    });
}

// A successful registration answers the number of the group it took. There are four groups, 0 to
// 3, over the 16 slots, and either can run out first.
TEST_F(VideoOutCalls, GroupsAndSlots) {
    EXPECT_EQ(Register(0, 2), 0);
    EXPECT_EQ(Register(2, 2), 1);
    // Slots 1 and 2 belong to groups 0 and 1, so one occupied slot is enough to refuse the whole
    // range.
    EXPECT_EQ(Register(1, 2), kErrorSlotOccupied);
    EXPECT_EQ(Register(4, 1), 2);
    EXPECT_EQ(Register(5, 1), 3);
    EXPECT_EQ(Register(6, 1), kErrorNoFreeGroup) << "slots are free, groups are not";
    // Gives back the group number as well as slots 2 and 3; the next lines check one each.
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 1), 0);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 2, 1, 0), kErrorInvalidIndex) << "slot left its group";
    EXPECT_EQ(Register(2, 2), 1) << "the first free group";
    // Groups end at 3, so 4 is the first number past them.
    for (const s32 bad : {-1, 4, 99}) {
        EXPECT_EQ(sceVideoOutUnregisterBuffers(1, bad), kErrorInvalidValue) << bad;
    }
    EXPECT_EQ(sceVideoOutUnregisterBuffers(2, 0), kErrorInvalidHandle);
    BufferAttribute changed = DisplayAttribute();
    changed.width = 1280;
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 0, &changed), 0);
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 0, nullptr), kErrorInvalidAddress);
    changed.tiling_mode = 3;
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 0, &changed), kErrorInvalidTilingMode);
    // Group 3 is still registered here, so the answer concerns the tiling mode.
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 3, &changed), kErrorInvalidTilingMode);
    // The attribute keeps its bad tiling mode. That the answer now changes to the invalid value
    // code shows that the group is checked before the attribute.
    ASSERT_EQ(sceVideoOutUnregisterBuffers(1, 3), 0);
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 3, &changed), kErrorInvalidValue);
}

TEST_F(VideoOutCalls, FlipIndexesAndHandles) {
    ASSERT_EQ(Register(0, 2), 0);
    // Index -1 asks for a blank flip, so -2 is the first bad negative one. Index 16 is past the
    // last slot, and 2 is in range but not registered. The row with handle 0 shows that a blank
    // flip still needs a valid handle.
    const struct {
        s32 handle;
        s32 index;
        s32 expected;
    } cases[] = {
        {1, -2, kErrorInvalidIndex}, {1, 16, kErrorInvalidIndex}, {1, 2, kErrorInvalidIndex},
        {2, 0, kErrorInvalidHandle}, {0, -1, kErrorInvalidHandle},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sceVideoOutSubmitFlip(c.handle, c.index, 1, 7), c.expected)
            << c.handle << " " << c.index;
    }
    EXPECT_EQ(Status().flip_pending_num, 0) << "refused flips count nothing";
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 5), 0) << "blank flip needs no buffer";
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 1, 3, 6), 0) << "other flip modes flip like mode 1";
    // Flips complete on another thread, so the test waits for both, the blank one and the one for
    // buffer 1, before it reads the last flip's argument and buffer.
    ASSERT_TRUE(WaitFor([&] { return Status().count == 2; }));
    EXPECT_EQ(Status().flip_arg, 6);
    EXPECT_EQ(Status().current_buffer, 1);
    EXPECT_EQ(CallCount("PrepareBlankFrame"), 1u);
}

TEST_F(VideoOutCalls, CpuFlipIsPreparedOnTheCommandProcessorAfterEarlierCommands) {
    ASSERT_EQ(Register(0, 1), 0);
    // Parks the command processor until the gate opens. The flip is then accepted and counted as
    // pending, while its preparation is queued behind the held command.
    HoldGpu();
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 42), 0);
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 1);
    // Gives a preparation that wrongly bypasses the queue time to show up in the presenter's
    // calls.
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    EXPECT_EQ(CallCount("PrepareFrame"), 0u) << "held behind the earlier command";
    std::thread::id prepared_on;
    // Queued behind the flip, this notes the thread on which the queue's commands run. It writes
    // to a local variable, so it has to finish before the test returns.
    gpu.SendCommand([&] { prepared_on = std::this_thread::get_id(); });
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return Status().count == 1; }));
    // The flip can be counted before the command after it has run; draining makes sure prepared_on
    // is written before it is read.
    gpu.Drain();
    EXPECT_EQ(prepared_on, gpu.ThreadId());
    const auto calls = presenter.Calls();
    const auto prepare = std::find_if(calls.begin(), calls.end(),
                                      [](const auto& c) { return c.name == "PrepareFrame"; });
    ASSERT_NE(prepare, calls.end());
    EXPECT_EQ(prepare->address, kBufferBase);
    ASSERT_EQ(FlipPresents().size(), 1u);
    // The frame on screen must be the one that was prepared for this flip, not a blank or an older
    // one.
    EXPECT_EQ(FlipPresents()[0].frame, prepare->frame);
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 0);
    EXPECT_FALSE(gpu.WakeVoWaiterLog().empty());
}

// The limit looks at the flips already pending: with 16 the next one is still taken, which makes
// 17, and from then on a flip to a buffer is refused.
TEST_F(VideoOutCalls, SixteenPendingStillAcceptsASeventeenthNotAnEighteenth) {
    ASSERT_EQ(Register(0, 16), 0);
    HoldGpu();
    // There are 17 flips for 16 slots, so the last one uses slot 0 again; a buffer may be pending
    // more than once.
    for (s32 i = 0; i < 17; ++i) {
        ASSERT_EQ(sceVideoOutSubmitFlip(1, i % 16, 1, i), 0) << i;
    }
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 17);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 99), kErrorFlipQueueFull);
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 17) << "a refused flip changes no counter";
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 100), 0) << "blank flips are never refused";
    gate.Open();
    // The 17 accepted flips and the blank one make 18. The refused flip with argument 99 must not
    // appear among them.
    ASSERT_TRUE(WaitFor([&] { return Status().count == 18; }));
    EXPECT_EQ(Status().flip_arg, 100);
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 0);
}

TEST_F(VideoOutCalls, ClosingKeepsQueuedFlipsAndDiscardsTheRest) {
    ASSERT_EQ(Register(0, 2), 0);
    const auto queue = Libraries::Kernel::CreateEqueue("close");
    ASSERT_EQ(sceVideoOutAddFlipEvent(queue->Handle(), 1, nullptr), 0);
    // Keeps both flips pending across the close, which is the situation under test.
    HoldGpu();
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 1), 0);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 2), 0);
    EXPECT_EQ(sceVideoOutClose(1), 0);
    EXPECT_EQ(queue->EventCount(), 0u) << "events removed";
    // The counter is reset at once, although the two flips are still queued for the present
    // thread.
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 0);
    gate.Open();
    // Both queued flips are still shown after the close. Their completion finds the counter
    // already at 0, and plain decrements would take it to -2.
    ASSERT_TRUE(WaitFor([&] { return FlipPresents().size() == 2; }));
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 0) << "never below 0";
    EXPECT_EQ(Register(0, 1), kErrorInvalidHandle) << "closed port";
    Open();
    // Asks for all 16 slots and expects group 0, so a slot or group left over from before the
    // close would show.
    EXPECT_EQ(Register(0, 16), 0) << "groups and slots were freed";
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), kErrorResourceBusy);
    Libraries::Kernel::DeleteEqueue(queue->Handle());
}

TEST_F(VideoOutCalls, EachCompletedFlipClearsThePreviousLabelAndWakesALabelWaiter) {
    ASSERT_EQ(Register(0, 2), 0);
    // The port handed to the command processor has to refer to the same labels the test writes,
    // because the waiter below reads them through it.
    const AmdGpu::VideoOutLabelPort* port = gpu.BoundPort();
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->labels, Labels());
    // A label of 1 marks a buffer as busy and 0 as free. The release store pairs with the acquire
    // load in the waiter.
    __atomic_store_n(&Labels()[0], 1, __ATOMIC_RELEASE);
    bool woke = false;
    // Waits for buffer 0 the way a label waiter does, on the port's lock and condition variable.
    // Clearing the label is not enough: without a notification after it, this thread could sleep
    // on and the join below would hang.
    std::thread waiter([&] {
        std::unique_lock lock{*port->label_lock};
        port->label_cv->wait(lock, [&] { return __atomic_load_n(&port->labels[0], __ATOMIC_ACQUIRE) == 0; });
        woke = true;
    });
    // Nothing was on screen before this flip, so there is no earlier label to clear and label 0
    // keeps its 1.
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return Status().count == 1; }));
    EXPECT_EQ(Label(0), 1u) << "the shown buffer stays busy";
    __atomic_store_n(&Labels()[1], 1, __ATOMIC_RELEASE);
    // The blank flip takes buffer 0 off the screen, and that is what frees its label.
    ASSERT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 0), 0);
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(Status().current_buffer, -1);
    // The blank frame was on screen before this flip and has no label. Label 1 belongs to the
    // buffer now shown and must stay set.
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return Status().count == 3; }));
    EXPECT_EQ(Label(1), 1u) << "a blank flip leaves no label to clear";
}

TEST_F(VideoOutCalls, WhatAFlipEventAnnouncesIsInPlaceBeforeTheEvent) {
    // Flip events are triggered under the label lock: held here, a flip's
    // event cannot arrive, and all it announces (the flip status, the
    // buffer it took off the screen read free) must already hold. Both
    // routes to a completed flip: the CPU's submission and the GPU's
    // flip interrupt.
    //
    // The present thread also takes that lock for the vblank tick that
    // ends each flip. The lock is taken here only once the last flip's
    // tick is out: the present thread next needs it only after all the
    // test waits for is in place, so however slowly it runs, it never
    // waits on the test before that.
    const struct {
        const char* route;
        bool gpu;
    } routes[] = {{"CPU flip", false}, {"GPU flip on its interrupt", true}};
    ASSERT_EQ(Register(0, 2), 0);
    const auto queue = Libraries::Kernel::CreateEqueue("flips");
    ASSERT_EQ(sceVideoOutAddFlipEvent(queue->Handle(), 1, nullptr), 0);
    const AmdGpu::VideoOutLabelPort* port = gpu.BoundPort();
    ASSERT_NE(port, nullptr);
    Libraries::Kernel::OrbisKernelEvent event{};
    // A timeout of 0 asks what is there now, without waiting.
    const u32 poll = 0;
    // In microseconds, so 60 seconds: a bound for a slow machine, not a delay the test expects.
    const u32 wait_us = 60'000'000;
    // Marks the buffer busy, then submits the flip. A GPU flip completes only on its interrupt, so
    // that route raises one straight after the submission.
    const auto flip = [&](bool on_gpu, u32 index, s64 argument) {
        __atomic_store_n(&Labels()[index], 1, __ATOMIC_RELEASE);
        if (!on_gpu) return sceVideoOutSubmitFlip(1, static_cast<s32>(index), 1, argument);
        const s32 submitted = sceVideoOutSubmitEopFlip(1, index, 1, argument, nullptr);
        gpu.RaiseInterrupt(Platform::InterruptId::GfxFlip);
        return submitted;
    };
    ASSERT_EQ(flip(false, 0, 1), 0);
    // Takes the first flip's event out of the queue, so that the poll made under the lock cannot
    // find it.
    ASSERT_EQ(queue->WaitForEvents(&event, 1, &wait_us), 1);
    ASSERT_EQ(Label(0), 1u) << "the shown buffer stays busy";
    u32 shown = 0;
    s64 argument = 1;
    for (const auto& c : routes) {
        SCOPED_TRACE(c.route);
        const u32 next = 1 - shown;
        const u64 count = Status().count;
        ++argument;
        // An event-driven loop makes one vblank for each flip, so the two counts are equal once
        // the last flip's tick is out.
        ASSERT_TRUE(WaitFor([&] { return Vblanks() == count; })) << "the last flip's vblank tick";
        {
            std::unique_lock lock{*port->label_lock};
            ASSERT_EQ(flip(c.gpu, next, argument), 0);
            // The label is cleared without the label lock, so this wait can end while the test
            // holds it. It also marks the point from which the status has to be complete.
            EXPECT_TRUE(WaitFor([&] { return Label(shown) == 0; }))
                << "the flip's event would have come with buffer " << shown << " still busy";
            // Read after the label turned free, so the status must be stored before the label is
            // cleared; in the other order the old count could still be seen here.
            const FlipStatus status = Status();
            EXPECT_EQ(status.count, count + 1);
            EXPECT_EQ(status.current_buffer, static_cast<s32>(next));
            EXPECT_EQ(status.flip_arg, argument);
            // Everything the event announces is in place, yet the event itself is held back by the
            // lock.
            EXPECT_EQ(queue->WaitForEvents(&event, 1, &poll), 0);
        }
        // The lock has been released at the end of the block, so the event can now arrive.
        ASSERT_EQ(queue->WaitForEvents(&event, 1, &wait_us), 1);
        EXPECT_EQ(Label(shown), 0u);
        EXPECT_EQ(Label(next), 1u);
        shown = next;
    }
    Libraries::Kernel::DeleteEqueue(queue->Handle());
}

TEST_F(VideoOutCalls, GpuFlipCompletesOnTheFlipInterrupt) {
    ASSERT_EQ(Register(0, 4), 0);
    // The index is unsigned in this call, so 0xFFFFFFFF is what -1 would be. There is no blank
    // flip on this route, and it is refused like the other bad indexes. Index 4 is the first slot
    // not registered.
    const struct {
        s32 handle;
        u32 index;
        s32 expected;
    } refused[] = {
        {1, 16, kErrorInvalidIndex},        {1, 0xFFFFFFFFu, kErrorInvalidIndex},
        {1, 4, kErrorInvalidIndex},         {2, 0, kErrorInvalidHandle},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(sceVideoOutSubmitEopFlip(c.handle, c.index, 1, 0, nullptr), c.expected) << c.index;
    }
    // Both flips are submitted before the first interrupt. Each interrupt then completes the
    // oldest one, 77 before 78.
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 2, 1, 77, nullptr), 0);
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 3, 1, 78, nullptr), 0);
    EXPECT_EQ(Status().count, 0u) << "nothing before the interrupt";
    __atomic_store_n(&Labels()[2], 1, __ATOMIC_RELEASE);
    gpu.RaiseInterrupt(Platform::InterruptId::GfxFlip);
    ASSERT_TRUE(WaitFor([&] { return Status().count == 1; }));
    EXPECT_EQ(Status().flip_arg, 77) << "in submission order";
    // Flip 78 is submitted but its interrupt is still to come, and it does not show in this
    // counter.
    EXPECT_EQ(Status().gc_queue_num, 0);
    // The second flip's slot goes away before its interrupt: dropped, label freed.
    __atomic_store_n(&Labels()[3], 1, __ATOMIC_RELEASE);
    // Slot 3 leaves its group between submission and interrupt, so the buffer has to be looked up
    // again when the interrupt arrives.
    ASSERT_EQ(sceVideoOutUnregisterBuffers(1, 0), 0);
    gpu.RaiseInterrupt(Platform::InterruptId::GfxFlip);
    gpu.Drain();
    // Gives a flip that was wrongly kept the time to reach the screen before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    EXPECT_EQ(Label(3), 0u);
    const FlipStatus status = Status();
    EXPECT_EQ(status.count, 1u);
    EXPECT_EQ(status.flip_pending_num, 0);
    EXPECT_EQ(status.gc_queue_num, 0);
    EXPECT_EQ(status.flip_arg, 77);
}

// An end-of-pipe fence before the flip marker whose value still waits for
// GPU-written bytes holds the flip's completion: the game never sees the
// flip before that fence.
TEST_F(VideoOutCalls, GpuFlipCompletesOnlyOnceTheFencesBeforeItsMarkerLanded) {
    ASSERT_EQ(Register(0, 2), 0);
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 1, 1, 91, nullptr), 0);
    // Deferred before the interrupt is raised, so the fence counts as earlier than the flip
    // marker.
    gpu.DeferFence();
    __atomic_store_n(&Labels()[1], 1, __ATOMIC_RELEASE);
    gpu.RaiseInterrupt(Platform::InterruptId::GfxFlip);
    gpu.Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    EXPECT_EQ(Status().count, 0u);
    // The interrupt was taken and the flip counted as pending; just its completion is held.
    EXPECT_EQ(Status().flip_pending_num, 1);
    gpu.LandFences();
    ASSERT_TRUE(WaitFor([&] { return Status().count == 1; }));
    EXPECT_EQ(Status().flip_arg, 91);
    // A fence deferred after the marker does not hold it.
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 0, 1, 92, nullptr), 0);
    __atomic_store_n(&Labels()[0], 1, __ATOMIC_RELEASE);
    gpu.RaiseInterrupt(Platform::InterruptId::GfxFlip);
    // Makes sure the interrupt has been handled before the next fence is deferred, so that this
    // fence really comes after the marker.
    gpu.Drain();
    gpu.DeferFence();
    ASSERT_TRUE(WaitFor([&] { return Status().count == 2; }));
    // Releases the fence of the second part too, so that none is left deferred when the fixture
    // shuts down.
    gpu.LandFences();
}

TEST_F(VideoOutCalls, RefusedGpuFlipIsDroppedWithItsLabelFreed) {
    // Flips are taken only on vblank 0, so nothing queued later is ever shown.
    driver.reset();
    // At 1000 vblanks a second and a forced rate of 1,000,000, the next vblank that may take a
    // flip is about 1000 seconds away, far beyond the test's run.
    Start(VideoOutSettings{1920, 1080, 1000, 1'000'000, 0, false, 2});
    // Flips must not be submitted while vblank 0 can still take one, so the port is opened after
    // it has passed.
    ASSERT_TRUE(WaitFor([&] { return Vblanks() > 1; }));
    Open();
    ASSERT_EQ(Register(0, 16), 0);
    // Fills the queue to its limit: 17 pending, as in the test of the full queue above.
    for (s32 i = 0; i < 17; ++i) ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
    // The submission is accepted although the queue is full. The refusal comes at the interrupt,
    // when there is no caller left to tell, so the label must be freed there.
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 5, 1, 500, nullptr), 0);
    __atomic_store_n(&Labels()[5], 1, __ATOMIC_RELEASE);
    gpu.RaiseInterrupt(Platform::InterruptId::GfxFlip);
    gpu.Drain();
    EXPECT_EQ(Label(5), 0u) << "a waiter for the buffer must not hang";
    const FlipStatus status = Status();
    // Still the 17 CPU flips: the dropped GPU flip has left no trace in the counters.
    EXPECT_EQ(status.flip_pending_num, 17);
    EXPECT_EQ(status.gc_queue_num, 0);
    EXPECT_EQ(status.count, 0u);
}

TEST_F(VideoOutCalls, FlipEventRegisteredTwiceIsTriggeredTwice) {
    ASSERT_EQ(Register(0, 1), 0);
    const auto queue = Libraries::Kernel::CreateEqueue("flips");
    int udata = 0;
    // Adding the same event again leaves one event in the queue, but the port lists the queue
    // twice and so triggers that event twice for a flip.
    ASSERT_EQ(sceVideoOutAddFlipEvent(queue->Handle(), 1, &udata), 0);
    ASSERT_EQ(sceVideoOutAddFlipEvent(queue->Handle(), 1, &udata), 0);
    EXPECT_EQ(queue->EventCount(), 1u);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0x1234), 0);
    // Event-driven: the vblank follows the flip's completion, triggers included.
    ASSERT_TRUE(WaitFor([&] { return Vblanks() == 1; }));
    Libraries::Kernel::OrbisKernelEvent event{};
    const u32 poll = 0;
    ASSERT_EQ(queue->WaitForEvents(&event, 1, &poll), 1);
    EXPECT_EQ(event.ident, kEventFlip);
    // Bits 12 to 15 of the data hold the number of triggers, and the flip argument starts at bit
    // 16. With argument 0x1234 and two triggers, bits 12 and up read 0x12342.
    EXPECT_EQ((static_cast<u64>(event.data) >> 12) & 0xF, 2u) << "delivered twice";
    s64 data = 0;
    EXPECT_EQ(sceVideoOutGetEventData(&event, &data), 0);
    EXPECT_EQ(data, 0x1234);
    EXPECT_EQ(sceVideoOutGetEventId(&event), 0);
    EXPECT_EQ(event.udata, reinterpret_cast<u64>(&udata));
    // One delete removes the queue's event and one of the two list entries.
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(queue->Handle(), 1), 0);
    EXPECT_EQ(queue->EventCount(), 0u);
    const auto other = Libraries::Kernel::CreateEqueue("never added");
    // Deleting an event that was never added counts as success, for both kinds of event.
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(other->Handle(), 1), 0);
    EXPECT_EQ(sceVideoOutDeleteVblankEvent(other->Handle(), 1), 0);
    // A listed queue that was deleted is skipped.
    ASSERT_EQ(sceVideoOutAddVblankEvent(other->Handle(), 1, nullptr), 0);
    ASSERT_TRUE(Libraries::Kernel::DeleteEqueue(other->Handle()));
    // This flip meets two leftovers: the list entry of the deleted queue, and the second entry of
    // the first queue, whose event is already gone. Neither may stop it from completing.
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 1), 0);
    ASSERT_TRUE(WaitFor([&] { return Status().count == 2; }));
    // The local pointer keeps the object alive, so its handle can still be read, though the queue
    // table no longer knows it.
    const s64 gone = other->Handle();
    const struct {
        s32 result;
        s32 expected;
    } refused[] = {
        {sceVideoOutAddFlipEvent(gone, 1, nullptr), kErrorInvalidEventQueue},
        {sceVideoOutAddVblankEvent(queue->Handle(), 2, nullptr), kErrorInvalidHandle},
        {sceVideoOutDeleteFlipEvent(gone, 1), kErrorInvalidEventQueue},
        {sceVideoOutDeleteVblankEvent(queue->Handle(), 0), kErrorInvalidHandle},
    };
    for (const auto& c : refused) EXPECT_EQ(c.result, c.expected);
    Libraries::Kernel::DeleteEqueue(queue->Handle());
}

TEST_F(VideoOutCalls, EventRecordQueries) {
    using Libraries::Kernel::OrbisKernelEvent;
    // 0x10007 answers the same as 7, so bit 16 does not take part in the lookup. The last two rows
    // fail for different reasons: 5 is no known event, and 6 is known but comes with the wrong
    // filter.
    const struct {
        u64 ident;
        s16 filter;
        s32 id;
    } cases[] = {
        {6, OrbisKernelEvent::VideoOut, 0},     {7, OrbisKernelEvent::VideoOut, 1},
        {0x59, OrbisKernelEvent::VideoOut, 2},  {0x51, OrbisKernelEvent::VideoOut, 8},
        {0x58, OrbisKernelEvent::VideoOut, 12}, {0x63, OrbisKernelEvent::VideoOut, 1},
        {0x10007, OrbisKernelEvent::VideoOut, 1}, {5, OrbisKernelEvent::VideoOut, kErrorInvalidEvent},
        {6, OrbisKernelEvent::User, kErrorInvalidEvent},
    };
    for (const auto& c : cases) {
        OrbisKernelEvent event{};
        event.ident = c.ident;
        event.filter = c.filter;
        // The low 16 bits are zero, so the trigger count reads 0. The 48 bits above are ones: an
        // unsigned shift by 16 gives 0xFFFFFFFFFFFF, while a signed one would give -1.
        event.data = static_cast<s64>(0xFFFF'FFFF'FFFF'0000ull);
        EXPECT_EQ(sceVideoOutGetEventId(&event), c.id) << c.ident;
        const bool video_out = c.filter == OrbisKernelEvent::VideoOut;
        EXPECT_EQ(sceVideoOutGetEventCount(&event), video_out ? 0 : kErrorInvalidEvent);
        s64 data = 0;
        EXPECT_EQ(sceVideoOutGetEventData(&event, &data), video_out ? 0 : kErrorInvalidEvent);
        if (video_out) {
            EXPECT_EQ(data, 0xFFFF'FFFF'FFFFll) << "shifted as unsigned";
        }
    }
    s64 data = 0;
    EXPECT_EQ(sceVideoOutGetEventId(nullptr), kErrorInvalidAddress);
    EXPECT_EQ(sceVideoOutGetEventCount(nullptr), kErrorInvalidAddress);
    EXPECT_EQ(sceVideoOutGetEventData(nullptr, &data), kErrorInvalidAddress);
    OrbisKernelEvent event{};
    // A valid filter, so that the null output pointer is the one thing wrong with the call.
    event.filter = OrbisKernelEvent::VideoOut;
    EXPECT_EQ(sceVideoOutGetEventData(&event, nullptr), kErrorInvalidAddress);
}

// Reads a field by its byte offset rather than through the record's type, so a moved field is
// noticed even if the declaration moved with it. memcpy also avoids any demand on alignment.
template <typename T>
T FieldAt(const void* record, std::size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const u8*>(record) + offset, sizeof(T));
    return value;
}

TEST_F(VideoOutCalls, StatusRecordsMatchTheirByteLayouts) {
    ASSERT_EQ(Register(0, 4), 0);
    u8 flip[64];
    // The fill makes a field that was not written stand out; with zeros it would look like a valid
    // 0.
    std::memset(flip, 0xEE, sizeof(flip));
    ASSERT_EQ(sceVideoOutGetFlipStatus(1, reinterpret_cast<FlipStatus*>(flip)), 0);
    EXPECT_EQ(FieldAt<s64>(flip, 24), -1) << "flip argument at start";
    EXPECT_EQ(FieldAt<s32>(flip, 56), -1) << "current buffer at start";
    // Holds the flip back, so that the record can be read while it is pending and again after it
    // completed.
    HoldGpu();
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 3, 1, 0x55), 0);
    ASSERT_EQ(sceVideoOutGetFlipStatus(1, reinterpret_cast<FlipStatus*>(flip)), 0);
    EXPECT_NE(FieldAt<u64>(flip, 32), 0u) << "submission time-stamp";
    // A CPU flip counts in the total at offset 52 but not in the GPU count at offset 48.
    EXPECT_EQ(FieldAt<s32>(flip, 52), 1) << "pending in total";
    EXPECT_EQ(FieldAt<s32>(flip, 48), 0) << "pending from the GPU";
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return Status().count == 1; }));
    ASSERT_EQ(sceVideoOutGetFlipStatus(1, reinterpret_cast<FlipStatus*>(flip)), 0);
    EXPECT_EQ(FieldAt<u64>(flip, 0), 1u);
    EXPECT_NE(FieldAt<u64>(flip, 16), 0u);
    EXPECT_EQ(FieldAt<s64>(flip, 24), 0x55);
    EXPECT_EQ(FieldAt<s32>(flip, 52), 0);
    EXPECT_EQ(FieldAt<s32>(flip, 56), 3);

    // The vblank tick follows the flip's completion, so a flip count of 1 does not yet promise a
    // vblank count of 1.
    ASSERT_TRUE(WaitFor([&] { return Vblanks() == 1; }));
    u8 vblank[40];
    std::memset(vblank, 0xEE, sizeof(vblank));
    ASSERT_EQ(sceVideoOutGetVblankStatus(1, reinterpret_cast<SceVideoOutVblankStatus*>(vblank)), 0);
    EXPECT_EQ(FieldAt<u64>(vblank, 0), 1u) << "event-driven: one vblank per flip";
    EXPECT_NE(FieldAt<u64>(vblank, 16), 0u);
    // The byte held 0xEE before the call, so a 0 here was written by it.
    EXPECT_EQ(vblank[32], 0);

    // Four bytes longer than the 44-byte record, so that a store past its end would change the
    // last word.
    u8 resolution[48];
    std::memset(resolution, 0xEE, sizeof(resolution));
    ASSERT_EQ(sceVideoOutGetResolutionStatus(
                  1, reinterpret_cast<SceVideoOutResolutionStatus*>(resolution)),
              0);
    EXPECT_EQ(FieldAt<s32>(resolution, 0), 1920);
    EXPECT_EQ(FieldAt<s32>(resolution, 4), 1080);
    EXPECT_EQ(FieldAt<s32>(resolution, 8), 1920);
    EXPECT_EQ(FieldAt<s32>(resolution, 12), 1080);
    EXPECT_EQ(FieldAt<u64>(resolution, 16), 3u);
    EXPECT_EQ(FieldAt<f32>(resolution, 24), 50.0f);
    EXPECT_EQ(FieldAt<u32>(resolution, 44), 0xEEEEEEEEu) << "44 bytes written, no more";

    // The calls run while the table is being built. Those with a bad handle are given valid
    // records where they take one, and those with a null record use the open handle, so each row
    // has one fault.
    const struct {
        s32 result;
        s32 expected;
    } queries[] = {
        {sceVideoOutGetFlipStatus(1, nullptr), kErrorInvalidAddress},
        {sceVideoOutGetFlipStatus(2, reinterpret_cast<FlipStatus*>(flip)), kErrorInvalidHandle},
        {sceVideoOutGetVblankStatus(1, nullptr), kErrorInvalidAddress},
        {sceVideoOutGetVblankStatus(0, reinterpret_cast<SceVideoOutVblankStatus*>(vblank)),
         kErrorInvalidHandle},
        {sceVideoOutGetResolutionStatus(1, nullptr), kErrorInvalidAddress},
        {sceVideoOutGetBufferLabelAddress(1, nullptr), kErrorInvalidAddress},
        {sceVideoOutIsFlipPending(2), kErrorInvalidHandle},
        {sceVideoOutSetFlipRate(2, 1), kErrorInvalidHandle},
        {sceVideoOutWaitVblank(2), kErrorInvalidHandle},
    };
    for (const auto& q : queries) EXPECT_EQ(q.result, q.expected);
    // The same call with the same record succeeded above; closing the port is what makes handle 1
    // invalid.
    ASSERT_EQ(sceVideoOutClose(1), 0);
    EXPECT_EQ(sceVideoOutGetResolutionStatus(
                  1, reinterpret_cast<SceVideoOutResolutionStatus*>(resolution)),
              kErrorInvalidHandle);
}

TEST_F(VideoOutCalls, ColourOutputModeAndOpen) {
    SceVideoOutColorSettings settings{};
    // Both ends of the range are accepted, 0.1 and 2.0. The refused values come last, so the 2.0
    // stored before them must survive.
    const struct {
        f32 gamma;
        s32 expected;
    } gammas[] = {{0.1f, 0}, {2.0f, 0}, {0.09f, kErrorInvalidValue}, {2.01f, kErrorInvalidValue}};
    for (const auto& g : gammas) {
        EXPECT_EQ(sceVideoOutColorSettingsSetGamma(&settings, g.gamma), g.expected) << g.gamma;
    }
    EXPECT_EQ(settings.gamma, 2.0f) << "a refused gamma is not stored";
    EXPECT_EQ(sceVideoOutColorSettingsSetGamma(nullptr, 1.0f), kErrorInvalidAddress);
    // Setting the gamma only fills the record; this call is what passes it on to the presenter.
    EXPECT_EQ(sceVideoOutAdjustColor(1, &settings), 0);
    EXPECT_EQ(presenter.Gamma(), 2.0f);
    EXPECT_EQ(sceVideoOutAdjustColor(1, nullptr), kErrorInvalidAddress);
    EXPECT_EQ(sceVideoOutAdjustColor(3, &settings), kErrorInvalidHandle);

    u8 mode[16];
    std::memset(mode, 0, sizeof(mode));
    sceVideoOutModeSetAny_(mode, 3);
    EXPECT_EQ(mode[0], 0) << "below 4 bytes nothing is written";
    // The test expects a null record to be ignored, so getting past this line is the check.
    sceVideoOutModeSetAny_(nullptr, 16);
    // The first 4 bytes take the size, 12, and bytes 4 to 11 become 0xFF. Byte 12 is the first one
    // outside the record.
    sceVideoOutModeSetAny_(mode, 12);
    EXPECT_EQ(FieldAt<u32>(mode, 0), 12u);
    EXPECT_EQ(mode[6], 0xFF);
    EXPECT_EQ(mode[12], 0) << "size bytes only";
    // A record longer than the pieces it is written in: the size once, at
    // its start, 0xFF everywhere else, nothing past it.
    std::vector<u8> long_mode(700, 0);
    sceVideoOutModeSetAny_(long_mode.data(), 600);
    EXPECT_EQ(FieldAt<u32>(long_mode.data(), 0), 600u);
    // The record's 600 bytes less the 4 of the size leave 596. The vector has 700, so 100 must
    // stay zero behind it.
    EXPECT_EQ(std::count(long_mode.begin() + 4, long_mode.begin() + 600, u8{0xFF}), 596);
    EXPECT_EQ(std::count(long_mode.begin() + 600, long_mode.end(), u8{0}), 100);
    const struct {
        s32 handle;
        u32 reserved;
        u8 color;
        s32 expected;
    } modes[] = {
        {1, 0, 0xFF, 0}, {1, 0, 12, 0}, {1, 0, 3, kErrorInvalidValue},
        {1, 1, 0xFF, kErrorInvalidValue}, {2, 0, 0xFF, kErrorInvalidHandle},
    };
    for (const auto& m : modes) {
        // Byte 6 is the one that selects the colour. The rest of the record stays as the 12-byte
        // call above left it, so the answers differ by this byte, the handle or the reserved word.
        mode[6] = m.color;
        EXPECT_EQ(sceVideoOutConfigureOutputMode_(m.handle, m.reserved, mode, nullptr, 0, 0),
                  m.expected);
    }
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, nullptr, nullptr, 0, 0), kErrorInvalidAddress);
    SceVideoOutDeviceCapabilityInfo info{};
    presenter.SetHdrSupported(true);
    // The answer is 0 although handle 7 is not open: this query does not refuse it.
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(7, &info), 0);
    EXPECT_EQ(info.capability, 0u) << "the game does not declare HDR";
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(1, nullptr), kErrorInvalidAddress);
    EXPECT_EQ(sceVideoOutSetWindowModeMargins(1, 10, 20), 0);

    // The fixture already opened the port, so a correct bus and index answer busy. The two bad
    // rows answer invalid value instead, which shows that the arguments are checked first.
    const struct {
        s32 bus;
        s32 index;
        s32 expected;
    } opens[] = {{1, 0, kErrorInvalidValue}, {0, 1, kErrorInvalidValue}, {0, 0, kErrorResourceBusy}};
    for (const auto& o : opens) EXPECT_EQ(sceVideoOutOpen(255, o.bus, o.index, nullptr), o.expected);
}

TEST_F(VideoOutCalls, HdrRequestNeedsTheGamesAttribute) {
    // The attribute is part of the start settings, so the fixture's driver has to be replaced by
    // one started with bit 29 set.
    driver.reset();
    VideoOutSettings settings = EventDriven();
    settings.sfo_attribute = 1u << 29;
    Start(settings);
    Open();
    presenter.SetHdrSupported(true);
    SceVideoOutDeviceCapabilityInfo info{};
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(1, &info), 0);
    EXPECT_EQ(info.capability, kCapabilityHdr);
    u8 mode[16] = {};
    mode[6] = kModeColorHdr;
    ASSERT_EQ(sceVideoOutConfigureOutputMode_(1, 0, mode, nullptr, 0, 0), 0);
    // A blank flip needs no registered buffer. The test checks the presenter after this flip has
    // completed, not straight after the mode was configured.
    ASSERT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return Status().count == 1; }));
    EXPECT_TRUE(presenter.HdrEnabled());
}

} // namespace
} // namespace ks::test
