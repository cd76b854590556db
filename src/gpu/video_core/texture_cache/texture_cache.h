// VideoCore::TextureCache: the images of guest surfaces. A request (texture
// descriptor, render target, video-out buffer) is answered with the slot of
// an image in the image table: an exact match found through the page
// buckets, an image the overlapping ones resolve to, or a new image.
//
// Registered images are listed in one bucket per 256 KiB page they touch
// (entries in registration order) and in a bitmap of 64 KiB pages, so that a
// CPU write on pages without images costs a few bit tests. Their guest pages
// are watched for CPU writes through the page manager; a write marks them
// dirty and stops the watch, and the next use uploads them again unless
// their content hash says nothing changed.
//
// Command-processor thread, except the invalidations (guest threads through
// the fault path) and video-out registration (the presenter).
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gpu/common/slot_vector.h"
#include "gpu/common/small_vector.h"
#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/amdgpu/render_target.h"
#include "gpu/video_core/texture_cache/image.h"
#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/image_view_info.h"
#include "gpu/video_core/texture_cache/texture_cache_host.h"
#include "gpu/video_core/texture_cache/texture_cache_upload_profile.h"
#include "gpu/video_core/texture_cache/write_order.h"

namespace Vulkan {
class Instance;
}

namespace Libraries::VideoOut {
struct BufferAttribute;
}

namespace VideoCore::Skipcache {
class Framework;
}

namespace VideoCore {

class ImageView;
class PageManager;

/// Whether the image's guest bytes are laid out linearly (unknown tile
/// modes count as linear).
bool IsLinearLayout(const ImageInfo& info);

/// The profile's per-frame counters, bumped from any thread.
struct UpimgCounters {
    std::atomic<u32> registered{0};
    std::atomic<u32> freed{0};
    std::atomic<u32> gpu_invalidations{0};
    std::atomic<u32> cpu_invalidations{0};
};

class TextureCache {
public:
    enum class BindingType : u32 {
        Texture = 0,
        Storage = 1,
        RenderTarget = 2,
        DepthTarget = 3,
        VideoOut = 4,
    };

    /// One image request. Texture requests carry the descriptor, the binding
    /// and the two view flags; target and video-out requests come with both
    /// descriptions built.
    struct ImageDesc {
        ImageInfo info{};
        bool info_ready = false;
        ImageViewInfo view_info{};
        BindingType binding = BindingType::Texture;
        AmdGpu::Image tsharp{};
        bool is_depth = false;
        bool view_ready = false;
        bool is_array = false;
        /// View handle remembered by the memo and the backing it belongs to
        /// (BackingIdentity); 0 when none.
        vk::ImageView memo_view{};
        u64 memo_backing = 0;
        /// Index of the memo entry that served or was filled by this request;
        /// 0xFFFF when none.
        u16 memo_index = 0xFFFF;
        /// The bind no-op stamp and layout the memo remembered (0: none): the
        /// binder may skip its transition check while the backing's state
        /// stamp and layout still equal them.
        u64 bind_noop_stamp = 0;
        u32 bind_layout = 0;
    };

    /// Settings read once ("1", "t" or "y" as first character: on).
    struct Settings {
        /// GPU-written linear images are written back to guest memory.
        bool readback_linear = true;
        /// ... asynchronously (only with readback_linear).
        bool readback_linear_async = true;
        /// The lookup memo trusts its own generation and is invalidated by
        /// guest range.
        bool findimg_trust_gen = true;
        /// The lookup memo also remembers view handles, and bind no-ops.
        bool texture_view_memo = true;

        static Settings FromEnvironment();
    };

    const Settings& GetSettings() const {
        return settings;
    }

    /// How far the lookup memo is trusted (driven by the skip-cache
    /// controller; tests set it).
    enum class MemoState : u8 { Off, Learning, Enabled, Quarantined };

    /// One remembered texture lookup.
    struct FindImageMemoEntry {
        AmdGpu::Image tsharp{};
        u64 image_uid = 0;
        u64 generation = 0;
        Common::SlotId image_id{};
        u8 binding = 0;
        u8 key_bits = 0;
        u8 valid = 0;
        ImageViewInfo view_info{};
        /// The view handle made for view_info and the backing it lives on
        /// (0 when none).
        vk::ImageView view{};
        u64 backing = 0;
        u64 gc_tick = 0;
        u64 bind_noop_stamp = 0;
        u32 bind_layout = 0;
        u64 lru = 0;
    };
    /// Guest pages [first, end) an entry's image covers (4 KiB pages).
    struct MemoRange {
        u32 first = 0;
        u32 end = 0;
    };
    struct MemoStats {
        u64 eligible = 0;
        u64 hits = 0;
        u64 cold = 0;
        u64 key = 0;
        u64 gen = 0;
        u64 view = 0;
        u64 veto = 0;
        u64 fills = 0;
        u64 hinted = 0;
        u64 hint_hits = 0;
        u64 hint_none = 0;
        u64 evictions = 0;
        u64 view_hits = 0;
        u64 view_slow = 0;
        u64 view_writes = 0;
        u64 view_divergences = 0;
        u64 noop_records = 0;
        u64 noop_zero = 0;
        u64 range_walks = 0;
        u64 range_invalidated = 0;
        u64 whole_bumps = 0;
        std::array<u64, 4> way_hits{};
    };

    static constexpr u32 kMemoWays = 4;
    static constexpr u32 kMemoSets = 1024;
    static constexpr u32 kMemoEntries = kMemoWays * kMemoSets;

    /// What the exact lookup compares, per image slot.
    struct AddrFilter {
        u64 size_bytes = 0;
        vk::Format format = vk::Format::eUndefined;
        vk::ImageType image_type = vk::ImageType::e2D;
        u16 first_mip = 0;
        u16 mip_count = 0;
        u16 layer_count = 0;
        u32 width = 0;
        u32 height = 0;
        u32 depth = 0;
        u32 first_mip_offset = 0;
        u32 tile_mode = 0;
    };

    /// One image in one 256 KiB page: resident start in 256-byte units,
    /// registered size, slot.
    struct BucketEntry {
        u32 start_256;
        u32 size;
        u32 slot;
    };
    using Bucket = SmallVector<BucketEntry, 4>;

    /// Where a request lies in a cached image: layer and level (-1 when it
    /// is the image itself), and the image (invalid when nothing resolved).
    struct OverlapResult {
        s32 layer = -1;
        s32 mip = -1;
        Common::SlotId image{};
    };

    static constexpr u64 kBucketPageBits = 18;     // 256 KiB
    static constexpr u64 kBitmapPageBits = 16;     // 64 KiB
    static constexpr u64 kAddressLimit = u64{1} << 40;
    static constexpr u32 kPageEpochs = 1024;
    static constexpr u32 kRegionEpochs = 256;
    /// Collector ticks after which an unused image is old.
    static constexpr u64 kOldImageAge = 33;

    /// `instance` null makes images records without Vulkan images (their
    /// transfers are the host's business); `page_manager` null leaves guest
    /// pages unwatched.
    TextureCache(TextureCacheHost& host, PageManager* page_manager,
                 const Vulkan::Instance* instance, u32 max_images = 65536,
                 Settings settings = Settings::FromEnvironment());
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // Requests of the rasterizer and the presenter (none when the guest
    // registers or buffer group describe no image; the description logs why).
    static std::optional<ImageDesc> VideoOutRequest(
        const Libraries::VideoOut::BufferAttribute& attrib, u64 address);
    static std::optional<ImageDesc> ColorTargetRequest(const AmdGpu::ColorBuffer& buffer,
                                                       CbDbExtent extent, bool neo_mode = false);
    /// The depth registers besides DB_* that shape the request.
    struct DepthTargetRegisters {
        u32 num_slices = 1;
        u64 htile_address = 0;
        CbDbExtent extent{};
        /// The write bases, else the read bases.
        bool write_buffer = true;
        /// DB_DEPTH_VIEW and the depth write enable.
        u32 depth_view = 0;
        bool depth_write = false;
    };
    static std::optional<ImageDesc> DepthTargetRequest(const AmdGpu::DepthBuffer& buffer,
                                                       const DepthTargetRegisters& registers);
    /// The presenter's registration of a video-out buffer (serialised with
    /// the command-processor thread by the presenter): the buffer's image,
    /// found or created, marked as a video-out buffer; invalid when the
    /// group describes no image.
    Common::SlotId RegisterVideoOutBuffer(const Libraries::VideoOut::BufferAttribute& attrib,
                                          u64 address);

    // Lookup.
    /// The image for the request; invalid only when the request is refused
    /// (no description, guest address 0, range at or past 1 TiB).
    Common::SlotId FindImage(ImageDesc& desc, bool strict_format = false);
    /// The image starting at `address` whose resident bytes are exactly
    /// `size`; with `gpu_modified_only`, only a GpuModified one.
    Common::SlotId FindImageFromRange(u64 address, u64 size, bool gpu_modified_only);
    /// A texture binding's lookup through the memo. `hint` holds the memo
    /// index remembered for the binding slot (0xFFFF: none) and is updated.
    /// Invalid when the descriptor fails the gate.
    Common::SlotId FindImageMemoized(ImageDesc& desc, const AmdGpu::Image& tsharp, u16* hint);
    static MemoRange MemoRangeOf(u64 address, u64 size);
    /// Invalidates the memo entries whose images cover part of the range.
    void InvalidateMemoRange(u64 address, u64 size);
    /// The thread registrations may invalidate memo ranges from; elsewhere
    /// they move the memo generation (every entry goes stale).
    void SetCommandProcessorThread(std::thread::id id) {
        command_thread = id;
    }
    MemoState memo_state = MemoState::Enabled;
    /// The skip-cache framework (null: none). When set, the memo takes its
    /// state and its verification sampling from the framework's FINDIMG
    /// record instead of memo_state, reports hits, misses, fills,
    /// verifications and divergences there, and the cache raises the
    /// framework's texture generation, GPU-write and metadata-change counters.
    Skipcache::Framework* framework = nullptr;
    /// The texture generation of the rest of the GPU side (used in place of
    /// the memo's own when findimg_trust_gen is off); moved by every
    /// registration, unregistration and deletion.
    std::atomic<u64> global_generation{1};
    /// Verify the next trusted hit against a full lookup (then cleared).
    bool memo_verify_next = false;
    MemoStats memo_stats{};
    const FindImageMemoEntry& MemoEntry(u16 index) const {
        return memo[index];
    }

    /// Whether a texture descriptor may find or create an image.
    bool GateTsharp(const AmdGpu::Image& tsharp);
    /// Clears MaybeGpuDirty and stamps the collector tick.
    void TouchImage(Image& image);

    /// Creates and registers an image for the description (all dirty bits
    /// set, so its first use uploads it).
    Common::SlotId CreateImage(const ImageInfo& info);

    // Overlaps.
    OverlapResult ResolveOverlap(const ImageInfo& request, BindingType binding,
                                 Common::SlotId cached, Common::SlotId merged);
    Common::SlotId ResolveDepthOverlap(const ImageInfo& request, BindingType binding,
                                       Common::SlotId cached);
    Common::SlotId ExpandImage(const ImageInfo& request, Common::SlotId cached);
    /// The cached image is level `mip`, layer `layer` of the request and
    /// holds texels the GPU wrote that guest memory lacks: the image that
    /// serves the request (merged, or a new one read from guest memory)
    /// takes them into that level, and the cached image goes.
    Common::SlotId TakeInLevel(const ImageInfo& request, Common::SlotId cached,
                               Common::SlotId merged, u32 mip, u32 layer);
    /// The cached image is the request's chain kept from a later level
    /// (`first_level`) and holds texels the GPU wrote: they go into those
    /// levels of the image that serves the request, as for TakeInLevel.
    Common::SlotId TakeInLevels(const ImageInfo& request, Common::SlotId cached,
                                Common::SlotId merged, u32 first_level);
    /// The cached image starts where the request does, in another tiling,
    /// and holds texels the GPU wrote: the request reads their guest bytes
    /// in its own tiling (host.CopyThroughGuestLayout), and the cached image
    /// goes; it stays when the host cannot convert them, and the request's
    /// image keeps the guest's bytes.
    Common::SlotId TakeInRetiled(const ImageInfo& request, Common::SlotId cached,
                                 Common::SlotId merged);
    /// The image took `from`'s texels in: the bytes `from` held newer than
    /// memory within its range are its own, at their stamps.
    void TakeOverHeldBytes(Common::SlotId id, const Image& from);
    /// The ones above: `copy` (dst, src) moves the texels, or answers false
    /// when it cannot (the cached image then stays as it is).
    Common::SlotId TakeInTexels(const ImageInfo& request, Common::SlotId cached,
                                Common::SlotId merged,
                                const std::function<bool(Image&, Image&)>& copy);

    // Registry and lifetime.
    void RegisterImage(Common::SlotId id);
    void UnregisterImage(Common::SlotId id);
    void TrackImage(Common::SlotId id);
    void UntrackImage(Common::SlotId id);
    void UntrackImageHead(Common::SlotId id);
    void UntrackImageTail(Common::SlotId id);
    /// Untracks, unregisters and deletes (after the GPU is done) an image.
    void FreeImage(Common::SlotId id);

    // Collection.
    /// Image memory thresholds in bytes: collection starts at `start`,
    /// presses harder at `trigger`, hardest at `critical`.
    struct Budget {
        u64 start = 0;
        u64 trigger = 0;
        u64 critical = 0;
    };
    /// The thresholds for a device with `device_local` bytes; without a
    /// budget query, start 0, trigger 1.5 GiB and critical 3 GiB.
    static Budget ImageBudget(u64 device_local, bool has_budget_query);
    /// Frees images unused for a while when the memory in use passes the
    /// budget, then moves the collector tick. Called at every submission.
    void RunGarbageCollector();
    /// Every this many collector ticks `device_usage` replaces
    /// `memory_usage`.
    static constexpr u64 kDeviceUsageInterval = 64;
    /// The device's memory in use, where it can tell (an instance with a
    /// memory-budget query); empty otherwise. Tests set their own.
    std::function<u64()> device_usage;
    Budget budget{};
    /// Bytes of the registered images' device memory, or the device's
    /// usage since the last query (tests inject levels).
    u64 memory_usage = 0;
    struct CollectorStats {
        u64 runs = 0;
        u64 aggressive = 0;
        u64 visited = 0;
        u64 relinks = 0;
        u64 freed = 0;
    };
    CollectorStats collector_stats{};

    // Keeping images current.
    /// Brings the image up to date with guest memory before a use: nothing
    /// when its fast state says it was clean at most 8192 ticks ago,
    /// otherwise the dirty bits decide (an unchanged content hash clears
    /// MaybeCpuDirty without an upload). Starts the watch of its pages.
    void UpdateImage(Common::SlotId id, RefreshSite site);
    /// Uploads the image's resident levels from guest memory and clears its
    /// dirty bits. Images holding newer bytes of its range than memory
    /// write them back first (but `taking_from`, whose texels the caller
    /// copies in afterwards).
    void RefreshImage(Image& image, RefreshSite site, const Image* taking_from = nullptr);

    // The order of writes (WriteOrder) over guest memory.
    /// Which writer wrote each byte last.
    const WriteOrder& Order() const {
        return *order;
    }
    /// The GPU wrote the whole image outside a target or storage binding (a
    /// resolve, a clear, a copy into it, or a draw replayed by a rasterizer
    /// memo): it holds its bytes' newest copy, and every other image over
    /// them is stale.
    void NoteGpuWrite(Common::SlotId id);
    /// Whether an image on the guest pages of [address, address + size)
    /// holds a newer copy than memory of any of its bytes. Any thread.
    bool ImagesHoldNewerBytes(u64 address, u64 size);
    /// Before a write whose bytes are not all known lands in the range (a
    /// game store, after which its pages are no longer watched for any
    /// image on them; the command processor's own writes): every image on
    /// those pages that holds bytes newer than memory writes them back, so
    /// that this write and the unwatched stores after it land over them.
    /// Command-processor thread.
    void LandImagesUnder(u64 address, u64 size);
    /// Before the GPU reads [address, address + size) from guest memory (a
    /// DMA copy's source): bytes images hold newer than memory there are
    /// written back first. Command-processor thread.
    void LandImagesBeforeRead(u64 address, u64 size);

    // Targets, storage images and their metadata.
    enum class MetaType : u32 { CMask = 0, FMask = 1, HTile = 2 };
    struct MetaDataInfo {
        MetaType type = MetaType::CMask;
        Common::SlotId image_id{};
        u64 owner_uid = 0;
        u32 samples = 1;
        u32 htile_mask = 0xFFFFFFFF;
    };
    void RegisterMeta(u64 address, const MetaDataInfo& info);
    void UnregisterMeta(u64 address, u64 owner_uid);
    std::optional<MetaType> IsMeta(u64 address) const;
    std::optional<MetaDataInfo> MetaAt(u64 address) const;

    /// Prepares a texture or storage binding: brings the image up to date
    /// (storage images become GPU-written) and returns the request's view
    /// (none for records without Vulkan images): the memo's when it was
    /// made on the image's current backing, else the image's own (then
    /// remembered in the memo entry that served the request).
    vk::ImageView FindTexture(Common::SlotId id, const ImageDesc& desc);
    /// After the binder bound the texture in `layout`: remembers in the
    /// request's memo entry whether that bind needed no barrier.
    void RecordBindNoop(Common::SlotId id, const ImageDesc& desc, vk::ImageLayout layout);
    /// Identity of the image's current backing (its Vulkan image); 0 when none.
    static u64 BackingIdentity(const Image& image);
    /// A storage binding: the image becomes GPU-written and, when linear,
    /// queued for write-back.
    Common::SlotId FindTextureStorage(Common::SlotId id);
    /// A colour target: GPU-written, queued for write-back when linear, its
    /// CMASK and FMASK addresses registered; the view of the request.
    ImageView* FindRenderTarget(Common::SlotId id, const ImageDesc& desc);
    /// A depth target with its HTILE registered and its stencil plane found
    /// or created; GPU-written when the draw `writes` its depth or stencil
    /// (a target only tested against writes no byte).
    ImageView* FindDepthTarget(Common::SlotId id, const ImageDesc& desc, bool writes = true);
    /// The format-less image of the depth target's separate stencil plane.
    Common::SlotId AssociateStencil(Common::SlotId depth_id, const ImageInfo& depth_info);

    // Write-backs.
    /// Queues a GPU-written image for write-back to guest memory at the next
    /// ProcessDownloadImages (only with readback_linear).
    void QueueDownload(Common::SlotId id);
    /// Writes the queued images back (asynchronously with
    /// readback_linear_async); called at each submission and fence.
    void ProcessDownloadImages();
    size_t PendingDownloads() const {
        std::scoped_lock lock{download_mutex};
        return pending_downloads.size();
    }

    // The buffer cache's questions (command-processor thread).
    /// Whether the page bitmap shows an image in part of the range.
    bool HasImageInRange(u64 address, u64 size) const;
    /// Sum of the image epochs of `count` 256 KiB pages (32 MiB regions
    /// with `coarse`) from index `first`; 1 when the sum is 0.
    u32 ImageSignature(u64 first, u64 count, bool coarse) const;
    /// The metadata record at exactly `address` while its image exists,
    /// still owns it and is registered.
    std::optional<MetaDataInfo> LiveMetaAt(u64 address);
    /// False for an empty range, a live metadata record at the address, or
    /// an image over any of its bytes that the GPU wrote (a later draw into
    /// it need not tell the lookup's memo): a texel-buffer lookup of the
    /// range must not be remembered.
    bool IsRangeClearOfImagesAndMeta(u64 address, u64 size);

    // Upload profile.
    /// Starts a profiled frame: counters zeroed, tags and items emptied.
    void BeginUpimgProfile();
    /// Closes the frame's profile into `out` (the six largest uploads by
    /// size times repeats).
    void EndUpimgProfile(UpimgFrameProfile& out);
    bool IsUpimgProfiling() const {
        return upload_profiling.load(std::memory_order_relaxed);
    }

    // Invalidation.
    /// The CPU wrote [address, address + size).
    void InvalidateMemory(u64 address, u64 size);
    /// The GPU wrote the range outside the image path (a DMA copy or fill,
    /// a buffer store): it is the bytes' newest writer, and every image over
    /// them is stale. `tag` and `kind` (the caller's names for the write)
    /// only feed the upload profile.
    void InvalidateMemoryFromGPU(u64 address, u64 size, u64 tag = 0, u8 kind = 0);
    /// GPU work is about to write the range through a buffer, and may leave
    /// some of it unwritten: images holding newer bytes of it than memory
    /// write them back first; then as InvalidateMemoryFromGPU. The images
    /// over it are marked MaybeGpuDirty (cleared on lookup).
    void BeforeBufferWrite(u64 address, u64 size);
    /// A buffer over the range was written: as InvalidateMemoryFromGPU, and
    /// the images over it are marked MaybeGpuDirty.
    void AfterBufferWrite(u64 address, u64 size);
    /// The range is no longer GPU-mapped: its images are freed.
    void UnmapMemory(u64 address, u64 size);

    /// Whether any registered image covers part of the 64 KiB page of address.
    bool IsPageMarked(u64 address) const;
    /// The bitmap word holding the 64 KiB page of address (64 pages).
    u64 PageBitmapWord(u64 address) const;
    /// Epoch counters of 256 KiB pages (mod 1024) and 32 MiB regions (mod
    /// 256); they grow when images appear or change in the range.
    u32 PageEpoch(u64 address) const;
    u32 RegionEpoch(u64 address) const;

    Image& GetImage(Common::SlotId id) {
        return slot_images[id];
    }
    bool IsImageLive(Common::SlotId id) const {
        return slot_images.IsValid(id);
    }
    /// The slots of the bucket of the 256 KiB page of address, in order.
    std::vector<u32> BucketSlots(u64 address) const;
    const AddrFilter& FilterOf(Common::SlotId id) const {
        return filters[id.index];
    }
    u32 LiveImages() const {
        return slot_images.Size();
    }

    u64 collector_tick = 0;

    struct Stats {
        u64 gate_calls = 0;
        u64 gate_rejects = 0;
        u64 exact_scans = 0;
        u64 exact_candidates = 0;
        u64 exact_hits = 0;
        u64 exact_fallthroughs = 0;
        /// Counted on guest threads too.
        std::atomic<u64> invalidate_probes{0};
        std::atomic<u64> invalidate_skips{0};
        u64 uploads = 0;
        u64 hash_clears = 0;
        u64 fast_skips = 0;
        u64 relock_skips = 0;
        /// Images written back because they held newer bytes than memory
        /// of an image being filled, or of a write's range.
        u64 overlap_write_backs = 0;
        /// Stencil planes copied into one-byte textures over their memory.
        u64 stencil_plane_copies = 0;
    };
    Stats stats{};

private:
    /// Profile of one upload; `dirty` the image's flags before it, `stale`
    /// whether another GPU writer wrote its bytes since it was current.
    void RecordUpload(const Image& image, u32 dirty, bool stale, RefreshSite site,
                      bool arena_source);
    void CountProfile(std::atomic<u32> UpimgCounters::*counter) {
        if (IsUpimgProfiling()) {
            (profile_counters.*counter).fetch_add(1, std::memory_order_relaxed);
        }
    }
    vk::ImageView FindTextureSlow(Image& image, Common::SlotId id, const ImageDesc& desc);
    /// The memo entry remembers exactly this request resolved to `id`.
    bool MemoEntryMatches(const FindImageMemoEntry& entry, const ImageDesc& desc,
                          Common::SlotId id) const;
    Common::SlotId FindImageMemoizedSlow(ImageDesc& desc, const AmdGpu::Image& tsharp,
                                         u32 index, bool key_matched, bool verify,
                                         bool fill, u64 generation);
    /// The memo's state: the framework's FINDIMG state when there is one.
    MemoState EffectiveMemoState() const;
    /// Counts a memo event in the cache's statistics and the framework's
    /// FINDIMG record; `miss` is the framework's miss reason (or -1).
    void CountMemo(u64 MemoStats::*counter, s32 miss = -1);
    void RaiseTextureGeneration();
    u64 MemoGeneration() const {
        return memo_generation.load(std::memory_order_acquire);
    }
    /// Registration side of the memo: range invalidation on the command
    /// thread, a generation move elsewhere.
    void InvalidateMemoForRange(u64 address, u64 size);
    void BumpMemoGeneration();
    using Candidates = SmallVector<Common::SlotId, 8>;

    Common::SlotId FindImageSlow(ImageDesc& desc, bool strict_format, Common::SlotId image_id,
                                 const Candidates& candidates, s32& base_mip, s32& base_layer);
    void DeleteImage(Common::SlotId id);
    /// Destroys an image DeleteImage left for the GPU to finish with.
    void DestroyDeletedImage(Common::SlotId id);
    void StampImage(Image& image);
    /// The images with a bucket entry overlapping [address, address + size),
    /// each once, in bucket order.
    SmallVector<Common::SlotId, 16> ImagesInRange(u64 address, u64 size) const;
    /// The same with the registry mutex held by the caller.
    SmallVector<Common::SlotId, 16> ImagesInRangeLocked(u64 address, u64 size) const;
    template <typename Fn>
    void ForEachImageInRange(u64 address, u64 size, Fn&& fn) {
        for (const Common::SlotId id : ImagesInRange(address, size)) {
            fn(id);
        }
    }
    Bucket* FindBucket(u64 page) const;
    Bucket& GetOrCreateBucket(u64 page);
    void BumpEpochs(u64 address, u64 size);
    void GarbageCollectImages();
    /// The flag word read under the image's mutex (guest threads change it).
    static u32 FlagsOf(Image& image) {
        std::scoped_lock lock{image.mutex};
        return image.flags;
    }
    /// The image is written by the GPU (a draw into a target, a store into
    /// a storage image, a copy): it takes the next stamp and holds its
    /// bytes' newest copy (a depth target also its stencil plane's), and
    /// every other image over them is stale.
    void MarkGpuWriteTarget(Common::SlotId id);
    /// Every image over [address, address + size) but `except` saw a write
    /// at `stamp`: it is filled again at its next use.
    void MarkOthersStale(const Image* except, u64 address, u64 size, u64 stamp);
    /// Before the image is filled from guest memory: the images holding
    /// newer bytes of its range than memory (the image itself included, but
    /// `taking_from`) write them back there, tiled as each lays them out
    /// (a depth target's stencil plane as the plane does). What cannot be
    /// written back whole (a multisampled image or plane, levels the tiling
    /// shaders do not cover) stays where it is, and the image reads the
    /// guest's bytes.
    void LandNewestBytes(Image& image, const Image* taking_from);
    /// The same for the holders of bytes of [address, address + size) (but
    /// `taking_from`); `reader` names the reader in warnings.
    void LandHoldersOver(u64 address, u64 size, u64 reader, const Image* taking_from);
    /// Writes back the bytes the image holds newer than memory (a depth
    /// target's in both planes); false when it cannot be written back whole.
    bool LandImage(Image& image);
    /// The depth image whose separate stencil plane `record` is the record
    /// of (the format-less image over the plane's bytes that its watch and
    /// the writers over them mark); null when none.
    Image* StencilPlaneOwner(const Image& record);
    /// Before a draw into a depth target with a separate stencil plane: the
    /// plane's record is watched, and when a writer wrote the plane's bytes
    /// since the plane last took memory in, the other holders of newer bytes
    /// there land them and the plane takes in every byte it does not hold
    /// newer itself.
    void RefreshStencilPlane(Image& depth, Common::SlotId record);
    /// Whether the bytes the image holds are still newer than memory's: a
    /// CPU write into the image's bytes (seen, or found by its content
    /// hash) is newer, and the image's pieces are dropped.
    bool HeldBytesOutliveCpuWrites(Image& image);
    /// The GPU wrote [address, address + size) through memory or a buffer
    /// at a new stamp: no image holds those bytes, and the images over
    /// them are stale.
    bool RecordMemorySideWrite(u64 address, u64 size, bool maybe_gpu_dirty);
    /// After a one-byte colour image over a stencil plane was filled from
    /// guest memory: over the bytes whose newest writer is a depth target's
    /// draw, where the image lays the plane out as the target does, the
    /// drawn stencil (which lives on the GPU) is copied in.
    void CopyDrawnStencilPlane(Image& image);
    /// A depth image takes the guest bytes of its stencil plane laid out as
    /// `plane` (StencilPlaneOf its description) into its stencil where
    /// memory holds them newest: every byte but those its own draws hold in
    /// `held` (a stencil-only target's texels, or a depth target's plane).
    void TakeInStencilPlane(Image& image, const ImageInfo& plane, HeldPlane held);
    /// Moves the image's metadata address of `type` to `address`.
    void UpdateMetaAddress(Common::SlotId id, MetaType type, u64& current, u64 address);
    bool IsLinearForWriteBack(const ImageInfo& info) const;
    static u64 ImageMemorySize(const Image& image);
    void WatchRange(u64 begin, u64 end, bool add);
    /// Hashes, marks MaybeCpuDirty and untracks (under the image's mutex).
    void StopWatchingUnchanged(Image& image);
    /// Some of the image's pages are no longer watched: the content hash
    /// finds the stores that land there unseen (under the image's mutex).
    void NoteUnwatchedPages(Image& image);
    void UntrackLocked(Image& image);
    bool IsOld(const Image& image) const {
        return collector_tick - image.last_collector_tick >= kOldImageAge;
    }

    Settings settings;
    /// Shared with the host, whose write-back jobs land pieces after the
    /// GPU is done.
    std::shared_ptr<WriteOrder> order = std::make_shared<WriteOrder>();
    std::atomic<bool> upload_profiling{false};
    UpimgCounters profile_counters;
    /// The GPU invalidations of the frame, by slot.
    struct UpimgInvTag {
        u64 image_uid;
        u64 tag;
        u8 kind;
        u32 size;
    };
    std::vector<UpimgInvTag> inv_tags;
    std::vector<UpimgFrameProfile::TopItem> top_items;
    UpimgFrameProfile profile{};
    std::vector<FindImageMemoEntry> memo;
    std::vector<MemoRange> memo_ranges;
    u64 memo_clock = 0;
    u32 learning_burst = 0;
    u32 learning_skips = 0;
    std::atomic<u64> memo_generation{1};
    std::thread::id command_thread;

    TextureCacheHost& host;
    PageManager* page_manager;
    const Vulkan::Instance* instance;
    Common::SlotVector<Image> slot_images;
    Common::SlotVector<ImageView> slot_image_views;
    std::vector<AddrFilter> filters;
    /// Registered images, oldest first, with their place and LRU tick by slot.
    std::list<Common::SlotId> lru;
    std::vector<std::list<Common::SlotId>::iterator> lru_place;
    std::vector<u64> lru_tick;

    using BucketPage = std::array<Bucket, 4096>;
    std::array<std::unique_ptr<BucketPage>, 1024> bucket_pages{};
    mutable std::mutex registry_mutex;
    std::unordered_map<u64, MetaDataInfo> meta;
    std::array<u64, 8> meta_filter{};
    mutable std::mutex download_mutex;
    std::vector<Common::SlotId> pending_downloads;
    /// Images deleted but kept until the GPU is done with them, and the
    /// token their deferred destruction holds: work the scheduler runs after
    /// the cache is gone finds it expired and leaves the images alone (the
    /// destructor destroyed them).
    std::vector<Common::SlotId> deleted_images;
    std::shared_ptr<const bool> lifetime = std::make_shared<const bool>(true);
    std::unique_ptr<std::atomic<u64>[]> page_bitmap;
    std::array<std::atomic<u32>, kPageEpochs> page_epochs;
    std::array<std::atomic<u32>, kRegionEpochs> region_epochs;
};

} // namespace VideoCore
