// The CPU side of DMA: fills and copies of guest memory through the memory
// front's checked calls. False (nothing written) when a range is not wholly
// backed.
#pragma once

#include "gpu/shim/types.h"

namespace Core {
class MemoryManager;
}

namespace VideoCore {

/// Stores `value` into every 32-bit word of [address, address + bytes)
/// (bytes rounded down to a multiple of 4).
bool CpuFill(Core::MemoryManager& memory, u64 address, u64 bytes, u32 value);
/// Copies bytes from src to dst; overlapping ranges move like memmove.
bool CpuCopy(Core::MemoryManager& memory, u64 dst, u64 src, u64 bytes);

} // namespace VideoCore
