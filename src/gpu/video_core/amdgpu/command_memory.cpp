/*
 * Reads command memory that may be unmapped and decides which command buffers may be read at all.
 * The probe, load and copy functions run under with_recovery_point, which turns a fault into
 * false. The range checks go by address arithmetic, msync and the memory emulation's records, and
 * load nothing from the buffer.
 */
#include "gpu/video_core/amdgpu/command_memory.h"

#include <algorithm>

#include <sys/mman.h>

#include "runtime/memory/memory_layout.h"
#include "runtime/memory/recovery_point.h"
#include "runtime/memory/runtime_memory.h"

namespace AmdGpu {

using dovo4::runtime::with_recovery_point;

bool ProbeCommandWords(const u32* words, size_t count) {
    if (count == 0) {
        return true;
    }
    return with_recovery_point([words, count] {
        u32 sink = __atomic_load_n(words, __ATOMIC_RELAXED);
        // A step of one page reaches every page whatever the start's alignment, and the last word
        // covers the tail: 1500 words touch 0, 1024 and 1499.
        for (size_t at = kPageWords; at < count; at += kPageWords) {
            sink ^= __atomic_load_n(words + at, __ATOMIC_RELAXED);
        }
        sink ^= __atomic_load_n(words + count - 1, __ATOMIC_RELAXED);
        // Makes sink count as used, so the compiler keeps loads whose only purpose is to fault.
        asm volatile("" : : "r"(sink));
    });
}

// One load of the full width, so the value is not pieced together from several reads. Any size
// other than 1, 2 or 4 writes 8 bytes to value.
bool LoadGuestWord(u64 address, void* value, size_t bytes) {
    return with_recovery_point([=] {
        switch (bytes) {
        case 1:
            *static_cast<u8*>(value) = __atomic_load_n(reinterpret_cast<const u8*>(address), __ATOMIC_ACQUIRE);
            break;
        case 2:
            *static_cast<u16*>(value) = __atomic_load_n(reinterpret_cast<const u16*>(address), __ATOMIC_ACQUIRE);
            break;
        case 4:
            *static_cast<u32*>(value) = __atomic_load_n(reinterpret_cast<const u32*>(address), __ATOMIC_ACQUIRE);
            break;
        default:
            *static_cast<u64*>(value) = __atomic_load_n(reinterpret_cast<const u64*>(address), __ATOMIC_ACQUIRE);
            break;
        }
    });
}

bool CopyCommandWords(u32* destination, const u32* source, size_t count) {
    return with_recovery_point([=] { std::memcpy(destination, source, count * sizeof(u32)); });
}

bool SubmittedBufferReadable(u64 address, u64 dwords) {
    constexpr u64 kGuestEnd = dovo4::runtime::memory::kGuestEnd;
    // The largest count whose size in bytes still fits 64 bits.
    if (dwords > (~u64{0} >> 2)) {
        return false;
    }
    const u64 bytes = dwords * sizeof(u32);
    // Subtracting from the end avoids address + bytes, which could wrap.
    if (address < kGuestEnd && bytes <= kGuestEnd - address) {
        return true;
    }
    if (bytes > ~u64{0} - address) {
        return false;
    }
    // msync fails with ENOMEM on any unmapped page and touches nothing.
    constexpr u64 kHostPage = 0x1000;
    // msync wants a page-aligned start, so the range grows to whole pages: 8 bytes at 0x1ffc
    // become 0x1000 to 0x3000.
    const u64 first = address & ~(kHostPage - 1);
    const u64 last = (address + bytes + kHostPage - 1) & ~(kHostPage - 1);
    return msync(reinterpret_cast<void*>(first), last - first, MS_ASYNC) == 0;
}

bool CommandBufferInGameMemory(u64 start, u64 bytes) {
    namespace layout = dovo4::runtime::memory;
    constexpr u64 kHostPageMask = ~u64{0xFFF};
    thread_local u64 known_low_page = 0;
    thread_local u64 known_generation = 1;
    if (start == 0 || bytes > layout::kGuestEnd || start > layout::kGuestEnd - bytes) {
        return false;
    }
    if (start >= layout::kGuestBase) {
        return runtime_memory_is_mapped(start, bytes) != 0;
    }
    // Below the console range a driver keeps its command buffers in one low
    // page for many submissions: that page's answer holds until the
    // mappings change.
    const u64 generation = runtime_memory_generation()->load(std::memory_order_acquire);
    const u64 page = start & kHostPageMask;
    // The last byte must lie in the remembered page too, or a buffer running into the next page
    // would pass unchecked.
    if (page == known_low_page && ((start + bytes - 1) & kHostPageMask) == page &&
        generation == known_generation) {
        return true;
    }
    // Memory the game mapped but may not read passes here; CommandBufferGameUnreadable tells that
    // case apart.
    if (runtime_memory_game_maps(start, bytes, 0) == kGameMapsNot) {
        return false;
    }
    // The generation was read before the query, so a mapping change in between leaves an outdated
    // number here and the next call asks again. Answers under an odd generation are not kept.
    if ((generation & 1) == 0) {
        known_low_page = page;
        known_generation = generation;
    }
    return true;
}

bool CommandBufferGameUnreadable(u64 start, u64 bytes) {
    return runtime_memory_game_maps(start, bytes, 0) == kGameMapsForbids;
}

} // namespace AmdGpu
