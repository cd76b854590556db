/*
 * Wraps the platform layer's reserve, commit and release calls and turns a failed status into an
 * assertion with a description. Storage is reserved first, committed piece by piece as needed, and
 * released whole.
 */
#include "gpu/common/memory_pages.h"

#include "gpu/shim/assert.h"
#include "platform/memory.h"

namespace Common {

void* ReserveMemoryPages(u64 size) {
    void* base = nullptr;
    // The null hint leaves the choice of address to the platform.
    const auto status = ks::platform::reserve(nullptr, size, &base);
    ASSERT_MSG(status.ok(), "Failed to reserve {:#x} bytes: {}", size,
               ks::platform::describe(status, "reserve"));
    return base;
}

void CommitMemoryPages(void* address, u64 size) {
    const auto status = ks::platform::commit(address, size, ks::platform::kAccessReadWrite);
    ASSERT_MSG(status.ok(), "Failed to commit {:#x} bytes at {}: {}", size, address,
               ks::platform::describe(status, "commit"));
}

void ReleaseMemoryPages(void* address, u64 size) {
    // Lets an owner that never reserved anything release unconditionally.
    if (address == nullptr) {
        return;
    }
    const auto status = ks::platform::release(address, size);
    ASSERT_MSG(status.ok(), "Failed to release {:#x} bytes at {}: {}", size, address,
               ks::platform::describe(status, "release"));
}

} // namespace Common
