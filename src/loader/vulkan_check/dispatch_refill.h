#pragma once
// Keeps three extension entry points of the process's Vulkan-Hpp default
// dispatcher filled: found on the first non-CPU GPU, filled once at start
// (reported) and then again every 100 ms by a detached poller, each entry
// only while it is still null.

#include <cstddef>

namespace ks::loader {

using VoidFunction = void (*)();
// The device-level lookup (vkGetDeviceProcAddr's shape, device as a pointer).
using DeviceLookup = VoidFunction (*)(void* device, const char* name);

// One dispatcher member to keep filled.
struct DispatchEntry {
    const char* name;
    VoidFunction* slot;
};

// Fills the null entries through `lookup`; in verbose mode reports each
// present entry. Returns the number still missing.
size_t fill_once(DeviceLookup lookup, void* device, DispatchEntry* entries, size_t count,
                 bool verbose);

// The three entries of the default dispatcher the runtime links in.
size_t default_dispatch_entries(DispatchEntry (&entries)[3]);

// The whole refill; every outcome is reported on standard error.
void dovo4_refill_dispatch();

} // namespace ks::loader
