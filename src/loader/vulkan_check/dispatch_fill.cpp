/*
 * Looks up each slot that is still null and returns how many remain so; filled slots are never
 * overwritten, so repeated calls only retry the gaps.
 */
#include <cstdio>

#include "loader/vulkan_check/dispatch_refill.h"

namespace ks::loader {

size_t fill_once(DeviceLookup lookup, void* device, DispatchEntry* entries, size_t count,
                 bool verbose) {
    size_t missing = 0;
    for (size_t i = 0; i < count; ++i) {
        DispatchEntry& e = entries[i];
        if (!*e.slot) *e.slot = lookup(device, e.name);
        if (!*e.slot) {
            ++missing;
            continue;
        }
        if (verbose)
            std::fprintf(stderr, "KS dispatch refill: %-34s %p\n", e.name,
                         reinterpret_cast<void*>(*e.slot));
    }
    return missing;
}

} // namespace ks::loader
