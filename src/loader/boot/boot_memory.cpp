/*
 * Hands out page-rounded memory for the loader and changes its protection. Two optional hooks,
 * shared by the whole file, come first: allocation falls back to the platform's reserve and commit
 * when the low-memory hook is missing or returns null, while protection uses its hook alone once
 * one is set. Install the hooks before the first allocation, since earlier blocks do not pass
 * through them.
 */
#include "loader/boot/boot_memory.h"

#include <cstdint>

#include "loader/boot/boot_image.h"
#include "platform/memory.h"

namespace ks::loader {
namespace {

LowMapFunction g_low_map = nullptr;
LowProtectFunction g_low_protect = nullptr;
constexpr uint64_t kNearReach = 0x5FFFFFFF;
constexpr uint64_t kNearStep = 0x10000;
constexpr uint64_t kNearLimit = 0x60000000;

// A failed commit gives the reservation back, so the address search below does not pile up dead
// ranges.
uint8_t* commit_at(void* wanted, uint64_t size) {
    void* got = nullptr;
    if (!platform::reserve(wanted, size, &got)) return nullptr;
    if (!platform::commit(got, size, platform::kAccessReadWrite)) {
        platform::release(got, size);
        return nullptr;
    }
    return static_cast<uint8_t*>(got);
}

uint64_t distance(const void* a, const void* b) {
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x > y ? x - y : y - x;
}

// On processors whose instruction cache does not follow data writes, freshly written code could
// otherwise run stale.
void flush_instructions(void* address, uint64_t size) {
    auto* p = static_cast<char*>(address);
    __builtin___clear_cache(p, p + size);
}

bool protect_access(void* address, uint64_t size, unsigned access) {
    const bool done = g_low_protect ? g_low_protect(address, size, access)
                                    : static_cast<bool>(platform::protect(address, size, access));
    if (!done) return false;
    flush_instructions(address, size);
    return true;
}

} // namespace

void boot_set_low_memory(LowMapFunction low_map, LowProtectFunction low_protect) {
    g_low_map = low_map;
    g_low_protect = low_protect;
}

uint64_t boot_page_size() { return platform::host_page_size(); }

uint8_t* boot_allocate(uint64_t size) {
    size = boot_round_up(size, boot_page_size());
    if (g_low_map)
        if (void* low = g_low_map(size)) return static_cast<uint8_t*>(low);
    return commit_at(nullptr, size);
}

uint8_t* boot_allocate_near(const void* anchor, uint64_t size) {
    if (!anchor) return boot_allocate(size);
    size = boot_round_up(size, boot_page_size());
    if (g_low_map)
        if (void* low = g_low_map(size)) {
            // The hook chooses the address, so its block counts only when it lies within reach of
            // the anchor.
            if (distance(low, anchor) <= kNearReach) return static_cast<uint8_t*>(low);
            // Low memory is not reclaimed here; it stays with the guest.
        }
    const auto base = reinterpret_cast<uintptr_t>(anchor);
    // Tries above and then below the anchor in growing 64 KiB steps: for 0x10000000 first
    // 0x10010000, then 0x0FFF0000.
    for (uint64_t d = kNearStep; d < kNearLimit; d += kNearStep) {
        // Keeps the end of the block from wrapping past the top of the address space.
        if (UINTPTR_MAX - base >= d + size)
            if (uint8_t* p = commit_at(reinterpret_cast<void*>(base + d), size)) return p;
        // Keeps the lower candidate above the first 64 KiB, so the subtraction cannot wrap or
        // reach null.
        if (d + kNearStep < base)
            if (uint8_t* p = commit_at(reinterpret_cast<void*>(base - d), size)) return p;
    }
    // The last resort may lie anywhere, so a non-null result alone does not prove nearness.
    return commit_at(nullptr, size);
}

// Execute and write each bring read access along, so flags of only kSegmentWrite give read-write;
// flags of 0 leave no access.
bool boot_protect(void* address, uint64_t size, uint64_t flags) {
    unsigned access = platform::kAccessNone;
    if (flags & kSegmentExec) access |= platform::kAccessExecute | platform::kAccessRead;
    if (flags & kSegmentWrite) access |= platform::kAccessReadWrite;
    if (flags & kSegmentRead) access |= platform::kAccessRead;
    return protect_access(address, size, access);
}

bool boot_protect_none(void* address, uint64_t size) {
    return protect_access(address, size, platform::kAccessNone);
}

bool boot_protect_read_exec(void* address, uint64_t size) {
    return protect_access(address, size, platform::kAccessRead | platform::kAccessExecute);
}

} // namespace ks::loader
