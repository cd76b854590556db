/*
 * Hands out space from a ring and reuses it as the GPU's tick advances. Map and Reserve go through
 * PrepareMap, which aligns, wraps and waits; Commit, or Reserve itself, then advances the ring and
 * records the tick that covers the space. On a wrap the current watches become the previous lap's,
 * and WaitUntil consumes them in order as the new lap moves into their space. A Map must be
 * followed by Commit before the next request, or both get the same space.
 */
#include "gpu/video_core/buffer_cache/stream_buffer.h"

#include <cstring>
#include <numeric>

#include "gpu/shim/assert.h"

#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

constexpr u64 kWatchBatch = 256;
/// An idle ring past this point starts over at its start.
constexpr u64 kIdleRestartBytes = u64{1} << 20;

// Uses division, so alignments that are no power of two work: AlignUp(100, 48) is 144. PrepareMap
// can produce such values through std::lcm.
u64 AlignUp(u64 value, u64 alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

} // namespace

// atom_size is kept at 1 or more: with 0, std::lcm would return 0 and AlignUp would drop the
// caller's alignment.
StreamBuffer::StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_,
                           MemoryType type, u64 size)
    : Buffer{instance, 0, size, type, {}}, scheduler{scheduler_},
      atom_size{std::max<u64>(instance.NonCoherentAtomSize(), 1)} {
    ReserveWatches(current_watches, kWatchBatch);
    ReserveWatches(previous_watches, kWatchBatch);
    Vulkan::SetObjectName(instance.GetDevice(), Handle(), "StreamBuffer({}):{:#x}",
                          BufferTypeName(type), size);
}

void StreamBuffer::ReserveWatches(std::vector<Watch>& watches, u64 count) {
    watches.resize(watches.size() + count);
}

bool StreamBuffer::PrepareMap(u64& size, u64& alignment, bool allow_wait) {
    if (!mapped.empty() && !is_coherent) {
        // Flushes and invalidations work on whole atoms, so neither end may share one with a
        // neighbour. With an atom of 64, size 100 and alignment 48 become 128 and 192.
        size = AlignUp(size, atom_size);
        alignment = alignment == 0 ? atom_size : std::lcm(alignment, atom_size);
    }
    if (size > size_bytes) {
        return false;
    }
    offset = AlignUp(offset, alignment);
    u64 end = offset + size;
    // Once the GPU passed every reservation so far, a ring past its first
    // mebibyte starts over: light traffic keeps reusing the same pages (warm,
    // and already backed by memory) instead of walking fresh ones across the
    // whole ring. Nothing waits: the lap left behind is done.
    const bool idle_restart = offset >= kIdleRestartBytes && current_watch_cursor > 0 &&
                              current_watches[current_watch_cursor - 1].tick <=
                                  scheduler.KnownGpuTick();
    if (end > size_bytes || idle_restart) {
        previous_watch_cursor = current_watch_cursor;
        wrap_pending = true;
        current_watch_cursor = 0;
        offset = 0;
        std::swap(current_watches, previous_watches);
        // Nothing of the new lap is known to be free yet, so the walk over the previous lap's
        // watches starts from the first.
        wait_cursor = 0;
        wait_bound = 0;
        end = size;
    }
    // A refusal here leaves the wrap and the wait progress in place. A later request continues
    // from wait_cursor instead of wrapping again.
    if (wrap_pending && wait_bound < end && !WaitUntil(end, allow_wait)) {
        return false;
    }
    mapped_size = size;
    return true;
}

// Each passed watch frees the ring up to its upper bound. With previous bounds 100 and 300, a
// target of 200 needs both ticks; wait_bound is then 300 and later targets up to there need no
// check. Running out of watches also succeeds, as the previous lap reserved nothing further.
bool StreamBuffer::WaitUntil(u64 target, bool allow_wait) {
    while (wait_cursor < previous_watch_cursor) {
        const Watch& watch = previous_watches[wait_cursor];
        if (scheduler.KnownGpuTick() < watch.tick) {
            scheduler.MasterSemaphore()->Refresh();
            if (scheduler.KnownGpuTick() < watch.tick) {
                if (!allow_wait) {
                    return false;
                }
                // Unknown whether the GPU is done with the space: not handed out.
                if (!scheduler.WaitTagged(watch.tick, Vulkan::Scheduler::WaitSite::StreamRing)) {
                    return false;
                }
            }
        }
        wait_bound = watch.upper_bound;
        ++wait_cursor;
        if (wait_bound >= target) {
            break;
        }
    }
    return true;
}

std::pair<u8*, u64> StreamBuffer::Map(u64 size, u64 alignment, bool allow_wait) {
    if (!PrepareMap(size, alignment, allow_wait)) {
        return {nullptr, 0};
    }
    return {mapped.empty() ? nullptr : mapped.data() + offset, offset};
}

void StreamBuffer::Commit() {
    if (type == MemoryType::HostCached) {
        Invalidate(offset, mapped_size);
    } else {
        Flush(offset, mapped_size);
    }
    // Comes after the flush or invalidation, which still needs offset at the start of the mapped
    // range.
    AdvanceAndWatch();
}

std::pair<u64, bool> StreamBuffer::Reserve(u64 size, u64 alignment, bool allow_wait) {
    if (!PrepareMap(size, alignment, allow_wait)) {
        return {0, false};
    }
    const u64 reserved = offset;
    AdvanceAndWatch();
    return {reserved, true};
}

bool StreamBuffer::WaitPendingOperations(u64 target, bool allow_wait) {
    if (!wrap_pending || wait_bound >= target) {
        return true;
    }
    return WaitUntil(target, allow_wait);
}

u8* StreamBuffer::AppendInPlace(u64 size, u64 alignment, u64 tick, u64& out_offset) {
    if (!is_coherent || mapped.empty() || (alignment & (alignment - 1)) != 0) {
        return nullptr;
    }
    // The mask form is valid because other alignments were turned away above. At offset 100, 40
    // bytes aligned to 16 start at 112 and move the offset to 152.
    const u64 start = alignment < 2 ? offset : (offset + alignment - 1) & ~(alignment - 1);
    // Compared by subtraction so that a huge size cannot overflow the sum.
    if (start > size_bytes || size > size_bytes - start) {
        return nullptr;
    }
    if (wrap_pending && start + size > wait_bound) {
        return nullptr;
    }
    // Only the last watch can be stretched. Another tick needs an entry of its own, or the space
    // would be tied to the wrong one.
    if (current_watch_cursor == 0 || current_watches[current_watch_cursor - 1].tick != tick) {
        return nullptr;
    }
    offset = start + size;
    mapped_size = size;
    current_tick = tick;
    current_watches[current_watch_cursor - 1].upper_bound = offset;
    out_offset = start;
    return mapped.data() + start;
}

u64 StreamBuffer::Copy(const void* data, u64 size, u64 alignment, u64 tick) {
    u64 at = 0;
    if (u8* host = AppendInPlace(size, alignment, tick, at)) {
        std::memcpy(host, data, size);
        return at;
    }
    // From here the tick argument no longer counts: Commit records the scheduler's current tick.
    const auto [host, mapped_offset] = Map(size, alignment, true);
    ASSERT_MSG(host != nullptr, "Failed to copy {:#x} bytes", size);
    std::memcpy(host, data, size);
    Commit();
    return mapped_offset;
}

void StreamBuffer::AdvanceAndWatch() {
    offset += mapped_size;
    current_tick = scheduler.CurrentTick();
    // Reservations of one tick share a watch, which keeps the list as short as the number of ticks
    // in the lap. The cursor, not the vector's size, tells how many entries are valid.
    if (current_watch_cursor > 0 && current_watches[current_watch_cursor - 1].tick == current_tick) {
        current_watches[current_watch_cursor - 1].upper_bound = offset;
        return;
    }
    if (current_watch_cursor == current_watches.size()) {
        ReserveWatches(current_watches, kWatchBatch);
    }
    current_watches[current_watch_cursor++] = Watch{current_tick, offset};
}

} // namespace VideoCore
