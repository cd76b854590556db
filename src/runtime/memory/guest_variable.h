// A variable in game memory that the game's threads share and the host
// changes in place with one atomic instruction (a mutex's or condition
// variable's handle, a once-control word): the change runs under the fault
// recovery point after the per-thread check, so a variable unmapped or made
// read-only by another thread between the check and the change fails the
// call instead of faulting.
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
// `change` takes no lock and calls nothing that could fault elsewhere.
template <typename T, typename Change>
bool guest_atomic(T* variable, Change&& change) {
    if (runtime_guest_prepare_variable(variable, sizeof(T)) != 0) return false;
    return with_recovery_point([&] { change(std::atomic_ref<T>(*variable)); });
}

// One release store of `value`.
template <typename T>
bool guest_atomic_store(T* variable, T value) {
    return guest_atomic(variable, [&](std::atomic_ref<T> word) { word.store(value, std::memory_order_release); });
}

}  // namespace dovo4::runtime
