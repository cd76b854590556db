// Host code that touches memory the game names, where a page may be unmapped
// or made unreadable at any moment, makes the touch under a recovery point
// of the fault handler:
//
//   const bool done = dovo4::runtime::with_recovery_point([&] { ... });
//
// An access violation inside the body (below 1 TiB, and not one the GPU
// side's watchers caused) comes back here: the body stops at the fault and
// the result is false. The body must take no lock and acquire nothing it
// would leave behind when it stops midway.
#pragma once

#include <atomic>

#include "platform/jump_buffer.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime {

// The recovery point lives in this frame, which is live whenever a fault in
// the body comes back, so it is never inlined into a caller that returns.
template <typename Body>
[[gnu::noinline]] bool with_recovery_point(Body&& body) {
    KsJmpBuf recovery;
    void* const previous = runtime_get_fault_recover();
    if (ks_setjmp(&recovery) != 0) {
        runtime_set_fault_recover(previous);
        return false;
    }
    runtime_set_fault_recover(&recovery);
    // The fault handler reads the recovery point on this thread, which the
    // compiler does not know: without these fences it may drop the store
    // above as dead (the slot is set again below, and a body of plain
    // copies reads nothing the store wrote) or move the body's accesses
    // outside the stretch the point covers.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    body();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    runtime_set_fault_recover(previous);
    return true;
}

}  // namespace dovo4::runtime
