/*
 * Records which blocks have memory behind them, once as a sorted list of disjoint backings and
 * once as a bitmap for quick checks. FindGaps walks the list for holes, and Commit fills those
 * holes from one memory object, updating list and bitmap together while it emits binds and
 * page-table runs. BindsForRange reads the list back to show the same memory in another arena. Add
 * changes the list alone, so blocks become resident in the bitmap only through Commit.
 */
#include "gpu/video_core/buffer_cache/sparse_residency.h"

#include <algorithm>

namespace VideoCore {

SparseResidency::SparseResidency(u32 block_shift_, u64 block_count)
    : block_shift{block_shift_}, resident((block_count + 63) / 64, 0) {}

bool SparseResidency::IsResident(u64 first, u64 last) const {
    // A range that is inverted or runs past the bitmap counts as not resident.
    if (last / 64 >= resident.size() || first > last) {
        return false;
    }
    for (u64 block = first; block <= last;) {
        const u64 word = block / 64;
        const u64 lo = block % 64;
        const u64 hi = std::min<u64>(63, last - word * 64);
        // Tests up to 64 blocks at once. For blocks 60 to 70 the first word gets bits 60 to 63 and
        // the second bits 0 to 6. hi == 63 is a case of its own because shifting a u64 by 64 is
        // undefined.
        const u64 mask = (hi == 63 ? ~u64{0} : ((u64{1} << (hi + 1)) - 1)) & (~u64{0} << lo);
        if ((resident[word] & mask) != mask) {
            return false;
        }
        block = (word + 1) * 64;
    }
    return true;
}

std::vector<SparseResidency::Backing>::const_iterator SparseResidency::FirstEndingAfter(
    u64 block) const {
    // Disjoint entries sorted by start are sorted by end too, so a binary search on end works. The
    // result holds the block or is the first entry after it: with a backing [4, 8), block 7 finds
    // it and block 8 goes past it.
    return std::upper_bound(backings.begin(), backings.end(), block,
                            [](u64 value, const Backing& b) { return value < b.end; });
}

SparseResidency::Plan SparseResidency::FindGaps(u64 first, u64 last) const {
    Plan plan;
    u64 cursor = first;
    const u64 end = last + 1;
    // With backings [2, 4) and [6, 8), blocks 0 to 9 give the gaps [0, 2), [4, 6) and [8, 10), 6
    // missing blocks.
    for (auto it = FirstEndingAfter(first); it != backings.end() && it->start <= last; ++it) {
        if (it->start > cursor) {
            plan.gaps.emplace_back(cursor, it->start);
        }
        cursor = std::max(cursor, it->end);
    }
    if (cursor < end) {
        plan.gaps.emplace_back(cursor, end);
    }
    for (const auto& [lo, hi] : plan.gaps) {
        plan.missing_blocks += hi - lo;
    }
    return plan;
}

void SparseResidency::SetBits(u64 lo, u64 hi) {
    for (u64 block = lo; block < hi && block / 64 < resident.size(); ++block) {
        resident[block / 64] |= u64{1} << (block % 64);
    }
}

// Gaps are packed back to back in the memory: with a block shift of 16, gaps [2, 4) and [6, 7) get
// memory offsets 0 and 0x20000. The arena must start at or below the first gap, or the unsigned
// resource offset wraps.
void SparseResidency::Commit(const Plan& plan, u64 memory, u64 arena_address,
                             u64 arena_device_address, std::vector<Bind>& binds,
                             std::vector<TableRun>& table) {
    const u64 block_size = u64{1} << block_shift;
    u64 memory_bytes = 0;
    for (const auto& [lo, hi] : plan.gaps) {
        Add({lo, hi, memory, memory_bytes >> block_shift});
        SetBits(lo, hi);
        const u64 resource_offset = (lo << block_shift) - arena_address;
        binds.push_back({resource_offset, (hi - lo) << block_shift, memory, memory_bytes});
        TableRun run{lo, {}};
        run.addresses.reserve(hi - lo);
        for (u64 k = 0; k < hi - lo; ++k) {
            run.addresses.push_back(arena_device_address + resource_offset + k * block_size);
        }
        table.push_back(std::move(run));
        memory_bytes += (hi - lo) << block_shift;
    }
}

std::vector<SparseResidency::Bind> SparseResidency::BindsForRange(u64 base_block,
                                                                  u64 end_block) const {
    std::vector<Bind> binds;
    for (auto it = FirstEndingAfter(base_block); it != backings.end() && it->start < end_block;
         ++it) {
        const u64 lo = std::max(it->start, base_block);
        const u64 hi = std::min(it->end, end_block);
        // A backing [4, 10) at memory block 2, asked for [6, 8), gives resource offset 0 and
        // memory block 6 + 2 - 4 = 4.
        binds.push_back({(lo - base_block) << block_shift, (hi - lo) << block_shift, it->memory,
                         (lo + it->memory_offset - it->start) << block_shift});
    }
    return binds;
}

// The new backing wins where it overlaps older ones, whose remains are kept on either side. Adding
// [4, 6) of another memory into [0, 10) at offset 0 leaves [0, 4) at 0, the new entry, and [6, 10)
// at 6.
void SparseResidency::Add(const Backing& b) {
    if (b.start >= b.end) {
        return;
    }
    const auto index = FirstEndingAfter(b.start) - backings.cbegin();
    auto first = backings.begin() + index;
    auto last = first;
    // Entries that touch b at its end are taken in (and come back whole).
    while (last != backings.end() && last->start <= b.end) {
        ++last;
    }
    std::vector<Backing> with;
    if (first != last && first->start < b.start) {
        with.push_back({first->start, b.start, first->memory, first->memory_offset});
    }
    with.push_back(b);
    if (first != last && std::prev(last)->end > b.end) {
        const Backing& right = *std::prev(last);
        with.push_back({b.end, right.end, right.memory, right.memory_offset + (b.end - right.start)});
    }
    // The replacements are complete before this point, since erasing invalidates the iterators and
    // the references into the list. Only index still holds afterwards.
    backings.erase(first, last);
    backings.insert(backings.begin() + index, with.begin(), with.end());
    // Coalesce from the entry before the replacements to the one after them.
    std::size_t i = index == 0 ? 0 : static_cast<std::size_t>(index) - 1;
    std::size_t stop = std::min(backings.size(), static_cast<std::size_t>(index) + with.size() + 1);
    while (i + 1 < stop) {
        Backing& left = backings[i];
        const Backing& right = backings[i + 1];
        if (left.end == right.start && left.memory == right.memory &&
            right.memory_offset == left.memory_offset + (left.end - left.start)) {
            // After a merge i stays put, so the grown entry is tried against its next neighbour as
            // well.
            left.end = right.end;
            backings.erase(backings.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            --stop;
        } else {
            ++i;
        }
    }
}

} // namespace VideoCore
