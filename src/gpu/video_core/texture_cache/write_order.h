// VideoCore::WriteOrder: which writer of guest memory wrote each byte last.
//
// Every write of guest memory the GPU side learns of takes the next stamp of
// one clock, in the order the writes happen: a draw into a colour or depth
// target, a store into a storage image, a copy into an image, a DMA copy or
// fill, a buffer store, a game store seen by the page watchers. Writers that
// write guest memory itself, or the buffer cache's arenas that stand for it
// (everything but images), leave no piece: their bytes are where a texture
// upload reads. An image's write leaves a piece over the bytes it holds the
// newest copy of, with its stamp; a later write over the same bytes takes
// them over. So the record answers, for any byte, "an image holds it, written
// at this stamp" or "memory holds it".
//
// A piece leaves the record when its bytes are written back to guest memory
// (Land), when another writer writes them, or when its image goes. A depth
// target's stencil plane is a range of its own: its pieces name the plane,
// and land through the plane's one-byte layout.
//
// The command-processor thread changes the record; the write-back jobs of the
// scheduler's priority thread land pieces and guest threads ask whether an
// image holds bytes (all under the record's lock).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

#include "gpu/common/small_vector.h"
#include "gpu/shim/types.h"

namespace VideoCore {

/// What part of an image a piece of guest bytes is held in: the image's
/// texels, or the stencil plane a depth image with depth lays out apart.
enum class HeldPlane : u8 { Texels = 0, Stencil = 1 };

class WriteOrder {
public:
    /// The image holding a piece: its slot, its uid (slots are reused) and
    /// the plane.
    struct Holder {
        u32 slot = 0;
        u64 uid = 0;
        HeldPlane plane = HeldPlane::Texels;

        bool operator==(const Holder&) const = default;
    };
    /// Guest bytes [begin, end) whose newest copy the holder wrote at `stamp`.
    struct Piece {
        u64 begin = 0;
        u64 end = 0;
        u64 stamp = 0;
        Holder holder{};

        bool operator==(const Piece&) const = default;
    };
    using Pieces = SmallVector<Piece, 8>;

    /// The stamp of a new write: one more than any stamp before it.
    u64 Advance();
    /// The newest stamp handed out so far (0 before the first).
    u64 Now() const;

    /// The holder wrote [begin, end) at `stamp`: it holds those bytes'
    /// newest copy from now on, whoever held them before.
    void RecordImageWrite(u64 begin, u64 end, u64 stamp, Holder holder);
    /// Something other than an image wrote [begin, end) (guest memory or a
    /// buffer that stands for it): no image holds a newer copy of them.
    void RecordMemoryWrite(u64 begin, u64 end);

    /// The image pieces over [begin, end), cut to it, in address order.
    Pieces PiecesIn(u64 begin, u64 end) const;
    /// The pieces of the image's plane written at or before `up_to`
    /// within [begin, end), cut to it, in address order.
    Pieces PiecesOf(u64 uid, HeldPlane plane, u64 up_to, u64 begin, u64 end) const;
    /// Lands those pieces: `write` (begin, end) is called for each, in
    /// address order, under the record's lock; where it answers true guest
    /// memory holds the bytes from then on and the piece goes. Returns the
    /// bytes landed.
    u64 Land(u64 uid, HeldPlane plane, u64 up_to, u64 begin, u64 end,
             const std::function<bool(u64, u64)>& write);
    /// Whether the image holds the newest copy of any byte.
    bool Holds(u64 uid) const;
    /// The pieces `from` holds within [begin, end) pass to `to` (which took
    /// its texels in), keeping their stamps.
    void Transfer(u64 from, Holder to, u64 begin, u64 end);
    /// The image is gone: what it held is lost, and memory holds the bytes.
    void Forget(u64 uid);
    /// The same for one plane of the image (a CPU write newer than it).
    void Forget(u64 uid, HeldPlane plane);
    /// The range is no longer mapped for the GPU.
    void Erase(u64 begin, u64 end);

    size_t PieceCount() const;

private:
    using Map = std::map<u64, Piece>;

    /// Cuts the pieces so that none straddles `at`.
    void SplitAt(u64 at);
    /// Removes every piece within [begin, end) (after SplitAt at both ends).
    void EraseWithin(u64 begin, u64 end);
    void Remove(Map::iterator it);
    void Insert(const Piece& piece);
    /// Joins the piece at `it` with equal neighbours (same holder and stamp).
    void Coalesce(Map::iterator it);

    mutable std::mutex mutex;
    std::atomic<u64> clock{0};
    Map pieces;
    /// Pieces per holder uid.
    std::unordered_map<u64, u32> counts;
};

} // namespace VideoCore
