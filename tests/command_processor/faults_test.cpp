// Broken input: unmapped command buffers recover, unmapped targets are
// logged and skipped, truncated packets end their buffer, indirect buffers
// stop nesting at a fixed depth.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <sys/mman.h>

#include "guest_fixture.h"
#include "platform/fault_dispatcher.h"
#include "runtime/crash/crash_report.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/runtime_memory.h"

namespace ks::test {
namespace {

using AmdGpu::Liverpool;

class BrokenInput : public GuestWindow {
protected:
    void SetUp() override {
        GuestWindow::SetUp();
        ks::platform::InstallFaultDispatcher();
        ks::platform::AddFaultHandler(dovo4::runtime::crash::recover_armed_access, nullptr,
                                      ks::platform::kFaultPriorityRecovery);
    }
};

// How often standard error holds `line` as a whole line.
int LineCount(const std::string& text, const std::string& line) {
    int count = 0;
    size_t at = 0;
    while ((at = text.find(line, at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == '\n') ++count;
        at += line.size();
    }
    return count;
}

std::string RecoveryLine(const char* kind, u64 base) {
    char line[128];
    std::snprintf(line, sizeof line, "Liverpool: recovered from %s command buffer fault (base=0x%llx)\n",
                  kind, static_cast<unsigned long long>(base));
    return line;
}

TEST_F(BrokenInput, UnmappedCommandBuffersRecoverAndTheQueueGoesOn) {
    testing::internal::CaptureStderr();
    Liverpool gpu{QuietSettings()};
    IrqRecorder irqs;
    const s32 recovered_before = Liverpool::recover_count.load();
    Pm4Builder into_hole;
    into_hole.IndirectBuffer(kHole, 64).WriteData(kBase + 0x20, {2});
    Pm4Builder ccb_hole;
    ccb_hole.IndirectBufferConst(kHole, 8);
    // The draw buffer straddles the end of the mapping: its first packet is readable.
    Pm4Builder tail;
    tail.WriteData(kBase + 0x24, {3});
    const u64 straddle = kHole - tail.Size() * 4;
    Place(straddle, tail);

    gpu.SubmitGfx({kHole, 32}, {});
    gpu.SubmitGfx(into_hole.Span(), ccb_hole.Span());
    gpu.SubmitGfx({straddle, tail.Size() + 16}, {});
    gpu.SubmitAsc(1, {kHole, 16});
    Pm4Builder after;
    after.EventWriteEop(kBase + 0x10, 1, 2, 1);
    gpu.SubmitGfx(after.Span(), {});
    gpu.WaitGpuIdle();

    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Liverpool::recover_count.load() - recovered_before, 3);
    // One line per recovery, word for word, with the draw buffer's base.
    EXPECT_EQ(LineCount(err, RecoveryLine("unmapped", kHole)), 2) << err;
    EXPECT_EQ(LineCount(err, RecoveryLine("unmapped", straddle)), 1) << err;
    EXPECT_EQ(LineCount(err, "Liverpool: recovered from "), 3) << err;
    EXPECT_EQ(At<u32>(kBase + 0x20), 2u) << "the indirect buffer's caller goes on";
    EXPECT_EQ(At<u32>(kBase + 0x24), 3u) << "packets before the hole ran";
    EXPECT_EQ(At<u32>(kBase + 0x10), 1u);
    EXPECT_EQ(irqs.Seen(), std::vector<u32>{64});
    void* left_armed = reinterpret_cast<void*>(1);
    gpu.SendCommand<true>([&] { left_armed = runtime_get_fault_recover(); });
    EXPECT_EQ(left_armed, nullptr);
    // Mappings can still change from another thread afterwards.
    std::thread mapper{[&] {
        const std::int64_t offset = allocate(0x4000);
        EXPECT_EQ(map(offset, 0x4000, dovo4::runtime::memory::testing::kRW, kHole,
                      dovo4::runtime::memory::kMapFixed),
                  kHole);
    }};
    mapper.join();
}

// Which line a draw buffer the draw engine cannot read gets is decided by
// the game's own mappings (the memory emulation's records), whatever the
// host holds there: the unmapped buffer's line whenever the game has not
// mapped every byte of it, the unreadable one only where its mappings cover
// it whole and their protection forbids the read. Each buffer is submitted
// as the draw buffer and called as an indirect buffer; each gives exactly
// its one line, with its own base, and the queue goes on.
TEST_F(BrokenInput, TheRecoveryLineNamesWhatTheGamesMappingsSay) {
    namespace mem = dovo4::runtime::memory;
    constexpr u64 kPage = 0x4000;
    // Below the console's range, where the host may hold memory of its own:
    // nothing, an inaccessible reservation (as a host library leaves one),
    // and readable host memory holding packets that must never run.
    constexpr u64 kLowNothing = 0x7f0000000ull;
    constexpr u64 kLowHostReserved = 0x7e0000000ull;
    constexpr u64 kLowHostReadable = 0x7d0000000ull;
    auto host_map = [](u64 address, int prot) {
        void* at = mmap(reinterpret_cast<void*>(address), kPage, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                        -1, 0);
        return at == reinterpret_cast<void*>(address);
    };
    if (msync(reinterpret_cast<void*>(kLowNothing), kPage, MS_ASYNC) == 0 ||
        !host_map(kLowHostReserved, PROT_NONE) || !host_map(kLowHostReadable, PROT_READ | PROT_WRITE)) {
        GTEST_SKIP() << "the host holds low memory of its own here";
    }
    Pm4Builder host_packets;
    host_packets.WriteData(kBase + 0x60, {0xBAD});
    Place(kLowHostReadable, host_packets);
    // Low memory the game was given (as the loader and guest stacks are):
    // readable, made unreadable, and a buffer running past its end.
    auto* const given = static_cast<u8*>(runtime_low_map(kPage, mem::kProtCpuRead | mem::kProtCpuWrite));
    auto* const locked = static_cast<u8*>(runtime_low_map(kPage, mem::kProtCpuRead | mem::kProtCpuWrite));
    ASSERT_NE(given, nullptr);
    ASSERT_NE(locked, nullptr);
    Pm4Builder good;
    good.WriteData(kBase + 0x64, {0x600D});
    Place(reinterpret_cast<u64>(given), good);
    const u64 given_tail = reinterpret_cast<u64>(given) + kPage - good.Size() * 4;
    Place(given_tail, good);
    ASSERT_EQ(runtime_low_protect(locked, kPage, 0), 1);
    // In the console's range: a hole, a buffer straddling a mapping's end,
    // and a page the game made inaccessible.
    constexpr u64 kLocked = kBase + 0x10000;
    Pm4Builder into_locked; // a packet whose body lies in the locked page
    into_locked.Nop(6);
    Place(kLocked - 8, into_locked);
    ASSERT_EQ(mem::kernel_mprotect(kLocked, kPage, 0), mem::kOk);
    const u64 straddle = kHole - good.Size() * 4;
    Place(straddle, good);

    struct Row {
        const char* what;
        u64 base;
        u32 dwords;
        const char* line; // "unmapped", "unreadable", or none
        bool direct = true; // also submitted as the draw buffer itself
    };
    const Row rows[] = {
        {"below the console's range, nothing there", kLowNothing, 32, "unmapped"},
        {"below the console's range, a host reservation", kLowHostReserved, 32, "unmapped"},
        // Submitted directly it would run: the Gnm driver refuses such a
        // draw buffer before it gets here (HostileSubmissions).
        {"below the console's range, readable host memory", kLowHostReadable, host_packets.Size(), "unmapped",
         false},
        {"low memory the game was given", reinterpret_cast<u64>(given), good.Size(), nullptr},
        {"low memory the game made unreadable", reinterpret_cast<u64>(locked), 32, "unreadable"},
        {"running past the end of low memory the game was given", given_tail, good.Size() + 16, "unmapped"},
        {"a hole of the console's range", kHole, 32, "unmapped"},
        {"straddling the end of a mapping", straddle, good.Size() + 16, "unmapped"},
        {"a page the game made inaccessible", kLocked, 32, "unreadable"},
        {"a page the game made inaccessible, then one it mapped", kLocked - 8, 32, "unreadable"},
    };
    for (const Row& row : rows) {
        for (const bool direct : {true, false}) {
            if (direct && !row.direct) continue;
            SCOPED_TRACE(std::string(row.what) + (direct ? ", as the draw buffer" : ", as an indirect buffer"));
            Liverpool::recover_count = 0;
            At<u32>(kBase + 0x60) = 0;
            At<u32>(kBase + 0x68) = 0;
            testing::internal::CaptureStderr();
            {
                Liverpool gpu{QuietSettings()};
                Pm4Builder caller;
                if (!direct) caller.IndirectBuffer(row.base, row.dwords);
                caller.WriteData(kBase + 0x68, {1});
                if (direct) gpu.SubmitGfx({row.base, row.dwords}, {});
                gpu.SubmitGfx(caller.Span(), {});
                gpu.WaitGpuIdle();
            }
            const std::string err = testing::internal::GetCapturedStderr();
            if (row.line) {
                EXPECT_EQ(LineCount(err, RecoveryLine(row.line, row.base)), 1) << err;
                EXPECT_EQ(LineCount(err, "Liverpool: recovered from "), 1) << err;
            } else {
                EXPECT_EQ(LineCount(err, "Liverpool: recovered from "), 0) << err;
            }
            EXPECT_EQ(At<u32>(kBase + 0x60), 0u) << "the host's own packets ran";
            EXPECT_EQ(At<u32>(kBase + 0x68), 1u) << "the queue goes on";
        }
    }
    munmap(reinterpret_cast<void*>(kLowHostReserved), kPage);
    munmap(reinterpret_cast<void*>(kLowHostReadable), kPage);
    runtime_low_unmap(given, kPage);
    runtime_low_unmap(locked, kPage);
}

// The same addresses submitted again while what lies there changes, on one
// command processor (whose thread remembers what it found before): each
// submission's line, or its run, follows the game's mappings as they are at
// that submission. Low memory the game was given, given back, then holding
// host memory, given again, made unreadable and readable again; the page
// just below the console's range, empty and then holding host memory, and a
// buffer from it into the range; a hole of the range mapped, made
// inaccessible and unmapped again; buffers whose last dword lies in the
// page after their mapping.
TEST_F(BrokenInput, EachSubmissionFollowsTheGamesMappingsAsTheyAreThen) {
    namespace mem = dovo4::runtime::memory;
    constexpr u64 kPage = 0x4000;
    constexpr u64 kBelowBase = mem::kGuestBase - kPage;
    auto host_map = [](u64 address) {
        void* at = mmap(reinterpret_cast<void*>(address), kPage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        return at == reinterpret_cast<void*>(address);
    };
    if (msync(reinterpret_cast<void*>(kBelowBase), kPage, MS_ASYNC) == 0) {
        GTEST_SKIP() << "the host holds the page below the console's range";
    }
    constexpr s32 kRW = mem::kProtCpuRead | mem::kProtCpuWrite;
    Pm4Builder good;
    good.WriteData(kBase + 0x64, {0x600D});
    const u32 size = good.Size();
    u8* low = static_cast<u8*>(runtime_low_map(kPage, kRW));
    ASSERT_NE(low, nullptr);
    const u64 low_at = reinterpret_cast<u64>(low);
    Place(low_at, good);
    const u64 low_tail = low_at + kPage - size * 4; // its last packet ends the page
    Place(low_tail, good);
    const s64 hole_offset = allocate(kPage);
    bool given_again = false;
    bool host_below = false;

    struct Step {
        const char* what;
        std::function<void()> change;
        u64 base;
        u32 dwords;
        const char* line; // "unmapped", "unreadable", or none: the buffer runs
        bool direct;      // also submitted as the draw buffer itself
    };
    const Step steps[] = {
        {"low memory the game was given", [] {}, low_at, size, nullptr, true},
        {"the same, its last dword in the gap after it", [] {}, low_tail, size + 1, "unmapped", true},
        {"the same low memory given back", [&] { runtime_low_unmap(low, kPage); }, low_at, size, "unmapped", true},
        {"the same address, now host memory with packets",
         [&] {
             if (host_map(low_at)) Place(low_at, good);
         },
         low_at, size, "unmapped", false},
        {"the same address given to the game again",
         [&] {
             munmap(reinterpret_cast<void*>(low_at), kPage);
             low = static_cast<u8*>(runtime_low_map(kPage, kRW));
             given_again = reinterpret_cast<u64>(low) == low_at;
             if (given_again) Place(low_at, good);
         },
         low_at, size, nullptr, true},
        {"the same made unreadable", [&] { runtime_low_protect(low, kPage, 0); }, low_at, size, "unreadable",
         true},
        {"the same made readable again", [&] { runtime_low_protect(low, kPage, kRW); }, low_at, size, nullptr,
         true},
        {"the page just below the console's range", [] {}, kBelowBase, size, "unmapped", true},
        {"the page just below the console's range, host memory with packets",
         [&] {
             host_below = host_map(kBelowBase);
             if (host_below) {
                 Place(kBelowBase, good);
                 Place(kBelowBase + kPage - size * 4, good);
             }
         },
         kBelowBase, size, "unmapped", false},
        {"from that page into the console's range", [] {}, kBelowBase + kPage - size * 4, size + 8, "unmapped",
         false},
        {"a hole of the console's range", [] {}, kHole, size, "unmapped", true},
        {"the hole mapped by the game",
         [&] {
             ASSERT_EQ(map(hole_offset, kPage, kRW, kHole, mem::kMapFixed), kHole);
             Place(kHole, good);
             Place(kHole + kPage - size * 4, good);
         },
         kHole, size, nullptr, true},
        {"its last dword in the page after it", [] {}, kHole + kPage - size * 4, size + 1, "unmapped", true},
        {"the hole made inaccessible", [] { ASSERT_EQ(mem::kernel_mprotect(kHole, kPage, 0), mem::kOk); }, kHole,
         size, "unreadable", true},
        {"the hole unmapped again", [] { ASSERT_EQ(mem::direct_unmap(kHole, kPage), mem::kOk); }, kHole, size,
         "unmapped", true},
    };
    Liverpool gpu{QuietSettings()};
    for (const Step& step : steps) {
        step.change();
        for (const bool direct : {false, true}) {
            if (direct && !step.direct) continue;
            SCOPED_TRACE(std::string(step.what) + (direct ? ", as the draw buffer" : ", as an indirect buffer"));
            if (step.base == low_at && &step >= &steps[4] && !given_again) {
                continue; // the memory emulation placed the second map elsewhere
            }
            Liverpool::recover_count = 0;
            At<u32>(kBase + 0x64) = 0;
            At<u32>(kBase + 0x68) = 0;
            testing::internal::CaptureStderr();
            Pm4Builder caller;
            if (!direct) caller.IndirectBuffer(step.base, step.dwords);
            caller.WriteData(kBase + 0x68, {1});
            if (direct) gpu.SubmitGfx({step.base, step.dwords}, {});
            gpu.SubmitGfx(caller.Span(), {});
            gpu.WaitGpuIdle();
            const std::string err = testing::internal::GetCapturedStderr();
            if (step.line) {
                EXPECT_EQ(LineCount(err, RecoveryLine(step.line, step.base)), 1) << err;
                EXPECT_EQ(LineCount(err, "Liverpool: recovered from "), 1) << err;
            } else {
                EXPECT_EQ(LineCount(err, "Liverpool: recovered from "), 0) << err;
                EXPECT_EQ(At<u32>(kBase + 0x64), 0x600Du) << "the buffer did not run";
            }
            if (step.line && std::string(step.what).find("host memory") != std::string::npos) {
                EXPECT_EQ(At<u32>(kBase + 0x64), 0u) << "the host's own packets ran";
            }
            EXPECT_EQ(At<u32>(kBase + 0x68), 1u) << "the queue goes on";
        }
    }
    std::printf("  low memory given again %s\n", given_again ? "at the same address" : "elsewhere (its steps skipped)");
    if (host_below) munmap(reinterpret_cast<void*>(kBelowBase), kPage);
    runtime_low_unmap(low, kPage);
}

TEST_F(BrokenInput, UnmappedTargetsAreLoggedAndSkippedOnBothQueueKinds) {
    Liverpool gpu{QuietSettings()};
    IrqRecorder irqs;
    Pm4Builder gfx;
    gfx.EventWriteEop(kHole, 2, 2, 5)
        .WriteData(kHole + 8, {1, 2})
        .WaitRegMemMemory(3, kHole + 16, 1)
        .MemSemaphoreWait(kHole + 32)
        .CondExec(kHole + 40, 3)
        .EventWrite(57, 1, kHole + 64)
        .EventWriteEos(kHole + 96, 2, 1)
        .WriteData(kBase + 0x30, {0x600D});
    Pm4Builder ccb;
    ccb.DumpConstRam(0, 4, kHole);
    Pm4Builder compute;
    compute.ReleaseMem(kHole, 2, 2, 5)
        .WriteData(kHole + 8, {1})
        .WaitRegMemMemory(3, kHole + 16, 1)
        .MemSemaphoreWait(kHole + 32)
        .WriteData(kBase + 0x34, {0x600D});
    Liverpool::AscQueueInfo ring;
    ring.read_ptr_addr = kHole + 0x100; // the read pointer is unmapped too
    ring.ring_size_dw = 1024;
    ring.pipe = 5;
    (void)gpu.asc_queues.Insert(ring);
    gpu.SubmitGfx(gfx.Span(), ccb.Span());
    gpu.SubmitAsc(1, compute.Span());
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(kBase + 0x30), 0x600Du);
    EXPECT_EQ(At<u32>(kBase + 0x34), 0x600Du);
    EXPECT_EQ(irqs.Count(64), 1u);
    EXPECT_EQ(irqs.Count(5), 1u);
}

// A page the game made inaccessible (no-access protection, still mapped):
// every guest read of the command processor there comes back through its
// recovery point. Waited words, semaphores, COND_EXEC bytes and the ring's
// read pointer skip their packet, an indirect buffer there is abandoned,
// and both queues go on to their last packet.
TEST_F(BrokenInput, ReadsOfAPageTheGameMadeInaccessibleSkipTheirPacketOnBothQueueKinds) {
    namespace mem = dovo4::runtime::memory;
    constexpr u64 kLocked = kBase + 0x10000; // one console page
    Pm4Builder inner;
    inner.WriteData(kBase + 0x50, {0xBAD});
    const AmdGpu::CommandSpan locked_buffer = Place(kLocked + 0x1000, inner);
    At<u32>(kLocked + 16) = 1;   // what the waits want: only unreadable, never unsatisfied
    At<u64>(kLocked + 32) = 1;
    At<u8>(kLocked + 40) = 1;
    ASSERT_EQ(mem::kernel_mprotect(kLocked, mem::kPageSize, 0), mem::kOk);

    Liverpool gpu{QuietSettings()};
    IrqRecorder irqs;
    Pm4Builder gfx;
    gfx.WaitRegMemMemory(3, kLocked + 16, 1)
        .MemSemaphoreWait(kLocked + 32)
        .CondExec(kLocked + 40, 3)
        .IndirectBuffer(locked_buffer.address, locked_buffer.dwords)
        .WriteData(kBase + 0x30, {0x600D});
    Pm4Builder compute;
    compute.WaitRegMemMemory(3, kLocked + 16, 1)
        .MemSemaphoreWait(kLocked + 32)
        .IndirectBuffer(locked_buffer.address, locked_buffer.dwords)
        .WriteData(kBase + 0x34, {0x600D});
    Liverpool::AscQueueInfo ring;
    ring.read_ptr_addr = kLocked + 0x100;
    ring.ring_size_dw = 1024;
    (void)gpu.asc_queues.Insert(ring);
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    gpu.SubmitGfx(gfx.Span(), {});
    gpu.SubmitAsc(1, compute.Span());
    gpu.WaitGpuIdle();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The graphics queue's indirect buffer is mapped: its own line, never
    // the unmapped buffer's.
    EXPECT_EQ(LineCount(err, RecoveryLine("unreadable", locked_buffer.address)), 1) << err;
    EXPECT_EQ(LineCount(err, "Liverpool: recovered from unmapped"), 0) << err;
    EXPECT_EQ(At<u32>(kBase + 0x30), 0x600Du);
    EXPECT_EQ(At<u32>(kBase + 0x34), 0x600Du);
    EXPECT_EQ(At<u32>(kBase + 0x50), 0u) << "the locked indirect buffer ran";
    // A hang, not a slow queue: on two busy cores the slowest of five runs
    // took 0.21 s.
    EXPECT_LT(took.count(), 30.0);
    std::printf("  both queues past the locked page in %.3f ms\n", took.count() * 1e3);
    void* left_armed = reinterpret_cast<void*>(1);
    gpu.SendCommand<true>([&] { left_armed = runtime_get_fault_recover(); });
    EXPECT_EQ(left_armed, nullptr);
}

TEST_F(BrokenInput, TruncatedPacketsAndRunawayIndirectBuffersEndTheirBuffer) {
    Liverpool gpu{QuietSettings()};
    SpyRasterizer spy;
    gpu.BindRasterizer(&spy);
    // A draw whose last word is missing is not drawn.
    Pm4Builder truncated;
    truncated.DrawIndexAuto(3).DrawIndexAuto(6);
    gpu.SubmitGfx({truncated.Span().address, truncated.Size() - 1}, {});
    // An indirect buffer that calls itself.
    const u64 self = kBase + 0x5000;
    Pm4Builder looping;
    looping.DrawIndexAuto(9).IndirectBuffer(self, 0);
    const u32 size = looping.Size();
    looping = Pm4Builder{};
    looping.DrawIndexAuto(9).IndirectBuffer(self, size);
    Place(self, looping);
    gpu.SubmitGfx({self, size}, {});
    gpu.WaitGpuIdle();
    const std::vector<std::string> calls = spy.Calls();
    ASSERT_EQ(calls.size(), 1u + AmdGpu::kMaxIndirectDepth);
    EXPECT_EQ(calls.front(), "Draw(false, 0)");
    EXPECT_FALSE(gpu.GetQueuedWork().Any());
}

TEST_F(BrokenInput, IndirectBuffersOutsideGuestMemoryAreNotRead) {
    Liverpool gpu{QuietSettings()};
    // Host memory holding a valid packet: the game must not get it run.
    Pm4Builder host_commands;
    host_commands.WriteData(kBase + 0x40, {0xBAD});
    const u64 host = host_commands.Span().address;
    ASSERT_GE(host, u64{0xFC00000000}) << "the test's own memory lies above the console's";
    Pm4Builder caller;
    caller.IndirectBuffer(host, host_commands.Size())
        .IndirectBuffer(0xFFFFFFFF0000ull, 16)
        .WriteData(kBase + 0x44, {0x600D});
    gpu.SubmitGfx(caller.Span(), {});
    gpu.WaitGpuIdle();
    EXPECT_EQ(At<u32>(kBase + 0x40), 0u);
    EXPECT_EQ(At<u32>(kBase + 0x44), 0x600Du) << "the caller goes on";
}

} // namespace
} // namespace ks::test
