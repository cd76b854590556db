// Which sparse blocks of the guest space have device memory bound, and the
// binds and page-table entries that backing new blocks takes. Plain records:
// the Vulkan side allocates the memory (an opaque handle here), queues the
// binds per arena and copies the page-table entries; tests read them as they
// are produced.
//
// Blocks are guest address >> block shift. Backings are kept sorted and
// disjoint, neighbours of one memory with contiguous offsets coalesced; a
// bitmap answers repeated checks without walking them.
#pragma once

#include <vector>

#include "gpu/shim/types.h"

namespace VideoCore {

class SparseResidency {
public:
    struct Backing {
        u64 start = 0; // first block
        u64 end = 0;   // block past the last
        u64 memory = 0;
        u64 memory_offset = 0; // in blocks
        bool operator==(const Backing&) const = default;
    };
    struct Bind {
        u64 resource_offset = 0; // bytes into the arena
        u64 size = 0;
        u64 memory = 0;
        u64 memory_offset = 0; // bytes into the memory
        bool operator==(const Bind&) const = default;
    };
    /// Entries for page-table indices first, first + 1, ...: device addresses.
    struct TableRun {
        u64 first_block = 0;
        std::vector<u64> addresses;
    };
    struct Plan {
        u64 missing_blocks = 0;
        std::vector<std::pair<u64, u64>> gaps; // [lo, hi) blocks
    };

    SparseResidency(u32 block_shift, u64 block_count);

    u32 BlockShift() const {
        return block_shift;
    }
    /// Every block of [first, last] is backed (bitmap only).
    bool IsResident(u64 first, u64 last) const;
    /// The stretches of [first, last] without a backing.
    Plan FindGaps(u64 first, u64 last) const;
    /// Backs the plan's gaps with one memory object, in order from offset 0;
    /// appends the binds into the arena (base address, device address) and
    /// the page-table runs.
    void Commit(const Plan& plan, u64 memory, u64 arena_address, u64 arena_device_address,
                std::vector<Bind>& binds, std::vector<TableRun>& table);
    /// Binds that show the memory behind [base, end) blocks in a new arena
    /// starting at base.
    std::vector<Bind> BindsForRange(u64 base_block, u64 end_block) const;

    void Add(const Backing& backing);
    const std::vector<Backing>& Backings() const {
        return backings;
    }

    u64 checks = 0;
    u64 bitmap_hits = 0;

private:
    std::vector<Backing>::const_iterator FirstEndingAfter(u64 block) const;
    void SetBits(u64 lo, u64 hi);

    u32 block_shift;
    std::vector<u64> resident;
    std::vector<Backing> backings;
};

} // namespace VideoCore
