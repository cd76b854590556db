// Vulkan::StagingBufferPool: temporary buffer memory for transfers. Upload
// staging (HostUncached), download staging (HostCached) and device-local
// scratch (DeviceLocal). Small requests are carved out of a ring of 16 MiB
// stream buffers per memory type without waiting for the GPU (a ring with no
// free room grows by a block); large requests, and requests the caller
// releases itself (deferred), get a dedicated buffer reused best-fit once the
// GPU passed its tick. TickFrame trims what has long gone unused.
//
// The pool is used on the command-processor thread; FreeDeferred may also
// come from the scheduler's priority worker, so every operation takes the
// pool's mutex.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/buffer_cache/buffer.h"

namespace VideoCore {
class StreamBuffer;
}

namespace Vulkan {

class Instance;
class Scheduler;

struct StagingBufferRef {
    VideoCore::Buffer* buffer = nullptr;
    u64 offset = 0;
    u64 size = 0;
    /// Host pointer of the first byte when the buffer is mapped, else null.
    u8* mapped_data = nullptr;
    VideoCore::MemoryType memory_type = VideoCore::MemoryType::DeviceLocal;
};

class StagingBufferPool {
public:
    static constexpr u64 kBlockSize = 16ull << 20;
    static constexpr u64 kRingTrimFrames = 1800;
    static constexpr u64 kLargeTrimFrames = 1200;

    StagingBufferPool(const Instance& instance, Scheduler& scheduler);
    ~StagingBufferPool();
    StagingBufferPool(const StagingBufferPool&) = delete;
    StagingBufferPool& operator=(const StagingBufferPool&) = delete;

    /// Memory of one of the types DeviceLocal, HostUncached, HostCached.
    /// deferred: the caller releases it with FreeDeferred; allow_in_flight:
    /// memory that unfinished GPU work still uses is acceptable.
    StagingBufferRef Request(u64 size, VideoCore::MemoryType type, u64 alignment = 0,
                             bool deferred = false, bool allow_in_flight = false);
    /// Releases a deferred allocation; anything else stops ("FreeDeferred on
    /// an allocation that is not held").
    void FreeDeferred(const StagingBufferRef& ref);
    /// Advances the frame counter and trims long-unused memory.
    void TickFrame();
    void PublishStats() {}

    /// Dedicated size for a request: 64 KiB steps, or a quarter of the
    /// largest power of two not above size from 512 KiB on.
    static u64 RoundLargeSize(u64 size);

    // Read by tests and statistics.
    u64 FrameCounter() const;
    size_t RingBlockCount(VideoCore::MemoryType type) const;
    u64 RingHint(VideoCore::MemoryType type) const;
    size_t LargeBufferCount(VideoCore::MemoryType type) const;

private:
    struct Block {
        std::unique_ptr<VideoCore::StreamBuffer> stream;
        u64 last_used_frame = 0;
    };
    struct Ring {
        std::vector<Block> blocks;
        u64 hint = 0;
    };
    struct LargeBuffer {
        std::unique_ptr<VideoCore::Buffer> buffer;
        u64 tick = 0;
        u64 last_used_frame = 0;
        bool held = false;
    };

    StagingBufferRef RequestFromRing(Ring& ring, u64 size, u64 alignment,
                                     VideoCore::MemoryType type, bool allow_in_flight);
    StagingBufferRef RequestLarge(u64 size, VideoCore::MemoryType type, bool deferred,
                                  bool allow_in_flight);
    bool IsComplete(u64 tick);
    void TrimRing(Ring& ring);
    void TrimLarge(std::vector<LargeBuffer>& buffers);

    const Instance& instance;
    Scheduler& scheduler;
    mutable std::mutex mutex;
    std::array<Ring, 3> rings;
    std::array<std::vector<LargeBuffer>, 3> large_buffers;
    u64 frame_counter = 0;
};

} // namespace Vulkan
