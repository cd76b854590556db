/*
 * Hands out staging memory in two ways, kept separately for each memory type. Small requests are
 * cut from a ring of stream buffer blocks; larger ones, and deferred ones of whatever size, get a
 * buffer to themselves. Scheduler ticks decide when memory may be used again, and TickFrame
 * advances the frame counter by which idle memory is released. A deferred buffer stays reserved
 * until FreeDeferred. The public methods take the mutex, and the private helpers rely on it being
 * held.
 */
#include "gpu/video_core/renderer_vulkan/vk_staging_buffer_pool.h"

#include <bit>

#include "gpu/shim/assert.h"
#include "gpu/video_core/buffer_cache/stream_buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

u32 TypeIndex(VideoCore::MemoryType type) {
    const auto index = static_cast<u32>(type);
    ASSERT_MSG(index < 3, "Staging memory of type {} is not served", index);
    return index;
}

// Null for memory the CPU can't reach, so callers must check before writing.
u8* MappedAt(const VideoCore::Buffer& buffer, u64 offset) {
    return buffer.Mapped().empty() ? nullptr : buffer.Mapped().data() + offset;
}

} // namespace

StagingBufferPool::StagingBufferPool(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {}

StagingBufferPool::~StagingBufferPool() = default;

// Rounding up lets requests of similar size share buffers. Below 512 KiB the step is 64 KiB, so
// 300 KiB becomes 320 KiB; from there it is a quarter of the power of two below, so 700 KiB uses a
// 128 KiB step and becomes 768 KiB.
u64 StagingBufferPool::RoundLargeSize(u64 size) {
    constexpr u64 kSmallStep = 64ull << 10;
    const u64 granularity = size >= (512ull << 10) ? std::bit_floor(size) / 4 : kSmallStep;
    return (size + granularity - 1) / granularity * granularity;
}

StagingBufferRef StagingBufferPool::Request(u64 size, VideoCore::MemoryType type, u64 alignment,
                                            bool deferred, bool allow_in_flight) {
    const u32 index = TypeIndex(type);
    std::scoped_lock lock{mutex};
    // Deferred requests skip the ring because its blocks have no held flag for a single
    // allocation. Alignment matters only in the ring; a large buffer is handed out from offset 0.
    if (size <= kBlockSize && !deferred) {
        return RequestFromRing(rings[index], size, alignment, type, allow_in_flight);
    }
    return RequestLarge(size, type, deferred, allow_in_flight);
}

StagingBufferRef StagingBufferPool::RequestFromRing(Ring& ring, u64 size, u64 alignment,
                                                    VideoCore::MemoryType type,
                                                    bool allow_in_flight) {
    const u64 count = ring.blocks.size();
    Block* chosen = nullptr;
    u64 offset = 0;
    // Starts at the block that served last and goes once around, so an empty ring skips the loop
    // and the modulo by zero with it.
    for (u64 i = 0; i < count && chosen == nullptr; ++i) {
        const u64 index = (i + ring.hint) % count;
        const auto [reserved, ok] = ring.blocks[index].stream->Reserve(size, alignment, false);
        if (ok) {
            chosen = &ring.blocks[index];
            offset = reserved;
            ring.hint = index;
        }
    }
    // The caller accepts memory that may still be in use, so the ring doesn't grow. The block
    // after the hint is taken from its start: with 3 blocks and hint 2, that is block 0.
    if (chosen == nullptr && allow_in_flight && count > 0) {
        chosen = &ring.blocks[(ring.hint + 1) % count];
        offset = 0;
    }
    if (chosen == nullptr) {
        // Growing the vector may move the Block entries, but each stream buffer sits behind a
        // unique_ptr, so pointers handed out earlier stay valid.
        ring.blocks.push_back(Block{
            std::make_unique<VideoCore::StreamBuffer>(instance, scheduler, type, kBlockSize)});
        ring.hint = ring.blocks.size() - 1;
        chosen = &ring.blocks.back();
        const auto [reserved, ok] = chosen->stream->Reserve(size, alignment, false);
        ASSERT_MSG(ok, "A fresh staging block refused {:#x} bytes", size);
        offset = reserved;
    }
    chosen->last_used_frame = frame_counter;
    VideoCore::Buffer& buffer = *chosen->stream;
    return {&buffer, offset, size, MappedAt(buffer, offset), type};
}

// Tries the tick already known and refreshes the semaphore only when that isn't enough.
bool StagingBufferPool::IsComplete(u64 tick) {
    if (tick <= scheduler.KnownGpuTick()) {
        return true;
    }
    scheduler.MasterSemaphore()->Refresh();
    return tick <= scheduler.KnownGpuTick();
}

StagingBufferRef StagingBufferPool::RequestLarge(u64 size, VideoCore::MemoryType type,
                                                 bool deferred, bool allow_in_flight) {
    auto& buffers = large_buffers[TypeIndex(type)];
    const u64 rounded = RoundLargeSize(size);
    // The upper bound keeps small requests from taking huge buffers: 700 KiB accepts up to 1400
    // KiB. The rounded size matters for small deferred requests: 4 KiB gets a 64 KiB buffer, which
    // a bound of 8 KiB would keep from being reused.
    const u64 upper = std::max(rounded, 2 * size);
    LargeBuffer* chosen = nullptr;
    for (LargeBuffer& entry : buffers) {
        const u64 entry_size = entry.buffer->SizeBytes();
        // Held buffers are passed over even when allow_in_flight is set.
        if (entry.held || entry_size < size || entry_size > upper) {
            continue;
        }
        if (!IsComplete(entry.tick) && !allow_in_flight) {
            continue;
        }
        // The smallest buffer that fits wins, leaving larger ones for larger requests.
        if (chosen == nullptr || entry_size < chosen->buffer->SizeBytes()) {
            chosen = &entry;
        }
    }
    if (chosen == nullptr) {
        buffers.push_back(LargeBuffer{std::make_unique<VideoCore::Buffer>(
            instance, 0, rounded, type, "StagingBufferPool:Dedicated")});
        chosen = &buffers.back();
    }
    // Marks the buffer busy until the work now being recorded completes.
    chosen->tick = scheduler.CurrentTick();
    chosen->last_used_frame = frame_counter;
    chosen->held = deferred;
    VideoCore::Buffer& buffer = *chosen->buffer;
    return {&buffer, 0, size, MappedAt(buffer, 0), type};
}

// Finds the buffer by address. A reference from the ring or a second release of the same buffer
// trips the assertion.
void StagingBufferPool::FreeDeferred(const StagingBufferRef& ref) {
    std::scoped_lock lock{mutex};
    LargeBuffer* found = nullptr;
    for (LargeBuffer& entry : large_buffers[TypeIndex(ref.memory_type)]) {
        if (entry.buffer.get() == ref.buffer) {
            found = &entry;
            break;
        }
    }
    ASSERT_MSG(found != nullptr && found->held, "FreeDeferred on an allocation that is not held");
    found->held = false;
    // Reusable once the work recorded so far completed. Nothing waits for
    // that tick, so it is not held: the open session may go with a later
    // submission, and the memory waits for it.
    found->tick = scheduler.MasterSemaphore()->OpenTick();
    found->last_used_frame = frame_counter;
}

void StagingBufferPool::TickFrame() {
    std::scoped_lock lock{mutex};
    ++frame_counter;
    for (Ring& ring : rings) {
        TrimRing(ring);
    }
    for (auto& buffers : large_buffers) {
        TrimLarge(buffers);
    }
}

// Drops blocks idle for kRingTrimFrames whose GPU work completed. The first block is kept, so a
// ring that was used once doesn't become empty.
void StagingBufferPool::TrimRing(Ring& ring) {
    if (ring.blocks.size() < 2) {
        return;
    }
    // Going backwards means an erase shifts only blocks already visited.
    for (u64 i = ring.blocks.size() - 1; i >= 1; --i) {
        const Block& block = ring.blocks[i];
        if (frame_counter - block.last_used_frame < kRingTrimFrames ||
            !IsComplete(block.stream->CurrentTick())) {
            continue;
        }
        ring.blocks.erase(ring.blocks.begin() + static_cast<std::ptrdiff_t>(i));
        // Keeps the hint on the same block: with hint 3, erasing block 1 moves it to 2. If the
        // hinted block itself goes, the search restarts at 0.
        if (i < ring.hint) {
            --ring.hint;
        } else if (i == ring.hint) {
            ring.hint = 0;
        }
    }
    if (ring.hint >= ring.blocks.size()) {
        ring.hint = 0;
    }
}

// Unlike a ring, this list may shrink to nothing. Held buffers stay however old they are, because
// their owner hasn't released them.
void StagingBufferPool::TrimLarge(std::vector<LargeBuffer>& buffers) {
    std::erase_if(buffers, [this](const LargeBuffer& entry) {
        return !entry.held && frame_counter - entry.last_used_frame >= kLargeTrimFrames &&
               IsComplete(entry.tick);
    });
}

u64 StagingBufferPool::FrameCounter() const {
    std::scoped_lock lock{mutex};
    return frame_counter;
}

size_t StagingBufferPool::RingBlockCount(VideoCore::MemoryType type) const {
    std::scoped_lock lock{mutex};
    return rings[TypeIndex(type)].blocks.size();
}

// The index of the block that last served a reservation; requests served by allow_in_flight don't
// move it.
u64 StagingBufferPool::RingHint(VideoCore::MemoryType type) const {
    std::scoped_lock lock{mutex};
    return rings[TypeIndex(type)].hint;
}

size_t StagingBufferPool::LargeBufferCount(VideoCore::MemoryType type) const {
    std::scoped_lock lock{mutex};
    return large_buffers[TypeIndex(type)].size();
}

} // namespace Vulkan
