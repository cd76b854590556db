// The master timeline: one Vulkan timeline semaphore and two ticks. Every
// submission of a scheduler signals one new tick; anything handed to the GPU
// is reused once the GPU is known to have passed the tick it was used with.
#pragma once

#include <atomic>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;

class Semaphore {
public:
    explicit Semaphore(const Instance& instance);
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    vk::Semaphore Handle() const {
        return semaphore;
    }
    /// The highest tick the GPU is known to have reached (no device query).
    u64 KnownGpuTick() const {
        return gpu_tick.load(std::memory_order_acquire);
    }
    /// The tick the next submission will signal. Whoever reads it may wait
    /// for it or tie a resource's reuse to it: it is marked held.
    u64 CurrentTick() const {
        const u64 tick = current_tick.load(std::memory_order_acquire);
        u64 held = held_tick.load(std::memory_order_relaxed);
        while (held < tick && !held_tick.compare_exchange_weak(held, tick, std::memory_order_acq_rel,
                                                               std::memory_order_relaxed)) {
        }
        return tick;
    }
    /// The tick the next submission will signal, not marked held: for what
    /// the open session itself carries (its command buffers).
    u64 OpenTick() const {
        return current_tick.load(std::memory_order_acquire);
    }
    /// Whether the current tick was read through CurrentTick.
    bool CurrentTickHeld() const {
        return held_tick.load(std::memory_order_acquire) >=
               current_tick.load(std::memory_order_acquire);
    }
    /// Returns the current tick and advances it (submission only).
    u64 NextTick() {
        return current_tick.fetch_add(1, std::memory_order_release);
    }
    /// Brings the known GPU tick up to the device's value; it never goes back.
    void Refresh();
    /// Blocks until the GPU reached `tick`. Retries only on timeout: a lost
    /// device stops the process, any other error is logged and the wait
    /// returns false (the tick may not have been reached).
    [[nodiscard]] bool Wait(u64 tick);

    enum class WaitStatus { Reached, TimedOut, Failed };
    /// One bounded wait of at most timeout_ns (same error handling as Wait).
    WaitStatus WaitFor(u64 tick, u64 timeout_ns);

    /// Sets the semaphore to `tick` from the host (only when no submission
    /// with a lower tick is still pending).
    void SignalFromHost(u64 tick);

private:
    /// The device's counter value, or the failing result.
    vk::Result ReadCounter(u64& value) const;

    const Instance& instance;
    vk::Semaphore semaphore;
    std::atomic<u64> gpu_tick{0};
    std::atomic<u64> current_tick{1};
    /// The highest tick CurrentTick handed out.
    mutable std::atomic<u64> held_tick{0};
};

} // namespace Vulkan
