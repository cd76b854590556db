// An unmap never waits for a queue that waits on the game. Every kind of
// wait a graphics or compute task can suspend in is run through the command
// processor; while the task waits, another thread unmaps memory through the
// memory emulation (which first waits for the GPU) and only then releases
// the wait, as a game thread that signals after its unmap does. The unmap
// must return while the queue still waits, and the queue must then finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "guest_fixture.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/runtime_memory.h"

namespace ks::test {
namespace {

using AmdGpu::Liverpool;
using Op = AmdGpu::PM4ItOpcode;
using namespace std::chrono_literals;
namespace memory = dovo4::runtime::memory;

// The command processor the memory emulation waits for, as the runtime's
// own wait entry does.
std::atomic<Liverpool*> g_gpu{nullptr};
void WaitForGpu() {
    if (Liverpool* gpu = g_gpu.load()) {
        gpu->WaitGpuIdleOrBlockedOnMemory();
    }
}

/// Where a row's wait and its release meet.
struct WaitTargets {
    u64 flag;       ///< a guest word
    u64 semaphore;  ///< a 64-bit guest semaphore
    u64 indirect;   ///< room for an indirect buffer
    u32 reg;        ///< a register index
    u64 rewind_word = 0;  ///< guest address of a REWIND's valid word, set by the row
    Liverpool* gpu;
    std::mutex* label_lock;
    std::condition_variable* label_cv;
    volatile u64* labels;
};

struct WaitRow {
    const char* name;
    /// Appends the waiting packets; `base` is where the buffer is placed.
    std::function<void(Pm4Builder&, u64 base, WaitTargets&)> wait;
    /// Constant buffer of a graphics row (none when empty).
    std::function<void(Pm4Builder&)> constants;
    std::function<void(const WaitTargets&)> release;
};

void StoreWord(u64 address, u32 value) {
    __atomic_store_n(reinterpret_cast<u32*>(address), value, __ATOMIC_RELEASE);
}

std::vector<WaitRow> WaitRows() {
    const auto signal_semaphore = [](const WaitTargets& t) {
        __atomic_store_n(reinterpret_cast<u64*>(t.semaphore), u64{1}, __ATOMIC_RELEASE);
    };
    return {
        {"WAIT_REG_MEM on guest memory",
         [](Pm4Builder& b, u64, WaitTargets& t) { b.WaitRegMemMemory(3, t.flag, 1); }, {},
         [](const WaitTargets& t) { StoreWord(t.flag, 1); }},
        {"WAIT_REG_MEM on a register",
         [](Pm4Builder& b, u64, WaitTargets& t) { b.WaitRegMemRegister(3, t.reg, 1); }, {},
         [](const WaitTargets& t) {
             __atomic_store_n(&t.gpu->Registers()[t.reg], 1u, __ATOMIC_RELEASE);
         }},
        {"WAIT_REG_MEM on a video-out label",
         [](Pm4Builder& b, u64, WaitTargets& t) {
             b.WaitRegMemMemory(3, reinterpret_cast<u64>(&t.labels[5]), 1);
         },
         {},
         [](const WaitTargets& t) {
             std::scoped_lock lock{*t.label_lock};
             t.labels[5] = 1;
             t.label_cv->notify_all();
         }},
        {"MEM_SEMAPHORE",
         [](Pm4Builder& b, u64, WaitTargets& t) { b.MemSemaphoreWait(t.semaphore); }, {},
         signal_semaphore},
        {"MEM_SEMAPHORE in an indirect buffer",
         [](Pm4Builder& b, u64, WaitTargets& t) {
             Pm4Builder nested;
             nested.MemSemaphoreWait(t.semaphore);
             std::memcpy(reinterpret_cast<void*>(t.indirect), nested.Words().data(),
                         nested.Words().size() * sizeof(u32));
             b.IndirectBuffer(t.indirect, nested.Size());
         },
         {}, signal_semaphore},
        {"REWIND valid bit",
         [](Pm4Builder& b, u64 base, WaitTargets& t) {
             t.rewind_word = base + (b.Size() + 1) * sizeof(u32);
             b.Rewind(false);
         },
         {},
         [](const WaitTargets& t) { StoreWord(t.rewind_word, 0x80000000u); }},
        {"MEM_SEMAPHORE, constant engine on its counter",
         [](Pm4Builder& b, u64, WaitTargets& t) { b.MemSemaphoreWait(t.semaphore); },
         [](Pm4Builder& ccb) { ccb.Packet(Op::WaitOnDeCounterDiff, {0}); }, signal_semaphore},
    };
}

class UnmapWaits : public GuestWindow {
protected:
    static constexpr u64 kVictim = kBase + 0x1000000;  // the range unmapped
    static constexpr u64 kVictimSize = 4 * memory::kPageSize;
    static constexpr u64 kStarted = kBase + 0x180, kDone = kBase + 0x184;
    static constexpr u64 kCommands = kBase + 0x1000, kConstants = kBase + 0x3000;

    void TearDown() override {
        runtime_memory_set_gpu_quiesce(nullptr, nullptr);
        g_gpu = nullptr;
        GuestWindow::TearDown();
    }

    static bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!condition() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        return condition();
    }
};

struct UnmapOutcome {
    s32 result;
    double milliseconds;
    u32 done_at_return;  ///< what the queue's last write held when the unmap returned
};

TEST_F(UnmapWaits, AnUnmapPassesEveryQueueWaitingOnTheGame) {
    std::mutex label_lock;
    std::condition_variable label_cv;
    volatile u64 labels[16] = {};
    const AmdGpu::VideoOutLabelPort port{&label_lock, &label_cv, labels};
    std::vector<std::string> report;
    for (const bool compute : {false, true}) {
        for (const WaitRow& row : WaitRows()) {
            if (compute && row.constants) {
                continue;  // the constant engine is the graphics queue's
            }
            const std::string name = std::string(compute ? "compute: " : "graphics: ") + row.name;
            SCOPED_TRACE(name);
            std::memset(reinterpret_cast<void*>(kBase), 0, 0x8000);
            for (volatile u64& label : labels) {
                label = 0;
            }
            Liverpool gpu{QuietSettings()};
            SpyRasterizer spy;  // REWIND waits only with a rasterizer
            gpu.BindRasterizer(&spy);
            gpu.BindVideoOutPort(&port);
            g_gpu = &gpu;
            runtime_memory_set_gpu_quiesce(WaitForGpu, nullptr);
            ASSERT_EQ(map(allocate(kVictimSize), kVictimSize, dovo4::runtime::memory::testing::kRW,
                          kVictim, memory::kMapFixed),
                      kVictim);

            WaitTargets targets{kBase + 0x100, kBase + 0x108, kBase + 0x2000, 0x2040, 0, &gpu,
                                &label_lock, &label_cv, labels};
            Pm4Builder commands;
            commands.WriteData(kStarted, {1});
            row.wait(commands, kCommands, targets);
            commands.WriteData(kDone, {1});
            const AmdGpu::CommandSpan dcb = Place(kCommands, commands);
            if (compute) {
                gpu.SubmitAsc(1, dcb);
            } else {
                Pm4Builder constants;
                if (row.constants) {
                    row.constants(constants);
                }
                gpu.SubmitGfx(dcb, row.constants ? Place(kConstants, constants)
                                                 : AmdGpu::CommandSpan{});
            }
            const auto started = [] {
                return __atomic_load_n(&At<u32>(kStarted), __ATOMIC_ACQUIRE) == 1;
            };
            ASSERT_TRUE(WaitFor(started, 60s));

            auto unmapper = std::async(std::launch::async, [&] {
                const auto start = std::chrono::steady_clock::now();
                const s32 result = memory::direct_unmap(kVictim, kVictimSize);
                const std::chrono::duration<double, std::milli> took =
                    std::chrono::steady_clock::now() - start;
                const u32 done = __atomic_load_n(&At<u32>(kDone), __ATOMIC_ACQUIRE);
                row.release(targets);
                return UnmapOutcome{result, took.count(), done};
            });
            // On two busy cores the slowest of five runs returned in 15 ms.
            const bool returned = unmapper.wait_for(30s) == std::future_status::ready;
            if (!returned) {
                row.release(targets);  // ends the hang, so the test ends
            }
            const UnmapOutcome outcome = unmapper.get();
            EXPECT_TRUE(returned) << "the unmap waited for a queue that waits on the game";
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.done_at_return, 0u)
                << "the wait had passed before the unmap returned";
            gpu.WaitGpuIdle();
            EXPECT_EQ(At<u32>(kDone), 1u) << "the queue did not finish after its release";
            char line[160];
            std::snprintf(line, sizeof line, "%-56s unmap returned in %8.3f ms%s", name.c_str(),
                          outcome.milliseconds, returned ? "" : " (only after the release)");
            report.emplace_back(line);
            runtime_memory_set_gpu_quiesce(nullptr, nullptr);
            g_gpu = nullptr;
            gpu.BindVideoOutPort(nullptr);
            gpu.BindRasterizer(nullptr);
        }
    }
    for (const std::string& line : report) {
        std::printf("%s\n", line.c_str());
    }
}

/// One queue waits on the game while another still has work when the unmap
/// starts; that work then ends. The unmap must pass as soon as it has.
struct OtherQueueRow {
    const char* name;
    u32 waiting_vqid;  ///< 0: the graphics queue, else a compute queue
    u32 busy_vqid;
};

TEST_F(UnmapWaits, AnUnmapPassesOnceTheOtherQueuesWorkEnds) {
    static constexpr u64 kBusy = kBase + 0x188;
    static constexpr u64 kBusyCommands = kBase + 0x5000;
    const OtherQueueRow rows[] = {
        {"graphics waits, compute works", 0, 1},
        {"compute waits, graphics works", 1, 0},
        {"compute waits, another compute queue works", 1, 2},
    };
    for (const OtherQueueRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::memset(reinterpret_cast<void*>(kBase), 0, 0x8000);
        Liverpool gpu{QuietSettings()};
        SpyRasterizer spy;
        std::mutex hold_lock;
        std::condition_variable hold_cv;
        bool busy_entered = false, busy_go = false;
        spy.on_cp_write = [&](u64 address) {
            if (address != kBusy) {
                return;
            }
            std::unique_lock lock{hold_lock};
            busy_entered = true;
            hold_cv.notify_all();
            hold_cv.wait_for(lock, 60s, [&] { return busy_go; });
        };
        gpu.BindRasterizer(&spy);
        g_gpu = &gpu;
        static std::atomic<bool> unmap_waits_for_gpu;
        unmap_waits_for_gpu = false;
        runtime_memory_set_gpu_quiesce(
            [] {
                unmap_waits_for_gpu = true;
                WaitForGpu();
            },
            nullptr);
        ASSERT_EQ(map(allocate(kVictimSize), kVictimSize, dovo4::runtime::memory::testing::kRW,
                      kVictim, memory::kMapFixed),
                  kVictim);
        const u64 semaphore = kBase + 0x108;
        const auto submit = [&](u32 vqid, u64 address, const Pm4Builder& commands) {
            const AmdGpu::CommandSpan span = Place(address, commands);
            if (vqid == 0) {
                gpu.SubmitGfx(span, {});
            } else {
                gpu.SubmitAsc(vqid, span);
            }
        };
        Pm4Builder waiting;
        waiting.WriteData(kStarted, {1});
        waiting.MemSemaphoreWait(semaphore);
        waiting.WriteData(kDone, {1});
        submit(row.waiting_vqid, kCommands, waiting);
        const auto started = [] {
            return __atomic_load_n(&At<u32>(kStarted), __ATOMIC_ACQUIRE) == 1;
        };
        ASSERT_TRUE(WaitFor(started, 60s));
        Pm4Builder busy;
        busy.WriteData(kBusy, {1});
        submit(row.busy_vqid, kBusyCommands, busy);
        {
            std::unique_lock lock{hold_lock};
            ASSERT_TRUE(hold_cv.wait_for(lock, 60s, [&] { return busy_entered; }));
        }

        auto unmapper = std::async(std::launch::async, [&] {
            const s32 result = memory::direct_unmap(kVictim, kVictimSize);
            const u32 done = __atomic_load_n(&At<u32>(kDone), __ATOMIC_ACQUIRE);
            __atomic_store_n(reinterpret_cast<u64*>(semaphore), u64{1}, __ATOMIC_RELEASE);
            return std::pair{result, done};
        });
        ASSERT_TRUE(WaitFor([] { return unmap_waits_for_gpu.load(); }, 60s));
        // Give the unmap time to find the other queue busy and sleep on it;
        // the outcome does not depend on it, only whether the fault shows.
        std::this_thread::sleep_for(50ms);
        {
            std::scoped_lock lock{hold_lock};
            busy_go = true;
        }
        hold_cv.notify_all();
        const bool returned = unmapper.wait_for(30s) == std::future_status::ready;
        if (!returned) {
            // Ends the hang, so the test ends.
            __atomic_store_n(reinterpret_cast<u64*>(semaphore), u64{1}, __ATOMIC_RELEASE);
        }
        const auto [result, done_at_return] = unmapper.get();
        EXPECT_TRUE(returned) << "the unmap still waited after the other queue's work ended";
        EXPECT_EQ(result, 0);
        EXPECT_EQ(done_at_return, 0u) << "the wait had passed before the unmap returned";
        gpu.WaitGpuIdle();
        EXPECT_EQ(At<u32>(kDone), 1u);
        EXPECT_EQ(At<u32>(kBusy), 1u);
        runtime_memory_set_gpu_quiesce(nullptr, nullptr);
        g_gpu = nullptr;
        gpu.BindRasterizer(nullptr);
    }
}

} // namespace
} // namespace ks::test
