// Replaces the nothrow allocation and the frees of this program to keep a
// table of the live allocations of a mutex object's and a condition
// object's size made through the nothrow form (how the runtime makes them).
// The table is a fixed array under a spin lock: no allocation of its own.
#include "host_objects.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "runtime/kernel/mutex_state.h"

namespace ks::test {
namespace {

constexpr size_t kSlots = 1 << 15;
constexpr size_t kMutexBytes = sizeof(dovo4::runtime::MutexObject);
constexpr size_t kCondBytes = sizeof(dovo4::runtime::CondObject);
static_assert(kMutexBytes != kCondBytes);

struct Entry {
    uintptr_t address;
    size_t bytes;
};
Entry g_entries[kSlots];
size_t g_used = 0;  // entries [0, used) in use, unordered
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
std::atomic<size_t> g_live{0};

struct Guard {
    Guard() {
        while (g_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Guard() { g_lock.clear(std::memory_order_release); }
};

void Remember(void* p, size_t bytes) {
    Guard guard;
    if (g_used == kSlots) std::abort();
    g_entries[g_used++] = {reinterpret_cast<uintptr_t>(p), bytes};
    g_live.store(g_used, std::memory_order_relaxed);
}

void Forget(void* p) {
    if (p == nullptr || g_live.load(std::memory_order_relaxed) == 0) return;
    Guard guard;
    for (size_t i = 0; i < g_used; ++i) {
        if (g_entries[i].address == reinterpret_cast<uintptr_t>(p)) {
            g_entries[i] = g_entries[--g_used];
            break;
        }
    }
    g_live.store(g_used, std::memory_order_relaxed);
}

} // namespace

LiveHostObjects CountLiveHostObjects() {
    Guard guard;
    LiveHostObjects live;
    for (size_t i = 0; i < g_used; ++i) {
        if (g_entries[i].bytes == kMutexBytes) ++live.mutexes;
        else ++live.conds;
    }
    return live;
}

bool IsLiveMutexObject(uint64_t address) {
    Guard guard;
    for (size_t i = 0; i < g_used; ++i)
        if (g_entries[i].address == address && g_entries[i].bytes == kMutexBytes) return true;
    return false;
}

} // namespace ks::test

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr && (bytes == ks::test::kMutexBytes || bytes == ks::test::kCondBytes)) ks::test::Remember(p, bytes);
    return p;
}

void operator delete(void* p) noexcept {
    ks::test::Forget(p);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    ks::test::Forget(p);
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    ks::test::Forget(p);
    std::free(p);
}
