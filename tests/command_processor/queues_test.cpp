// Queues, waits and rings: visiting order, waits across queues, the
// video-out park, constant/draw engine counters, compute rings with cut
// packets and read pointers, DMA-patched dispatches and indirect ones, fences
// after buffer readbacks, commands from other threads and copied command
// buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "gpu/core/libraries/gnmdriver/flip_request.h"
#include "gpu/core/libraries/gnmdriver/video_out_flip.h"
#include "gpu/shim/front/perf_stats.h"
#include "guest_fixture.h"

namespace ks::test {
namespace {

using AmdGpu::Liverpool;
using Op = AmdGpu::PM4ItOpcode;
using namespace std::chrono_literals;

class Queues : public GuestWindow {
protected:
    /// Maps virtual queue 1..: ring at `ring`, read pointer at `read_ptr`.
    static void MapRing(Liverpool& gpu, u64 ring, u32 size_dw, u64 read_ptr, u32 pipe) {
        Liverpool::AscQueueInfo info;
        info.ring_base = ring;
        info.read_ptr_addr = read_ptr;
        info.ring_size_dw = size_dw;
        info.pipe = pipe;
        (void)gpu.asc_queues.Insert(info);
        At<u32>(read_ptr) = 0;
    }
    static bool WaitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 2000 && !condition(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return condition();
    }
};

TEST_F(Queues, LoneSubmitDoneFlushesThenSignalsIdle) {
    Liverpool gpu{QuietSettings()};
    SpyRasterizer spy;
    gpu.BindRasterizer(&spy);
    gpu.WaitGpuIdle(); // the binding's own idle interrupt is behind us
    auto* irq = Common::Singleton<Platform::IrqController>::Instance();
    const u32 idles_before = spy.idles.load();
    std::atomic<u32> idles_at_irq{0};
    irq->Register(Platform::InterruptId::GpuIdle,
                  [&](Platform::InterruptId) {
                      idles_at_irq = spy.idles.load();
                      spy.Note("IRQ 9");
                  },
                  &spy);
    gpu.SubmitDone();
    ASSERT_TRUE(WaitFor([&] { return spy.Calls(true).size() >= 3; }));
    gpu.WaitGpuIdle();
    irq->Unregister(Platform::InterruptId::GpuIdle, &spy);
    const std::vector<std::string> calls = spy.Calls(true);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"OnSubmit()", "Flush()", "IRQ 9"}));
    // The rasterizer hears of the idle before the interrupt (write-backs no
    // fence landed go to the scheduler's worker then).
    EXPECT_EQ(idles_at_irq.load(), idles_before + 1);
}

TEST_F(Queues, EmptySubmissionRetiresAndSignalsIdle) {
    Liverpool gpu{QuietSettings()};
    IrqRecorder irqs;
    gpu.SubmitGfx({}, {});
    gpu.WaitGpuIdle();
    EXPECT_GE(irqs.Count(9), 1u);
    EXPECT_FALSE(gpu.GetQueuedWork().Any());
}

TEST_F(Queues, ComputeRunsBehindASuspendedGraphicsWait) {
    Liverpool gpu{QuietSettings()};
    IrqRecorder irqs;
    const u64 flag = kBase + 0x100;
    Pm4Builder gfx;
    gfx.WaitRegMemMemory(3, flag, 1).EventWriteEop(kBase + 0x108, 1, 2, 0xD0D0);
    Pm4Builder compute;
    compute.WriteData(flag, {1});
    gpu.SubmitGfx(gfx.Span(), {});
    gpu.SubmitAsc(1, compute.Span());
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(kBase + 0x108), 0xD0D0u);
    EXPECT_EQ(irqs.Seen(), std::vector<u32>{64});
}

// The wait before a mapping change returns while every queue with work is
// suspended in a WAIT_REG_MEM on guest memory: the word may be written by
// the very thread that changes the mapping. The idle wait still waits.
TEST_F(Queues, AWaitOnGuestMemoryIsNotBusyForAMappingChange) {
    Liverpool gpu{QuietSettings()};
    const u64 flag = kBase + 0x100, fence = kBase + 0x108;
    Pm4Builder gfx;
    gfx.WaitRegMemMemory(3, flag, 1).EventWriteEop(fence, 1, 2, 0xD0D0);
    gpu.SubmitGfx(gfx.Span(), {});
    auto blocked = std::async(std::launch::async, [&] { gpu.WaitGpuIdleOrBlockedOnMemory(); });
    const bool returned = blocked.wait_for(60s) == std::future_status::ready;
    EXPECT_NE(__atomic_load_n(&At<u32>(fence), __ATOMIC_ACQUIRE), 0xD0D0u) << "the wait had passed";
    __atomic_store_n(&At<u32>(flag), 1u, __ATOMIC_RELEASE);  // lets both go
    EXPECT_TRUE(returned) << "the mapping change waited for the word";
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(fence), 0xD0D0u);
}

TEST_F(Queues, TheHighestVirtualQueueIsVisited) {
    Liverpool gpu{QuietSettings()};
    Pm4Builder compute;
    compute.WriteData(kBase + 0x180, {56});
    gpu.SubmitAsc(56, compute.Span());
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(kBase + 0x180), 56u);
}

TEST_F(Queues, SemaphoresHandOverAcrossQueues) {
    Liverpool gpu{QuietSettings()};
    const u64 semaphore = kBase + 0x200;
    Pm4Builder gfx;
    gfx.MemSemaphoreWait(semaphore).MemSemaphoreWait(semaphore).WriteData(kBase + 0x210, {7});
    Pm4Builder compute;
    compute.MemSemaphoreSignal(semaphore).MemSemaphoreSignal(semaphore);
    gpu.SubmitGfx(gfx.Span(), {});
    std::this_thread::sleep_for(5ms); // the graphics task suspends on 0
    EXPECT_EQ(At<u32>(kBase + 0x210), 0u);
    gpu.SubmitAsc(2, compute.Span());
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(kBase + 0x210), 7u);
    EXPECT_EQ(At<u64>(semaphore), 0u);

    Pm4Builder write_one;
    write_one.MemSemaphoreSignal(semaphore, true).MemSemaphoreSignal(semaphore, true);
    RunGfx(gpu, write_one);
    EXPECT_EQ(At<u64>(semaphore), 1u);
}

TEST_F(Queues, VideoOutParkEndsAtALabelChangeOrItsDeadline) {
    std::mutex label_lock;
    std::condition_variable label_cv;
    volatile u64 labels[16] = {};
    const AmdGpu::VideoOutLabelPort port{&label_lock, &label_cv, labels};
    Liverpool gpu{QuietSettings()};
    gpu.BindVideoOutPort(&port);
    const u64 parks_before = VideoCore::g_perf_stats.vo_wait_count.load();
    Pm4Builder dcb;
    dcb.WaitRegMemMemory(3, reinterpret_cast<u64>(&labels[5]), 1).WriteData(kBase + 0x300, {9});
    gpu.SubmitGfx(dcb.Span(), {});
    // Nothing changes the label: each park ends at its 1 ms deadline.
    ASSERT_TRUE(WaitFor([&] { return VideoCore::g_perf_stats.vo_wait_count.load() >= parks_before + 3; }));
    EXPECT_EQ(At<u32>(kBase + 0x300), 0u);
    {
        std::scoped_lock lock{label_lock};
        labels[5] = 1;
        label_cv.notify_all();
    }
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(kBase + 0x300), 9u);
    gpu.BindVideoOutPort(nullptr);
}

// A flip packet marks its display buffer busy through WRITE_DATA into the
// port's labels, which are host memory; a write reaching past them is not
// made.
TEST_F(Queues, WritesReachTheVideoOutLabelsAndNothingPastThem) {
    std::mutex label_lock;
    std::condition_variable label_cv;
    struct {
        volatile u64 labels[16] = {};
        volatile u64 after = 0;
    } port_memory;
    const AmdGpu::VideoOutLabelPort port{&label_lock, &label_cv, port_memory.labels};
    Liverpool gpu{QuietSettings()};
    gpu.BindVideoOutPort(&port);
    Pm4Builder dcb;
    dcb.WriteData(reinterpret_cast<u64>(&port_memory.labels[3]), {1, 0})
        .WriteData(reinterpret_cast<u64>(&port_memory.labels[15]), {1, 0, 0x77});
    RunGfx(gpu, dcb);
    EXPECT_EQ(port_memory.labels[3], 1u);
    EXPECT_EQ(port_memory.labels[15], 0u);
    EXPECT_EQ(port_memory.after, 0u);
    gpu.BindVideoOutPort(nullptr);
}

TEST_F(Queues, ConstantAndDrawEnginesMeetAtTheirCounters) {
    Liverpool gpu{QuietSettings()};
    // The constant engine waits while the draw engine is 1 or more ahead.
    Pm4Builder ccb;
    ccb.WriteConstRam(0, {0x11}).DumpConstRam(0, 1, kBase + 0x400)
        .Packet(Op::IncrementCeCounter, {0})
        .Packet(Op::WaitOnDeCounterDiff, {1})
        .WriteConstRam(0, {0x22}).DumpConstRam(0, 1, kBase + 0x404);
    Pm4Builder dcb;
    dcb.Packet(Op::WaitOnCeCounter, {0}).Packet(Op::IncrementDeCounter, {0}).DrawIndexAuto(3);
    RunGfx(gpu, dcb, &ccb);
    EXPECT_EQ(At<u32>(kBase + 0x400), 0x11u);
    EXPECT_EQ(At<u32>(kBase + 0x404), 0x22u);

    // Still waiting when the draw buffer ends: abandoned, the submission retires.
    Pm4Builder stuck;
    stuck.Packet(Op::WaitOnDeCounterDiff, {0}).WriteConstRam(0, {0x33}).DumpConstRam(0, 1, kBase + 0x408);
    Pm4Builder plain;
    plain.DrawIndexAuto(3);
    RunGfx(gpu, plain, &stuck);
    EXPECT_EQ(At<u32>(kBase + 0x408), 0u);
    EXPECT_FALSE(gpu.GetQueuedWork().Any());
}

// The draw engine calls an indirect buffer at each step; the engines still
// meet at every counter: each step sees the constants dumped for it.
TEST_F(Queues, ConstantAndDrawEnginesMeetAcrossIndirectBuffers) {
    static constexpr u64 kDump = kBase + 0x400, kMark = kBase + 0x480;
    static constexpr u64 kNested = kBase + 0x2000;
    enum class Call { AfterWait, BeforeWait, HoldsWait };
    struct Row {
        const char* name;
        Call call;
    };
    const Row rows[] = {
        {"indirect buffer between the wait and the increment", Call::AfterWait},
        {"indirect buffer between the increment and the wait", Call::BeforeWait},
        {"the wait inside the indirect buffer", Call::HoldsWait},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Liverpool gpu{QuietSettings()};
        SpyRasterizer spy;
        std::vector<u32> seen;  // the dump at each step, on the processor thread
        spy.on_cp_write = [&](u64 address) {
            if (address == kMark) {
                seen.push_back(At<u32>(kDump));
            }
        };
        gpu.BindRasterizer(&spy);
        Pm4Builder nested;
        if (row.call == Call::HoldsWait) {
            nested.Packet(Op::WaitOnCeCounter, {0});
        } else {
            nested.Packet(Op::Nop, {0});
        }
        Place(kNested, nested);
        Pm4Builder ccb, dcb;
        for (u32 step = 1; step <= 3; ++step) {
            ccb.WriteConstRam(0, {step}).DumpConstRam(0, 1, kDump).Packet(Op::IncrementCeCounter,
                                                                            {0});
            if (step < 3) {
                ccb.Packet(Op::WaitOnDeCounterDiff, {1});
            }
            if (row.call == Call::BeforeWait) {
                dcb.IndirectBuffer(kNested, nested.Size());
            }
            if (row.call != Call::HoldsWait) {
                dcb.Packet(Op::WaitOnCeCounter, {0});
            }
            if (row.call != Call::BeforeWait) {
                dcb.IndirectBuffer(kNested, nested.Size());
            }
            dcb.WriteData(kMark, {step}).Packet(Op::IncrementDeCounter, {0});
        }
        RunGfx(gpu, dcb, &ccb);
        EXPECT_EQ(seen, (std::vector<u32>{1, 2, 3}));
        gpu.BindRasterizer(nullptr);
    }
}

TEST_F(Queues, CutPacketIsCarriedToTheNextSpan) {
    Liverpool gpu{QuietSettings()};
    const u64 ring = kBase + 0x1000;
    const u64 read_ptr = kBase + 0x800;
    MapRing(gpu, ring, 64, read_ptr, 0);
    RingWriter writer{reinterpret_cast<u32*>(ring), 64};
    Pm4Builder packet;
    packet.WriteData(kBase + 0x900, {0xCAFE}); // 5 words
    ASSERT_EQ(packet.Size(), 5u);
    writer.Write(packet.Words());
    for (const AmdGpu::CommandSpan span : writer.Take(2)) {
        gpu.SubmitAsc(1, span);
    }
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(read_ptr), 2u);
    EXPECT_EQ(At<u32>(kBase + 0x900), 0u);
    for (const AmdGpu::CommandSpan span : writer.Take(3)) {
        gpu.SubmitAsc(1, span);
    }
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(read_ptr), 5u);
    EXPECT_EQ(At<u32>(kBase + 0x900), 0xCAFEu);
}

TEST_F(Queues, ReadPointerWrapsAtTheRingEnd) {
    struct Row {
        u32 ring_size;
        u32 expected;
    };
    for (const Row row : {Row{16, 25 % 16}, Row{0, 25}}) {
        SCOPED_TRACE(row.ring_size);
        Liverpool gpu{QuietSettings()};
        const u64 ring = kBase + 0x2000;
        const u64 read_ptr = kBase + 0x804;
        MapRing(gpu, ring, row.ring_size, read_ptr, 0);
        RingWriter writer{reinterpret_cast<u32*>(ring), 16};
        for (u32 i = 0; i < 5; ++i) {
            writer.Write(Pm4Builder{}.WriteData(kBase + 0xA00 + 4 * i, {i + 1}).Words());
            for (const AmdGpu::CommandSpan span : writer.Take()) {
                gpu.SubmitAsc(1, span);
            }
            gpu.WaitGpuIdle(); // the ring's space is free again
        }
        gpu.WaitGpuIdle();
        EXPECT_EQ(At<u32>(read_ptr), row.expected);
        EXPECT_EQ(At<u32>(kBase + 0xA10), 5u);
    }
}

TEST_F(Queues, OversizedCutPacketIsDroppedAndTheRingGoesOn) {
    Liverpool gpu{QuietSettings()};
    const u64 ring = kBase + 0x10000;
    const u64 read_ptr = kBase + 0x808;
    MapRing(gpu, ring, 4096, read_ptr, 0);
    RingWriter writer{reinterpret_cast<u32*>(ring), 4096};
    writer.Write(Pm4Builder{}.WriteData(kBase + 0xB00, std::vector<u32>(1500, 0xEE)).Words());
    writer.Write(Pm4Builder{}.WriteData(kBase + 0xB00, {0x77}).Words());
    for (const AmdGpu::CommandSpan span : writer.Take(1000)) {
        gpu.SubmitAsc(1, span);
    }
    for (const AmdGpu::CommandSpan span : writer.Take()) {
        gpu.SubmitAsc(1, span);
    }
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(kBase + 0xB00), 0x77u);
    EXPECT_EQ(At<u32>(kBase + 0xB04), 0u);
    EXPECT_EQ(At<u32>(read_ptr), writer.WritePointer());
}

TEST_F(Queues, DmaOntoDispatchDimensionsBecomesAnIndirectDispatch) {
    Liverpool gpu{QuietSettings()};
    SpyRasterizer spy;
    gpu.BindRasterizer(&spy);
    const u64 buffer = kBase + 0x3000;
    const u64 arguments = kBase + 0xC00;
    Pm4Builder acb;
    acb.DmaData(0, 0, arguments, 0, 12); // destination filled in below
    const u32 dispatch_at = acb.Size();
    acb.DispatchDirect(1, 1, 1, 1).DmaData(0, 0, arguments, kBase + 0xD00, 12);
    std::vector<u32> words = acb.Words();
    const u64 dimensions = buffer + (dispatch_at + 1) * 4;
    words[4] = static_cast<u32>(dimensions);
    words[5] = static_cast<u32>(dimensions >> 32);
    std::memcpy(reinterpret_cast<void*>(buffer), words.data(), words.size() * 4);
    gpu.SubmitAsc(1, {buffer, static_cast<u32>(words.size())});
    gpu.WaitGpuIdle();
    EXPECT_EQ(spy.Calls(), (std::vector<std::string>{
                               fmt::format("DispatchIndirect({:#x}, 0, 12)", arguments),
                               fmt::format("CopyBuffer({:#x}, {:#x}, 12, false, false)",
                                           kBase + 0xD00, arguments),
                           }));
}

TEST_F(Queues, ComputeDispatchIndirectDecidesOnItsOwnInitiator) {
    Liverpool gpu{QuietSettings()};
    SpyRasterizer spy;
    gpu.BindRasterizer(&spy);
    const u32 lo = static_cast<u32>(kBase + 0xC00);
    const u32 hi = static_cast<u32>((kBase + 0xC00) >> 32);
    Pm4Builder acb;
    // Enabled with none stored; disabled after an enabled one; a packet
    // without the word keeps the initiator a direct dispatch stored.
    acb.Packet(Op::DispatchIndirect, {lo, hi, 1})
        .Packet(Op::DispatchIndirect, {lo, hi, 0})
        .DispatchDirect(1, 1, 1, 1)
        .Packet(Op::DispatchIndirect, {lo, hi});
    gpu.SubmitAsc(1, acb.Span());
    gpu.WaitGpuIdle();
    const std::string indirect = fmt::format("DispatchIndirect({:#x}, 0, 12)", kBase + 0xC00);
    EXPECT_EQ(spy.Calls(), (std::vector<std::string>{indirect, "DispatchDirect()", indirect}));
}

TEST_F(Queues, FencesBringGpuWritesBackBeforeTheirValueLands) {
    enum class Fence { EndOfPipe, EndOfShader, ReleaseMem };
    for (const Fence kind : {Fence::EndOfPipe, Fence::EndOfShader, Fence::ReleaseMem}) {
        Liverpool gpu{QuietSettings()};
        SpyRasterizer spy;
        gpu.BindRasterizer(&spy);
        const u64 fence = kBase + 0xF00;
        std::memset(reinterpret_cast<void*>(fence), 0, 8);
        spy.on_read_back = [&] { spy.Note(fmt::format("fence {}", At<u32>(fence))); };
        Pm4Builder b;
        if (kind == Fence::ReleaseMem) {
            gpu.SubmitAsc(1, b.ReleaseMem(fence, 1, 0, 7).Span());
        } else if (kind == Fence::EndOfShader) {
            gpu.SubmitGfx(b.EventWriteEos(fence, 2, 7).Span(), {});
        } else {
            gpu.SubmitGfx(b.EventWriteEop(fence, 1, 0, 7).Span(), {});
        }
        gpu.WaitGpuIdle();
        const std::vector<std::string> calls = spy.Calls(true);
        const std::string expected[] = {"OnFence()", "ReadBackGpuWrites()", "fence 0"};
        EXPECT_NE(std::search(calls.begin(), calls.end(), std::begin(expected),
                              std::end(expected)),
                  calls.end())
            << static_cast<int>(kind);
        EXPECT_EQ(At<u32>(fence), 7u) << static_cast<int>(kind);
    }
}

/// Interrupts a fence table records: the flip marker's and an end-of-pipe fence's.
constexpr u32 kFlipIrq = 8;
constexpr u32 kEopIrq = 64;

/// A command processor whose end-of-pipe fences wait for GPU-written bytes
/// (the spy's read-back is deferred), with video out's labels bound.
struct DeferringProcessor {
    std::mutex label_lock;
    std::condition_variable label_cv;
    volatile u64 labels[16] = {};
    const AmdGpu::VideoOutLabelPort port{&label_lock, &label_cv, labels};
    Liverpool gpu{QuietSettings()};
    SpyRasterizer spy;

    DeferringProcessor() {
        gpu.BindVideoOutPort(&port);
        spy.defer_read_back = true;
        gpu.BindRasterizer(&spy);
        gpu.WaitGpuIdle();
    }
    ~DeferringProcessor() { gpu.BindVideoOutPort(nullptr); }
};

// With the GPU-written bytes still in flight, an end-of-pipe fence waits:
// NOPs, flip markers and label writes into video out's host memory run
// ahead of it, a guest memory write is held behind it; anything that records
// GPU work or touches guest memory, the end of the buffer and a second flip
// marker land the bytes, then the value and the interrupt, first.
TEST_F(Queues, EndOfPipeFenceBehindBytesInFlightLandsBeforeLaterWork) {
    const u64 fence = kBase + 0xF00;
    const u64 data = kBase + 0x300;
    constexpr size_t kLabel = 2;
    constexpr u32 kFlip = kFlipIrq;
    constexpr u32 kEop = kEopIrq;
    struct Case {
        const char* name;
        std::function<void(Pm4Builder&, u64 label)> after_fence;
        /// What LandGpuWrites sees: the fence, the label, the data word.
        std::string at_land;
        std::vector<std::string> work; ///< non-bookkeeping calls, in order
        std::vector<u32> interrupts;
        u64 mark = 1; ///< fences and held writes counted
    };
    const Case cases[] = {
        {"label write and NOP ahead, draw behind",
         [&](Pm4Builder& b, u64 label) { b.Nop().WriteData(label, {1, 0}).DrawIndexAuto(3); },
         "fence 0 label 1 data 0", {"Draw(false, 0)"}, {kEop}},
        {"end of the buffer", [](Pm4Builder& b, u64) { b.Nop(2); }, "fence 0 label 0 data 0", {},
         {kEop}},
        {"guest memory write held behind",
         [&](Pm4Builder& b, u64) { b.WriteData(data, {9}); }, "fence 0 label 0 data 0", {}, {kEop}, 2},
        {"one flip marker ahead", [](Pm4Builder& b, u64) { b.FlipMarker().DispatchDirect(1, 1, 1); },
         "fence 0 label 0 data 0", {"DispatchDirect()"}, {kFlip, kEop}},
        {"second flip marker behind", [](Pm4Builder& b, u64) { b.FlipMarker().FlipMarker(); },
         "fence 0 label 0 data 0", {}, {kFlip, kEop, kFlip}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(reinterpret_cast<void*>(kBase), 0, 0x1000);
        DeferringProcessor cp;
        Liverpool& gpu = cp.gpu;
        SpyRasterizer& spy = cp.spy;
        spy.on_land = [&] {
            spy.Note(fmt::format("fence {} label {} data {}", At<u32>(fence), cp.labels[kLabel],
                                 At<u32>(data)));
        };
        IrqRecorder irqs;
        Pm4Builder b;
        b.EventWriteEop(fence, 1, 2, 7);
        c.after_fence(b, reinterpret_cast<u64>(&cp.labels[kLabel]));
        RunGfx(gpu, b);
        std::vector<std::string> calls = spy.Calls(true);
        std::erase_if(calls, [](const std::string& call) {
            return call == "OnFence()" || call.starts_with("TryCpWriteBacking");
        });
        std::vector<std::string> expected{"StartReadBackGpuWrites()", "LandGpuWrites()",
                                          c.at_land};
        expected.insert(expected.end(), c.work.begin(), c.work.end());
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(irqs.Seen(), c.interrupts);
        EXPECT_EQ(At<u32>(fence), 7u);
        // A flip queued behind the fence finds it landed (a held write counts).
        const u64 mark = gpu.DeferredFenceMark();
        EXPECT_EQ(mark, c.mark);
        gpu.AwaitFencesLanded(mark);
    }
}

// A WRITE_DATA into guest memory while a fence waits for GPU-written bytes
// is held behind the fence, not run after the fence landed: the packets after
// it (a flip marker, NOPs, label writes into video out's memory) go on, and
// the write lands right after the fences before it, in packet order, with
// whatever lands them. Each row's stores are checked in order and by value.
TEST_F(Queues, AGuestWriteBehindDeferredFencesLandsRightAfterThem) {
    const u64 fence = kBase + 0xF00;
    const u64 second_fence = kBase + 0xF10;
    const u64 data = kBase + 0x300;
    constexpr size_t kLabel = 3;
    constexpr u32 kFlip = kFlipIrq;
    constexpr u32 kEop = kEopIrq;
    struct Case {
        const char* name;
        std::function<void(Pm4Builder&, u64 label)> after_fence;
        std::vector<std::string> calls; ///< stores and work, in order
        std::vector<u32> interrupts;
        u32 fence_value, data_value;
        u64 mark; ///< fences and held writes counted when the buffer ended
        u64 label_value = 0;
    };
    const Case cases[] = {
        {"write, end of the buffer", [&](Pm4Builder& b, u64) { b.WriteData(data, {9}); },
         {"land", "store fence", "store data"}, {kEop}, 7, 9, 2},
        {"write, flip marker ahead of both",
         [&](Pm4Builder& b, u64) { b.WriteData(data, {9}).FlipMarker(); },
         {"land", "store fence", "store data"}, {kFlip, kEop}, 7, 9, 2},
        {"write, NOP and label write ahead, draw behind",
         [&](Pm4Builder& b, u64 label) { b.WriteData(data, {9}).Nop().WriteData(label, {1, 0}).DrawIndexAuto(3); },
         {"land", "store fence", "store data", "Draw(false, 0)"}, {kEop}, 7, 9, 2, 1},
        {"two writes, in order",
         [&](Pm4Builder& b, u64) { b.WriteData(data, {9, 10}).WriteData(data + 4, {11}); },
         {"land", "store fence", "store data", "store data+4"}, {kEop}, 7, 9, 3},
        {"write over the fence's value: the write is last",
         [&](Pm4Builder& b, u64) { b.WriteData(fence, {0x55}); },
         {"land", "store fence", "store fence"}, {kEop}, 0x55, 0, 2},
        {"write, then a second fence: fence, write, fence",
         [&](Pm4Builder& b, u64) { b.WriteData(data, {9}).EventWriteEop(second_fence, 1, 2, 8); },
         {"land", "store fence", "store data", "land", "store second fence"}, {kEop, kEop}, 7, 9, 3},
        {"write into unmapped memory: skipped, the fence lands",
         [&](Pm4Builder& b, u64) { b.WriteData(kHole, {9}).FlipMarker(); },
         {"land", "store fence", "store hole"}, {kFlip, kEop}, 7, 0, 2},
        {"two flip markers: the second lands the write first",
         [&](Pm4Builder& b, u64) { b.WriteData(data, {9}).FlipMarker().FlipMarker(); },
         {"land", "store fence", "store data"}, {kFlip, kEop, kFlip}, 7, 9, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(reinterpret_cast<void*>(kBase), 0, 0x1000);
        DeferringProcessor cp;
        Liverpool& gpu = cp.gpu;
        SpyRasterizer& spy = cp.spy;
        std::vector<std::string> seen;
        spy.on_land = [&] { seen.push_back("land"); };
        spy.on_cp_write = [&](u64 address) {
            seen.push_back(address == fence          ? "store fence"
                           : address == second_fence ? "store second fence"
                           : address == data         ? "store data"
                           : address == data + 4     ? "store data+4"
                           : address == kHole        ? "store hole"
                                                     : fmt::format("store {:#x}", address));
        };
        IrqRecorder irqs;
        Pm4Builder b;
        b.EventWriteEop(fence, 1, 2, 7);
        c.after_fence(b, reinterpret_cast<u64>(&cp.labels[kLabel]));
        RunGfx(gpu, b);
        for (const std::string& call : spy.Calls()) {
            if (call.starts_with("Draw")) {
                seen.push_back(call);
            }
        }
        EXPECT_EQ(seen, c.calls);
        EXPECT_EQ(irqs.Seen(), c.interrupts);
        EXPECT_EQ(At<u32>(fence), c.fence_value);
        EXPECT_EQ(At<u32>(data), c.data_value);
        EXPECT_EQ(cp.labels[kLabel], c.label_value);
        EXPECT_EQ(gpu.DeferredFenceMark(), c.mark);
        gpu.AwaitFencesLanded(c.mark); // a flip queued behind them completes
    }
}

// A flip queued behind deferred fences completes only after the packet that
// landed them ran: the label write ending a flip packet is in memory when the
// game sees the flip.
TEST_F(Queues, AFlipBehindDeferredFencesWaitsForThePacketThatLandedThem) {
    Liverpool gpu{QuietSettings()};
    SpyRasterizer spy;
    spy.defer_read_back = true;
    gpu.BindRasterizer(&spy);
    gpu.WaitGpuIdle();
    const u64 fence = kBase + 0xF00;
    const u64 label = kBase + 0xF04;
    std::future<u32> seen;
    auto* irq = Common::Singleton<Platform::IrqController>::Instance();
    irq->RegisterOnce(Platform::InterruptId::GfxFlip, [&](Platform::InterruptId) {
        // What video out does at a flip marker: its completion waits for the mark.
        const u64 mark = gpu.DeferredFenceMark();
        seen = std::async(std::launch::async, [&gpu, mark, label] {
            gpu.AwaitFencesLanded(mark);
            return At<u32>(label);
        });
    });
    // The store waits a little: a flip released before it would see 0.
    spy.on_cp_write = [&](u64 address) {
        if (address == label) {
            std::this_thread::sleep_for(50ms);
        }
    };
    Pm4Builder b;
    b.EventWriteEop(fence, 1, 0, 7).FlipMarker().WriteData(label, {0x201});
    RunGfx(gpu, b);
    ASSERT_TRUE(seen.valid());
    EXPECT_EQ(seen.get(), 0x201u);
    EXPECT_EQ(At<u32>(fence), 7u);
}

/// Video out as the Gnm driver's flip packet meets it: the flip registers for
/// the flip interrupt, whose handler takes the command processor's fence
/// mark; the flip completes on another thread once that mark landed and reads
/// the game's label there, as a game woken by the flip would.
struct FlipWatcher {
    static inline Liverpool* gpu = nullptr;
    static inline u64 game_label = 0;
    static inline std::future<u32> seen;
    static inline std::array<u64, 16> labels{};

    static s32 SubmitEopFlip(s32, u32, u32, s64, void**) {
        Common::Singleton<Platform::IrqController>::Instance()->RegisterOnce(
            Platform::InterruptId::GfxFlip, [](Platform::InterruptId) {
                const u64 mark = gpu->DeferredFenceMark();
                seen = std::async(std::launch::async, [mark] {
                    gpu->AwaitFencesLanded(mark);
                    return *reinterpret_cast<const volatile u32*>(game_label);
                });
            });
        return 0;
    }
    static s32 LabelAddress(s32, uintptr_t* out) {
        *out = reinterpret_cast<uintptr_t>(labels.data());
        return 16;
    }
};

// The Gnm driver's flip packet on the command processor: the game's own
// write in it (a label, or an end-of-pipe value) is in memory when the flip
// completes, whether the frame's fence landed at once or waits for
// GPU-written bytes.
TEST_F(Queues, AFlipPacketsOwnWriteIsDoneWhenItsFlipIsSeen) {
    using namespace Libraries::GnmDriver;
    struct Case {
        const char* name;
        u32 kind;
        bool bytes_in_flight;
    };
    const Case cases[] = {
        {"label write, fence landed at once", kFlipKindLabel, false},
        {"label write, fence behind bytes in flight", kFlipKindLabel, true},
        {"end-of-pipe write, fence landed at once", kFlipKindEopLabel, false},
        {"end-of-pipe write, fence behind bytes in flight", kFlipKindEopLabel, true},
    };
    const VideoOutFlipCalls previous = GetVideoOutFlipCalls();
    SetVideoOutFlipCalls({&FlipWatcher::SubmitEopFlip, &FlipWatcher::LabelAddress});
    std::mutex label_lock;
    std::condition_variable label_cv;
    const AmdGpu::VideoOutLabelPort port{&label_lock, &label_cv, FlipWatcher::labels.data()};
    const u64 fence = kBase + 0xF00;
    const u64 label = kBase + 0xF08;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At<u32>(fence) = 0;
        At<u32>(label) = 0;
        Liverpool gpu{QuietSettings()};
        gpu.BindVideoOutPort(&port);
        SpyRasterizer spy;
        spy.defer_read_back = c.bytes_in_flight;
        // The store waits a little: a flip completed before it would read 0.
        spy.on_cp_write = [&](u64 address) {
            if (address == label) {
                std::this_thread::sleep_for(50ms);
            }
        };
        gpu.BindRasterizer(&spy);
        gpu.WaitGpuIdle();
        FlipWatcher::gpu = &gpu;
        FlipWatcher::game_label = label;
        Pm4Builder frame;
        frame.EventWriteEop(fence, 1, 0, 7);
        std::vector<u32> words = frame.Words();
        // The flip packet as the game reserves it, then as the driver writes it.
        const size_t at = words.size();
        words.resize(at + kFlipPacketDwords, 0);
        words[at] = kPrepareFlipHeader;
        words[at + 1] = c.kind;
        words[at + 2] = static_cast<u32>(label);
        words[at + 3] = static_cast<u32>(label >> 32);
        words[at + 4] = 0x201;
        words[at + 5] = 0x28; // bottom of pipe
        ASSERT_EQ(PatchFlipRequest(words.data(), static_cast<u32>(words.size()), 1, 2, 0, 0), 0);
        gpu.SubmitGfxWithFlip({reinterpret_cast<u64>(words.data()), static_cast<u32>(words.size())},
                              {});
        gpu.WaitGpuIdle();
        ASSERT_TRUE(FlipWatcher::seen.valid());
        EXPECT_EQ(FlipWatcher::seen.get(), 0x201u);
        EXPECT_EQ(At<u32>(fence), 7u);
        EXPECT_EQ(FlipWatcher::labels[2], 1u);
        FlipWatcher::labels[2] = 0;
        FlipWatcher::gpu = nullptr;
        gpu.BindVideoOutPort(nullptr);
    }
    SetVideoOutFlipCalls(previous);
}

TEST_F(Queues, ReleaseMemSignalsThePipeOfItsRing) {
    Liverpool gpu{QuietSettings()};
    IrqRecorder irqs;
    MapRing(gpu, kBase + 0x4000, 256, kBase + 0x80C, 3);
    Pm4Builder acb;
    acb.ReleaseMem(kBase + 0xE00, 0, 2, 0x55)
        .ReleaseMem(kBase + 0xE08, 1, 0, 0x1122334455667788ull)
        .ReleaseMem(kBase + 0xE10, 2, 3, 0x1122334455667788ull)
        .EventWrite(57, 1, kBase + 0xE20); // no occlusion samples on compute
    gpu.SubmitAsc(1, acb.Span());
    gpu.WaitGpuIdle();
    EXPECT_EQ(irqs.Seen(), (std::vector<u32>{3, 3}));
    EXPECT_EQ(At<u64>(kBase + 0xE00), 0u);
    EXPECT_EQ(At<u64>(kBase + 0xE08), 0x55667788u);
    EXPECT_EQ(At<u64>(kBase + 0xE10), 0x1122334455667788ull);
    EXPECT_EQ(At<u64>(kBase + 0xE20), 0u);
}

TEST_F(Queues, CommandsFromOtherThreadsRunOnTheProcessorThread) {
    Liverpool gpu{QuietSettings()};
    std::atomic<u32> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                bool on_gpu_thread = false;
                gpu.SendCommand<true>([&] {
                    on_gpu_thread = gpu.IsProcessorThread();
                    ran.fetch_add(1);
                });
                EXPECT_TRUE(on_gpu_thread);
            }
            gpu.WaitGpuIdle();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ran.load(), 200u);
    // On the processor thread a waiting command runs at once.
    u32 nested = 0;
    gpu.SendCommand<true>([&] { gpu.SendCommand<true>([&] { nested = 1; }); });
    EXPECT_EQ(nested, 1u);
}

TEST_F(Queues, CopiedBuffersAreReadAsSubmitted) {
    Liverpool::Settings settings = QuietSettings();
    settings.copy_gpu_buffers = true;
    Liverpool gpu{settings};
    gpu.ReserveCopyBufferSpace();
    const u64 flag = kBase + 0x600;
    Pm4Builder first;
    first.WaitRegMemMemory(3, flag, 1).WriteData(kBase + 0x610, {0x1111});
    gpu.SubmitGfx(first.Span(), {});
    const_cast<std::vector<u32>&>(first.Words()).back() = 0xBAD1;
    // Larger than the reserved copy area: a further block, the first stays put.
    Pm4Builder second;
    for (int i = 0; i < 40; ++i) {
        second.Nop(0x3FFF);
    }
    second.WriteData(kBase + 0x614, {0x2222});
    gpu.SubmitGfx(second.Span(), {});
    const_cast<std::vector<u32>&>(second.Words()).back() = 0xBAD2;
    gpu.SubmitDone(); // must not rewind copies still queued
    Pm4Builder third;
    third.WriteData(kBase + 0x618, {0x3333});
    gpu.SubmitGfx(third.Span(), {});
    const_cast<std::vector<u32>&>(third.Words()).back() = 0xBAD3;
    At<u32>(flag) = 1;
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(kBase + 0x610), 0x1111u);
    EXPECT_EQ(At<u32>(kBase + 0x614), 0x2222u);
    EXPECT_EQ(At<u32>(kBase + 0x618), 0x3333u);
}

} // namespace
} // namespace ks::test
