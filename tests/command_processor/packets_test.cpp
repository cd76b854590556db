// The graphics packet actions, with a spy rasterizer bound and without one:
// registers, rasterizer calls, memory writes and interrupts per packet.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "gpu/shim/kernel/kernel_functions.h"
#include "gpu/video_core/amdgpu/pm4_cmds.h"
#include "guest_fixture.h"

namespace ks::test {
namespace {

using AmdGpu::Liverpool;
using Op = AmdGpu::PM4ItOpcode;

class GraphicsPackets : public GuestWindow {};

// One row of the table: build fills a command buffer, and the other members say what running it
// must produce. A row is run with and without a rasterizer, and only the expected calls differ
// between the two, so irqs and check must hold in both.
struct PacketCase {
    const char* name;
    std::function<void(Pm4Builder&, u64 mem)> build;
    std::vector<std::string> calls; // with the spy bound
    std::vector<u32> irqs;          // without the idle interrupt
    // Optional: a row that leaves it out is judged by its calls and interrupts alone.
    std::function<void(Liverpool&, u64 mem)> check = nullptr; // on the processor thread
};

// The address that the SetBase packets below spell out as two words, low word first: 0x34560000
// and 0x12.
constexpr u64 kArgs = 0x0000001234560000ull;

TEST_F(GraphicsPackets, EachOpcodeDoesItsAction) {
    const std::vector<PacketCase> cases = {
        {"nop count 0 reads no marker", [](Pm4Builder& b, u64) { b.Nop(1); }, {}, {}},
        {"flip marker", [](Pm4Builder& b, u64) { b.FlipMarker(); }, {}, {8}},
        {"other marker id", [](Pm4Builder& b, u64) { b.Marker(0x12345678, "x"); }, {}, {}},
        {"set base + draw indirect",
         [](Pm4Builder& b, u64) {
             // The draw adds no address of its own: SetBase must come first, and the packet gives
             // only the offset, 0x40, logged in decimal as 64. The 16 and 1 in the expected call
             // are the stride and count of a single non-indexed draw.
             b.Packet(Op::SetBase, {1, 0x34560000, 0x12, 0}).Packet(Op::DrawIndirect, {0x40, 0x0C, 0x0D});
         },
         {"DrawIndirect(false, 0x1234560000, 64, 16, 1, 0x0, 0xc, 0xd)"},
         {},
         [](Liverpool& gpu, u64) { EXPECT_EQ(gpu.indirect_args_base, kArgs); }},
        {"draw index indirect takes the buffer size",
         [](Pm4Builder& b, u64) {
             // No SetBase here, so the logged base is 0x0 on a fresh processor. An indexed draw
             // uses a stride of 20 where the non-indexed one above uses 16.
             b.Packet(Op::IndexBufferSize, {600}).Packet(Op::DrawIndexIndirect, {8, 0x10, 0x11});
         },
         {"DrawIndirect(true, 0x0, 8, 20, 1, 0x0, 0x10, 0x11)"},
         {},
         [](Liverpool& gpu, u64) { EXPECT_EQ(gpu.regs[0xA29E], 600u); }},
        {"draw index 2",
         [](Pm4Builder& b, u64) { b.DrawIndex2(96, 0x12ABCD0000ull, 90, 0x10); },
         {"Draw(true, 0)"},
         {},
         [](Liverpool& gpu, u64) {
             // The packet leaves its operands in registers, and the rasterizer call carries just
             // the indexed flag and an offset of 0. The address 0x12ABCD0000 is split into a low
             // word, 0xABCD0000, and a high part, 0x12.
             EXPECT_EQ(gpu.regs[0xA29E], 96u);
             EXPECT_EQ(gpu.regs[0xA1FA], 0xABCD0000u);
             EXPECT_EQ(gpu.regs[0xA1F9], 0x12u);
             EXPECT_EQ(gpu.regs[0xC24C], 90u);
             EXPECT_EQ(gpu.regs[0xA1FC], 0x10u);
             EXPECT_EQ(gpu.stats.draw_count, 1u);
         }},
        {"draw index offset 2",
         [](Pm4Builder& b, u64) { b.DrawIndexOffset2(50, 7, 30, 3); },
         {"Draw(true, 7)"},
         {},
         [](Liverpool& gpu, u64) {
             // The offset, 7, travels in the Draw call itself, while the size and the count land
             // in registers.
             EXPECT_EQ(gpu.regs[0xA29E], 50u);
             EXPECT_EQ(gpu.regs[0xC24C], 30u);
         }},
        {"predicated draw index auto",
         [](Pm4Builder& b, u64) { b.DrawIndexAuto(36, 2, true); },
         {"Draw(false, 0)"},
         {},
         [](Liverpool& gpu, u64) {
             // The predicated draw still reaches the rasterizer; predication shows up only as a
             // separate count.
             EXPECT_EQ(gpu.regs[0xC24C], 36u);
             EXPECT_EQ(gpu.stats.predicated_draw_count, 1u);
         }},
        {"index base, type, instances",
         [](Pm4Builder& b, u64) {
             // The second IndexBase word is deliberately wider than the register field: of 0x3FF
             // only the low eight bits survive, so 0xFF is expected below.
             b.Packet(Op::IndexBase, {0x1000, 0x3FF}).Packet(Op::IndexType, {1}).Packet(
                 Op::NumInstances, {4});
         },
         {},
         {},
         [](Liverpool& gpu, u64) {
             EXPECT_EQ(gpu.regs[0xA1FA], 0x1000u);
             EXPECT_EQ(gpu.regs[0xA1F9], 0xFFu);
             EXPECT_EQ(gpu.regs[0xA29F], 1u);
             EXPECT_EQ(gpu.regs[0xC24D], 4u);
         }},
        {"multi and count draws",
         [](Pm4Builder& b, u64) {
             // The plain multi packets end with count and stride, so {0, 1, 2, 5, 32} gives count
             // 5 and stride 32. The count forms insert a control word and a two-word count
             // address: 0x100 and 0x12 become 0x1200000100. The last two packets differ in offset
             // and in bit 30 of the control word. For the indexed form that bit decides whether
             // the count address is passed on or replaced by 0x0.
             b.Packet(Op::IndexBufferSize, {77})
                 .Packet(Op::DrawIndirectMulti, {0, 1, 2, 5, 32})
                 .Packet(Op::DrawIndexIndirectMulti, {4, 1, 2, 6, 40})
                 .Packet(Op::DrawIndirectCountMulti, {8, 1, 2, 0, 9, 0x100, 0x12, 24})
                 .Packet(Op::DrawIndexIndirectCountMulti, {12, 1, 2, 0, 3, 0x200, 0x12, 28})
                 .Packet(Op::DrawIndexIndirectCountMulti, {16, 1, 2, 1u << 30, 3, 0x200, 0x12, 28});
         },
         {"DrawIndirect(false, 0x0, 0, 32, 5, 0x0, 0x1, 0x2)",
          "DrawIndirect(true, 0x0, 4, 40, 6, 0x0, 0x1, 0x2)",
          "DrawIndirect(false, 0x0, 8, 24, 9, 0x1200000100, 0x1, 0x2)",
          "DrawIndirect(true, 0x0, 12, 28, 3, 0x0, 0x1, 0x2)",
          "DrawIndirect(true, 0x0, 16, 28, 3, 0x1200000200, 0x1, 0x2)"},
         {},
         [](Liverpool& gpu, u64) {
             EXPECT_EQ(gpu.regs[0xA29E], 77u);
             // One per packet, whatever its maximum count: five packets, five draws.
             EXPECT_EQ(gpu.stats.draw_count, 5u);
         }},
        {"dispatch direct enabled and not",
         [](Pm4Builder& b, u64) { b.DispatchDirect(4, 5, 6, 0).DispatchDirect(7, 8, 9, 1); },
         {"DispatchDirect()"},
         {},
         [](Liverpool& gpu, u64) {
             // Both dispatches store their dimensions and are counted, but only the one whose last
             // argument is 1 reaches the rasterizer. The registers therefore hold 7 and 9 from the
             // second packet, and the count is 2 against one logged call.
             EXPECT_EQ(gpu.ComputeRegs(0).DimX(), 7u);
             EXPECT_EQ(gpu.ComputeRegs(0).DimZ(), 9u);
             EXPECT_EQ(gpu.stats.dispatch_count, 2u);
         }},
        {"dispatch indirect decides on its own initiator",
         [](Pm4Builder& b, u64) {
             // Enabled by its packet with none stored; disabled by its packet
             // with one stored (by a direct dispatch, then by SET_SH_REG).
             b.Packet(Op::SetBase, {1, 0x34560000, 0x12, 0})
                 .Packet(Op::DispatchIndirect, {0x10, 1})
                 .DispatchDirect(1, 1, 1, 1)
                 .Packet(Op::DispatchIndirect, {0x20, 0})
                 .SetShReg(0x200, {1})
                 .Packet(Op::DispatchIndirect, {0x30, 0});
         },
         {"DispatchIndirect(0x1234560000, 16, 12)", "DispatchDirect()"},
         {},
         [](Liverpool& gpu, u64) { EXPECT_FALSE(gpu.ComputeRegs(0).DispatchEnabled()); }},
        {"cond exec with zero byte skips",
         [](Pm4Builder& b, u64 mem) { b.CondExec(mem + 0x10, 3).DrawIndexAuto(3).DrawIndexAuto(6); },
         {"Draw(false, 0)"},
         {},
         [](Liverpool& gpu, u64) { EXPECT_EQ(gpu.regs[0xC24C], 6u); }},
        {"cond exec with set byte runs",
         [](Pm4Builder& b, u64 mem) {
             // Memory is zeroed before each row, so the write has to precede CondExec in the
             // buffer for the byte to be set. The length 3 covers exactly one DrawIndexAuto
             // packet, as the row above shows: there the first draw is skipped and the second
             // runs.
             b.WriteData(mem + 0x10, {1}).CondExec(mem + 0x10, 3).DrawIndexAuto(3);
         },
         {"Draw(false, 0)"},
         {}},
        {"harmless unsupported packets",
         [](Pm4Builder& b, u64) {
             // These must pass through without a rasterizer call or an interrupt. SetPredication
             // is the one that leaves a trace, in predication_count.
             b.Packet(Op::SetPredication, {0, 0})
                 .Packet(Op::CopyData, {0x500, 0, 0, 0, 0})
                 .Packet(Op::StrmoutBufferUpdate, {0x103, 0, 0, 0})
                 .Packet(Op::GetLodStats, {0, 0, 0})
                 .Packet(Op::ContextControl, {0, 0})
                 .Packet(Op::PfpSyncMe, {0})
                 .Packet(Op::AcquireMem, {0, 0, 0, 0, 0, 0});
         },
         {},
         {},
         [](Liverpool& gpu, u64) { EXPECT_EQ(gpu.stats.predication_count, 1u); }},
        {"write data",
         [](Pm4Builder& b, u64 mem) { b.WriteData(mem + 0x40, {0xAA, 0xBB, 0xCC}); },
         {},
         {},
         [](Liverpool&, u64 mem) {
             // Three words go to consecutive addresses, 0x40, 0x44 and 0x48; checking the first
             // and last proves the step of four bytes.
             EXPECT_EQ(At<u32>(mem + 0x40), 0xAAu);
             EXPECT_EQ(At<u32>(mem + 0x48), 0xCCu);
         }},
        {"stream-out flush event",
         [](Pm4Builder& b, u64 mem) { b.EventWrite(31, 0, mem + 0x80); },
         {},
         {},
         [](Liverpool& gpu, u64 mem) {
             // The event sets bit 0 of the register, and the address it was given stays zero.
             EXPECT_EQ(gpu.regs[0xC03F] & 1, 1u);
             EXPECT_EQ(At<u64>(mem + 0x80), 0u);
         }},
        {"end of pipe: 32-bit, 64-bit, none",
         [](Pm4Builder& b, u64 mem) {
             // The second argument selects what is stored and the third whether an interrupt is
             // raised. The third takes the values 0, 2, 2 and 1 here, and each nonzero one raises
             // interrupt 64, hence three of them. The last two packets store nothing but still
             // interrupt.
             b.EventWriteEop(mem + 0x100, 1, 0, 0x1111222233334444ull)
                 .EventWriteEop(mem + 0x108, 2, 2, 0x5555666677778888ull)
                 .EventWriteEop(mem + 0x110, 0, 2, 0x99)
                 .EventWriteEop(mem + 0x118, 0, 1, 0x99);
         },
         {},
         {64, 64, 64},
         [](Liverpool&, u64 mem) {
             // Read as 64 bits on purpose: a 32-bit store keeps only 0x33334444 of the data and
             // must leave the upper word zero.
             EXPECT_EQ(At<u64>(mem + 0x100), 0x33334444ull);
             EXPECT_EQ(At<u64>(mem + 0x108), 0x5555666677778888ull);
             EXPECT_EQ(At<u64>(mem + 0x110), 0u);
             EXPECT_EQ(At<u64>(mem + 0x118), 0u);
         }},
        {"end of shader data store",
         [](Pm4Builder& b, u64 mem) { b.EventWriteEos(mem + 0x140, 2, 0xFEED); },
         {},
         {},
         [](Liverpool&, u64 mem) { EXPECT_EQ(At<u32>(mem + 0x140), 0xFEEDu); }},
        {"end of shader GDS store",
         [](Pm4Builder& b, u64 mem) { b.EventWriteEos(mem + 0x144, 1, (1u << 16) | 0x20); },
         {"ReadDataFromGds(0x20)"},
         {}},
        {"DMA select pairs",
         [](Pm4Builder& b, u64) {
             // Arguments are source select, destination select, source, destination and byte
             // count. Immediate data becomes FillBuffer and the rest CopyBuffer, whose log puts
             // the destination first: (0, 1, 0x2000, 0x44, 8) reads CopyBuffer(0x44, 0x2000, 8,
             // true, false). Six packets yield five calls, because the last destination is
             // ignored.
             b.DmaData(2, 1, 0xAB, 0x40, 16)             // data -> GDS
                 .DmaData(0, 1, 0x2000, 0x44, 8)         // memory -> GDS
                 .DmaData(1, 3, 0x48, 0x3000, 4)         // GDS -> memory
                 .DmaData(2, 0, 0xCD, 0x4000, 32)        // data -> memory
                 .DmaData(3, 0, 0x5000, 0x6000, 12)      // memory -> memory (no patch here)
                 .DmaData(0, 0, 0x5000, 0x3022C, 12);    // ignored destination
         },
         {"FillBuffer(0x40, 16, 0xab, true)", "CopyBuffer(0x44, 0x2000, 8, true, false)",
          "CopyBuffer(0x3000, 0x48, 4, false, true)", "FillBuffer(0x4000, 32, 0xcd, false)",
          "CopyBuffer(0x6000, 0x5000, 12, false, false)"},
         {}},
        {"draw engine counter",
         [](Pm4Builder& b, u64) { b.Packet(Op::IncrementDeCounter, {0}).Packet(Op::WaitOnCeCounter, {0}); },
         {},
         {}},
    };
    // The second pass leaves the spy unbound, so its log must stay empty while registers, memory
    // and interrupts come out the same.
    for (const bool with_spy : {true, false}) {
        for (const PacketCase& row : cases) {
            SCOPED_TRACE(std::string(row.name) + (with_spy ? " (spy)" : " (no rasterizer)"));
            // Clears what the previous row stored. Rows that expect a zero, or a zero condition
            // byte, depend on it.
            std::memset(reinterpret_cast<void*>(kBase), 0, 0x1000);
            // A new processor per row keeps registers, the indirect base and the statistics from
            // carrying over.
            Liverpool gpu{QuietSettings()};
            SpyRasterizer spy;
            if (with_spy) {
                gpu.BindRasterizer(&spy);
            }
            // Has to exist before the buffer is submitted, or the row's interrupts would go
            // unrecorded.
            IrqRecorder irqs;
            Pm4Builder dcb;
            row.build(dcb, kBase);
            RunGfx(gpu, dcb);
            EXPECT_EQ(spy.Calls(), with_spy ? row.calls : std::vector<std::string>{});
            EXPECT_EQ(irqs.Seen(), row.irqs);
            if (row.check) {
                // Registers and statistics belong to the processor, so they are read from a
                // command sent to it and not directly from the test.
                gpu.SendCommand<true>([&] { row.check(gpu, kBase); });
            }
        }
    }
}

TEST_F(GraphicsPackets, GuestMarkersReachTheRasterizerWithTheirLabels) {
    Liverpool::Settings settings = QuietSettings();
    // Set before the processor is constructed, since the settings are handed to its constructor.
    settings.guest_markers = true;
    Liverpool gpu{settings};
    SpyRasterizer spy;
    gpu.BindRasterizer(&spy);
    Pm4Builder dcb;
    // Push, color and pop map to begin, insert and end in submission order. The raw Nop at the end
    // carries one word with four letter A bytes, of which two must appear in the label.
    dcb.Marker(AmdGpu::kMarkerPush, "Shadow pass")
        .ColorMarker("Hit", 0xFF00FF00)
        .Marker(AmdGpu::kMarkerPop, "")
        .Packet(Op::Nop, {AmdGpu::kMarkerPush, 0x41414141}); // 2 label bytes of 4
    RunGfx(gpu, dcb);
    EXPECT_EQ(spy.Calls(), (std::vector<std::string>{
                               "ScopeMarkerBegin(Shadow pass, true)",
                               "ScopedMarkerInsertColor(Hit, 0xff00ff00, true)",
                               "ScopeMarkerEnd(true)",
                               "ScopeMarkerBegin(AA, true)",
                           }));
}

// The GDS word of an end-of-shader store is final only once the GPU is done:
// when the rasterizer's wait fails, nothing is stored.
TEST_F(GraphicsPackets, EndOfShaderGdsStoreOnlyAfterTheGpuFinished) {
    // Each round builds its own processor and spy and clears the memory, so a word stored in the
    // first round cannot hide a missing or wrong store in the second.
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "wait failed");
        std::memset(reinterpret_cast<void*>(kBase), 0, 0x1000);
        Liverpool gpu{QuietSettings()};
        SpyRasterizer spy;
        // Nonzero, so a stored word can be told apart from cleared memory.
        spy.gds_value = 0xD00D;
        spy.finish_result = finished;
        gpu.BindRasterizer(&spy);
        Pm4Builder dcb;
        // The low half of the last argument, 0x20, is the GDS offset that shows up in the logged
        // read.
        dcb.EventWriteEos(kBase + 0x144, 1, (1u << 16) | 0x20);
        RunGfx(gpu, dcb);
        gpu.SendCommand<true>(
            [&] { EXPECT_EQ(At<u32>(kBase + 0x144), finished ? 0xD00Du : 0u); });
        // Finish() is bookkeeping and filtered out here, so the list shows only whether the GDS
        // read followed it. After a failed wait the read itself must not happen.
        EXPECT_EQ(spy.Calls(), finished ? std::vector<std::string>{"ReadDataFromGds(0x20)"}
                                        : std::vector<std::string>{});
    }
}

// SubmitDone ends the frame, and sync_submit decides how: Finish() when set, Flush() otherwise.
// Either one must directly follow OnSubmit().
TEST_F(GraphicsPackets, FrameEndFlushesOnlyWithARasterizer) {
    for (const bool sync : {false, true}) {
        Liverpool::Settings settings = QuietSettings();
        settings.sync_submit = sync;
        Liverpool gpu{settings};
        SpyRasterizer spy;
        gpu.BindRasterizer(&spy);
        Pm4Builder dcb;
        dcb.DrawIndexAuto(3);
        gpu.SubmitGfx(dcb.Span(), {});
        gpu.SubmitDone();
        gpu.WaitGpuIdle();
        // The frame end runs after the queues are idle: wait for its flush.
        const char* const frame_end = sync ? "Finish()" : "Flush()";
        // Bookkeeping has to be included, because the entries of interest here are all of that
        // kind.
        std::vector<std::string> calls = spy.Calls(true);
        // Polls up to 2000 times with a sleep of at least 1 ms, so roughly two seconds or more
        // before giving up. Running out is not reported here; the assertions below then fail on
        // the last copy of the log.
        for (int i = 0; i < 2000 && (calls.size() < 3 || calls.back() != frame_end); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
            calls = spy.Calls(true);
        }
        // Expects the draw, OnSubmit() and the frame end. It must be an ASSERT: with fewer than
        // two entries, size() - 2 would wrap around and index out of range.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[calls.size() - 2], "OnSubmit()");
        EXPECT_EQ(calls.back(), frame_end);
    }
}

// Compares two sample dumps written by the processor with no rasterizer bound. step is the
// difference expected between the two for each backend; occlude_all brings it to 0, and neo_mode
// raises the number of backends from 8 to 16.
TEST_F(GraphicsPackets, OcclusionSamplesPerBackend) {
    struct Row {
        bool neo;
        bool occlude_all;
        u32 backends;
        u64 step;
    };
    for (const Row& row : {Row{false, false, 8, 0x2FFFFFF}, Row{true, false, 16, 0x2FFFFFF},
                           Row{false, true, 8, 0}}) {
        SCOPED_TRACE(row.backends);
        std::memset(reinterpret_cast<void*>(kBase), 0, 0x1000);
        Liverpool::Settings settings = QuietSettings();
        settings.neo_mode = row.neo;
        settings.occlude_all = row.occlude_all;
        Liverpool gpu{settings};
        // The first dump is the begin value and the second the end value. Sixteen backends at 16
        // bytes take 0x100 bytes, so the dump at 0x200 cannot overlap the first.
        RunGfx(gpu, Pm4Builder{}.EventWrite(57, 1, kBase).EventWrite(57, 1, kBase + 0x200));
        // Runs over 16 slots even for 8 backends, to catch writes past the last one. Backend 3,
        // for example, has its begin value at 0x30 and its end value at 0x230.
        for (u32 backend = 0; backend < 16; ++backend) {
            const u64 begin = At<u64>(kBase + backend * 16);
            const u64 end = At<u64>(kBase + 0x200 + backend * 16);
            if (backend < row.backends) {
                // A written value has its top bit set, which also distinguishes it from an
                // untouched slot. The bit cancels out in the subtraction that follows.
                EXPECT_EQ(begin >> 63, 1u);
                EXPECT_EQ(end - begin, row.step);
            } else {
                EXPECT_EQ(begin, 0u) << "past the backends";
            }
            EXPECT_EQ(At<u64>(kBase + backend * 16 + 8), 0u) << "only one value per 16 bytes";
        }
    }
}

// The exact fence values cannot be predicted, so each is bracketed by the same clock read before
// submission and after RunGfx returns. That works because RunGfx waits for idle, so both fences
// are written between the two readings.
TEST_F(GraphicsPackets, ClockFencesLieBetweenTheirNeighbours) {
    const auto gpu_clock = [] {
        return AmdGpu::GpuClockTicks(Libraries::Kernel::sceKernelReadTsc(),
                                     Libraries::Kernel::sceKernelGetTscFrequency(),
                                     AmdGpu::GpuCoreClockFrequency(false));
    };
    const auto host_ns = [] {
        return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
    };
    Liverpool gpu{QuietSettings()};
    const u64 gpu_before = gpu_clock();
    const u64 ns_before = host_ns();
    // Select 4 stores the GPU clock and select 3 the host time in nanoseconds, each as 64 bits, so
    // the second goes 8 bytes further on.
    RunGfx(gpu, Pm4Builder{}.EventWriteEop(kBase, 4, 0).EventWriteEop(kBase + 8, 3, 0));
    const u64 gpu_after = gpu_clock();
    const u64 ns_after = host_ns();
    // The bounds are inclusive because two readings close together may return the same tick.
    EXPECT_GE(At<u64>(kBase), gpu_before);
    EXPECT_LE(At<u64>(kBase), gpu_after);
    EXPECT_GE(At<u64>(kBase + 8), ns_before);
    EXPECT_LE(At<u64>(kBase + 8), ns_after);
}

TEST_F(GraphicsPackets, ConstantEngineFillsAndDumpsConstantMemory) {
    Liverpool gpu{QuietSettings()};
    Pm4Builder ccb;
    // Constant memory ends at 0xC000, so a write at 0xBFFC keeps the 7 and drops the 8. The dump
    // from 0xBFF8 then has two words left to copy, the unwritten one and the 7.
    ccb.WriteConstRam(0x10, {1, 2, 3, 4})
        .WriteConstRam(0xBFFC, {7, 8})  // one word fits
        .DumpConstRam(0x10, 4, kBase + 0x300)
        .DumpConstRam(0xBFF8, 4, kBase + 0x400)  // clipped to two words
        .Packet(Op::IncrementCeCounter, {0});
    Pm4Builder dcb;
    // The constant buffer ends by incrementing its counter, and this buffer waits on that counter
    // before drawing.
    dcb.Packet(Op::IncrementDeCounter, {0}).Packet(Op::WaitOnCeCounter, {0}).DrawIndexAuto(3);
    RunGfx(gpu, dcb, &ccb);
    EXPECT_EQ(At<u32>(kBase + 0x300), 1u);
    EXPECT_EQ(At<u32>(kBase + 0x30C), 4u);
    // The second word of the clipped dump: 0xBFFC lies 4 bytes after 0xBFF8, so its 7 lands at
    // 0x404. A third word would have gone to 0x408, which must stay zero.
    EXPECT_EQ(At<u32>(kBase + 0x404), 7u);
    EXPECT_EQ(At<u32>(kBase + 0x408), 0u);
}

} // namespace
} // namespace ks::test
