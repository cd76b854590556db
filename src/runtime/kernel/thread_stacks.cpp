// Guest stacks of ended threads, kept for the threads created after them.
// A stack is given back once its thread can no longer run on it: joined, or
// ended while detached. Its pages are dropped then (no memory is held for
// it) and read as zeros when a new thread takes it.
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/memory.h"
#include "runtime/kernel/thread_record.h"

namespace dovo4::runtime {
namespace {

struct SpareStack {
    RuntimeStackSource source;
    uint64_t base, size;
};

std::mutex spare_lock;
// Never destroyed: threads may end during process exit.
std::vector<SpareStack>& spares() {
    static auto* list = new std::vector<SpareStack>;
    return *list;
}

}  // namespace

void* take_guest_stack(RuntimeStackSource source, uint64_t size) {
    {
        std::lock_guard hold(spare_lock);
        auto& list = spares();
        for (size_t i = list.size(); i-- > 0;) {
            const SpareStack spare = list[i];
            if (spare.source != source || spare.size != size) continue;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            auto* base = reinterpret_cast<void*>(spare.base);
            if (ks::platform::commit(base, size, ks::platform::kAccessReadWrite)) return base;
        }
    }
    void* base = source(size);
    if (base) std::memset(base, 0, size);
    return base;
}

void give_back_stack_locked(ThreadRecord* record) {
    if (!record->stack_source || record->stack_given_back) return;
    record->stack_given_back = true;
    void* base = reinterpret_cast<void*>(record->guest_stack_base);
    if (!ks::platform::decommit(base, record->guest_stack_size)) return;  // kept, not reused
    std::lock_guard hold(spare_lock);
    spares().push_back({record->stack_source, record->guest_stack_base, record->guest_stack_size});
}

}  // namespace dovo4::runtime
