/*
 * Keeps a map of guest byte ranges, keyed by start address, that never overlap; each names the
 * image plane that wrote it last and the stamp of that write. Recording a write first clears its
 * range, splitting pieces that stick out, then inserts the new piece and joins it to matching
 * neighbours. Queries and landings walk the same map and work on copies cut to the asked range.
 * One mutex guards the map and the per-image counts, and the private helpers expect it to be held
 * already; the clock is atomic and needs no lock.
 */
#include "gpu/video_core/texture_cache/write_order.h"

#include <algorithm>

namespace VideoCore {

u64 WriteOrder::Advance() {
    // fetch_add returns the value before the addition, so the first stamp is 1 and 0 stays free to
    // mean "no write yet".
    return clock.fetch_add(1, std::memory_order_acq_rel) + 1;
}

u64 WriteOrder::Now() const {
    return clock.load(std::memory_order_acquire);
}

// Splitting [0x1000, 0x3000) at 0x2000 leaves [0x1000, 0x2000) and adds [0x2000, 0x3000) with the
// same stamp and holder, so the holder's count rises by one. An address on a piece's edge or in a
// gap changes nothing.
void WriteOrder::SplitAt(u64 at) {
    auto it = pieces.upper_bound(at);
    if (it == pieces.begin()) {
        return;
    }
    --it;
    Piece& piece = it->second;
    if (piece.begin >= at || piece.end <= at) {
        return;
    }
    Piece tail = piece;
    tail.begin = at;
    piece.end = at;
    Insert(tail);
}

void WriteOrder::Insert(const Piece& piece) {
    // emplace keeps an existing entry with the same key while the count below would still rise, so
    // callers clear or shorten what lies there first.
    pieces.emplace(piece.begin, piece);
    ++counts[piece.holder.uid];
}

void WriteOrder::Remove(Map::iterator it) {
    const auto count = counts.find(it->second.holder.uid);
    // A count that reaches zero is erased, because Holds and Forget take the mere presence of a
    // uid to mean it has pieces.
    if (count != counts.end() && --count->second == 0) {
        counts.erase(count);
    }
    pieces.erase(it);
}

void WriteOrder::EraseWithin(u64 begin, u64 end) {
    SplitAt(begin);
    SplitAt(end);
    for (auto it = pieces.lower_bound(begin); it != pieces.end() && it->first < end;) {
        const auto next = std::next(it);
        Remove(it);
        it = next;
    }
}

void WriteOrder::Coalesce(Map::iterator it) {
    if (it != pieces.begin()) {
        const auto prev = std::prev(it);
        // Stamps must match too: joining pieces of different age would let a landing limited by
        // stamp take newer bytes along with older ones.
        if (prev->second.end == it->second.begin && prev->second.holder == it->second.holder &&
            prev->second.stamp == it->second.stamp) {
            prev->second.end = it->second.end;
            Remove(it);
            it = prev;
        }
    }
    const auto next = std::next(it);
    if (next != pieces.end() && it->second.end == next->second.begin &&
        it->second.holder == next->second.holder && it->second.stamp == next->second.stamp) {
        it->second.end = next->second.end;
        Remove(next);
    }
}

// Stamps are not compared with those already recorded: the later call wins the bytes.
void WriteOrder::RecordImageWrite(u64 begin, u64 end, u64 stamp, Holder holder) {
    if (begin >= end) {
        return;
    }
    std::scoped_lock lock{mutex};
    // A target drawn again over bytes it already holds, as one piece: the
    // common case, one lookup.
    if (const auto it = pieces.find(begin);
        it != pieces.end() && it->second.end == end && it->second.holder == holder) {
        // Bounds and holder stay, so the key and counts remain right; the new stamp may now equal
        // a neighbour's, hence the join.
        it->second.stamp = stamp;
        Coalesce(it);
        return;
    }
    EraseWithin(begin, end);
    Insert({begin, end, stamp, holder});
    Coalesce(pieces.find(begin));
}

void WriteOrder::RecordMemoryWrite(u64 begin, u64 end) {
    if (begin >= end) {
        return;
    }
    std::scoped_lock lock{mutex};
    EraseWithin(begin, end);
}

template <typename Fn>
static void ForEachOverlap(const std::map<u64, WriteOrder::Piece>& pieces, u64 begin, u64 end,
                           Fn&& fn) {
    // The piece before this position may start at or before `begin` and still reach past it, so it
    // is checked separately. For [0x1000, 0x3000) asked from 0x2000, the walk starts there and
    // hands out a copy beginning at 0x2000.
    auto it = pieces.upper_bound(begin);
    if (it != pieces.begin()) {
        const auto prev = std::prev(it);
        if (prev->second.end > begin) {
            it = prev;
        }
    }
    for (; it != pieces.end() && it->second.begin < end; ++it) {
        WriteOrder::Piece cut = it->second;
        cut.begin = std::max(cut.begin, begin);
        cut.end = std::min(cut.end, end);
        fn(cut);
    }
}

WriteOrder::Pieces WriteOrder::PiecesIn(u64 begin, u64 end) const {
    Pieces found;
    std::scoped_lock lock{mutex};
    ForEachOverlap(pieces, begin, end, [&](const Piece& piece) { found.push_back(piece); });
    return found;
}

WriteOrder::Pieces WriteOrder::PiecesOf(u64 uid, HeldPlane plane, u64 up_to, u64 begin,
                                        u64 end) const {
    Pieces found;
    std::scoped_lock lock{mutex};
    ForEachOverlap(pieces, begin, end, [&](const Piece& piece) {
        if (piece.holder.uid == uid && piece.holder.plane == plane && piece.stamp <= up_to) {
            found.push_back(piece);
        }
    });
    return found;
}

u64 WriteOrder::Land(u64 uid, HeldPlane plane, u64 up_to, u64 begin, u64 end,
                     const std::function<bool(u64, u64)>& write) {
    std::scoped_lock lock{mutex};
    Pieces found;
    // Collected before any landing, since EraseWithin changes the map being walked. With `up_to`
    // 7, a piece stamped 5 is taken and one stamped 9 stays, as its bytes were written after the
    // copy being landed.
    ForEachOverlap(pieces, begin, end, [&](const Piece& piece) {
        if (piece.holder.uid == uid && piece.holder.plane == plane && piece.stamp <= up_to) {
            found.push_back(piece);
        }
    });
    u64 landed = 0;
    for (const Piece& piece : found) {
        // The mutex is not recursive, so `write` must not call back into this record. A refused
        // piece stays held and can be landed by a later call.
        if (write(piece.begin, piece.end)) {
            EraseWithin(piece.begin, piece.end);
            landed += piece.end - piece.begin;
        }
    }
    return landed;
}

bool WriteOrder::Holds(u64 uid) const {
    std::scoped_lock lock{mutex};
    return counts.contains(uid);
}

void WriteOrder::Transfer(u64 from, Holder to, u64 begin, u64 end) {
    std::scoped_lock lock{mutex};
    Pieces found;
    ForEachOverlap(pieces, begin, end, [&](const Piece& piece) {
        if (piece.holder.uid == from) {
            found.push_back(piece);
        }
    });
    for (Piece piece : found) {
        EraseWithin(piece.begin, piece.end);
        // The plane comes from the piece, not from `to`, so texels stay texels and stencil stays
        // stencil. Parts outside the range remain with `from`.
        piece.holder = {to.slot, to.uid, piece.holder.plane};
        Insert(piece);
        Coalesce(pieces.find(piece.begin));
    }
}

void WriteOrder::Forget(u64 uid) {
    std::scoped_lock lock{mutex};
    // Spares an image without pieces the walk over the whole map.
    if (!counts.contains(uid)) {
        return;
    }
    for (auto it = pieces.begin(); it != pieces.end();) {
        const auto next = std::next(it);
        if (it->second.holder.uid == uid) {
            Remove(it);
        }
        it = next;
    }
}

void WriteOrder::Forget(u64 uid, HeldPlane plane) {
    std::scoped_lock lock{mutex};
    // The count covers both planes, so the walk may still find nothing to remove for this one.
    if (!counts.contains(uid)) {
        return;
    }
    for (auto it = pieces.begin(); it != pieces.end();) {
        const auto next = std::next(it);
        if (it->second.holder.uid == uid && it->second.holder.plane == plane) {
            Remove(it);
        }
        it = next;
    }
}

void WriteOrder::Erase(u64 begin, u64 end) {
    RecordMemoryWrite(begin, end);
}

size_t WriteOrder::PieceCount() const {
    std::scoped_lock lock{mutex};
    return pieces.size();
}

} // namespace VideoCore
