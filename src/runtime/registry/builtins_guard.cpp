// Static-initialisation guards: bit 0 of the 64-bit guard word says
// "initialised"; while an initialiser runs, the upper half holds its thread's
// owner id. Lock-free: compare-and-swap and yield.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sched.h>

#include "runtime/registry/builtins.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {
namespace {

std::atomic<uint32_t> next_guard_owner{1};
thread_local uint32_t guard_owner = 0;

std::atomic_ref<uint64_t> word(uint64_t* guard) { return std::atomic_ref<uint64_t>(*guard); }

} // namespace

int guard_acquire(uint64_t* guard) {
    if (guard_owner == 0) guard_owner = next_guard_owner.fetch_add(1);
    const uint64_t mine = static_cast<uint64_t>(guard_owner) << 32;
    for (;;) {
        uint64_t seen = word(guard).load(std::memory_order_acquire);
        if (seen & 1) return 0;
        if (seen == 0) {
            if (word(guard).compare_exchange_strong(seen, mine, std::memory_order_acq_rel)) {
                builtin_counters().guards_acquired.fetch_add(1);
                return 1;
            }
            if (seen & 1) return 0;
        }
        if ((seen >> 32) == guard_owner) {
            runtime_stop_with(
                21, "STOP: recursive/concurrent static initialization is not supported yet\n");
        }
        sched_yield();
    }
}

void guard_release(uint64_t* guard) {
    word(guard).store(1, std::memory_order_release);
    builtin_counters().guards_released.fetch_add(1);
}

void guard_abort(uint64_t* guard) {
    word(guard).fetch_and(0xFFFFFFFFull, std::memory_order_acq_rel);
}

} // namespace dovo4::runtime
