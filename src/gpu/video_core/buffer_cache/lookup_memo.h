// The lookup memo: recent read-only buffer lookups by {address, size}, each
// trusted only while the clean epoch of its buckets (and, for texel buffers,
// the image signature) is the one it was made under. 2048 sets of 4 ways,
// replaced round-robin; a fixed table, no allocation.
#pragma once

#include <array>

#include "gpu/shim/types.h"

namespace VideoCore {

class Buffer;

class LookupMemo {
public:
    static constexpr u64 kSets = 2048;
    static constexpr u64 kWays = 4;

    struct Entry {
        u64 address = 0;
        u64 epoch = 0;
        const Buffer* buffer = nullptr;
        u64 offset = 0;
        u32 size = 0;
        u32 signature = 0;
    };

    static u64 SetIndex(u64 address, u32 size) noexcept {
        const u64 low = address & 0xFFFFFFFFull;
        return (size ^ (address >> 28) ^ (low >> 16) ^ (low >> 4)) % kSets;
    }

    /// The entry made for exactly this request under this epoch and
    /// signature; null when there is none or epoch is 0.
    const Entry* Find(u64 address, u32 size, u64 epoch, u32 signature) const noexcept {
        if (epoch == 0) {
            return nullptr;
        }
        for (const Entry& entry : sets[SetIndex(address, size)]) {
            if (entry.epoch == epoch && entry.signature == signature &&
                entry.address == address && entry.size == size) {
                return &entry;
            }
        }
        return nullptr;
    }

    /// Replaces the set's next way round-robin.
    void Insert(const Entry& entry) noexcept {
        const u64 set = SetIndex(entry.address, entry.size);
        sets[set][next_way[set]++ % kWays] = entry;
    }

private:
    std::array<std::array<Entry, kWays>, kSets> sets{};
    std::array<u8, kSets> next_way{};
};

} // namespace VideoCore
