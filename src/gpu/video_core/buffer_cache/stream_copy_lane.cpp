/*
 * Takes memory copies off the calling thread: Push queues them in a ring, worker threads claim and
 * perform them, and the drains wait until the completed count reaches the number published. Each
 * slot's sequence carries its state: h means free for copy h, h + 1 filled, and h + kRingSlots
 * free for the next lap. Prepare must build the ring before StartWorkers. Source and destination
 * must stay valid until the copy is done, as only pointers are queued.
 */
#include "gpu/video_core/buffer_cache/stream_copy_lane.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <immintrin.h>

#include "gpu/common/core_reservation.h"
#include "gpu/common/thread.h"

namespace VideoCore {
namespace {

// Picks the slot of a sequence number, which needs kRingSlots to be a power of two.
constexpr u64 kMask = StreamCopyLane::kRingSlots - 1;

u64 ThisThreadHash() {
    const u64 hash = std::hash<std::thread::id>{}(std::this_thread::get_id());
    // 0 stands for no owner, so a thread whose hash is 0 takes 1.
    return hash == 0 ? 1 : hash;
}

} // namespace

StreamCopyLane& StreamCopyLane::Instance() {
    static StreamCopyLane lane;
    return lane;
}

StreamCopyLane::~StreamCopyLane() {
    Shutdown();
}

void StreamCopyLane::Init(u32 threads, bool bind_producer_, u32 min_bytes_, u32 spin_rounds_) {
    if (threads == 0 || !workers.empty()) {
        return;
    }
    Prepare(bind_producer_, min_bytes_, spin_rounds_);
    StartWorkers(threads);
}

void StreamCopyLane::Prepare(bool bind_producer_, u32 min_bytes_, u32 spin_rounds_) {
    if (!workers.empty()) {
        return;
    }
    spin_rounds = spin_rounds_ == 0 ? 1 : spin_rounds_;
    min_bytes = min_bytes_;
    bind_producer = bind_producer_;
    // The processors here lack MONITORX; idle workers poll with PAUSE, then sleep.
    ring = std::make_unique<Slot[]>(kRingSlots);
    // A lane started again continues its sequences: the ring is refilled from head.
    for (u64 i = 0; i < kRingSlots; ++i) {
        // Push looks for a sequence equal to head, so with head at 5 the slot for 5 must hold 5.
        // The completed counts are not reset either, which keeps them comparable with head.
        const u64 sequence = head.value.load() + i;
        ring[sequence & kMask].sequence.store(sequence, std::memory_order_relaxed);
    }
    stop.store(false);
    owner.store(0);
}

void StreamCopyLane::StartWorkers(u32 threads) {
    if (threads == 0 || !workers.empty() || !ring) {
        return;
    }
    // The counters entry at kMaxWorkers belongs to the draining producer, so worker indices must
    // stay below it.
    const u32 count = std::min(threads, kMaxWorkers);
    for (u32 i = 0; i < count; ++i) {
        workers.emplace_back([this, i] { WorkerLoop(i); });
    }
    // Both drains return at once while this is 0.
    active_workers.store(count, std::memory_order_release);
}

// False means nothing was queued and the copy is left to the caller. head is loaded and stored
// without an exchange, so only one thread may push at a time. With bind_producer the first pusher
// becomes the owner and others are refused.
bool StreamCopyLane::Push(const u8* source, u8* destination, u32 size) {
    if (!ring) {
        return false;
    }
    if (bind_producer) {
        const u64 me = ThisThreadHash();
        u64 expected = 0;
        if (owner.load(std::memory_order_relaxed) != me &&
            !owner.compare_exchange_strong(expected, me)) {
            return false;
        }
    }
    const u64 h = head.value.load(std::memory_order_relaxed);
    Slot& slot = ring[h & kMask];
    // The slot still holds a copy from one lap earlier that nobody claimed. In a ring of 8, copy 8
    // needs slot 0, which reads 1 until copy 0 is claimed and 8 afterwards.
    if (slot.sequence.load(std::memory_order_acquire) != h) {
        ring_full.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    slot.source = source;
    slot.destination = destination;
    slot.size = size;
    // The release makes the three fields above visible to the thread that reads this sequence with
    // acquire in ClaimOne.
    slot.sequence.store(h + 1, std::memory_order_release);
    head.value.store(h + 1, std::memory_order_relaxed);
    published.value.store(h + 1, std::memory_order_seq_cst);
    // Sequentially consistent on both sides: either this load sees the sleeper, or the worker's
    // wait sees the new published value and does not sleep. Weaker orders could miss both and
    // leave the copy waiting.
    if (sleepers.load(std::memory_order_seq_cst) != 0) {
        published.value.notify_all();
    }
    pushes.fetch_add(1, std::memory_order_relaxed);
    pushed_bytes.fetch_add(size, std::memory_order_relaxed);
    return true;
}

bool StreamCopyLane::ClaimOne(std::atomic<u64>& completed) {
    u64 t = tail.value.load(std::memory_order_acquire);
    for (;;) {
        Slot& slot = ring[t & kMask];
        if (slot.sequence.load(std::memory_order_acquire) != t + 1) {
            return false;
        }
        if (tail.value.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) {
            // Only the winner of the exchange may read the slot, and it must do so before the next
            // store lets Push overwrite the fields.
            const u8* source = slot.source;
            u8* destination = slot.destination;
            const u32 size = slot.size;
            // The slot is free before its bytes are copied, so a free slot does not mean a
            // finished copy. Only the completed count does, and its release makes the bytes
            // visible to a drain.
            slot.sequence.store(t + kRingSlots, std::memory_order_release);
            std::memcpy(destination, source, size);
            completed.fetch_add(1, std::memory_order_release);
            return true;
        }
    }
}

void StreamCopyLane::WorkerLoop(u32 index) {
    Common::SetCurrentThreadName("Mirrowen:CopyLane");
    if (const u64 strip = Common::GetExclusionStripMask()) {
        Common::SetCurrentThreadAffinityMask(~strip);
    }
    Counters& mine = counters[index];
    u32 spins = 0;
    for (;;) {
        if (ClaimOne(mine.completed)) {
            spins = 0;
            continue;
        }
        // Checked only after a failed claim, so queued copies are still carried out during a
        // shutdown.
        if (stop.load(std::memory_order_acquire)) {
            return;
        }
        if (++spins >= spin_rounds) {
            spins = 0;
            // Read before the comparison with tail. If a push comes in between, published no
            // longer equals seen and the wait returns at once.
            const u64 seen = published.value.load(std::memory_order_seq_cst);
            if (seen != tail.value.load(std::memory_order_acquire)) {
                continue;
            }
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            published.value.wait(seen, std::memory_order_seq_cst);
            sleepers.fetch_sub(1, std::memory_order_seq_cst);
            mine.wakes.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            _mm_pause();
        }
    }
}

u64 StreamCopyLane::Completed() const {
    u64 total = 0;
    for (const Counters& c : counters) {
        total += c.completed.load(std::memory_order_acquire);
    }
    return total;
}

void StreamCopyLane::DrainProducer() {
    if (active_workers.load(std::memory_order_acquire) == 0) {
        return;
    }
    // A relaxed load of head is enough on the pushing thread, which wrote it itself. With a bound
    // producer the caller may be another thread, hence the acquire on published.
    const u64 target = bind_producer ? published.value.load(std::memory_order_acquire)
                                     : head.value.load(std::memory_order_relaxed);
    if (drained.load(std::memory_order_acquire) >= target) {
        return;
    }
    u64 done = Completed();
    if (done < target) {
        waiting_drains.fetch_add(1, std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        while (done < target) {
            // The drain performs queued copies itself, so it progresses even while the workers are
            // busy or asleep. When nothing can be claimed, it waits for copies already under way.
            if (!ClaimOne(counters[kMaxWorkers].completed)) {
                _mm_pause();
            }
            done = Completed();
        }
        wait_ns.fetch_add(static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()),
                          std::memory_order_relaxed);
    }
    drained.store(done, std::memory_order_release);
}

// Claims no copies, unlike DrainProducer, so the wait depends on others finishing them.
void StreamCopyLane::DrainRemote() {
    if (active_workers.load(std::memory_order_acquire) == 0) {
        return;
    }
    const u64 target = published.value.load(std::memory_order_acquire);
    if (drained.load(std::memory_order_acquire) >= target) {
        return;
    }
    u64 done = Completed();
    while (done < target) {
        _mm_pause();
        done = Completed();
    }
    u64 mark = drained.load(std::memory_order_relaxed);
    // Only raises the mark: a failed exchange reloads it, and the loop ends once it has reached
    // done.
    while (mark < done && !drained.compare_exchange_weak(mark, done)) {
    }
}

StreamCopyLane::Stats StreamCopyLane::DrainStats() {
    Stats stats{};
    stats.pushes = pushes.exchange(0);
    stats.pushed_bytes = pushed_bytes.exchange(0);
    stats.unresolved = unresolved.exchange(0);
    stats.ring_full = ring_full.exchange(0);
    stats.waiting_drains = waiting_drains.exchange(0);
    stats.wait_ns = wait_ns.exchange(0);
    for (u32 i = 0; i <= kMaxWorkers; ++i) {
        Counters& c = counters[i];
        stats.idle_waits += c.idle_waits.exchange(0);
        stats.wakes += c.wakes.exchange(0);
        const u64 completed = c.completed.load(std::memory_order_acquire);
        // completed is never reset here because the drains compare its total with head or
        // published. The difference gives the interval instead: 120 now and 100 last time make 20.
        const u64 since = completed - c.seen_completed;
        c.seen_completed = completed;
        if (i < kMaxWorkers) {
            stats.worker_copies[i] = since;
        } else {
            stats.producer_help = since;
        }
    }
    return stats;
}

void StreamCopyLane::Shutdown() {
    if (workers.empty()) {
        return;
    }
    active_workers.store(0, std::memory_order_release);
    stop.store(true, std::memory_order_release);
    // The waits return only when the value differs from the one they saw, so a notification alone
    // would not wake the workers. stop is set first so that a woken worker finds it.
    published.value.fetch_add(1, std::memory_order_seq_cst);
    published.value.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    workers.clear();
    // Takes back the extra step above. Otherwise a drain after a restart could wait for one copy
    // more than was ever pushed.
    published.value.store(head.value.load(), std::memory_order_seq_cst);
    // Must follow the joins, since the workers index the ring until they exit. Push returns false
    // from here until Prepare builds a new one.
    ring.reset();
}

} // namespace VideoCore
