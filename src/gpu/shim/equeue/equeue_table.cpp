/*
 * Maps the low 32 bits of a handle to a shared queue object. Creation and deletion change the map
 * under the exclusive lock and raise a generation counter. LookupEqueue compares that counter and
 * the key with what its thread remembers, and goes to the locked map only when either differs.
 * Deletion takes the queue out of the map first, then closes it and reports its waits.
 */
#include "gpu/shim/equeue/equeue_table.h"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>

#include "gpu/shim/equeue/wait_stats.h"

namespace Libraries::Kernel {
namespace {

struct QueueTable {
    std::shared_mutex mutex;
    std::unordered_map<u32, std::shared_ptr<EqueueInternal>> queues;
    // Raised under the exclusive lock by every insertion and erasure.
    std::atomic<u64> generation{0};
};

// Kept through process exit: timer completions may still look queues up.
QueueTable& Table() {
    static QueueTable* table = new QueueTable;
    return *table;
}

// Handles that differ only in the upper half name the same queue: 0x100040000 and 0x40000 share a
// key.
u32 Key(s64 handle) {
    return static_cast<u32>(static_cast<u64>(handle));
}

} // namespace

s64 NextEqueueHandle() {
    // Only uniqueness matters here, so relaxed order is enough.
    static std::atomic<s64> next{0x40000};
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::shared_ptr<EqueueInternal> CreateEqueue(std::string name) {
    return CreateEqueue(NextEqueueHandle(), std::move(name));
}

std::shared_ptr<EqueueInternal> CreateEqueue(s64 handle, std::string name) {
    auto queue = std::make_shared<EqueueInternal>(handle, std::move(name));
    QueueTable& table = Table();
    std::unique_lock lock{table.mutex};
    // An entry already under this key is replaced without being closed, so handles should come
    // from NextEqueueHandle.
    table.queues.insert_or_assign(Key(handle), queue);
    // Pairs with the acquire load in LookupEqueue.
    table.generation.fetch_add(1, std::memory_order_release);
    return queue;
}

std::shared_ptr<EqueueInternal> GetEqueue(s64 handle) {
    QueueTable& table = Table();
    std::shared_lock lock{table.mutex};
    const auto it = table.queues.find(Key(handle));
    return it == table.queues.end() ? nullptr : it->second;
}

const std::shared_ptr<EqueueInternal>& LookupEqueue(s64 handle) {
    struct Memo {
        // Differs from the counter's starting value of 0, so a thread's first call does a real
        // lookup even when the key is 0.
        u64 generation = ~u64{0};
        u32 key = 0;
        std::shared_ptr<EqueueInternal> queue;
    };
    thread_local Memo memo;
    const u64 generation = Table().generation.load(std::memory_order_acquire);
    if (memo.generation != generation || memo.key != Key(handle)) {
        // Read before the lookup: a change during it leaves the memo stale,
        // so the next call looks up again.
        memo.queue = GetEqueue(handle);
        // A null answer is remembered too, so repeated calls with an unknown handle also skip the
        // lock.
        memo.key = Key(handle);
        memo.generation = generation;
    }
    return memo.queue;
}

bool DeleteEqueue(s64 handle) {
    std::shared_ptr<EqueueInternal> queue;
    {
        QueueTable& table = Table();
        std::unique_lock lock{table.mutex};
        const auto it = table.queues.find(Key(handle));
        if (it == table.queues.end()) {
            return false;
        }
        // Moving the pointer out keeps the queue alive past the erase, so closing and reporting
        // run after the table lock is released.
        queue = std::move(it->second);
        table.queues.erase(it);
        table.generation.fetch_add(1, std::memory_order_release);
    }
    queue->Close();
    const EqueueInternal::WaitTally tally = queue->TakeWaitTally();
    if (tally.waits != 0) {
        RecordEqueueWait(queue->Name(), tally.wait_ns, tally.events, tally.waits);
    }
    return true;
}

// The callback must not create or delete a queue: that needs the exclusive lock while this thread
// holds the shared one, and would deadlock.
void ForEachEqueue(const std::function<void(EqueueInternal&)>& fn) {
    QueueTable& table = Table();
    std::shared_lock lock{table.mutex};
    for (const auto& [key, queue] : table.queues) {
        fn(*queue);
    }
}

} // namespace Libraries::Kernel
