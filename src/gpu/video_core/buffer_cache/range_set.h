// An ordered set of disjoint right-open guest byte ranges: adding merges
// ranges that overlap or touch, subtracting splits them.
#pragma once

#include <algorithm>
#include <map>

#include "gpu/shim/types.h"

namespace VideoCore {

// Stored ranges never overlap or touch, so at most one range starting at or before a position can
// reach it. That is why every lookup examines a single predecessor of upper_bound.
class RangeSet {
public:
    void Add(u64 begin, u64 end) {
        if (begin >= end) {
            return;
        }
        // The comparison is >= so that a range ending exactly at begin is merged too. With [0,4)
        // and [8,12) stored, Add(4, 8) absorbs both and leaves [0,12).
        auto it = ranges.upper_bound(begin);
        if (it != ranges.begin() && std::prev(it)->second >= begin) {
            --it;
            begin = it->first;
        }
        while (it != ranges.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = ranges.erase(it);
        }
        ranges.emplace(begin, end);
    }

    void Subtract(u64 begin, u64 end) {
        if (begin >= end) {
            return;
        }
        auto it = ranges.upper_bound(begin);
        if (it != ranges.begin() && std::prev(it)->second > begin) {
            --it;
        }
        // Each range hit is erased and its surviving ends are put back: Subtract(3, 5) on [0,10)
        // leaves [0,3) and [5,10). Inserting into a map does not invalidate the iterator, and a
        // range reaching past end must be the last one hit.
        while (it != ranges.end() && it->first < end) {
            const u64 left = it->first;
            const u64 right = it->second;
            it = ranges.erase(it);
            if (left < begin) {
                ranges.emplace(left, begin);
            }
            if (right > end) {
                ranges.emplace(end, right);
                break;
            }
        }
    }

    bool Intersects(u64 begin, u64 end) const {
        auto it = ranges.upper_bound(begin);
        if (it != ranges.begin() && std::prev(it)->second > begin) {
            return true;
        }
        return it != ranges.end() && it->first < end;
    }

    /// fn (begin, end) for each part of the set inside [begin, end), ascending.
    template <typename Fn>
    void ForEachOverlap(u64 begin, u64 end, Fn&& fn) const {
        // Parts are clipped to the query: [0,4) and [8,12) queried with (2, 10) give (2,4) and
        // (8,10). fn runs during the iteration, so it must not change this set.
        auto it = ranges.upper_bound(begin);
        if (it != ranges.begin() && std::prev(it)->second > begin) {
            --it;
        }
        for (; it != ranges.end() && it->first < end; ++it) {
            fn(std::max(begin, it->first), std::min(end, it->second));
        }
    }

    bool empty() const {
        return ranges.empty();
    }
    std::size_t size() const {
        return ranges.size();
    }
    /// Ranges as {begin, end}, ascending.
    const std::map<u64, u64>& Ranges() const {
        return ranges;
    }

private:
    // Begin maps to exclusive end.
    std::map<u64, u64> ranges;
};

} // namespace VideoCore
