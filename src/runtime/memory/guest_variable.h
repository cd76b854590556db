// A variable in game memory that the game's threads share and the host
// reads and changes in place (a mutex's or condition variable's handle, a
// once-control word), each time with one atomic instruction: it runs under
// the fault recovery point after the per-thread check, so a variable
// unmapped or made read-only by another thread between the check and the
// access fails the call instead of faulting.
//
//   if (!dovo4::runtime::guest_atomic(variable, [&](std::atomic_ref<uint64_t> word) {
//           word.store(value, std::memory_order_release);
//       }))
//       return kErrFault;
#pragma once

#include <atomic>

#include "runtime/memory/guest_access.h"
#include "runtime/memory/recovery_point.h"

namespace dovo4::runtime {

// Runs `change` on the variable as an atomic_ref; false for a null variable,
// one naming no writable memory, or one that went while the change ran.
// The swap and the store need a writable variable (a compare-exchange that
// finds another value still asks for a write); the load a readable one.
// `change` takes no lock and calls nothing that could fault elsewhere.
template <typename T, typename Change>
bool guest_atomic(T* variable, Change&& change) {
    if (runtime_guest_prepare_variable(variable, sizeof(T)) != 0) return false;
    return with_recovery_point([&] { change(std::atomic_ref<T>(*variable)); });
}

// One acquire load into `value`. A load changes nothing, so the variable
// need only be readable: one in a page the game made read-only is read.
template <typename T>
bool guest_atomic_load(T* variable, T& value) {
    if (runtime_guest_prepare_variable_read(variable, sizeof(T)) != 0) return false;
    return with_recovery_point([&] { value = std::atomic_ref<T>(*variable).load(std::memory_order_acquire); });
}

// One compare-exchange: `expected` becomes `desired` where the variable still
// holds it; `expected` is left holding what the variable held. False for a
// variable that cannot be used (`swapped` is then false).
template <typename T>
bool guest_atomic_swap_if(T* variable, T& expected, T desired, bool& swapped) {
    swapped = false;
    return guest_atomic(variable, [&](std::atomic_ref<T> word) {
        swapped = word.compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
    });
}

// One release store of `value`.
template <typename T>
bool guest_atomic_store(T* variable, T value) {
    return guest_atomic(variable, [&](std::atomic_ref<T> word) { word.store(value, std::memory_order_release); });
}

}  // namespace dovo4::runtime
