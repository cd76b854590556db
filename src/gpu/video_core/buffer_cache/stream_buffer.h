// VideoCore::StreamBuffer: a mapped Buffer used as a ring. Callers reserve
// space, write into it from the host, and the ring remembers per scheduler
// tick how far the GPU may still read ("watches"), so space of the previous
// lap is reused only once the GPU has passed the tick that covered it. A ring
// past its first mebibyte whose every reservation the GPU has passed starts
// its next lap at once.
// Belongs to one thread at a time.
#pragma once

#include <utility>
#include <vector>

#include "gpu/video_core/buffer_cache/buffer.h"

namespace Vulkan {
class Scheduler;
}

namespace VideoCore {

class StreamBuffer : public Buffer {
public:
    struct Watch {
        u64 tick = 0;
        u64 upper_bound = 0;
    };

    StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, MemoryType type,
                 u64 size);

    /// Prepares size bytes at the alignment: {host pointer, offset}; {null, 0}
    /// when the space cannot be prepared (too large, or previous-lap space the
    /// GPU still uses and allow_wait is false). The pointer is null for an
    /// unmapped buffer.
    std::pair<u8*, u64> Map(u64 size, u64 alignment, bool allow_wait);
    /// Flushes (downloads: invalidates) the mapped range of a non-coherent
    /// buffer, then advances the ring and watches the current tick.
    void Commit();
    /// Prepares and advances without flushing: {offset, ok}.
    std::pair<u64, bool> Reserve(u64 size, u64 alignment, bool allow_wait);
    /// Fast append of a coherent mapped ring within the watch of tick: the
    /// host pointer of size bytes at the alignment (offset in out_offset), or
    /// null when that needs a map call (not mapped or coherent, no room
    /// without wrapping, space still in use, or tick not the last watch's).
    u8* AppendInPlace(u64 size, u64 alignment, u64 tick, u64& out_offset);
    /// Copies size bytes into the ring: the fast append when it can, else
    /// Map (waiting) and Commit. Returns the offset.
    u64 Copy(const void* data, u64 size, u64 alignment, u64 tick);
    /// True once previous-lap space up to offset is free; waits when allowed.
    bool WaitPendingOperations(u64 offset, bool allow_wait);

    /// The scheduler tick of the latest commit or reservation.
    u64 CurrentTick() const {
        return current_tick;
    }
    u64 Cursor() const {
        return offset;
    }

private:
    bool PrepareMap(u64& size, u64& alignment, bool allow_wait);
    bool WaitUntil(u64 target, bool allow_wait);
    void AdvanceAndWatch();
    static void ReserveWatches(std::vector<Watch>& watches, u64 count);

    Vulkan::Scheduler& scheduler;
    u64 atom_size = 1;
    u64 offset = 0;
    u64 mapped_size = 0;
    u64 current_tick = 0;
    std::vector<Watch> current_watches;
    u64 current_watch_cursor = 0;
    u64 previous_watch_cursor = 0;
    bool wrap_pending = false;
    std::vector<Watch> previous_watches;
    u64 wait_cursor = 0;
    u64 wait_bound = 0;
};

} // namespace VideoCore
