// Copies of guest bytes into the stream buffer done by worker threads while
// the command-processor thread goes on. One producer pushes; before staged
// bytes reach the GPU it drains the lane (helping with the copies); other
// threads drain without helping.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gpu/shim/types.h"

namespace VideoCore {

class StreamCopyLane {
public:
    static constexpr u64 kRingSlots = 8192;
    static constexpr u32 kMaxWorkers = 4;

    struct Stats {
        u64 pushes;
        u64 pushed_bytes;
        u64 unresolved;
        u64 ring_full;
        u64 waiting_drains;
        u64 wait_ns;
        u64 idle_waits;
        u64 wakes;
        std::array<u64, kMaxWorkers> worker_copies;
        u64 producer_help;
    };

    /// The process-wide lane.
    static StreamCopyLane& Instance();

    StreamCopyLane() = default;
    ~StreamCopyLane();
    StreamCopyLane(const StreamCopyLane&) = delete;
    StreamCopyLane& operator=(const StreamCopyLane&) = delete;

    /// Starts min(threads, 4) workers once; nothing when threads is 0.
    void Init(u32 threads, bool bind_producer, u32 min_bytes, u32 spin_rounds);
    /// Init in two halves: the ring (pushes are queued, nobody copies yet),
    /// then the workers.
    void Prepare(bool bind_producer, u32 min_bytes, u32 spin_rounds);
    void StartWorkers(u32 threads);
    /// Queues one copy; false means the caller copies itself (ring full, or
    /// another thread owns the lane).
    bool Push(const u8* source, u8* destination, u32 size);
    /// The producer: returns once every pushed copy is done, copying meanwhile.
    void DrainProducer();
    /// Any other thread: returns once every published copy is done.
    void DrainRemote();
    u64 Completed() const;
    Stats DrainStats();
    /// Stops the workers after they finished every queued copy.
    void Shutdown();

    u32 ActiveWorkers() const {
        return active_workers.load(std::memory_order_acquire);
    }
    u32 MinBytes() const {
        return min_bytes;
    }
    void CountUnresolved() {
        unresolved.fetch_add(1, std::memory_order_relaxed);
    }

private:
    struct alignas(64) Slot {
        std::atomic<u64> sequence;
        const u8* source;
        u8* destination;
        u32 size;
    };
    struct alignas(64) Counters {
        std::atomic<u64> completed{0};
        std::atomic<u64> idle_waits{0};
        std::atomic<u64> wakes{0};
        u64 seen_completed = 0; // at the last DrainStats
    };
    struct alignas(64) Sequence {
        std::atomic<u64> value{0};
    };

    /// Claims and copies one ready slot; false when none is ready.
    bool ClaimOne(std::atomic<u64>& completed);
    void WorkerLoop(u32 index);

    std::unique_ptr<Slot[]> ring;
    std::vector<std::thread> workers;
    std::atomic<u32> active_workers{0};
    std::atomic<bool> stop{false};
    bool bind_producer = false;
    std::atomic<u64> owner{0};
    u32 min_bytes = 0;
    u32 spin_rounds = 4;

    Sequence head;
    Sequence published;
    Sequence tail;
    alignas(64) std::atomic<u32> sleepers{0};
    std::array<Counters, kMaxWorkers + 1> counters; // the last one: producer help
    std::atomic<u64> drained{0};

    std::atomic<u64> pushes{0};
    std::atomic<u64> pushed_bytes{0};
    std::atomic<u64> unresolved{0};
    std::atomic<u64> ring_full{0};
    std::atomic<u64> waiting_drains{0};
    std::atomic<u64> wait_ns{0};
};

} // namespace VideoCore
