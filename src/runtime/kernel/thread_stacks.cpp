// Guest stacks of ended threads, kept for the threads created after them.
// A stack is given back once its thread can no longer run on it: joined, or
// ended while detached. Its pages are dropped then (no memory is held for
// it) and read as zeros when a new thread takes it.
//
// Stacks are whole multiples of kStackGranule, so dropping their pages
// always succeeds. A spare serves any later thread that asks for at most its
// size (the smallest such spare is taken). When the source has no room left
// for a new stack, the spares' address space goes back to the source, where
// neighbouring stacks merge into room for a larger one, and the source is
// asked once more.
#include <mutex>
#include <vector>

#include "platform/memory.h"
#include "runtime/kernel/thread_record.h"

namespace dovo4::runtime {
namespace {

struct SpareStack {
    RuntimeStackSource source;
    RuntimeStackRelease release;
    uint64_t base, size;
};

std::mutex spare_lock;
// Never destroyed: threads may end during process exit.
std::vector<SpareStack>& spares() {
    static auto* list = new std::vector<SpareStack>;
    return *list;
}

// The smallest spare of `source` that holds `size` bytes, taken off the list.
bool take_spare(RuntimeStackSource source, uint64_t size, SpareStack* out) {
    std::lock_guard hold(spare_lock);
    auto& list = spares();
    size_t best = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].source != source || list[i].size < size) continue;
        if (best == list.size() || list[i].size < list[best].size) best = i;
    }
    if (best == list.size()) return false;
    *out = list[best];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(best));
    return true;
}

// Hands every spare of `source` back to it; false when there was none.
bool release_spares(RuntimeStackSource source) {
    std::vector<SpareStack> released;
    {
        std::lock_guard hold(spare_lock);
        auto& list = spares();
        for (size_t i = list.size(); i-- > 0;) {
            if (list[i].source != source || !list[i].release) continue;
            released.push_back(list[i]);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (const SpareStack& spare : released) spare.release(reinterpret_cast<void*>(spare.base), spare.size);
    return !released.empty();
}

}  // namespace

uint64_t guest_stack_bytes(uint64_t size) { return (size + kStackGranule - 1) & ~(kStackGranule - 1); }

GuestStack take_guest_stack(RuntimeStackSource source, RuntimeStackRelease release, uint64_t size) {
    size = guest_stack_bytes(size);
    SpareStack spare;
    while (take_spare(source, size, &spare)) {
        auto* base = reinterpret_cast<void*>(spare.base);
        if (ks::platform::commit(base, spare.size, ks::platform::kAccessReadWrite)) return {base, spare.size};
        if (spare.release) spare.release(base, spare.size);
    }
    void* base = source(size);
    if (!base && release_spares(source)) base = source(size);
    if (!base) return {};
    return {base, size};
}

void give_back_stack_locked(ThreadRecord* record) {
    if (!record->stack_source || record->stack_given_back) return;
    record->stack_given_back = true;
    void* base = reinterpret_cast<void*>(record->guest_stack_base);
    const uint64_t size = record->guest_stack_size;
    if (!ks::platform::decommit(base, size)) {
        // Pages that cannot be dropped are not handed to another thread.
        if (record->stack_release) record->stack_release(base, size);
        return;
    }
    std::lock_guard hold(spare_lock);
    spares().push_back({record->stack_source, record->stack_release, record->guest_stack_base, size});
}

}  // namespace dovo4::runtime
