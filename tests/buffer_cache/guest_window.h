// Real guest memory for the cache tests on console addresses: a fresh
// reservation with one read-write window of direct memory, and guest stores
// made from a thread of their own (so their faults trap on that thread).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "platform/fault_dispatcher.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/memory_reset.h"
#include "runtime/memory/runtime_memory.h"

namespace ks::test {

/// Resets the memory state and maps `length` bytes of direct memory read-write
/// at `base`; fails the test when it cannot.
inline void MapGuestWindow(std::uint64_t base, std::uint64_t length) {
    namespace mem = dovo4::runtime::memory;
    runtime_memory_reserve();
    mem::reset_memory_state();
    std::int64_t offset = -1;
    ASSERT_EQ(mem::direct_allocate(0, INT64_MAX, length, 0, 0, &offset), mem::kOk);
    std::uint64_t at = base;
    ASSERT_EQ(mem::direct_map(&at, length, mem::kProtCpuRead | mem::kProtCpuWrite,
                              mem::kMapFixed, offset, 0),
              mem::kOk);
}

/// Stores `value` at `address` from a new guest thread and waits for it.
inline void StoreOnGuestThread(std::uint64_t address, std::uint64_t value) {
    std::thread writer{[=] {
        ks::platform::EnsureFaultAltStack();
        *reinterpret_cast<volatile std::uint64_t*>(address) = value;
    }};
    writer.join();
}

} // namespace ks::test
