// Clean-range epochs: counters per stretch of guest addresses that every
// change making guest memory newer than the GPU's copy raises. A word holds
// the epoch in bits 16-63 and a busy count in bits 0-15; a change brackets
// itself (epoch+1, busy+1 ... epoch+1, busy-1), so readers see the stretch
// busy while it is under way and a new epoch afterwards.
//
// Fine words cover 256 KiB (1024 of them, aliasing every 256 MiB), coarse
// words 32 MiB (256, aliasing every 8 GiB). Aliasing only costs misses.
#pragma once

#include <array>
#include <atomic>

#include "gpu/shim/types.h"

namespace VideoCore {

/// The buckets a range is read through: up to 16 fine ones, else up to 129
/// coarse ones, else none (count 0: never memoised).
struct BucketSpan {
    u64 first = 0;
    u64 count = 0;
    bool coarse = false;

    static constexpr u64 kFineBits = 18;
    static constexpr u64 kCoarseBits = 25;
    static constexpr u64 kMaxFine = 16;
    static constexpr u64 kMaxCoarse = 129;

    static BucketSpan Of(u64 address, u64 size) noexcept {
        if (size == 0 || size - 1 > ~u64{0} - address) {
            return {};
        }
        const u64 last = address + size - 1;
        const u64 fine_count = (last >> kFineBits) - (address >> kFineBits) + 1;
        if (fine_count <= kMaxFine) {
            return {address >> kFineBits, fine_count, false};
        }
        const u64 coarse_count = (last >> kCoarseBits) - (address >> kCoarseBits) + 1;
        if (coarse_count <= kMaxCoarse) {
            return {address >> kCoarseBits, coarse_count, true};
        }
        return {};
    }
    bool operator==(const BucketSpan&) const = default;
};

class CleanBuckets {
public:
    static constexpr u64 kFineWords = 1024;
    static constexpr u64 kCoarseWords = 256;
    static constexpr u64 kInitial = u64{2} << 16;

    CleanBuckets() noexcept;

    /// Opens and closes the bracket of a change of [address, address + size).
    void BeginChange(u64 address, u64 size) noexcept;
    void EndChange(u64 address, u64 size) noexcept;
    /// Every word's epoch + 1 (all memo entries become stale).
    void RaiseAll() noexcept;

    /// Sum of the span's epochs, or 0 when the span is empty or any of its
    /// buckets is busy (read twice, so a bracket opened meanwhile is seen).
    u64 ReadEpoch(const BucketSpan& span) const noexcept {
        if (span.count == 1) {
            // One word: its epoch when it is not busy.
            const u64 word = (span.coarse ? coarse[span.first % kCoarseWords]
                                          : fine[span.first % kFineWords])
                                 .load(std::memory_order_acquire);
            return (word & 0xFFFF) != 0 ? 0 : word >> 16;
        }
        return ReadEpochSlow(span);
    }

    /// ReadEpoch (BucketSpan::Of (address, size)), with a range inside one
    /// fine bucket (the common case) read without building the span.
    u64 ReadEpochOf(u64 address, u64 size) const noexcept {
        const u64 first = address >> BucketSpan::kFineBits;
        if (size != 0 && ((address + size - 1) >> BucketSpan::kFineBits) == first) {
            const u64 word = fine[first % kFineWords].load(std::memory_order_acquire);
            return (word & 0xFFFF) != 0 ? 0 : word >> 16;
        }
        return ReadEpoch(BucketSpan::Of(address, size));
    }

    u64 FineWord(u64 index) const noexcept {
        return fine[index % kFineWords].load(std::memory_order_relaxed);
    }
    u64 CoarseWord(u64 index) const noexcept {
        return coarse[index % kCoarseWords].load(std::memory_order_relaxed);
    }

private:
    u64 ReadEpochSlow(const BucketSpan& span) const noexcept;
    void AddOverRange(u64 address, u64 size, u64 value) noexcept;

    alignas(64) std::array<std::atomic<u64>, kFineWords> fine;
    alignas(64) std::array<std::atomic<u64>, kCoarseWords> coarse;
};

/// Opens the bracket at construction and closes it at destruction.
class CleanChange {
public:
    CleanChange(CleanBuckets& buckets_, u64 address_, u64 size_) noexcept
        : buckets{buckets_}, address{address_}, size{size_} {
        buckets.BeginChange(address, size);
    }
    ~CleanChange() {
        buckets.EndChange(address, size);
    }
    CleanChange(const CleanChange&) = delete;
    CleanChange& operator=(const CleanChange&) = delete;

private:
    CleanBuckets& buckets;
    u64 address;
    u64 size;
};

} // namespace VideoCore
