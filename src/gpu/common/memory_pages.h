// Address-space reservation for the GPU side's own storage (slot vectors).
// Failures are assertion failures.
#pragma once

#include "gpu/shim/types.h"

namespace Common {

/// Reserves `size` bytes of address space with no access.
void* ReserveMemoryPages(u64 size);
/// Makes [address, address + size) readable and writable.
void CommitMemoryPages(void* address, u64 size);
/// Releases the whole reservation that starts at address; null does nothing.
void ReleaseMemoryPages(void* address, u64 size);

} // namespace Common
