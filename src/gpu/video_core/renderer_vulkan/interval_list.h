// IntervalList: half-open byte ranges kept sorted by begin, non-empty,
// disjoint and never adjacent (the normalised union of what was added).
// The transfer runtime keeps a buffer's read ranges in one; the buffer cache
// keeps its resident ranges in the same list.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "gpu/shim/types.h"

struct Interval {
    u64 begin = 0;
    u64 end = 0;

    bool operator==(const Interval&) const = default;
};

template <typename IntervalT>
class IntervalList {
public:
    using iterator = typename std::vector<IntervalT>::iterator;
    using const_iterator = typename std::vector<IntervalT>::const_iterator;

    /// Adds [x.begin, x.end) to the union; an empty interval changes nothing.
    void Add(const IntervalT& x) {
        if (x.begin >= x.end) {
            return;
        }
        auto p = FirstEndingAfter(x.begin);
        auto q = p;
        while (q != list.end() && q->begin <= x.end) {
            ++q;
        }
        IntervalT merged = x;
        if (p != q) {
            merged.begin = std::min(p->begin, x.begin);
            merged.end = std::max(std::prev(q)->end, x.end);
        }
        // An interval ending exactly at x.begin touches it: take it in too.
        if (p != list.begin() && std::prev(p)->end == merged.begin) {
            --p;
            merged.begin = p->begin;
        }
        const IntervalT pieces[] = {merged};
        Splice(p, q, pieces);
    }

    /// Replaces the run [first, last) with the given intervals, in place.
    iterator Splice(iterator first, iterator last, std::span<const IntervalT> with) {
        const auto run = static_cast<std::size_t>(last - first);
        const auto start = static_cast<std::size_t>(first - list.begin());
        if (run >= with.size()) {
            std::copy(with.begin(), with.end(), first);
            list.erase(first + static_cast<std::ptrdiff_t>(with.size()), last);
        } else {
            std::copy(with.begin(), with.begin() + static_cast<std::ptrdiff_t>(run), first);
            list.insert(last, with.begin() + static_cast<std::ptrdiff_t>(run), with.end());
        }
        return list.begin() + static_cast<std::ptrdiff_t>(start);
    }

    /// The first interval whose end lies past offset (binary search).
    iterator FirstEndingAfter(u64 offset) {
        return std::upper_bound(list.begin(), list.end(), offset,
                                [](u64 value, const IntervalT& it) {
                                    return value < it.end;
                                });
    }
    const_iterator FirstEndingAfter(u64 offset) const {
        return std::upper_bound(list.begin(), list.end(), offset,
                                [](u64 value, const IntervalT& it) {
                                    return value < it.end;
                                });
    }

    bool empty() const {
        return list.empty();
    }
    std::size_t size() const {
        return list.size();
    }
    void clear() {
        list.clear();
    }
    iterator begin() {
        return list.begin();
    }
    iterator end() {
        return list.end();
    }
    const_iterator begin() const {
        return list.begin();
    }
    const_iterator end() const {
        return list.end();
    }
    const IntervalT& operator[](std::size_t i) const {
        return list[i];
    }

private:
    std::vector<IntervalT> list;
};
