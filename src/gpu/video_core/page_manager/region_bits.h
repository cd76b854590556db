// Page masks of one 16 MiB region (4096 pages of 4 KiB), shared by the page
// manager and the buffer cache's memory tracker.
#pragma once

#include <atomic>
#include <bit>

#include "gpu/shim/types.h"

namespace VideoCore {

inline constexpr u64 kPageBits = 12;
inline constexpr u64 kPageSize = u64{1} << kPageBits;
inline constexpr u64 kRegionBits = 24;
inline constexpr u64 kRegionSize = u64{1} << kRegionBits;
inline constexpr u64 kRegionPages = kRegionSize / kPageSize;
inline constexpr u64 kRegionWords = kRegionPages / 64;
/// Guest addresses the tables cover: below 1 TiB.
inline constexpr u64 kTrackedAddressLimit = u64{1} << 40;

/// One bit per page (page p in bit p % 64 of word p / 64). As a region's state
/// the summaries hold, per word, "any bit set" and "not all bits set"; as a
/// change mask only the words are used.
struct alignas(64) RegionBits {
    u64 any;
    u64 not_full;
    u64 words[kRegionWords];

    bool Test(u64 page) const noexcept {
        return ((words[page / 64] >> (page % 64)) & 1) != 0;
    }
    // A region's state is changed under its lock and read without one: those
    // accesses go through relaxed atomic loads and stores.
    u64 Word(u64 word) const noexcept {
        return std::atomic_ref<const u64>(words[word]).load(std::memory_order_relaxed);
    }
    u64 Any() const noexcept {
        return std::atomic_ref<const u64>(any).load(std::memory_order_relaxed);
    }
    /// Stores a word of the state and updates both summaries.
    void SetWord(u64 word, u64 value) noexcept {
        const u64 bit = u64{1} << word;
        std::atomic_ref<u64>(words[word]).store(value, std::memory_order_relaxed);
        const u64 old_any = Any();
        std::atomic_ref<u64>(any).store(value != 0 ? (old_any | bit) : (old_any & ~bit),
                                        std::memory_order_relaxed);
        const u64 old_not_full = std::atomic_ref<u64>(not_full).load(std::memory_order_relaxed);
        std::atomic_ref<u64>(not_full).store(
            value != ~u64{0} ? (old_not_full | bit) : (old_not_full & ~bit),
            std::memory_order_relaxed);
    }
};

/// Pages start_word * 64 + start_bit to end_word * 64 + end_bit, inclusive.
/// Starts empty ({63, 63, 0, 0}) and widens with Include.
struct Bounds {
    u64 start_word = kRegionWords - 1;
    u64 start_bit = 63;
    u64 end_word = 0;
    u64 end_bit = 0;

    bool Empty() const noexcept {
        return FirstPage() > LastPage();
    }
    u64 FirstPage() const noexcept {
        return start_word * 64 + start_bit;
    }
    u64 LastPage() const noexcept {
        return end_word * 64 + end_bit;
    }
    /// Widens the bounds to the set bits of mask in word.
    void Include(u64 word, u64 mask) noexcept {
        if (mask == 0) {
            return;
        }
        const u64 first = word * 64 + static_cast<u64>(std::countr_zero(mask));
        const u64 last = word * 64 + 63 - static_cast<u64>(std::countl_zero(mask));
        const bool was_empty = Empty();
        if (was_empty || first < FirstPage()) {
            start_word = first / 64;
            start_bit = first % 64;
        }
        if (was_empty || last > LastPage()) {
            end_word = last / 64;
            end_bit = last % 64;
        }
    }
};

} // namespace VideoCore
