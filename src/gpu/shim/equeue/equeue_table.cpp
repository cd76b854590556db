#include "gpu/shim/equeue/equeue_table.h"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>

namespace Libraries::Kernel {
namespace {

struct QueueTable {
    std::shared_mutex mutex;
    std::unordered_map<u32, std::shared_ptr<EqueueInternal>> queues;
};

// Kept through process exit: timer completions may still look queues up.
QueueTable& Table() {
    static QueueTable* table = new QueueTable;
    return *table;
}

u32 Key(s64 handle) {
    return static_cast<u32>(static_cast<u64>(handle));
}

} // namespace

s64 NextEqueueHandle() {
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
    table.queues.insert_or_assign(Key(handle), queue);
    return queue;
}

std::shared_ptr<EqueueInternal> GetEqueue(s64 handle) {
    QueueTable& table = Table();
    std::shared_lock lock{table.mutex};
    const auto it = table.queues.find(Key(handle));
    return it == table.queues.end() ? nullptr : it->second;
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
        queue = std::move(it->second);
        table.queues.erase(it);
    }
    queue->Close();
    return true;
}

} // namespace Libraries::Kernel
