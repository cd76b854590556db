// A command processor stand-in for tests of the Gnm driver, video out and the
// library entry. It records every submission with its dwords (read through the
// memory front), runs SendCommand functions in order on its own thread (which
// is the "GPU thread" for the memory front), raises interrupts there through
// the real Platform::IrqController, and lets a test script its busy state.
//
//   FakeLiverpool gpu;
//   gpu.SendCommand([] { ... });      // runs on gpu's thread
//   gpu.RaiseInterrupt(Platform::InterruptId::GpuIdle);
//   gpu.Drain();                      // everything queued so far has run
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "gpu/common/irq_controller.h"
#include "gpu/shim/front/liverpool_interface.h"

namespace ks::test {

struct RecordedSubmission {
    enum class Kind { Gfx, Asc } kind = Kind::Gfx;
    u32 vqid = 0; // compute only
    AmdGpu::CommandSpan dcb;
    AmdGpu::CommandSpan ccb;
    std::vector<u32> dcb_dwords; // dcb for graphics, the compute span for compute
    std::vector<u32> ccb_dwords;
};

class FakeLiverpool final : public AmdGpu::LiverpoolInterface {
public:
    FakeLiverpool();
    ~FakeLiverpool() override;

    /// The stand-in takes the tests' own arrays as command buffers.
    bool IsGameCommandMemory(u64 address, u64 bytes) const override {
        return address != 0 && bytes != 0;
    }
    void SubmitGfx(AmdGpu::CommandSpan dcb, AmdGpu::CommandSpan ccb) override;
    void SubmitAsc(u32 vqid, AmdGpu::CommandSpan acb) override;
    void SubmitDone() override;
    void WaitGpuIdle() override;
    void ReserveCopyBufferSpace() override;
    AmdGpu::QueuedWork GetQueuedWork() const override;
    void SendCommand(Common::UniqueFunction<void> function) override;
    void WakeVoWaiter() override;
    void BindVideoOutPort(const AmdGpu::VideoOutLabelPort* port) override;
    std::span<u32> Registers() override;
    /// The compute queue table: lowest free slot first, under the fake's mutex.
    u32 MapComputeRing(const AmdGpu::ComputeRing& ring) override;
    bool UnmapComputeRing(u32 vqid) override;
    std::optional<AmdGpu::ComputeRing> FindComputeRing(u32 vqid) const override;
    /// Scripted deferred fences: the mark a GPU flip takes, and whether they landed.
    u64 DeferredFenceMark() const override;
    void AwaitFencesLanded(u64 mark) override;
    /// From now on GPU flips are queued behind one more fence, until LandFences.
    void DeferFence();
    void LandFences();

    /// Queues a signal of the interrupt, raised on the fake's thread in order.
    void RaiseInterrupt(Platform::InterruptId id);
    /// Blocks until every command queued before the call has run.
    void Drain();
    /// Scripted busy flag (counts as queued work; WaitGpuIdle waits for it to clear).
    void SetBusy(bool busy);

    std::vector<RecordedSubmission> Submissions() const;
    u32 SubmitDoneCount() const;
    u32 ReserveCopyBufferCount() const;
    /// One entry per WakeVoWaiter call: whether a port was bound then.
    std::vector<bool> WakeVoWaiterLog() const;
    const AmdGpu::VideoOutLabelPort* BoundPort() const;
    std::thread::id ThreadId() const;

private:
    void Run();

    mutable std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable idle_cv;
    std::deque<Common::UniqueFunction<void>> commands;
    bool running_command = false;
    bool busy = false;
    bool stopping = false;
    std::vector<RecordedSubmission> submissions;
    u32 submit_done_count = 0;
    u32 reserve_count = 0;
    std::vector<bool> wake_log;
    const AmdGpu::VideoOutLabelPort* port = nullptr;
    std::vector<u32> registers;
    std::array<std::optional<AmdGpu::ComputeRing>, AmdGpu::kMaxComputeQueues> rings;
    mutable std::mutex fence_mutex;
    std::condition_variable fence_cv;
    u64 fences_deferred = 0;
    u64 fences_landed = 0;
    std::thread thread;
};

} // namespace ks::test
