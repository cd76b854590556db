/*
 * Turns GPU-side permission requests into the read and write flags the runtime's memory calls
 * take, and names the guest range the caches may track.
 */
#include "gpu/core/memory/address_space.h"

#include "runtime/memory/runtime_memory.h"

namespace Core {

bool AddressSpace::Protect(u64 address, u64 size, MemoryPermission permission) {
    const u32 bits = static_cast<u32>(permission);
    return runtime_memory_gpu_protect(address, size, (bits & 1) != 0, (bits & 2) != 0) != 0;
}

bool AddressSpace::GuestAllows(u64 address, u64 size, MemoryPermission access) {
    // Only the write bit counts: Write and ReadWrite ask about a store, Read and None about a
    // load.
    const bool write = (static_cast<u32>(access) & 2) != 0;
    return runtime_memory_guest_allows(address, size, write ? 1 : 0) != 0;
}

boost::icl::interval_set<u64> AddressSpace::GetUsableRegions() {
    boost::icl::interval_set<u64> regions;
    regions.insert(boost::icl::interval<u64>::right_open(0x1000000000ull, 0xFC00000000ull));
    return regions;
}

} // namespace Core
