// VideoCore::BufferCache: a Vulkan view of guest memory. Every buffer a draw,
// dispatch, copy or fill needs is asked for by guest address and size; the
// answer {buffer, offset} holds guest memory's bytes at that moment and stays
// valid until the GPU has executed the current scheduler tick.
//
// Guest addresses below 1 TiB map into arenas: plain device-local buffers,
// one per arena page (a power of two, set by the options), created on first
// use with their memory bound; a request straddling arena pages gets one
// arena over all of them, into which the old arenas' contents are copied.
// Page states (MemoryTracker) say which 4 KiB pages must be uploaded before
// use; uploads go through staging in batches of at most 16 MiB and leave the
// pages write-watched, so the next CPU store traps and marks them again.
// Small read-only requests are copied into the stream buffer instead (inline
// or by the copy lane). Repeated read-only lookups of unchanged ranges are
// answered from the lookup memo, validated by the clean-range epochs.
//
// Runs on the command-processor thread, except InvalidateMemory,
// ExtendWriteFault and ReadMemory (any thread: guest threads in their fault
// handler) and DropGpuModified (posted to the command processor).
//
// Readbacks from other threads are offloaded: the command processor only
// records the copy of one window and submits it; the faulting thread waits
// for the GPU itself and writes the bytes back (OffloadReadback). A window is
// in flight from its recording until the faulting thread finished it; no
// other readback of it starts meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "gpu/video_core/buffer_cache/arena_backend.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/buffer_cache/clean_buckets.h"
#include "gpu/video_core/buffer_cache/guest_port.h"
#include "gpu/video_core/buffer_cache/image_side.h"
#include "gpu/video_core/buffer_cache/lookup_memo.h"
#include "gpu/video_core/buffer_cache/memory_tracker.h"
#include "gpu/video_core/buffer_cache/range_set.h"
#include "gpu/video_core/buffer_cache/stream_buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_staging_buffer_pool.h"
#include "gpu/video_core/texture_cache/texture_cache_buffer_side.h"

namespace Vulkan {
class Instance;
class Scheduler;
class Runtime;
} // namespace Vulkan

namespace VideoCore {

class StreamCopyLane;
class FaultManager;

enum class ObtainBufferFlags : u32 {
    None = 0,
    Written = 1,
    TexelBuffer = 2,
    SkipStream = 4,
};
constexpr ObtainBufferFlags operator|(ObtainBufferFlags a, ObtainBufferFlags b) {
    return static_cast<ObtainBufferFlags>(static_cast<u32>(a) | static_cast<u32>(b));
}
constexpr bool HasFlag(ObtainBufferFlags flags, ObtainBufferFlags bit) {
    return (static_cast<u32>(flags) & static_cast<u32>(bit)) != 0;
}

struct BufferCacheOptions {
    /// Sparse arenas where the device can bind buffers sparsely.
    bool prefer_sparse = true;
    /// Dense arenas: log2 of the arena page; arenas are multiples of it.
    u32 arena_bits = 26;
    /// Largest arena a merge may build; larger requests are refused.
    u64 max_arena_size = u64{1} << 30;
    /// Stream buffer bytes; 0 sizes it to the device-local heap (an eighth,
    /// at most 512 MiB).
    u64 stream_size = 0;
    u64 stream_threshold = 16384;
    /// Bytes a small write fault widens to; 4096 or less: off.
    u64 fault_window = 256 * 1024;
    s32 readbacks_mode = 1;
    bool readback_offload = true;
    /// Readbacks widen to this window (bytes, a power of two); 0: the range only.
    u64 readback_window = 0;
    /// The copy lane takes small stream copies of at least lane_min_bytes.
    bool use_copy_lane = false;
    u32 lane_min_bytes = 192;
    StreamCopyLane* lane = nullptr;
    /// Off: every lookup takes the full path (measurements compare the two).
    bool lookup_memo = true;
    /// Pages a CPU store unwatched stay unwatched (and CPU-modified, so every
    /// upload copies them) until the next submission, where they are
    /// write-watched in one batch: a store after a draw costs no fault and a
    /// read upload of them changes no protection. Off: every upload watches.
    bool defer_watch = true;
    /// Shaders read guest memory directly: the device-address page table and
    /// the fault manager exist; both work in blocks of 2^dma_block_bits bytes
    /// (dense arenas; sparse ones use their block).
    bool direct_memory_access = false;
    u32 dma_block_bits = 16;

    /// The settings' values (KS_STREAM_THRESHOLD, KS_FAULT_WINDOW,
    /// KS_READBACKS, KS_READBACK_OFFLOAD, KS_STREAM_WORKERS, ...).
    static BufferCacheOptions FromSettings();
};

class BufferCache final : public TextureCacheBufferSide {
public:
    using Result = std::pair<const Buffer*, u64>;

    /// Counters of the lookups, read (and reset) by the performance log and tests.
    struct Counters {
        u64 calls = 0;
        u64 memo_hits = 0;
        u64 stream_inline = 0;
        u64 stream_mapped = 0;
        u64 stream_lane = 0;
        u64 uploads = 0;
        u64 uploaded_bytes = 0;
        u64 upload_batches = 0;
        u64 clean_checks = 0;
        u64 clean_hits = 0;
        u64 arena_merges = 0;
        u64 refused = 0;
        u64 readbacks = 0;
    };

    /// Readback figures, counted from any thread.
    struct ReadbackCounters {
        std::atomic<u64> offloaded{0};
        std::atomic<u64> busy{0};
        std::atomic<u64> round_trip_ns{0};
        std::atomic<u64> gpu_wait_ns{0};
        std::atomic<u64> synchronous{0};
        std::atomic<u64> synchronous_ns{0};
    };

    /// One offloaded readback of a window: the copies from its arena into
    /// staging, recorded on the command processor and finished by the caller.
    struct Readback;

    /// backend: the arenas' memory; null chooses sparse or dense by the device.
    BufferCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, const PageManager& page_manager,
                BufferCacheImageSide& images, GuestPort& port, const BufferCacheOptions& options,
                std::unique_ptr<ArenaBackend> backend = nullptr);
    ~BufferCache() override;
    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

    /// {buffer, offset} holding the guest bytes of [address, address + size);
    /// {null, 0} (with a warning) for ranges past 1 TiB, wrapping, or larger
    /// than an arena may be: the caller skips the binding.
    [[gnu::always_inline]] Result ObtainBuffer(u64 address, u32 size, ObtainBufferFlags flags) {
        return ObtainImpl(address, size, nullptr, flags);
    }
    /// As ObtainBuffer; an inline stream copy reads host instead of guest memory.
    [[gnu::always_inline]] Result ObtainBufferResolved(u64 address, u32 size, const void* host,
                                                       ObtainBufferFlags flags) {
        return ObtainImpl(address, size, host, flags);
    }
    /// The GPU's newest bytes for the texture cache: the arena when any page
    /// is GPU-modified, else a staging copy of guest memory.
    Result ObtainBufferForImage(u64 address, u32 size) override;

    bool IsRegionGpuModified(u64 address, u64 size) const override;
    /// The CPU writes the range (on_cp: the caller is the command processor).
    void InvalidateMemory(u64 address, u64 size, bool on_cp);
    /// Untouched pages of the fault window around address become CPU-modified.
    void ExtendWriteFault(u64 address);
    /// Writes GPU-modified bytes of the range back to guest memory; with
    /// is_write the range then counts as CPU-modified. Off the command
    /// processor a range within one readback window is offloaded; anything
    /// else runs on the command processor (posted, and waited for).
    void ReadMemory(u64 address, u64 size, bool is_write, bool on_cp);
    /// Command processor, before the GPU side reads the range from guest
    /// memory itself (program code, descriptor tables, indirect arguments):
    /// what GPU work wrote there through buffers comes back first, in every
    /// readbacks mode. A page the CPU wrote since (mode 0 lets a store land
    /// on GPU-written bytes) keeps the CPU's bytes. Costs one state test
    /// when no page of the range is GPU-modified.
    void ReadBackForGpuRead(u64 address, u64 size);
    /// The offloaded readback, on the faulting thread: true when the range
    /// was brought back and its state settled; false sends the caller to
    /// the synchronous path.
    bool OffloadReadback(u64 address, u64 size, bool is_write);
    /// Command processor: collects the window's copies and submits them.
    void RecordReadback(Readback& readback);
    /// Faulting thread, once the GPU passed the readback's tick.
    void FinishReadback(const Readback& readback);
    /// Command processor, before a fence value or interrupt the game may act
    /// on: in readbacks mode 1, where CPU reads are not watched, every byte
    /// GPU work wrote through buffers comes back to guest memory now (one GPU
    /// wait). Modes 0 and 2 leave it to write and read faults.
    void ReadBackGpuWrites();
    /// ReadBackGpuWrites without its wait: the copies are recorded, to go
    /// with the next submission; true when some are in flight. LandGpuWrites
    /// submits them if nothing did, writes them to guest memory and settles
    /// their pages; it must run before other GPU work touching buffers is
    /// recorded, and this cache's own readback paths run it first.
    bool StartReadBackGpuWrites();
    void LandGpuWrites();
    void MarkRegionAsGpuModified(u64 address, u64 size);
    void UnmarkRegionAsGpuModified(u64 address, u64 size, bool mark_cpu) override;
    void ReadBackGpuWrites(u64 address, u64 size) override {
        ReadBackForGpuRead(address, size);
    }
    /// Forgets GPU writes of the range (unmap); from any thread.
    void DropGpuModified(u64 address, u64 size);

    /// Before every queue submission: finishes the lane's pending copies.
    void DrainStreamCopies();
    /// The scheduler's submit hook: pending sparse binds, waited for by the submission.
    void SubmitPendingArenaBinds(Vulkan::SubmitInfo& info);

    /// For pipelines that read guest memory directly: every arena is brought
    /// up to date, and the next tick parses the fault buffer.
    void SynchronizeDmaBuffers();
    /// At every submission: parses the fault buffer when it was armed.
    void TickFrame();
    /// Null unless direct memory access is on.
    FaultManager* GetFaultManager() {
        return fault_manager.get();
    }
    /// One device address per block of guest space (0: not resident); null
    /// unless direct memory access is on.
    Buffer* GetBdaPageTable() {
        return bda_page_table.get();
    }

    /// The arena covering arena pages first..last, made or merged on demand;
    /// null when it would exceed the largest arena.
    Buffer* GetArena(u64 first_page, u64 last_page);

    StreamBuffer& GetStreamBuffer() {
        return *stream_buffer;
    }
    Buffer& GetGdsBuffer() {
        return *gds_buffer;
    }
    const MemoryTracker& Tracker() const {
        return memory_tracker;
    }
    const CleanBuckets& Buckets() const {
        return buckets;
    }
    const RangeSet& GpuWrittenRanges() const {
        return gpu_written_ranges;
    }
    std::size_t ArenaCount() const {
        return arenas.size();
    }
    const Counters& Stats() const {
        return counters;
    }
    void ResetStats() {
        counters = {};
    }
    const ReadbackCounters& ReadbackStats() const {
        return readback_counters;
    }
    const BufferCacheOptions& Options() const {
        return options;
    }
    const ArenaBackend& Backend() const {
        return *backend;
    }

private:
    /// Read-only lookups that bypass the stream buffer (texel buffers
    /// aside) are answered from the memo here, in the caller, without a call;
    /// a miss continues in the full path with the epoch read here.
    [[gnu::always_inline]] Result ObtainImpl(u64 address, u32 size, const void* host,
                                             ObtainBufferFlags flags) {
        constexpr u32 kNotInline = static_cast<u32>(ObtainBufferFlags::Written) |
                                   static_cast<u32>(ObtainBufferFlags::TexelBuffer);
        const u32 length = size != 0 ? size : 1;
        if (options.lookup_memo && (static_cast<u32>(flags) & kNotInline) == 0 &&
            (HasFlag(flags, ObtainBufferFlags::SkipStream) || length > options.stream_threshold)) {
            const u64 epoch = buckets.ReadEpochOf(address, length);
            if (const LookupMemo::Entry* hit = memo.Find(address, length, epoch, 0)) {
                ++counters.calls;
                ++counters.memo_hits;
                return {hit->buffer, hit->offset};
            }
            return ObtainMissed(address, length, flags, epoch);
        }
        return ObtainSlow(address, size, host, flags);
    }
    /// Every request: the stream buffer for small read-only ones, else the memo, else the arena.
    Result ObtainSlow(u64 address, u32 size, const void* host, ObtainBufferFlags flags);
    /// A read-only, non-texel request the inline memo probe missed.
    Result ObtainMissed(u64 address, u32 length, ObtainBufferFlags flags, u64 epoch);
    /// The arena path; the result is remembered when epoch is not 0 and
    /// still current afterwards (and, for texel buffers, no image moved in).
    Result ObtainFromArena(u64 address, u32 length, ObtainBufferFlags flags,
                           const BucketSpan& span, u64 epoch, u32 signature);
    Result StreamSmall(u64 address, u32 size, const void* host);
    /// The lane copies the bytes into the stream buffer: {offset, ok}.
    std::pair<u64, bool> StreamViaLane(u64 address, u32 size);
    /// Uploads CPU-modified pages of the range; true when image contents were copied in.
    bool SynchronizeMemory(Buffer& arena, u64 address, u32 size, bool is_written,
                           bool check_images);
    void ReadMemoryOnProcessor(u64 address, u64 size, bool is_write);
    /// Copies the buffer-written bytes of the range's GPU-modified pages back
    /// to guest memory, then the range stops being GPU-modified.
    void DownloadMemory(Buffer& arena, u64 address, u64 size, bool is_write);
    /// Copies from arenas into one staging request, for one GPU wait.
    struct ArenaCopies {
        Buffer* arena;
        boost::container::small_vector<vk::BufferCopy, 4> copies;
    };
    /// Copies on their way from arenas to guest memory: batches of held
    /// staging, the ranges whose pages settle once they landed, and the
    /// tick the GPU passes when the bytes are in staging.
    struct WriteBackBatch {
        Vulkan::StagingBufferRef staging;
        std::vector<ArenaCopies> groups;
    };
    struct WriteBack {
        std::vector<WriteBackBatch> batches;
        std::vector<std::pair<u64, u64>> settle;
        u64 tick = 0;
    };
    /// Records the groups' copies (dstOffset relative to the batch of `total`
    /// staging bytes) into a new batch of held staging.
    void RecordWriteBack(WriteBack& write_back, std::vector<ArenaCopies> groups, u64 total);
    /// Submits the tick if it was not, waits for it, writes the bytes to
    /// guest memory and frees the staging.
    void LandWriteBack(const WriteBack& write_back);
    void SettleWriteBack(const WriteBack& write_back);
    /// Records, submits and lands the groups' copies at once.
    void WriteBackCopies(std::vector<ArenaCopies> groups, u64 total);
    /// Appends the arena-to-staging copies of the buffer-written bytes of the
    /// range's GPU-modified pages (64-byte padded in staging) and takes them
    /// out of gpu_written_ranges; the staging bytes needed.
    template <typename Copies>
    u64 CollectDownloads(const Buffer& arena, u64 address, u64 size, Copies& copies);
    /// Readback window bytes (the setting, else one page).
    u64 ReadbackWindow() const;
    /// Readback mutex held: whether an in-flight window meets the range.
    bool InFlightOverlaps(u64 address, u64 size) const;
    /// Waits until no in-flight window meets the range, then puts the
    /// readback returns back into gpu_written_ranges (command processor).
    void AwaitWindowsAndMergeReturns(u64 address, u64 size);
    /// Command processor, before it reads the range's guest bytes or changes
    /// its page states: waits until no in-flight window meets the range, so
    /// a faulting thread's write-back is never read half-done or landed
    /// over newer bytes. One atomic load when nothing is in flight.
    void AwaitReadbacksOver(u64 address, u64 size);
    /// Clears the range's GPU-modified bits; with is_write it becomes CPU-modified.
    void SettleAfterReadback(u64 address, u64 size, bool is_write);
    /// The window-widened range a small write brackets.
    std::pair<u64, u64> BracketRange(u64 address, u64 size) const;
    void WritePageTable(const PageTableRuns& runs);
    u64 ArenaPage(u64 address) const {
        return address >> arena_bits;
    }

    CleanBuckets buckets;
    LookupMemo memo;
    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    BufferCacheImageSide& images;
    GuestPort& port;
    BufferCacheOptions options;
    MemoryTracker memory_tracker;
    std::unique_ptr<StreamBuffer> stream_buffer;
    std::unique_ptr<Buffer> gds_buffer;
    u64 uniform_alignment = 1;
    u64 storage_alignment = 1;
    RangeSet gpu_written_ranges;
    /// A fence's write-back, submitted and not yet landed (command processor).
    std::optional<WriteBack> gpu_writes_in_flight;
    // The backend outlives the arenas (sparse memory is freed after them).
    std::unique_ptr<ArenaBackend> backend;
    u32 arena_bits = 0;
    std::vector<Buffer*> arena_table;
    std::deque<std::unique_ptr<Buffer>> arenas;
    std::unique_ptr<Buffer> bda_page_table;
    std::unique_ptr<FaultManager> fault_manager;
    bool fault_buffer_armed = false;
    Counters counters;

    std::mutex readback_mutex;
    std::condition_variable readback_done;
    std::vector<u64> in_flight_windows;
    /// Size of in_flight_windows: released by a finished readback after its
    /// guest writes, read by the command processor without the mutex.
    std::atomic<u32> windows_in_flight{0};
    std::vector<std::pair<u64, u64>> readback_returns;
    ReadbackCounters readback_counters;
};

} // namespace VideoCore
