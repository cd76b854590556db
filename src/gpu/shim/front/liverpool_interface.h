// What the GPU library front asks of the command processor. The command
// processor implements it; the Gnm driver, video out and the library's
// entry points reach it only through this class (tests put a stand-in here).
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>

#include "gpu/common/unique_function.h"
#include "gpu/shim/types.h"

namespace AmdGpu {

/// A command buffer in guest memory; dwords 0 means no buffer.
struct CommandSpan {
    u64 address = 0;
    u32 dwords = 0;
};

/// The command processor's queued work; any non-zero part means "has work".
struct QueuedWork {
    u32 submissions = 0;
    u32 commands = 0;
    bool busy = false;
    bool Any() const {
        return submissions != 0 || commands != 0 || busy;
    }
};

/// The video-out port's label lock, condition and its 16 buffer labels, on
/// which the command processor parks while a wait packet polls a label.
struct VideoOutLabelPort {
    std::mutex* label_lock = nullptr;
    std::condition_variable* label_cv = nullptr;
    const volatile u64* labels = nullptr;
};

inline constexpr u32 kNumRegisters = 0xD000;
inline constexpr u32 kMaxComputeQueues = 56;

/// A compute ring the game mapped as a virtual queue.
struct ComputeRing {
    u64 ring_base = 0;     ///< guest address, 256-byte aligned
    u64 read_ptr_addr = 0; ///< guest address of the game's 32-bit read pointer
    u32 ring_size_dw = 0;  ///< a power of two
    u32 pipe = 0;          ///< compute pipe 0..6
};

class LiverpoolInterface {
public:
    virtual ~LiverpoolInterface() = default;

    /// Whether the game may hand over [address, address + bytes) as a
    /// command buffer: it lies in memory the game mapped.
    virtual bool IsGameCommandMemory(u64 address, u64 bytes) const = 0;
    /// Queues one graphics submission (the constant span may be empty) and wakes the thread.
    virtual void SubmitGfx(CommandSpan dcb, CommandSpan ccb) = 0;
    /// Queues a graphics submission whose draw buffer carries a flip marker.
    /// When it ends without having reached the marker (a broken packet hid
    /// it), the flip interrupt is raised then, so the flip it stands for
    /// completes with its own buffer instead of being taken by a later one.
    virtual void SubmitGfxWithFlip(CommandSpan dcb, CommandSpan ccb) {
        SubmitGfx(dcb, ccb);
    }
    /// Queues one compute submission on virtual queue 1..56.
    virtual void SubmitAsc(u32 vqid, CommandSpan acb) = 0;
    /// Ends the frame: pending flags cleared, recorded GPU work flushed.
    virtual void SubmitDone() = 0;
    /// Blocks until nothing is queued or in flight. Never from the command processor's thread.
    virtual void WaitGpuIdle() = 0;
    /// As WaitGpuIdle, but also returns once every queue with work is blocked
    /// in a wait on the game (WAIT_REG_MEM, a memory semaphore, a REWIND
    /// valid bit): such a GPU reads nothing but what it waits on, and may
    /// wait for the very thread that calls.
    virtual void WaitGpuIdleOrBlockedOnMemory() {
        WaitGpuIdle();
    }
    /// Reserves the copy storage of every queue (with KS_COPY_GPU_BUFFERS).
    virtual void ReserveCopyBufferSpace() = 0;
    virtual QueuedWork GetQueuedWork() const = 0;
    /// Runs the function on the command processor's thread, in order, before packets resume.
    virtual void SendCommand(Common::UniqueFunction<void> function) = 0;
    /// Notifies one waiter of the bound port's label condition while the thread is parked there.
    virtual void WakeVoWaiter() = 0;
    /// Records the video-out port (null: none).
    virtual void BindVideoOutPort(const VideoOutLabelPort* port) = 0;
    /// The register file (kNumRegisters dwords); the Gnm driver writes ring sizes directly.
    virtual std::span<u32> Registers() = 0;

    // The compute queue table, under the command processor's queue-table lock
    // (its thread reads the table while game threads map and unmap).
    /// Enters the ring in the lowest free slot; its vqid (slot + 1), or 0
    /// when all kMaxComputeQueues queues are mapped (nothing entered).
    virtual u32 MapComputeRing(const ComputeRing& ring) = 0;
    /// Frees the vqid's slot; false (nothing changed) when it holds no ring.
    virtual bool UnmapComputeRing(u32 vqid) = 0;
    /// The ring mapped as vqid, if any.
    virtual std::optional<ComputeRing> FindComputeRing(u32 vqid) const = 0;

    // End-of-pipe fences whose values wait for GPU-written bytes: a flip
    // queued behind them completes only once they landed.
    /// Command processor's thread: the number of fences deferred so far.
    virtual u64 DeferredFenceMark() const = 0;
    /// Blocks until the first `mark` deferred fences landed (bounded: a
    /// stopped processor releases it).
    virtual void AwaitFencesLanded(u64 mark) = 0;
};

} // namespace AmdGpu
