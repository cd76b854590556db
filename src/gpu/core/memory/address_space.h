// GPU write protection of guest ranges and the range the GPU caches may track.
#pragma once

#include <boost/icl/interval_set.hpp>

#include "gpu/shim/types.h"

namespace Core {

enum class MemoryPermission : u32 {
    None = 0,
    Read = 1,
    Write = 2,
    ReadWrite = 3,
};

class AddressSpace {
public:
    /// Limits the host access of the backed regions in the range (execute kept);
    /// false when the host refused (the range is then not reliably watched).
    static bool Protect(u64 address, u64 size, MemoryPermission permission);
    /// Whether the game's own protection of the range grants the access
    /// (Read, or ReadWrite for a store), whatever the GPU side's watchers
    /// took away; false outside direct and flexible memory. Safe in a fault
    /// handler.
    static bool GuestAllows(u64 address, u64 size, MemoryPermission access);
    /// The single interval [0x1000000000, 0xFC00000000).
    static boost::icl::interval_set<u64> GetUsableRegions();
};

} // namespace Core
