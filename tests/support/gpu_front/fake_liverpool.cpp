/*
 * Replaces the GPU command processor in tests: submissions are copied and recorded but not
 * executed, while host commands run in order on one worker thread. One mutex guards the queue, the
 * records, the rings and the busy flag, and a second guards the fence counters. Tests steer the
 * busy state and fences by hand and can use Drain to wait until the worker has caught up.
 */
#include "gpu_front/fake_liverpool.h"

#include <chrono>

#include "gpu/common/singleton.h"
#include "gpu/core/memory/memory_manager.h"

namespace ks::test {
namespace {

// Copies the guest dwords at submission, so the record keeps them even if the guest reuses the
// memory; an empty span skips the read.
std::vector<u32> ReadDwords(AmdGpu::CommandSpan span) {
    std::vector<u32> dwords(span.dwords);
    if (span.dwords != 0) {
        Core::MemoryManager::Instance()->CopySparseMemory(span.address, dwords.data(),
                                                          u64{span.dwords} * sizeof(u32));
    }
    return dwords;
}

} // namespace

FakeLiverpool::FakeLiverpool() : registers(AmdGpu::kNumRegisters, 0) {
    thread = std::thread{[this] { Run(); }};
}

FakeLiverpool::~FakeLiverpool() {
    {
        std::scoped_lock lock{mutex};
        stopping = true;
    }
    work_cv.notify_all();
    thread.join();
    Core::MemoryManager::gpu_thread_token_.store(pthread_t{});
}

void FakeLiverpool::Run() {
    Core::MemoryManager::gpu_thread_token_.store(pthread_self());
    std::unique_lock lock{mutex};
    for (;;) {
        work_cv.wait(lock, [this] { return stopping || !commands.empty(); });
        // Waking with an empty queue means stopping is set. Commands queued before shutdown
        // therefore still run before the thread ends.
        if (commands.empty()) {
            return;
        }
        auto command = std::move(commands.front());
        commands.pop_front();
        // Raised before the unlock, so WaitGpuIdle does not take an empty queue for idle while its
        // last command is still running.
        running_command = true;
        lock.unlock();
        // Runs unlocked, so a command may call SendCommand or the recording methods without
        // deadlock.
        command();
        lock.lock();
        running_command = false;
        idle_cv.notify_all();
    }
}

void FakeLiverpool::SubmitGfx(AmdGpu::CommandSpan dcb, AmdGpu::CommandSpan ccb) {
    RecordedSubmission record{RecordedSubmission::Kind::Gfx, 0, dcb, ccb, ReadDwords(dcb),
                              ReadDwords(ccb)};
    std::scoped_lock lock{mutex};
    submissions.push_back(std::move(record));
}

void FakeLiverpool::SubmitAsc(u32 vqid, AmdGpu::CommandSpan acb) {
    RecordedSubmission record{RecordedSubmission::Kind::Asc, vqid, acb, {}, ReadDwords(acb), {}};
    std::scoped_lock lock{mutex};
    submissions.push_back(std::move(record));
}

void FakeLiverpool::SubmitDone() {
    std::scoped_lock lock{mutex};
    ++submit_done_count;
}

void FakeLiverpool::WaitGpuIdle() {
    std::unique_lock lock{mutex};
    idle_cv.wait(lock, [this] { return stopping || (commands.empty() && !running_command && !busy); });
}

void FakeLiverpool::ReserveCopyBufferSpace() {
    std::scoped_lock lock{mutex};
    ++reserve_count;
}

AmdGpu::QueuedWork FakeLiverpool::GetQueuedWork() const {
    std::scoped_lock lock{mutex};
    // The running command has left the queue, so it is added back: two queued and one running give
    // 3.
    return {0, static_cast<u32>(commands.size() + (running_command ? 1 : 0)), busy};
}

void FakeLiverpool::SendCommand(Common::UniqueFunction<void> function) {
    {
        std::scoped_lock lock{mutex};
        commands.push_back(std::move(function));
    }
    work_cv.notify_one();
}

void FakeLiverpool::WakeVoWaiter() {
    std::scoped_lock lock{mutex};
    wake_log.push_back(port != nullptr);
}

void FakeLiverpool::BindVideoOutPort(const AmdGpu::VideoOutLabelPort* new_port) {
    std::scoped_lock lock{mutex};
    port = new_port;
}

std::span<u32> FakeLiverpool::Registers() {
    return registers;
}

u64 FakeLiverpool::DeferredFenceMark() const {
    std::scoped_lock lock{fence_mutex};
    return fences_deferred;
}

void FakeLiverpool::AwaitFencesLanded(u64 mark) {
    std::unique_lock lock{fence_mutex};
    // Gives up after 60 seconds and returns either way, so a return does not prove the fences
    // landed. A mark of 2 is met once LandFences has raised fences_landed to 2 or more.
    fence_cv.wait_for(lock, std::chrono::seconds{60}, [&] { return fences_landed >= mark; });
}

void FakeLiverpool::DeferFence() {
    std::scoped_lock lock{fence_mutex};
    ++fences_deferred;
}

void FakeLiverpool::LandFences() {
    {
        std::scoped_lock lock{fence_mutex};
        fences_landed = fences_deferred;
    }
    fence_cv.notify_all();
}

void FakeLiverpool::RaiseInterrupt(Platform::InterruptId id) {
    SendCommand([id] { Common::Singleton<Platform::IrqController>::Instance()->Signal(id); });
}

// Waits for one marker command; since the queue is first in, first out, those sent earlier have
// finished by then. Calling it from the worker thread would block forever.
void FakeLiverpool::Drain() {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    SendCommand([&] {
        std::scoped_lock lock{done_mutex};
        done = true;
        // Notified under the lock, so Drain cannot return and destroy these locals until the lock
        // is released.
        done_cv.notify_all();
    });
    std::unique_lock lock{done_mutex};
    done_cv.wait(lock, [&] { return done; });
}

void FakeLiverpool::SetBusy(bool value) {
    {
        std::scoped_lock lock{mutex};
        busy = value;
    }
    idle_cv.notify_all();
}

std::vector<RecordedSubmission> FakeLiverpool::Submissions() const {
    std::scoped_lock lock{mutex};
    return submissions;
}

u32 FakeLiverpool::SubmitDoneCount() const {
    std::scoped_lock lock{mutex};
    return submit_done_count;
}

u32 FakeLiverpool::ReserveCopyBufferCount() const {
    std::scoped_lock lock{mutex};
    return reserve_count;
}

std::vector<bool> FakeLiverpool::WakeVoWaiterLog() const {
    std::scoped_lock lock{mutex};
    return wake_log;
}

const AmdGpu::VideoOutLabelPort* FakeLiverpool::BoundPort() const {
    std::scoped_lock lock{mutex};
    return port;
}

std::thread::id FakeLiverpool::ThreadId() const {
    return thread.get_id();
}

u32 FakeLiverpool::MapComputeRing(const AmdGpu::ComputeRing& ring) {
    std::scoped_lock lock{mutex};
    for (u32 slot = 0; slot < rings.size(); ++slot) {
        if (!rings[slot]) {
            rings[slot] = ring;
            // Ids start at 1 because 0 means that no slot was free; a first free slot at index 2
            // gives id 3.
            return slot + 1;
        }
    }
    return 0;
}

bool FakeLiverpool::UnmapComputeRing(u32 vqid) {
    std::scoped_lock lock{mutex};
    // Zero is tested before the index is formed, as vqid - 1 would wrap; an unmapped slot also
    // returns false.
    if (vqid == 0 || vqid > rings.size() || !rings[vqid - 1]) return false;
    rings[vqid - 1].reset();
    return true;
}

std::optional<AmdGpu::ComputeRing> FakeLiverpool::FindComputeRing(u32 vqid) const {
    std::scoped_lock lock{mutex};
    if (vqid == 0 || vqid > rings.size()) return std::nullopt;
    return rings[vqid - 1];
}

} // namespace ks::test
