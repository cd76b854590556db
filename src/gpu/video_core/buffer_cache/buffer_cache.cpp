/*
 * Gives GPU work a buffer and offset for a guest address range, and brings GPU results back to
 * guest memory when the CPU needs them. Small read-only ranges are copied into a ring buffer,
 * while others live in arenas found through a page-indexed table, with CPU-modified bytes uploaded
 * first. The memory tracker holds the modified state of pages, and gpu_written_ranges holds the
 * exact bytes written through buffers. A CPU fault enters through InvalidateMemory or ReadMemory
 * and is settled on the command processor, or offloaded: recorded there, then waited for and
 * written back by the faulting thread.
 */
#include "gpu/video_core/buffer_cache/buffer_cache.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>

#include <boost/container/small_vector.hpp>

#include "gpu/common/settings.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/kernel_sigset.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/buffer_cache/fault_manager.h"
#include "gpu/video_core/buffer_cache/stream_copy_lane.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_master_semaphore.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/skipcache/framework.h"

namespace VideoCore {

namespace {

constexpr u64 kMaxStreamSize = u64{512} << 20;
constexpr u64 kMinStreamSize = u64{4} << 20;
/// A CPU device's rasterizer (llvmpipe) ends its scene early when a draw
/// brings in a resource while the scene's resources already add up to 64 MiB,
/// counting each bound buffer whole. The stream buffer is bound to almost every
/// pixel shader (user data, small buffers): at 512 MiB it made each new texture
/// of a render pass start a scene of its own, one more pass of the
/// rasterizer's threads over the target. At 32 MiB it leaves room for the
/// textures.
constexpr u64 kMaxCpuDeviceStreamSize = u64{32} << 20;
constexpr u64 kGdsSize = 0x10000;
// A soft limit: SynchronizeMemory still puts a single larger run into one staging request of its
// own.
constexpr u64 kUploadBatchBytes = u64{16} << 20;

constexpr int kSigSetMask = 3; // SIG_SETMASK
// Counts the faulting thread's own recordings; rounds spent waiting for another thread's window
// are not counted.
constexpr int kReadbackAttempts = 2;

// The steady clock never runs backwards, so the difference NsTimer takes cannot wrap below zero.
u64 NowNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

/// Adds the time since start to the counter when it goes.
class NsTimer {
public:
    explicit NsTimer(std::atomic<u64>& counter_) : counter{counter_}, start{NowNs()} {}
    ~NsTimer() {
        counter.fetch_add(NowNs() - start, std::memory_order_relaxed);
    }
    NsTimer(const NsTimer&) = delete;
    NsTimer& operator=(const NsTimer&) = delete;

private:
    std::atomic<u64>& counter;
    u64 start;
};

/// Console signal numbers of the faults a masked thread must still take:
/// blocking them would turn the next guest-memory fault into a kill.
constexpr int kConsoleSigBus = 10;
constexpr int kConsoleSigSegv = 11;

/// Masks every signal of the calling thread but the fault signals for its
/// lifetime.
class AllSignalsMasked {
public:
    AllSignalsMasked() {
        Libraries::Kernel::Sigset all{};
        Libraries::Kernel::posix_sigfillset(&all);
        Libraries::Kernel::posix_sigdelset(&all, kConsoleSigBus);
        Libraries::Kernel::posix_sigdelset(&all, kConsoleSigSegv);
        Libraries::Kernel::posix_pthread_sigmask(kSigSetMask, &all, &saved);
    }
    ~AllSignalsMasked() {
        Libraries::Kernel::posix_pthread_sigmask(kSigSetMask, &saved, nullptr);
    }
    AllSignalsMasked(const AllSignalsMasked&) = delete;
    AllSignalsMasked& operator=(const AllSignalsMasked&) = delete;

private:
    Libraries::Kernel::Sigset saved{};
};

// Returns the size of the largest device-local heap, not their sum, and zero when no heap has that
// flag.
u64 DeviceLocalHeapSize(const Vulkan::Instance& instance) {
    const vk::PhysicalDeviceMemoryProperties props =
        instance.GetPhysicalDevice().getMemoryProperties(Vulkan::Dispatcher());
    u64 largest = 0;
    for (u32 i = 0; i < props.memoryHeapCount; ++i) {
        if (props.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            largest = std::max<u64>(largest, props.memoryHeaps[i].size);
        }
    }
    return largest;
}

// A nonzero request is taken as it is. Otherwise the size is an eighth of the heap, rounded down
// to a power of two and clamped. A 3 GiB heap gives 384 MiB, rounded to 256 MiB; an 8 GiB heap
// gives 1 GiB, clamped to 512 MiB, or to 32 MiB on a CPU device.
u64 StreamSizeFor(const Vulkan::Instance& instance, u64 requested) {
    if (requested != 0) {
        return requested;
    }
    const u64 eighth = std::bit_floor(std::max<u64>(DeviceLocalHeapSize(instance) / 8, 1));
    const u64 largest = instance.IsCpuDevice() ? kMaxCpuDeviceStreamSize : kMaxStreamSize;
    return std::clamp(eighth, kMinStreamSize, largest);
}

} // namespace

// State of one offloaded window, owned by the faulting thread's stack frame. RecordReadback fills
// it on the command processor and FinishReadback consumes it on the faulting thread after the GPU
// wait.
struct BufferCache::Readback {
    u64 base = 0;
    /// The window's bytes within its arena.
    u64 size = 0;
    // Source offsets count from the arena's start. Destination offsets first count from zero, then
    // RecordReadback shifts them by the staging offset and FinishReadback takes that off again.
    boost::container::small_vector<vk::BufferCopy, 1> copies;
    Vulkan::StagingBufferRef staging;
    u64 arena_base = 0;
    // The tracker's GPU mark sum when the copy was recorded; FinishReadback uses it to notice a
    // GPU write marked since.
    u64 mark_sum = 0;
    u64 tick = 0;
    // Set when an overlapping window was already in flight. Nothing was recorded then, and the
    // other fields keep their defaults.
    bool busy = false;
};

BufferCacheOptions BufferCacheOptions::FromSettings() {
    const auto& settings = EmulatorSettingsImpl::GetInstance();
    BufferCacheOptions options;
    options.stream_threshold = settings.GetStreamThreshold();
    options.fault_window = settings.GetFaultWindow();
    options.readbacks_mode = settings.GetReadbacksMode();
    options.readback_offload = settings.IsReadbackOffload();
    options.readback_window = settings.GetReadbackWindow();
    options.use_copy_lane = settings.GetStreamCopyWorkers() != 0;
    options.direct_memory_access = settings.IsDirectMemoryAccessEnabled();
    options.lane_min_bytes = settings.GetStreamCopyMinBytes();
    return options;
}

// The arena backend is chosen in order: the one passed in, a sparse one if preferred and supported
// by the device, then the dense one. The choice comes first because the arena table and the page
// table take their sizes from the backend's bits, not from the options.
BufferCache::BufferCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, const PageManager& page_manager,
                         BufferCacheImageSide& images_, GuestPort& port_,
                         const BufferCacheOptions& options_,
                         std::unique_ptr<ArenaBackend> backend_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, images{images_},
      port{port_}, options{options_},
      memory_tracker{page_manager, options_.readbacks_mode, options_.readback_offload,
                     options_.defer_watch},
      backend{std::move(backend_)} {
    if (!backend && options.prefer_sparse) {
        if (auto device = MakeVulkanSparseDevice(instance)) {
            backend = MakeSparseArenas(std::move(device));
        }
    }
    if (!backend) {
        ASSERT_MSG(options.arena_bits >= 16 && options.arena_bits <= 32,
                   "Arena page bits {} out of range", options.arena_bits);
        ASSERT_MSG(options.dma_block_bits >= 12 && options.dma_block_bits <= options.arena_bits,
                   "Direct-memory block bits {} out of range", options.dma_block_bits);
        backend = MakeDenseArenas(instance, runtime, options.arena_bits, options.dma_block_bits);
    }
    arena_bits = backend->ArenaBits();
    if (options.lane == nullptr) {
        options.lane = &StreamCopyLane::Instance();
    }
    stream_buffer = std::make_unique<StreamBuffer>(instance, scheduler, MemoryType::Stream,
                                                   StreamSizeFor(instance, options.stream_size));
    gds_buffer = std::make_unique<Buffer>(instance, 0, kGdsSize, MemoryType::Stream, "GDS Buffer");
    const vk::PhysicalDeviceProperties props =
        instance.GetPhysicalDevice().getProperties(Vulkan::Dispatcher());
    uniform_alignment = props.limits.minUniformBufferOffsetAlignment;
    storage_alignment = props.limits.minStorageBufferOffsetAlignment;
    ASSERT(std::has_single_bit(std::max<u64>(uniform_alignment, 1)));
    // A stream copy must fit in the ring with room to spare.
    options.stream_threshold = std::min(options.stream_threshold, stream_buffer->SizeBytes() / 4);
    // StreamViaLane calls Commit straight after handing its pieces over, with no wait between. The
    // lane is therefore used only with coherent memory, where bytes written later need no flush.
    options.use_copy_lane = options.use_copy_lane && stream_buffer->IsCoherent();
    arena_table.assign(kTrackedAddressLimit >> arena_bits, nullptr);
    if (options.direct_memory_access) {
        const u64 blocks = kTrackedAddressLimit >> backend->BlockBits();
        bda_page_table = std::make_unique<Buffer>(instance, 0, blocks * sizeof(u64),
                                                  MemoryType::DeviceLocal, "BDA Page Table Buffer");
        // Zeroes the table, so blocks start without an address until WritePageTable fills in their
        // runs.
        runtime.FillBuffer(bda_page_table.get(), 0, blocks * sizeof(u64), 0);
        fault_manager = std::make_unique<FaultManager>(instance, scheduler, *this,
                                                       backend->BlockBits(), blocks);
    }
}

BufferCache::~BufferCache() {
    // A fence's write-back that never landed: its staging goes back unread.
    if (gpu_writes_in_flight) {
        // A tick equal to the current one belongs to work not yet submitted, so the GPU cannot be
        // using the staging and there is nothing to wait for.
        if (gpu_writes_in_flight->tick < scheduler.CurrentTick() &&
            !scheduler.MasterSemaphore()->Wait(gpu_writes_in_flight->tick)) {
            // The GPU may still write the staging: it is not handed back.
            LOG_ERROR(Render_Vulkan, "Write-back staging may still be in use; not reused");
            return;
        }
        for (const WriteBackBatch& batch : gpu_writes_in_flight->batches) {
            runtime.GetStagingBufferPool().FreeDeferred(batch.staging);
        }
    }
}

// Packs the runs into one staging buffer and records one copy region for each. An entry is an
// 8-byte address indexed by block number, so a run of three addresses starting at block 5 writes
// 24 bytes at offset 40. Without direct memory access there is no table and the call does nothing.
void BufferCache::WritePageTable(const PageTableRuns& runs) {
    if (!bda_page_table || runs.empty()) {
        return;
    }
    u64 bytes = 0;
    for (const auto& run : runs) {
        bytes += run.addresses.size() * sizeof(u64);
    }
    const Vulkan::StagingBufferRef staging =
        runtime.GetStagingBufferPool().Request(bytes, MemoryType::HostUncached);
    boost::container::small_vector<vk::BufferCopy, 4> copies;
    u64 offset = 0;
    for (const auto& run : runs) {
        const u64 size = run.addresses.size() * sizeof(u64);
        std::memcpy(staging.mapped_data + offset, run.addresses.data(), size);
        copies.push_back({staging.offset + offset, run.first_block * sizeof(u64), size});
        offset += size;
    }
    staging.buffer->Flush(staging.offset, bytes);
    runtime.CopyBuffer(staging.buffer, bda_page_table.get(), {copies.data(), copies.size()});
}

void BufferCache::SubmitPendingArenaBinds(Vulkan::SubmitInfo& info) {
    backend->SubmitPendingBinds(info);
}

// Uploads CPU-modified bytes for whole arenas, since a shader that uses raw addresses does not
// announce which ranges it will read. It also arms the fault buffer, which the next TickFrame then
// processes.
void BufferCache::SynchronizeDmaBuffers() {
    fault_buffer_armed = true;
    if (backend->IsSparse()) {
        for (const auto& [begin, end] : backend->BackedRanges()) {
            // The end is exclusive, so the last page comes from end - 1. Using end itself could
            // name the following arena page and make GetArena create or merge an arena for
            // nothing.
            if (Buffer* arena = GetArena(ArenaPage(begin), ArenaPage(end - 1))) {
                SynchronizeMemory(*arena, begin, static_cast<u32>(end - begin), false, false);
            }
        }
        return;
    }
    for (const auto& arena : arenas) {
        // Arenas replaced by a merge are no longer in the table.
        if (arena_table[ArenaPage(arena->CpuAddr())] == arena.get()) {
            SynchronizeMemory(*arena, arena->CpuAddr(), static_cast<u32>(arena->SizeBytes()),
                              false, false);
        }
    }
}

// Without direct memory access there is no fault manager. With it, the fault buffer is processed
// only in frames where SynchronizeDmaBuffers armed it.
void BufferCache::TickFrame() {
    memory_tracker.WatchDeferredPages();
    if (fault_buffer_armed && fault_manager) {
        fault_buffer_armed = false;
        fault_manager->ProcessFaultBuffer();
    }
}

// Picks one of three routes: a copy in the stream ring, a remembered arena lookup, or the full
// arena path. An untrackable range yields a null buffer, which callers have to check for.
BufferCache::Result BufferCache::ObtainSlow(u64 address, u32 size, const void* host,
                                            ObtainBufferFlags flags) {
    ++counters.calls;
    // A zero-sized binding still needs a valid buffer and offset.
    const u32 length = std::max<u32>(size, 1);
    if (!MemoryTracker::IsTrackable(address, length)) {
        ++counters.refused;
        return {nullptr, 0};
    }
    const bool is_written = HasFlag(flags, ObtainBufferFlags::Written);
    const bool texel = HasFlag(flags, ObtainBufferFlags::TexelBuffer);
    const bool skip_stream = HasFlag(flags, ObtainBufferFlags::SkipStream);

    // The ring copy is taken from guest memory, so it is right only while guest memory holds the
    // newest bytes. That rules out ranges the GPU modified, and texel buffers over an image, whose
    // contents may have to come from that image.
    if (!is_written && !skip_stream && length <= options.stream_threshold &&
        !memory_tracker.IsRegionGpuModified(address, length) &&
        !(texel && images.HasImageInRange(address, length))) {
        return StreamSmall(address, length, host);
    }

    BucketSpan span{};
    u64 epoch = 0;
    u32 signature = 0;
    // Writes never use the memo, because they must reach the tracking steps in ObtainFromArena.
    // Small reads that fell through the streaming test are left out as well, unless streaming was
    // ruled out by the flag. In those cases the epoch stays zero, which stops ObtainFromArena from
    // inserting an entry.
    if (options.lookup_memo && !is_written && (skip_stream || length > options.stream_threshold)) {
        span = BucketSpan::Of(address, length);
        signature = texel && span.count != 0 ? images.ImageSignature(span) : 0;
        // Read before any state is examined, so that a change made during the lookup shows up as a
        // different epoch when ObtainFromArena compares it again.
        epoch = buckets.ReadEpoch(span);
        if (const LookupMemo::Entry* hit = memo.Find(address, length, epoch, signature)) {
            ++counters.memo_hits;
            return {hit->buffer, hit->offset};
        }
    }
    return ObtainFromArena(address, length, flags, span, epoch, signature);
}

// Entry for a caller that has already read the epoch itself. The image signature is passed as
// zero, so a texel request is remembered only if its span's signature is zero too.
BufferCache::Result BufferCache::ObtainMissed(u64 address, u32 length, ObtainBufferFlags flags,
                                              u64 epoch) {
    ++counters.calls;
    if (!MemoryTracker::IsTrackable(address, length)) {
        ++counters.refused;
        return {nullptr, 0};
    }
    return ObtainFromArena(address, length, flags, BucketSpan::Of(address, length), epoch, 0);
}

// Finds or creates the arena, makes sure its blocks have memory, publishes their addresses and
// only then uploads into them. A memo entry is added at the end if nothing about the range changed
// on the way.
BufferCache::Result BufferCache::ObtainFromArena(u64 address, u32 length, ObtainBufferFlags flags,
                                                 const BucketSpan& span, u64 epoch,
                                                 u32 signature) {
    const bool is_written = HasFlag(flags, ObtainBufferFlags::Written);
    const bool texel = HasFlag(flags, ObtainBufferFlags::TexelBuffer);
    CopyScopeRelease release{port};
    Buffer* arena = GetArena(ArenaPage(address), ArenaPage(address + length - 1));
    if (arena == nullptr) {
        ++counters.refused;
        return {nullptr, 0};
    }
    PageTableRuns table;
    // Must precede the upload below: in a sparse arena the blocks may have no memory yet.
    backend->EnsureResident(*arena, address, length, table);
    WritePageTable(table);
    bool from_image = false;
    if (!is_written) {
        from_image = SynchronizeMemory(*arena, address, length, false, texel);
    } else {
        // A GPU write tells the image side first, then uploads CPU-modified bytes so that parts
        // the GPU leaves alone are still right. The range joins gpu_written_ranges last, which
        // lets a later download find these bytes.
        images.BeforeGpuWrite(address, length);
        SynchronizeMemory(*arena, address, length, true, false);
        gpu_written_ranges.Add(address, address + length);
    }
    const u64 offset = address - arena->CpuAddr();
    // A range with pages still CPU-modified after the upload (kept unwatched,
    // or their protection failed) is copied again on every lookup: a memo
    // entry would serve it without the copy.
    if (epoch != 0 && !from_image && memory_tracker.IsUploadClean(address, length) &&
        (!texel || (images.ImageSignature(span) == signature &&
                    images.IsRangeClearOfImagesAndMeta(address, length))) &&
        buckets.ReadEpoch(span) == epoch) {
        memo.Insert({address, epoch, arena, offset, length, signature});
    }
    return {arena, offset};
}

// Tries the copy lane for larger pieces, then an in-place append to the ring, and finally Map and
// Commit. The host pointer serves the in-place path alone; the other two start from the guest
// address.
BufferCache::Result BufferCache::StreamSmall(u64 address, u32 size, const void* host) {
    // Guest memory in an offloaded window is stale until the faulting thread has written it back,
    // so that must finish before the bytes are copied.
    AwaitReadbacksOver(address, size);
    if (options.use_copy_lane && size >= options.lane_min_bytes) {
        if (const auto [offset, ok] = StreamViaLane(address, size); ok) {
            ++counters.stream_lane;
            return {stream_buffer.get(), offset};
        }
    }
    u64 offset = 0;
    if (u8* dest = stream_buffer->AppendInPlace(size, uniform_alignment, scheduler.CurrentTick(),
                                                offset)) {
        if (host != nullptr) {
            std::memcpy(dest, host, size);
        } else {
            port.Read(address, dest, size);
        }
        ++counters.stream_inline;
        return {stream_buffer.get(), offset};
    }
    CopyScopeRelease release{port};
    const auto [dest, mapped_offset] = stream_buffer->Map(size, uniform_alignment, true);
    ASSERT_MSG(dest != nullptr, "Failed to map {:#x} stream bytes", size);
    port.Read(address, dest, size);
    stream_buffer->Commit();
    ++counters.stream_mapped;
    return {stream_buffer.get(), mapped_offset};
}

// Resolves the range to host memory and hands the pieces to the lane. It handles at most two
// contiguous host pieces; a range that would need a third is refused. Refusal happens before ring
// space is mapped, so the caller can still take another path.
std::pair<u64, bool> BufferCache::StreamViaLane(u64 address, u32 size) {
    StreamCopyLane& lane = *options.lane;
    if (lane.ActiveWorkers() == 0 || size < lane.MinBytes() || !stream_buffer->IsCoherent() ||
        !port.OnCommandProcessor()) {
        return {0, false};
    }
    struct Piece {
        const u8* source;
        u64 size;
    };
    Piece pieces[2]{};
    u32 count = 0;
    u64 done = 0;
    while (done < size) {
        const u8* host = nullptr;
        const u64 piece = port.Resolve(address + done, size - done, &host);
        // Zero or null means that this address has no host memory to copy from. The count test
        // protects the two-element array.
        if (piece == 0 || host == nullptr || count == 2) {
            lane.CountUnresolved();
            return {0, false};
        }
        pieces[count++] = {host, std::min<u64>(piece, size - done)};
        done += pieces[count - 1].size;
    }
    const auto [dest, offset] = stream_buffer->Map(size, std::max<u64>(64, uniform_alignment), true);
    if (dest == nullptr) {
        return {0, false};
    }
    u8* out = dest;
    bool accepted = true;
    for (u32 i = 0; i < count; ++i) {
        // Once the lane refuses a piece, the short circuit stops further pushes, and that piece
        // and those after it are copied here. The mapped range is thus always used, and the result
        // is still a success.
        accepted = accepted && lane.Push(pieces[i].source, out, static_cast<u32>(pieces[i].size));
        if (!accepted) {
            std::memcpy(out, pieces[i].source, pieces[i].size);
        }
        out += pieces[i].size;
    }
    stream_buffer->Commit();
    return {offset, true};
}

void BufferCache::DrainStreamCopies() {
    if (options.use_copy_lane) {
        options.lane->DrainProducer();
    }
}

// Uploads the CPU-modified parts of a range into its arena, and returns true only when the image
// side supplied contents. For a GPU write the clean shortcut is skipped, because
// ForEachUploadRange also has to see the write flag.
bool BufferCache::SynchronizeMemory(Buffer& arena, u64 address, u32 size, bool is_written,
                                    bool check_images) {
    bool collect = true;
    if (!is_written) {
        ++counters.clean_checks;
        if (memory_tracker.IsUploadClean(address, size)) {
            ++counters.clean_hits;
            collect = false;
        }
    }
    if (collect) {
        // dstOffset holds the guest address while collecting.
        boost::container::small_vector<vk::BufferCopy, 4> copies;
        memory_tracker.ForEachUploadRange(address, size, is_written, [&](u64 run, u64 run_size) {
            // Joins runs that touch, so two neighbouring runs become one copy region.
            if (!copies.empty() && copies.back().dstOffset + copies.back().size == run) {
                copies.back().size += run_size;
            } else {
                copies.push_back({0, run, run_size});
            }
        });
        auto& staging_pool = runtime.GetStagingBufferPool();
        for (std::size_t first = 0; first < copies.size();) {
            u64 batch_bytes = 0;
            std::size_t last = first;
            // Fills a batch up to 16 MiB but always takes at least one run, otherwise a larger run
            // would loop forever. Runs of 10, 4, 5 and 20 MiB give batches of 14, 5 and 20 MiB.
            while (last < copies.size() &&
                   (batch_bytes == 0 || batch_bytes + copies[last].size <= kUploadBatchBytes)) {
                batch_bytes += copies[last].size;
                ++last;
            }
            const Vulkan::StagingBufferRef staging =
                staging_pool.Request(batch_bytes, MemoryType::HostUncached);
            u64 running = 0;
            for (std::size_t i = first; i < last; ++i) {
                vk::BufferCopy& copy = copies[i];
                // A CPU-modified page of a window in flight (a CPU write
                // settled or a drop since the window was recorded) is read
                // once the faulting thread wrote the window back.
                AwaitReadbacksOver(copy.dstOffset, copy.size);
                port.Read(copy.dstOffset, staging.mapped_data + running, copy.size);
                copy.srcOffset = staging.offset + running;
                // The guest address has served its purpose for the wait and the read, and now
                // becomes an offset in the arena. Doing this earlier would make both use a wrong
                // address.
                copy.dstOffset -= arena.CpuAddr();
                running += copy.size;
            }
            staging.buffer->Flush(staging.offset, batch_bytes);
            runtime.CopyBuffer(staging.buffer, &arena,
                               std::span<const vk::BufferCopy>{copies.data() + first, last - first});
            ++counters.upload_batches;
            counters.uploaded_bytes += batch_bytes;
            first = last;
        }
        if (!copies.empty()) {
            ++counters.uploads;
        }
    }
    if (!is_written && check_images) {
        return images.SynchronizeBufferFromImage(arena, address, size);
    }
    return false;
}

// Offers the bytes as a source for an image. If the GPU modified the range, the arena has the
// newest bytes and is used; otherwise a staging copy of guest memory is enough and no arena is
// created. A zero size still requests one byte of staging.
BufferCache::Result BufferCache::ObtainBufferForImage(u64 address, u32 size) {
    if (!MemoryTracker::IsTrackable(address, std::max<u32>(size, 1))) {
        return {nullptr, 0};
    }
    if (memory_tracker.IsRegionGpuModified(address, size)) {
        return ObtainBuffer(address, size, ObtainBufferFlags::None);
    }
    AwaitReadbacksOver(address, size);
    const Vulkan::StagingBufferRef staging = runtime.GetStagingBufferPool().Request(
        std::max<u32>(size, 1), MemoryType::HostUncached, storage_alignment);
    if (staging.mapped_data == nullptr) {
        return {nullptr, 0};
    }
    port.Read(address, staging.mapped_data, size);
    staging.buffer->Flush(staging.offset, staging.size);
    return {staging.buffer, staging.offset};
}

// Returns the one arena that covers the given pages, creating it if needed. If the pages are empty
// or belong to several arenas, a new arena spans the request and the full extent of each arena it
// touches. With 20 arena bits, pages 3 to 4 ask for 0x300000..0x500000; an arena at
// 0x400000..0x600000 on page 4 widens that to 0x300000..0x600000. Null means the result would
// exceed the limit.
Buffer* BufferCache::GetArena(u64 first_page, u64 last_page) {
    Buffer* const first = arena_table[first_page];
    bool same = first != nullptr;
    u64 begin = first_page << arena_bits;
    u64 end = (last_page + 1) << arena_bits;
    boost::container::small_vector<Buffer*, 4> old;
    for (u64 page = first_page; page <= last_page; ++page) {
        Buffer* arena = arena_table[page];
        same = same && arena == first;
        // An arena's pages are consecutive in the table, so comparing with the last entry is
        // enough to list it once.
        if (arena != nullptr && (old.empty() || old.back() != arena)) {
            old.push_back(arena);
            begin = std::min(begin, arena->CpuAddr());
            end = std::max(end, arena->CpuAddr() + arena->SizeBytes());
        }
    }
    if (same) {
        return first;
    }
    // A sparse arena may span two arena pages at most, so the three-page case above would be
    // refused there. Dense arenas follow the configured maximum.
    const u64 limit = backend->IsSparse() ? u64{2} << arena_bits : options.max_arena_size;
    if (end - begin > limit) {
        LOG_WARNING(Render_Vulkan,
                    "Buffer request {:#x}..{:#x} needs an arena of {:#x} bytes; skipped",
                    first_page << arena_bits, (last_page + 1) << arena_bits, end - begin);
        return nullptr;
    }
    // Replaced arenas stay in this list after a merge; just the table stops pointing to them. Code
    // that walks the list must check the table, as SynchronizeDmaBuffers does.
    Buffer& arena = *arenas.emplace_back(backend->CreateArena(begin, end - begin));
    PageTableRuns table;
    if (!old.empty()) {
        LOG_WARNING(Render_Vulkan, "Migrating arena");
        backend->Merge(arena, {old.data(), old.size()});
        ++counters.arena_merges;
        // Memo entries name the old arenas.
        buckets.RaiseAll();
    }
    // Covers the widened range, not just the requested pages, so pages of the old arenas now lead
    // to the merged one.
    for (u64 page = begin >> arena_bits; page < (end >> arena_bits); ++page) {
        arena_table[page] = &arena;
    }
    backend->OnCreated(arena, table);
    WritePageTable(table);
    return &arena;
}

bool BufferCache::IsRegionGpuModified(u64 address, u64 size) const {
    return memory_tracker.IsRegionGpuModified(address, size);
}

// Widens a store of 1 to 8 bytes to its fault window, which must be a power of two for the mask to
// work. With a window of 0x10000 larger than a page, 8 bytes at 0x2FFFC start at 0x20000 and end
// at 0x30004, giving a size of 0x10004, so a store across the window's end is still covered in
// full.
std::pair<u64, u64> BufferCache::BracketRange(u64 address, u64 size) const {
    const u64 window = options.fault_window;
    if (size >= 1 && size <= 8 && window > kPageSize) {
        const u64 start = address & ~(window - 1);
        return {start, std::max(address + size, start + window) - start};
    }
    return {address, size};
}

// Handles a CPU store to tracked memory. If the GPU has newer bytes there and readbacks are on,
// they are brought back first; otherwise the pages are just marked as CPU-modified.
void BufferCache::InvalidateMemory(u64 address, u64 size, bool on_cp) {
    if (size == 0 || !MemoryTracker::IsTrackable(address, size)) {
        return;
    }
    const auto [bracket_start, bracket_size] = BracketRange(address, size);
    // Spans the whole bracket and not just the store, because the fault window can change the
    // state of pages around it.
    CleanChange change{buckets, bracket_start, bracket_size};
    if (options.readbacks_mode != 0 && memory_tracker.IsRegionGpuModified(address, size)) {
        // The GPU's bytes come back before the CPU's store lands on them.
        ReadMemory(address, size, true, on_cp);
        if (size <= 8) {
            ExtendWriteFault(address);
        }
    } else if (size <= 8) {
        // The store and its fault window in one protection change.
        memory_tracker.MarkWriteFault(address, size, options.fault_window);
    } else {
        memory_tracker.MarkRegionAsCpuModified(address, size);
    }
}

// Gives the neighbours of a small store the same window treatment after a readback. A window no
// larger than a page has no neighbours to add.
void BufferCache::ExtendWriteFault(u64 address) {
    const u64 window = options.fault_window;
    if (window <= kPageSize) {
        return;
    }
    memory_tracker.ExtendWriteFault(address & ~(window - 1), window);
}

// Brings GPU-written bytes back to guest memory by one of three routes. On the command processor
// it works directly; on another thread it tries the offloaded path, and falls back to running the
// whole readback on the command processor.
void BufferCache::ReadMemory(u64 address, u64 size, bool is_write, bool on_cp) {
    if (size == 0 || !MemoryTracker::IsTrackable(address, size)) {
        return;
    }
    if (on_cp || port.OnCommandProcessor()) {
        ReadMemoryOnProcessor(address, size, is_write);
        return;
    }
    if (options.readback_offload && OffloadReadback(address, size, is_write)) {
        return;
    }
    readback_counters.synchronous.fetch_add(1, std::memory_order_relaxed);
    NsTimer timer{readback_counters.synchronous_ns};
    port.RunOnCommandProcessor([this, address, size, is_write] {
        ReadMemoryOnProcessor(address, size, is_write);
    });
}

// Calls ReadMemoryOnProcessor directly, so it has to run on the command processor's thread.
void BufferCache::ReadBackForGpuRead(u64 address, u64 size) {
    if (size == 0 || !MemoryTracker::IsTrackable(address, size) ||
        !memory_tracker.IsRegionGpuModified(address, size)) {
        return;
    }
    // Runs of pages whose newest bytes are the GPU's, one readback each.
    const u64 end = address + size;
    u64 run = 0;
    u64 run_end = 0;
    const auto flush_run = [&] {
        if (run_end > run) {
            ReadMemoryOnProcessor(run, run_end - run, false);
        }
        run = run_end = 0;
    };
    for (u64 page = address & ~(kPageSize - 1); page < end; page += kPageSize) {
        const u64 lo = std::max(page, address);
        const u64 hi = std::min(page + kPageSize, end);
        // A page the CPU has modified as well is left out, since writing the arena's bytes back
        // could overwrite the CPU's store. With four pages where the third fails this test, the
        // first two form one readback and the fourth another.
        const bool gpu_newest = memory_tracker.IsRegionGpuModified(lo, hi - lo) &&
                                memory_tracker.IsUploadClean(lo, hi - lo);
        if (!gpu_newest) {
            flush_run();
            continue;
        }
        if (run_end != lo) {
            flush_run();
            run = lo;
        }
        run_end = hi;
    }
    flush_run();
}

u64 BufferCache::ReadbackWindow() const {
    return options.readback_window != 0 ? options.readback_window : kPageSize;
}

// The caller must hold readback_mutex. Both ranges are half open, so a window ending exactly at
// the address does not overlap.
bool BufferCache::InFlightOverlaps(u64 address, u64 size) const {
    const u64 window = ReadbackWindow();
    return std::any_of(in_flight_windows.begin(), in_flight_windows.end(), [&](u64 base) {
        return base < address + size && address < base + window;
    });
}

// Waits for overlapping windows, then puts returned pieces back into gpu_written_ranges.
// FinishReadback runs on the faulting thread and leaves them in readback_returns instead of
// touching that set itself.
void BufferCache::AwaitWindowsAndMergeReturns(u64 address, u64 size) {
    std::unique_lock lock{readback_mutex};
    readback_done.wait(lock, [&] { return !InFlightOverlaps(address, size); });
    for (const auto& [begin, length] : readback_returns) {
        gpu_written_ranges.Add(begin, begin + length);
    }
    readback_returns.clear();
}

// Waits like the method above but leaves the returned pieces queued, since an upload needs only
// the guest bytes. The acquire load pairs with the release store in FinishReadback: a zero seen
// from there means the written-back bytes are visible too.
void BufferCache::AwaitReadbacksOver(u64 address, u64 size) {
    // Only this thread adds windows: none now means none until it returns.
    if (windows_in_flight.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::unique_lock lock{readback_mutex};
    readback_done.wait(lock, [&] { return !InFlightOverlaps(address, size); });
}

// Has the copy recorded on the command processor, then waits for the GPU and writes guest memory
// from this thread. False means the caller must use the synchronous route, either because the
// range leaves its window or because the GPU kept writing through both attempts.
bool BufferCache::OffloadReadback(u64 address, u64 size, bool is_write) {
    const u64 window = ReadbackWindow();
    const u64 base = address & ~(window - 1);
    // With a window of 0x10000, 8 bytes at 0x1FFFC end at 0x20004, past the window's end at
    // 0x20000, so they are not offloaded.
    if (address + size > base + window) {
        return false;
    }
    // Waits below must not be cut short by the guest's signal handlers.
    AllSignalsMasked masked;
    for (int attempts = 0; attempts < kReadbackAttempts;) {
        Readback readback;
        readback.base = base;
        {
            NsTimer timer{readback_counters.round_trip_ns};
            port.RunOnCommandProcessor([this, &readback] { RecordReadback(readback); });
        }
        if (readback.busy) {
            // Another thread brings this window back: wait for it, then see
            // whether anything is left.
            readback_counters.busy.fetch_add(1, std::memory_order_relaxed);
            NsTimer timer{readback_counters.gpu_wait_ns};
            std::unique_lock lock{readback_mutex};
            // Nothing has been recorded for this thread yet. Once the other window lands, the
            // state is tested below, and the loop records its own window only if GPU bytes remain.
            readback_done.wait(lock, [&] { return !InFlightOverlaps(base, window); });
        } else {
            ++attempts;
            if (!readback.copies.empty()) {
                readback_counters.offloaded.fetch_add(1, std::memory_order_relaxed);
                {
                    NsTimer timer{readback_counters.gpu_wait_ns};
                    if (!scheduler.MasterSemaphore()->Wait(readback.tick)) {
                        LOG_ERROR(Render_Vulkan, "GPU wait for a readback of {:#x} failed", base);
                    }
                }
                FinishReadback(readback);
            }
        }
        // The GPU may have written again while this thread waited, so landing the window is not
        // proof enough. A read is settled once no GPU mark remains on its range.
        bool settled = false;
        if (!is_write) {
            settled = !memory_tracker.IsRegionGpuModified(address, size);
        } else if (size == 0) {
            settled = true;
        } else {
            CleanChange change{buckets, address, size};
            if (options.readbacks_mode != 0) {
                // Test and mark are one tracker call, so a GPU mark cannot slip in between them
                // and be lost.
                settled = memory_tracker.MarkCpuModifiedUnlessGpuModified(address, size);
            } else {
                settled = !memory_tracker.IsRegionGpuModified(address, size);
                memory_tracker.MarkRegionAsCpuModified(address, size);
            }
        }
        if (settled) {
            return true;
        }
    }
    return false;
}

// The command processor's half of an offload. It ends in one of three ways: busy, nothing to copy,
// or a submitted copy with its window listed as in flight.
void BufferCache::RecordReadback(Readback& readback) {
    LandGpuWrites();
    const u64 window = ReadbackWindow();
    {
        std::scoped_lock lock{readback_mutex};
        if (InFlightOverlaps(readback.base, window)) {
            readback.busy = true;
            return;
        }
        // Pieces returned by earlier windows must be back in the set before CollectDownloads
        // searches it, otherwise their bytes would be missed.
        for (const auto& [begin, length] : readback_returns) {
            gpu_written_ranges.Add(begin, begin + length);
        }
        readback_returns.clear();
    }
    Buffer* arena = GetArena(ArenaPage(readback.base), ArenaPage(readback.base));
    const u64 total =
        arena == nullptr
            ? 0
            : CollectDownloads(*arena, readback.base,
                               std::min(window, arena->CpuAddr() + arena->SizeBytes() -
                                                    readback.base),
                               readback.copies);
    if (total == 0) {
        // Nothing in the window came from buffer writes. Cleared here, in
        // order with the GPU marks this thread makes: from the faulting
        // thread it would also clear a GPU write made since, and let a
        // window recorded since be written back over a CPU store.
        memory_tracker.UnmarkRegionAsGpuModified(readback.base, window, false);
        return;
    }
    // The window is cut at the arena's end, because a window can be larger than what remains of
    // the arena.
    readback.size = std::min(window, arena->CpuAddr() + arena->SizeBytes() - readback.base);
    ++counters.readbacks;
    readback.staging = runtime.GetStagingBufferPool().Request(total, MemoryType::HostCached, 0,
                                                              true);
    for (vk::BufferCopy& copy : readback.copies) {
        copy.dstOffset += readback.staging.offset;
    }
    readback.arena_base = arena->CpuAddr();
    // Taken on this thread before the copy is recorded, so a GPU write marked afterwards makes the
    // sum differ.
    readback.mark_sum = memory_tracker.GpuMarkSum(readback.base, readback.size);
    runtime.CopyBuffer(arena, readback.staging.buffer,
                       {readback.copies.data(), readback.copies.size()});
    // Read before the flush, while it still names the submission that contains the copy. After the
    // flush the current tick would belong to later work.
    readback.tick = scheduler.CurrentTick();
    scheduler.Flush(Vulkan::Scheduler::FlushReason::Readback);
    std::scoped_lock lock{readback_mutex};
    in_flight_windows.push_back(readback.base);
    // Relaxed is enough when adding, because the thread that relies on seeing the new window is
    // this one. Removal on another thread uses release.
    windows_in_flight.store(static_cast<u32>(in_flight_windows.size()), std::memory_order_relaxed);
}

// The faulting thread's half, run after the GPU wait. The order matters: guest bytes are written,
// then the marks are cleared, and only then does the window leave the list, so a released waiter
// finds finished memory.
void BufferCache::FinishReadback(const Readback& readback) {
    const Vulkan::StagingBufferRef& staging = readback.staging;
    staging.buffer->Invalidate(staging.offset, staging.size);
    {
        CopyScopeRelease release{port};
        for (const vk::BufferCopy& copy : readback.copies) {
            port.Write(readback.arena_base + copy.srcOffset,
                       staging.mapped_data + (copy.dstOffset - staging.offset), copy.size);
        }
    }
    Skipcache::Framework::Instance().memory_generation.fetch_add(1, std::memory_order_relaxed);
    // A GPU write marked since the copy was recorded keeps the pages
    // GPU-modified, and its pieces go back to the written set.
    const bool unchanged =
        memory_tracker.ClearGpuModifiedIfUnmarked(readback.base, readback.size,
                                                  readback.mark_sum);
    {
        std::scoped_lock lock{readback_mutex};
        if (!unchanged) {
            for (const vk::BufferCopy& copy : readback.copies) {
                readback_returns.emplace_back(readback.arena_base + copy.srcOffset, copy.size);
            }
        }
        // Removes exactly one entry, since RecordReadback refuses a window that overlaps one
        // already listed.
        std::erase(in_flight_windows, readback.base);
        windows_in_flight.store(static_cast<u32>(in_flight_windows.size()),
                                std::memory_order_release);
    }
    readback_done.notify_all();
    // The pool serialises its callers; the staging goes back from here.
    runtime.GetStagingBufferPool().FreeDeferred(staging);
}

// Reads back directly on the command processor. For a store it first checks whether any
// buffer-written byte lies in the affected pages, and skips the GPU wait if there is none.
void BufferCache::ReadMemoryOnProcessor(u64 address, u64 size, bool is_write) {
    LandGpuWrites();
    // Guest memory is written back without the copy scope held, as uploads read it.
    CopyScopeRelease release{port};
    if (is_write) {
        // Widened to whole pages, because the marks are kept by page while gpu_written_ranges is
        // exact to the byte. Another GPU-written piece on the same page must count as well.
        const u64 begin = address & ~(kPageSize - 1);
        const u64 end = (address + size + kPageSize - 1) & ~(kPageSize - 1);
        // A window in flight took its pieces out of gpu_written_ranges and
        // will still write its pages: it lands (or returns its pieces)
        // before this decides, and before the CPU's store follows.
        if (options.readback_offload) {
            AwaitWindowsAndMergeReturns(begin, end - begin);
        }
        if (!gpu_written_ranges.Intersects(begin, end)) {
            // No byte of it came from buffer writes: nothing to keep.
            CleanChange change{buckets, address, size};
            memory_tracker.UnmarkRegionAsGpuModified(begin, end - begin, false);
            memory_tracker.MarkRegionAsCpuModified(address, size);
            return;
        }
    }
    Buffer* arena = GetArena(ArenaPage(address), ArenaPage(address + size - 1));
    if (arena == nullptr) {
        SettleAfterReadback(address, size, is_write);
        return;
    }
    u64 lo = address;
    u64 hi = address + size;
    if (const u64 window = options.readback_window; window != 0) {
        // Grows the range to its readback window without leaving the arena, and never cuts off the
        // request. With a window of 0x10000 in a large arena, 0x10 bytes at 0x12FFF8 become
        // 0x120000..0x130008.
        lo = std::max(arena->CpuAddr(), address & ~(window - 1));
        hi = std::max(hi, lo + window);
    }
    hi = std::min(hi, arena->CpuAddr() + arena->SizeBytes());
    DownloadMemory(*arena, lo, hi - lo, is_write);
}

void BufferCache::DownloadMemory(Buffer& arena, u64 address, u64 size, bool is_write) {
    // Only bytes that GPU work wrote through buffers come back; each piece is
    // padded to 64 bytes in staging.
    if (options.readback_offload) {
        AwaitWindowsAndMergeReturns(address, size);
    }
    // One group is enough, since the range lies within a single arena.
    std::vector<ArenaCopies> groups(1, ArenaCopies{&arena, {}});
    const u64 total = CollectDownloads(arena, address, size, groups[0].copies);
    if (total != 0) {
        WriteBackCopies(std::move(groups), total);
    }
    SettleAfterReadback(address, size, is_write);
}

// Lists the bytes to copy: those on pages the tracker reports for download that were also written
// through buffers. Returns the staging size, or zero if there is nothing to fetch.
template <typename Copies>
u64 BufferCache::CollectDownloads(const Buffer& arena, u64 address, u64 size, Copies& copies) {
    u64 total = 0;
    memory_tracker.ForEachDownloadRangeLocked(address, size, [&](u64 run, u64 run_size) {
        gpu_written_ranges.ForEachOverlap(run, run + run_size, [&](u64 begin, u64 end) {
            copies.push_back({begin - arena.CpuAddr(), total, end - begin});
            // Offsets advance in steps of 64 while the copy keeps its exact length. A first piece
            // of 100 bytes is placed at 0, and the next one starts at 128.
            total += (end - begin + 63) & ~u64{63};
        });
        // The listed pieces leave the set, so another readback does not fetch them twice.
        // FinishReadback returns them if the GPU wrote again in the meantime.
        gpu_written_ranges.Subtract(run, run + run_size);
    });
    return total;
}

// The body is defined in this source file, so this instantiation gives other translation units a
// version to link against. RecordReadback's variant, with its small vector, is instantiated by its
// own call.
template u64 BufferCache::CollectDownloads(const Buffer&, u64, u64,
                                           decltype(ArenaCopies::copies)&);

// Clears the GPU marks, and for a store also marks the pages as CPU-modified. Only the store needs
// a CleanChange: after a read the arena still matches guest memory, so remembered lookups stay
// valid.
void BufferCache::SettleAfterReadback(u64 address, u64 size, bool is_write) {
    std::optional<CleanChange> change;
    if (is_write) {
        change.emplace(buckets, address, size);
    }
    memory_tracker.UnmarkRegionAsGpuModified(address, size, is_write);
}

// Records a GPU write twice: by page in the tracker, which decides when a CPU access needs a
// readback, and by byte in gpu_written_ranges, which decides what that readback copies.
void BufferCache::MarkRegionAsGpuModified(u64 address, u64 size) {
    if (size == 0 || !MemoryTracker::IsTrackable(address, size)) {
        return;
    }
    images.AfterGpuWrite(address, size);
    memory_tracker.MarkRegionAsGpuModified(address, size);
    gpu_written_ranges.Add(address, address + size);
}

// Forgets GPU writes without copying them back. The bytes leave gpu_written_ranges too, or a later
// download on the same pages could write them over newer guest memory.
void BufferCache::UnmarkRegionAsGpuModified(u64 address, u64 size, bool mark_cpu) {
    if (size == 0 || !MemoryTracker::IsTrackable(address, size)) {
        return;
    }
    std::optional<CleanChange> change;
    if (mark_cpu) {
        change.emplace(buckets, address, size);
    }
    memory_tracker.UnmarkRegionAsGpuModified(address, size, mark_cpu);
    gpu_written_ranges.Subtract(address, address + size);
}

// Discards the GPU's version in favour of guest memory: the pages become CPU-modified, so the next
// arena use uploads them again. It runs on the command processor, in order with the GPU marks made
// there.
void BufferCache::DropGpuModified(u64 address, u64 size) {
    if (size == 0 || !MemoryTracker::IsTrackable(address, size)) {
        return;
    }
    port.RunOnCommandProcessor([this, address, size] {
        CleanChange change{buckets, address, size};
        gpu_written_ranges.Subtract(address, address + size);
        memory_tracker.UnmarkRegionAsGpuModified(address, size, true);
    });
}

} // namespace VideoCore
