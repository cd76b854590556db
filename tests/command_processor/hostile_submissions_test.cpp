// Hostile submissions through the Gnm driver into the real command
// processor, in a child process: each case leaves a bounded number of log
// lines and the process goes on (or stops, for packets that have no meaning),
// and the well-formed frame that follows draws and flips its own buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gpu/common/irq_controller.h"
#include "gpu/core/libraries/gnmdriver/compute_queues.h"
#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/video_out_flip.h"
#include "gpu/shim/front/gpu_objects.h"
#include "guest_fixture.h"
#include "platform/fault_dispatcher.h"
#include "runtime/crash/crash_report.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/runtime_memory.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;
using AmdGpu::Liverpool;

constexpr s32 kInvalidArgument = static_cast<s32>(0x80D11000);
constexpr u32 kFlipDwords = 64;

/// Video out as the driver sees it: one port whose flips are recorded when
/// the flip interrupt completes them.
struct RecordingVideoOut {
    static inline std::array<u64, 16> labels{};
    static inline std::mutex mutex;
    static inline std::condition_variable cv;
    static inline std::vector<u32> shown;

    static s32 SubmitEopFlip(s32 handle, u32 index, u32, s64, void**) {
        if (handle != 1 || index >= 16) return static_cast<s32>(0x8029000B);
        Common::Singleton<Platform::IrqController>::Instance()->RegisterOnce(
            Platform::InterruptId::GfxFlip, [index](Platform::InterruptId) {
                labels[index] = 0;
                shown.push_back(index);
            });
        return 0;
    }
    static s32 LabelAddress(s32 handle, uintptr_t* out) {
        if (handle != 1) return static_cast<s32>(0x8029000B);
        *out = reinterpret_cast<uintptr_t>(labels.data());
        return 16;
    }
};

/// What a child prints on standard error: markers around each case, the
/// checks of the frame after it, and the command processor's own lines.
struct CaseReport {
    std::string name;
    u32 lines = 0; // error and warning lines of the case itself
    std::string result; // "ok" or what went wrong
};

std::vector<CaseReport> ParseReports(const std::string& output) {
    std::vector<CaseReport> reports;
    std::istringstream in{output};
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CASE ", 0) == 0) {
            reports.push_back({line.substr(5), 0, "no result"});
        } else if (line.rfind("RESULT ", 0) == 0 && !reports.empty()) {
            reports.back().result = line.substr(7);
        } else if (!reports.empty() && reports.back().result == "no result" &&
                   (line.find("<Error>") != std::string::npos ||
                    line.find("<Warning>") != std::string::npos)) {
            ++reports.back().lines;
        }
    }
    return reports;
}

struct ChildRun {
    int status = 0;
    std::string output;
};

/// Runs the body in a forked child whose standard error is captured; the
/// child ends with exit code 0 after the body (or however the body ends it).
ChildRun RunInChild(const std::function<void()>& body) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDERR_FILENO);
        alarm(30); // a hang ends the child, not the test program
        body();
        std::fflush(stderr);
        _exit(0);
    }
    close(pipe_fds[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0;) {
        if (run.output.size() < (8u << 20)) run.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

class HostileSubmissions : public GuestWindow {
protected:
    // Guest layout inside the window.
    static constexpr u64 kFrameDcb = kBase + 0x1000;
    static constexpr u64 kCaseDcb = kBase + 0x2000;
    static constexpr u64 kSelfCalling = kBase + 0x3000;
    static constexpr u64 kRingA = kBase + 0x4000;
    static constexpr u64 kRingB = kBase + 0x5000;
    static constexpr u64 kReadPtrA = kBase + 0x6000;
    static constexpr u64 kReadPtrB = kBase + 0x6010;
    static constexpr u64 kGate = kBase + 0x6020;
    static constexpr u64 kReadOnlyPage = kBase + 0x8000;
    static constexpr u64 kSelfCalling4096 = kBase + 0x20000;

    void SetUp() override {
        GuestWindow::SetUp();
        ks::platform::InstallFaultDispatcher();
        ks::platform::AddFaultHandler(dovo4::runtime::crash::recover_armed_access, nullptr,
                                      ks::platform::kFaultPriorityRecovery);
    }

    /// The real command processor behind the driver, a spy for draws, and
    /// video out's labels bound for the flip packets' label writes.
    void StartGpu() {
        auto gpu = std::make_unique<Liverpool>(QuietSettings());
        processor = gpu.get();
        liverpool = std::move(gpu);
        processor->BindRasterizer(&spy);
        port.label_lock = &RecordingVideoOut::mutex;
        port.label_cv = &RecordingVideoOut::cv;
        port.labels = RecordingVideoOut::labels.data();
        processor->BindVideoOutPort(&port);
        InitDriverState(0x4000000);
        SetVideoOutFlipCalls({&RecordingVideoOut::SubmitEopFlip, &RecordingVideoOut::LabelAddress});
    }

    /// Places a draw buffer ending in the game's reserved flip packet; its size in bytes.
    static u32 PlaceFlipBuffer(u64 address, const Pm4Builder& body) {
        Pm4Builder dcb = body;
        dcb.Raw({0xC03E1000, 0x68750777});
        for (u32 i = 2; i < kFlipDwords; ++i)
            dcb.Raw({0});
        Place(address, dcb);
        return dcb.Size() * 4;
    }

    /// Submits `dcb` alone, then ends the frame; the submission's result.
    static s32 Submit(AmdGpu::CommandSpan dcb) {
        const u32* dcbs[1] = {reinterpret_cast<const u32*>(dcb.address)};
        u32 sizes[1] = {dcb.dwords * 4};
        const s32 result = sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr);
        sceGnmSubmitDone();
        return result;
    }
    static s32 SubmitAndFlip(u64 address, u32 bytes, u32 buffer) {
        u32* dcbs[1] = {reinterpret_cast<u32*>(address)};
        u32 sizes[1] = {bytes};
        const s32 result =
            sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, nullptr, nullptr, 1, buffer, 0, 0);
        sceGnmSubmitDone();
        return result;
    }

    /// One well-formed frame: a draw, then a flip of `buffer`. "ok" when it
    /// drew and video out showed that buffer.
    std::string GoodFrame(u32 buffer) {
        Pm4Builder body;
        body.DrawIndexAuto(3);
        const u32 bytes = PlaceFlipBuffer(kFrameDcb, body);
        spy.Clear();
        const size_t shown_before = RecordingVideoOut::shown.size();
        if (const s32 result = SubmitAndFlip(kFrameDcb, bytes, buffer); result != 0) {
            return fmt::format("frame refused: {:#x}", static_cast<u32>(result));
        }
        processor->WaitGpuIdle();
        const std::vector<std::string> calls = spy.Calls();
        if (std::find(calls.begin(), calls.end(), "Draw(false, 0)") == calls.end()) {
            return "frame did not draw";
        }
        if (RecordingVideoOut::shown.size() <= shown_before ||
            RecordingVideoOut::shown.back() != buffer) {
            return fmt::format("frame of buffer {} showed {}", buffer,
                               RecordingVideoOut::shown.empty()
                                   ? std::string{"nothing"}
                                   : std::to_string(RecordingVideoOut::shown.back()));
        }
        return "ok";
    }

    /// Runs one case: marker, the case (which returns "ok" or a fault),
    /// then the frame after it.
    void Case(const char* name, const std::function<std::string()>& body) {
        std::fprintf(stderr, "CASE %s\n", name);
        std::fflush(stderr);
        std::string result = body();
        processor->WaitGpuIdle();
        std::fflush(stderr);
        if (result == "ok") result = GoodFrame(next_buffer++ % 16);
        std::fprintf(stderr, "RESULT %s\n", result.c_str());
        std::fflush(stderr);
    }

    Liverpool* processor = nullptr;
    SpyRasterizer spy;
    AmdGpu::VideoOutLabelPort port;
    u32 next_buffer = 0;
};

struct ExpectedCase {
    const char* name;
    u32 max_lines;
};

TEST_F(HostileSubmissions, EachCaseIsContainedAndTheNextFrameFlipsItsOwnBuffer) {
    const ExpectedCase expected[] = {
        {"draw buffer at 1 TiB", 1},
        {"draw buffer at a non-canonical address", 1},
        {"draw buffer in video out's labels", 1},
        {"draw buffer in a hole of guest memory", 1},
        {"draw buffer in host memory below the console's range", 1},
        {"draw buffer in low memory the game was given", 0},
        {"constant buffer at 1 TiB", 1},
        {"compute ring at 1 TiB", 1},
        {"flip marker hidden by an over-long packet", 2},
        {"indirect buffer calling itself 16 times per level", 40},
        {"compute queue unmapped while its work waits", 0},
        {"compute queue read pointer unmapped", 1},
        {"compute queue read pointer read-only", 1},
        {"indirect buffer calling itself 4096 times", 4},
    };
    const ChildRun run = RunInChild([&] {
        StartGpu();
        // A draw buffer the game could not have placed is refused.
        const auto refused = [](u64 address, u32 bytes) {
            const u32* dcbs[1] = {reinterpret_cast<const u32*>(address)};
            u32 sizes[1] = {bytes};
            const s32 result = sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr);
            return std::string{result == kInvalidArgument ? "ok" : "accepted"};
        };
        Case("draw buffer at 1 TiB", [&] { return refused(1ull << 40, 256); });
        Case("draw buffer at a non-canonical address",
             [&] { return refused(0x8000000000001000ull, 256); });
        // Host memory the game learnt the address of: readable, not the game's.
        Case("draw buffer in video out's labels", [&] {
            uintptr_t labels = 0;
            if (RecordingVideoOut::LabelAddress(1, &labels) != 16) return std::string{"no labels"};
            return refused(labels, 64);
        });
        Case("draw buffer in a hole of guest memory", [&] { return refused(kHole, 256); });
        // Below the console's range only what the game was given counts, by
        // the memory emulation's records, whatever the host holds there.
        Case("draw buffer in host memory below the console's range", [&] {
            constexpr u64 kLowHost = 0x7c0000000ull;
            void* at = mmap(reinterpret_cast<void*>(kLowHost), 0x4000, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (at != reinterpret_cast<void*>(kLowHost)) return std::string{"low memory taken"};
            Pm4Builder body;
            body.Nop();
            Place(kLowHost, body);
            return refused(kLowHost, 256);
        });
        Case("draw buffer in low memory the game was given", [] {
            void* given = runtime_low_map(0x4000, dovo4::runtime::memory::kProtCpuRead |
                                                      dovo4::runtime::memory::kProtCpuWrite);
            if (given == nullptr) return std::string{"no low memory"};
            Pm4Builder body;
            body.DrawIndexAuto(3);
            if (Submit(Place(reinterpret_cast<u64>(given), body)) != 0) return std::string{"refused"};
            liverpool->WaitGpuIdle();
            return std::string{"ok"};
        });
        Case("constant buffer at 1 TiB", [] {
            Pm4Builder body;
            body.Nop();
            const AmdGpu::CommandSpan dcb = Place(kCaseDcb, body);
            const u32* dcbs[1] = {reinterpret_cast<const u32*>(dcb.address)};
            const u32* ccbs[1] = {reinterpret_cast<const u32*>(3ull << 40)};
            u32 sizes[1] = {dcb.dwords * 4};
            u32 ccb_sizes[1] = {64};
            const s32 result = sceGnmSubmitCommandBuffers(1, dcbs, sizes, ccbs, ccb_sizes);
            return result == kInvalidArgument ? "ok" : "accepted";
        });
        Case("compute ring at 1 TiB", [] {
            const s32 vqid = sceGnmMapComputeQueue(0, 0, reinterpret_cast<const u32*>(1ull << 40),
                                                   0x100, reinterpret_cast<u32*>(kReadPtrA));
            if (vqid <= 0) return std::string{"not mapped"};
            sceGnmDingDong(static_cast<u32>(vqid), 0x10);
            liverpool->WaitGpuIdle();
            sceGnmUnmapComputeQueue(static_cast<u32>(vqid));
            return std::string{"ok"};
        });
        Case("flip marker hidden by an over-long packet", [this] {
            // A NOP whose count runs past the buffer's end swallows the flip packet.
            Pm4Builder body;
            body.DrawIndexAuto(3).Raw({0xC0FF1000});
            const u32 bytes = PlaceFlipBuffer(kCaseDcb, body);
            const size_t shown_before = RecordingVideoOut::shown.size();
            if (SubmitAndFlip(kCaseDcb, bytes, 15) != 0) return std::string{"refused"};
            processor->WaitGpuIdle();
            if (RecordingVideoOut::shown.size() != shown_before + 1) {
                return std::string{"its flip did not complete"};
            }
            return std::string{"ok"};
        });
        Case("indirect buffer calling itself 16 times per level", [] {
            Pm4Builder self;
            for (int i = 0; i < 16; ++i)
                self.IndirectBuffer(kSelfCalling, 64);
            Place(kSelfCalling, self);
            Pm4Builder caller;
            caller.IndirectBuffer(kSelfCalling, self.Size());
            const AmdGpu::CommandSpan dcb = Place(kCaseDcb, caller);
            const auto start = std::chrono::steady_clock::now();
            if (Submit(dcb) != 0) {
                return std::string{"refused"};
            }
            liverpool->WaitGpuIdle();
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (elapsed > std::chrono::seconds(1)) {
                return fmt::format(
                    "took {} ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
            }
            return std::string{"ok"};
        });
        Case("compute queue unmapped while its work waits", [this] {
            // Ring A's work waits on the gate; A is unmapped and B mapped under
            // the same id before the gate opens.
            Pm4Builder ring_a;
            ring_a.WaitRegMemMemory(3, kGate, 1).Nop(4);
            Place(kRingA, ring_a);
            const s32 first = sceGnmMapComputeQueue(0, 0, reinterpret_cast<const u32*>(kRingA),
                                                    0x100, reinterpret_cast<u32*>(kReadPtrA));
            sceGnmDingDong(static_cast<u32>(first), ring_a.Size());
            sceGnmUnmapComputeQueue(static_cast<u32>(first));
            const s32 second = sceGnmMapComputeQueue(1, 0, reinterpret_cast<const u32*>(kRingB),
                                                     0x100, reinterpret_cast<u32*>(kReadPtrB));
            if (second != first) return fmt::format("remapped as {} not {}", second, first);
            At<u32>(kGate) = 1;
            processor->WaitGpuIdle();
            if (At<u32>(kReadPtrB) != 0) {
                return fmt::format("the old work moved the new ring's read pointer to {}",
                                   At<u32>(kReadPtrB));
            }
            sceGnmUnmapComputeQueue(static_cast<u32>(second));
            return std::string{"ok"};
        });
        // The read pointer is written when the queue is mapped: an address
        // the game could not write gets the read-pointer error, maps nothing.
        const auto map_refused = [](u64 read_ptr) {
            const s32 vqid = sceGnmMapComputeQueue(0, 0, reinterpret_cast<const u32*>(kRingA),
                                                   0x100, reinterpret_cast<u32*>(read_ptr));
            if (vqid != static_cast<s32>(0x80D17004)) return fmt::format("returned {:#x}", vqid);
            const s32 next = sceGnmMapComputeQueue(0, 0, reinterpret_cast<const u32*>(kRingA),
                                                   0x100, reinterpret_cast<u32*>(kReadPtrA));
            if (next != 1) return fmt::format("a queue was mapped: the next is {}", next);
            sceGnmUnmapComputeQueue(1);
            return std::string{"ok"};
        };
        Case("compute queue read pointer unmapped", [&] { return map_refused(kHole); });
        Case("compute queue read pointer read-only", [&] {
            namespace memory = dovo4::runtime::memory;
            if (memory::kernel_mprotect(kReadOnlyPage, 0x4000, memory::kProtCpuRead) != 0) {
                return std::string{"mprotect refused"};
            }
            return map_refused(kReadOnlyPage);
        });
        Case("indirect buffer calling itself 4096 times", [] {
            // Nearly every call is refused for its depth; each counts against
            // the submission's budget, so the submission is cut early.
            Pm4Builder self;
            for (int i = 0; i < 4096; ++i)
                self.IndirectBuffer(kSelfCalling4096, 4 * 4096);
            Place(kSelfCalling4096, self);
            Pm4Builder caller;
            caller.IndirectBuffer(kSelfCalling4096, self.Size());
            if (Submit(Place(kCaseDcb, caller)) != 0) {
                return std::string{"refused"};
            }
            liverpool->WaitGpuIdle();
            return std::string{"ok"};
        });
    });
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "child status " << run.status << "\n"
        << run.output.substr(0, 4000);
    const std::vector<CaseReport> reports = ParseReports(run.output);
    ASSERT_EQ(reports.size(), std::size(expected)) << run.output.substr(0, 4000);
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(reports[i].name, expected[i].name);
        EXPECT_EQ(reports[i].result, "ok");
        EXPECT_GE(reports[i].lines, expected[i].max_lines == 0 ? 0u : 1u) << "the case says why";
        EXPECT_LE(reports[i].lines, expected[i].max_lines);
    }
}

// Packets that have no meaning stop the process with their message.
TEST_F(HostileSubmissions, MeaninglessPacketsStopTheProcess) {
    struct StopCase {
        const char* name;
        u32 header;
        const char* message;
    };
    const StopCase cases[] = {
        {"unknown type-3 opcode", 0xC0000100, "Unknown PM4 type 3 opcode 0x1"},
        {"type-0 packet", 0x00010000 | 0x2000, "Unimplemented PM4 type 0"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = RunInChild([&] {
            StartGpu();
            Pm4Builder dcb;
            dcb.Raw({c.header, 0, 0});
            Submit(Place(kCaseDcb, dcb));
            liverpool->WaitGpuIdle();
        });
        EXPECT_FALSE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
            << "the process went on";
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output.substr(0, 2000);
    }
}

} // namespace
} // namespace ks::test
