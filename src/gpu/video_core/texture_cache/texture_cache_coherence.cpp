// Keeping images and guest memory consistent: write watching of image pages,
// CPU and GPU write invalidation, unmapping, and the up-to-date test before
// a use with its upload. The order of writes (WriteOrder) says which image
// holds bytes newer than memory; an image is filled from memory once those
// are written back, and a write into bytes an image holds lands over them.
#include <algorithm>
#include <utility>

#include "gpu/shim/log.h"
#include "gpu/video_core/page_manager/page_manager.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

constexpr u64 kGuestPage = 4096;
/// A fast state older than this many ticks is checked again under the lock.
constexpr u64 kFastStateTicks = 8192;

u64 TrackedSize(const Image& image) {
    if (image.tracked_size != 0) {
        return image.tracked_size;
    }
    return image.info.guest_size > image.info.first_mip_offset
               ? image.info.guest_size - image.info.first_mip_offset
               : 0;
}

/// Telemetry counted on any thread: no locked instruction on the fault
/// path; concurrent counts may be lost.
void CountRelaxed(std::atomic<u64>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void InvalidateFastState(Image& image) {
    image.fast_state.fetch_or(1, std::memory_order_acq_rel);
}

/// The guest pages [address, address + size) lies on.
std::pair<u64, u64> PagesOf(u64 address, u64 size) {
    const u64 begin = address / kGuestPage * kGuestPage;
    const u64 end = (address + size + kGuestPage - 1) / kGuestPage * kGuestPage;
    return {begin, end};
}

} // namespace

void TextureCache::WatchRange(u64 begin, u64 end, bool add) {
    if (page_manager && begin < end) {
        page_manager->UpdatePageWatchers(begin, end - begin, add ? PageOp::Add : PageOp::Remove);
    }
}

void TextureCache::TrackImage(Common::SlotId id) {
    Image& image = slot_images[id];
    if (!(FlagsOf(image) & Registered)) {
        return;
    }
    const u64 begin = ResidentStart(image.info);
    const u64 end = begin + TrackedSize(image);
    std::scoped_lock lock{image.mutex};
    if (image.tracked_start == begin && image.tracked_end == end) {
        return;
    }
    if (image.tracked_start != 0 && image.tracked_end != 0) {
        if (begin < image.tracked_start) {
            WatchRange(begin, image.tracked_start, true);
        }
        if (image.tracked_end < end) {
            WatchRange(image.tracked_end, end, true);
        }
    } else {
        WatchRange(begin, end, true);
    }
    image.tracked_start = begin;
    image.tracked_end = end;
}

void TextureCache::UntrackLocked(Image& image) {
    InvalidateFastState(image);
    if (image.tracked_start != 0 && image.tracked_end != 0) {
        WatchRange(image.tracked_start, image.tracked_end, false);
    }
    image.tracked_start = 0;
    image.tracked_end = 0;
}

void TextureCache::UntrackImage(Common::SlotId id) {
    Image& image = slot_images[id];
    std::scoped_lock lock{image.mutex};
    UntrackLocked(image);
}

void TextureCache::NoteUnwatchedPages(Image& image) {
    // The hash describes memory as the watch went; one taken before an
    // earlier check may describe older bytes (written back since).
    if (image.content_hash == 0 || !(image.flags & MaybeCpuDirty)) {
        image.content_hash = host.HashGuestMemory(ResidentStart(image.info), TrackedSize(image));
    }
    image.flags |= MaybeCpuDirty;
    InvalidateFastState(image);
}

void TextureCache::StopWatchingUnchanged(Image& image) {
    NoteUnwatchedPages(image);
    UntrackLocked(image);
}

void TextureCache::UntrackImageHead(Common::SlotId id) {
    Image& image = slot_images[id];
    std::scoped_lock lock{image.mutex};
    InvalidateFastState(image);
    const u64 begin = ResidentStart(image.info);
    if (image.tracked_start == 0 || begin < image.tracked_start) {
        return;
    }
    const u64 next = (begin / kGuestPage + 1) * kGuestPage;
    WatchRange(begin, std::min(next, image.tracked_end), false);
    image.tracked_start = next;
    if (image.tracked_start >= image.tracked_end) {
        image.tracked_start = image.tracked_end = 0;
        StopWatchingUnchanged(image);
    } else {
        NoteUnwatchedPages(image);
    }
}

void TextureCache::UntrackImageTail(Common::SlotId id) {
    Image& image = slot_images[id];
    std::scoped_lock lock{image.mutex};
    InvalidateFastState(image);
    const u64 end = ResidentStart(image.info) + TrackedSize(image);
    if (image.tracked_end == 0 || image.tracked_end < end) {
        return;
    }
    const u64 cut = end / kGuestPage * kGuestPage;
    WatchRange(std::max(cut, image.tracked_start), end, false);
    image.tracked_end = cut;
    if (image.tracked_end <= image.tracked_start) {
        image.tracked_start = image.tracked_end = 0;
        StopWatchingUnchanged(image);
    } else {
        NoteUnwatchedPages(image);
    }
}

void TextureCache::InvalidateMemory(u64 address, u64 size) {
    CountRelaxed(stats.invalidate_probes);
    if (size == 0) {
        return;
    }
    if (address + size <= kAddressLimit && address + size > address) {
        bool any = false;
        const u64 first = address >> kBitmapPageBits;
        const u64 last = (address + size - 1) >> kBitmapPageBits;
        for (u64 page = first; page <= last && !any;) {
            const u64 word = page_bitmap[page / 64].load(std::memory_order_relaxed);
            const u64 low = page % 64;
            const u64 high = std::min<u64>(63, low + (last - page));
            const u64 mask = (high == 63 ? ~u64{0} : ((u64{1} << (high + 1)) - 1)) &
                             ~((u64{1} << low) - 1);
            any = (word & mask) != 0;
            page += high - low + 1;
        }
        if (!any) {
            CountRelaxed(stats.invalidate_skips);
            return;
        }
    } else if (address >= kAddressLimit) {
        return;
    }
    const auto [page_begin, page_end] = PagesOf(address, size);
    // Held throughout: the images cannot be deleted under this thread.
    std::scoped_lock registry_lock{registry_mutex};
    for (const Common::SlotId id : ImagesInRangeLocked(page_begin, page_end - page_begin)) {
        Image& image = slot_images[id];
        const u64 r = ResidentStart(image.info);
        const u64 t = TrackedSize(image);
        bool head = false;
        bool tail = false;
        {
            std::scoped_lock lock{image.mutex};
            if (address < r + t && r < address + size) {
                image.flags |= CpuDirty;
                UntrackLocked(image);
                CountProfile(&UpimgCounters::cpu_invalidations);
                // Its bytes newer than memory were written back before the
                // store (LandImagesUnder); what is left is older than the
                // stores that follow on its pages, unwatched from now on.
                // (A depth target's stencil plane lies elsewhere: its record
                // over the plane's bytes is marked when a store lands there.)
                order->Forget(image.uid, HeldPlane::Texels);
                continue;
            }
            if (page_end < r + t) {
                head = true;
            } else if (r < page_begin) {
                tail = true;
            } else {
                StopWatchingUnchanged(image);
                continue;
            }
        }
        if (head) {
            UntrackImageHead(id);
        } else if (tail) {
            UntrackImageTail(id);
        }
    }
    order->RecordMemoryWrite(address, address + size);
}

bool TextureCache::RecordMemorySideWrite(u64 address, u64 size, bool maybe_gpu_dirty) {
    host.SettleWriteBacks();
    if (size == 0 || address >= kAddressLimit || !HasImageInRange(address, size)) {
        return false;
    }
    const u64 stamp = order->Advance();
    order->RecordMemoryWrite(address, address + size);
    // Held throughout, as for a CPU write: an image the command thread
    // frees meanwhile is not touched while its slot is reused.
    std::scoped_lock registry_lock{registry_mutex};
    bool marked = false;
    for (const Common::SlotId id : ImagesInRangeLocked(address, size)) {
        Image& image = slot_images[id];
        std::scoped_lock lock{image.mutex};
        image.seen_stamp = std::max(image.seen_stamp, stamp);
        if (maybe_gpu_dirty) {
            image.flags |= MaybeGpuDirty;
        }
        InvalidateFastState(image);
        marked = true;
    }
    return marked;
}

void TextureCache::InvalidateMemoryFromGPU(u64 address, u64 size, u64 tag, u8 kind) {
    if (!RecordMemorySideWrite(address, size, false)) {
        return;
    }
    if (IsUpimgProfiling()) {
        for (const Common::SlotId id : ImagesInRange(address, size)) {
            const Image& image = slot_images[id];
            const UpimgInvTag record{image.uid, tag, kind,
                                     static_cast<u32>(std::min<u64>(size, 0xFFFFFFFF))};
            const auto it = std::find_if(inv_tags.begin(), inv_tags.end(), [&](const auto& t) {
                return t.image_uid == image.uid;
            });
            if (it != inv_tags.end()) {
                *it = record;
            } else {
                inv_tags.push_back(record);
            }
        }
    }
    CountProfile(&UpimgCounters::gpu_invalidations);
    if (framework != nullptr) {
        framework->gpu_write_counter.fetch_add(1, std::memory_order_relaxed);
    }
}

void TextureCache::BeforeBufferWrite(u64 address, u64 size) {
    host.SettleWriteBacks();
    if (size == 0 || address >= kAddressLimit || !HasImageInRange(address, size)) {
        return;
    }
    // The buffer may leave bytes unwritten: it must hold the newest ones.
    LandHoldersOver(address, size, address, nullptr);
    RecordMemorySideWrite(address, size, true);
}

void TextureCache::AfterBufferWrite(u64 address, u64 size) {
    RecordMemorySideWrite(address, size, true);
}

bool TextureCache::ImagesHoldNewerBytes(u64 address, u64 size) {
    if (size == 0 || address >= kAddressLimit || order->PieceCount() == 0) {
        return false;
    }
    // A store stops the watch of its pages for every image on them: the
    // stores that follow there are never seen, so the held bytes must be in
    // memory before them, whichever bytes of the page the first store hits.
    const auto [page_begin, page_end] = PagesOf(address, size);
    if (!HasImageInRange(page_begin, page_end - page_begin)) {
        return false;
    }
    std::scoped_lock registry_lock{registry_mutex};
    for (const Common::SlotId id : ImagesInRangeLocked(page_begin, page_end - page_begin)) {
        const Image* owner = StencilPlaneOwner(slot_images[id]);
        if (order->Holds(slot_images[id].uid) || (owner != nullptr && order->Holds(owner->uid))) {
            return true;
        }
    }
    return false;
}

void TextureCache::LandImagesUnder(u64 address, u64 size) {
    if (!ImagesHoldNewerBytes(address, size)) {
        return;
    }
    const auto [page_begin, page_end] = PagesOf(address, size);
    for (const Common::SlotId id : ImagesInRange(page_begin, page_end - page_begin)) {
        // The image, or the depth target whose stencil plane lies there.
        Image& image = slot_images[id];
        for (Image* holder : {&image, StencilPlaneOwner(image)}) {
            // A CPU write newer than its texels drops them; its stencil
            // plane still lands.
            if (holder != nullptr && order->Holds(holder->uid) &&
                (HeldBytesOutliveCpuWrites(*holder) || order->Holds(holder->uid))) {
                LandImage(*holder);
            }
        }
    }
}

void TextureCache::LandImagesBeforeRead(u64 address, u64 size) {
    host.SettleWriteBacks();
    if (size == 0 || address >= kAddressLimit || !HasImageInRange(address, size)) {
        return;
    }
    LandHoldersOver(address, size, address, nullptr);
}

void TextureCache::UnmapMemory(u64 address, u64 size) {
    order->Erase(address, address + size);
    SmallVector<Common::SlotId, 16> doomed;
    ForEachImageInRange(address, size, [&](Common::SlotId id) { doomed.push_back(id); });
    for (const Common::SlotId id : doomed) {
        if (slot_images.IsValid(id) && (FlagsOf(slot_images[id]) & Registered)) {
            FreeImage(id);
        }
    }
}

void TextureCache::UpdateImage(Common::SlotId id, RefreshSite site) {
    Image& image = slot_images[id];
    const u64 tick = host.CurrentTick();
    const u64 fast = image.fast_state.load(std::memory_order_acquire);
    if ((fast & 3) == 2 && tick - (fast >> 2) <= kFastStateTicks) {
        ++stats.fast_skips;
        return;
    }
    const u64 begin = ResidentStart(image.info);
    const u64 end = begin + TrackedSize(image);
    {
        std::scoped_lock lock{image.mutex};
        if (!(image.flags & kCpuDirtyBits) && !image.IsStale() && image.tracked_start == begin &&
            image.tracked_end == end && tick - image.last_use_tick <= kFastStateTicks) {
            ++stats.relock_skips;
            image.fast_state.store((tick << 2) | 2, std::memory_order_release);
            return;
        }
    }
    TrackImage(id);
    TouchImage(image);
    RefreshImage(image, site);
    image.last_use_tick = tick;
    std::scoped_lock lock{image.mutex};
    if (!(image.flags & kCpuDirtyBits) && !image.IsStale() && image.tracked_start == begin &&
        image.tracked_end == end) {
        image.fast_state.store((tick << 2) | 2, std::memory_order_release);
    }
}

void TextureCache::RefreshImage(Image& image, RefreshSite site, const Image* taking_from) {
    bool stale = false;
    {
        std::scoped_lock lock{image.mutex};
        stale = image.IsStale();
        if ((!(image.flags & kCpuDirtyBits) && !stale) || image.info.sample_count >= 2) {
            return;
        }
        if ((image.flags & (MaybeCpuDirty | CpuDirty)) == MaybeCpuDirty) {
            // Only pages the image shares were written: the content decides.
            const u64 hash = host.HashGuestMemory(ResidentStart(image.info), TrackedSize(image));
            if (image.content_hash != 0 && hash == image.content_hash) {
                image.flags &= ~(MaybeCpuDirty | CpuDirty);
                ++stats.hash_clears;
                if (!stale) {
                    return;
                }
            } else {
                // The CPU wrote the image's bytes on a page it no longer
                // watched: those stores are newer than what it holds.
                image.flags |= CpuDirty;
            }
        }
        // The hash described the bytes before this upload.
        image.content_hash = 0;
    }
    // What the upload takes in: every write stamped so far.
    const u64 synced = order->Now();
    // A stencil-only target's memory is its stencil plane, which the upload
    // of texels does not carry: it takes in the plane's bytes memory holds
    // newest.
    if (image.info.stencil_only) {
        LandNewestBytes(image, taking_from);
        TakeInStencilPlane(image, image.info, HeldPlane::Texels);
    } else if (image.info.first_mip < image.info.mip_count) {
        LandNewestBytes(image, taking_from);
        ++stats.uploads;
        const u32 dirty = FlagsOf(image);
        const bool arena_source = host.UploadImage(image, site);
        if (site == RefreshSite::Texture || site == RefreshSite::Storage) {
            CopyDrawnStencilPlane(image);
        }
        if (IsUpimgProfiling()) {
            RecordUpload(image, dirty, stale, site, arena_source);
        }
    }
    std::scoped_lock lock{image.mutex};
    image.flags &= ~kCpuDirtyBits;
    image.synced_stamp = std::max(image.synced_stamp, synced);
}

void TextureCache::MarkOthersStale(const Image* except, u64 address, u64 size, u64 stamp) {
    bool marked = false;
    for (const Common::SlotId id : ImagesInRange(address, std::max<u64>(size, 1))) {
        Image& other = slot_images[id];
        // The record of the writer's own stencil plane: its draw is what
        // the plane holds.
        if (&other == except || (except != nullptr && other.stencil_of_uid == except->uid)) {
            continue;
        }
        std::scoped_lock lock{other.mutex};
        other.seen_stamp = std::max(other.seen_stamp, stamp);
        InvalidateFastState(other);
        marked = true;
    }
    // Memos that skip a lookup while no GPU write marked an image look again.
    if (marked && framework != nullptr) {
        framework->gpu_write_counter.fetch_add(1, std::memory_order_relaxed);
    }
}

bool TextureCache::HeldBytesOutliveCpuWrites(Image& image) {
    bool outlive = true;
    {
        std::scoped_lock lock{image.mutex};
        if (image.flags & CpuDirty) {
            outlive = false;
        } else if (image.flags & MaybeCpuDirty) {
            const u64 hash = host.HashGuestMemory(ResidentStart(image.info), TrackedSize(image));
            if (image.content_hash == 0 || hash != image.content_hash) {
                image.flags |= CpuDirty;
                outlive = false;
            }
        }
    }
    if (!outlive) {
        // The stencil plane a depth target lays out apart is not among
        // those bytes: its record tells the stores into it.
        order->Forget(image.uid, HeldPlane::Texels);
    }
    return outlive;
}

void TextureCache::LandNewestBytes(Image& image, const Image* taking_from) {
    LandHoldersOver(ResidentStart(image.info), ResidentSize(image.info), image.info.guest_address,
                    taking_from);
}

void TextureCache::LandHoldersOver(u64 address, u64 size, u64 reader, const Image* taking_from) {
    if (size == 0 || order->PieceCount() == 0) {
        return;
    }
    SmallVector<WriteOrder::Holder, 4> holders;
    for (const WriteOrder::Piece& piece : order->PiecesIn(address, address + size)) {
        if (taking_from != nullptr && piece.holder.uid == taking_from->uid) {
            continue;
        }
        if (std::find(holders.begin(), holders.end(), piece.holder) == holders.end()) {
            holders.push_back(piece.holder);
        }
    }
    for (const WriteOrder::Holder& holder : holders) {
        const Common::SlotId id{holder.slot};
        if (!slot_images.IsValid(id) || slot_images[id].uid != holder.uid) {
            continue;
        }
        Image& source = slot_images[id];
        if (holder.plane == HeldPlane::Texels && !HeldBytesOutliveCpuWrites(source)) {
            continue;
        }
        if (!LandImage(source)) {
            LOG_WARNING_ONCE(Render_Vulkan,
                             "Bytes at {:#x} read over texels or a stencil plane the GPU left at "
                             "{:#x}, which cannot be written back whole (multisampled, or levels "
                             "the tiling shaders do not cover): the guest's bytes are read",
                             reader, source.info.guest_address);
        }
    }
}

bool TextureCache::LandImage(Image& image) {
    if (image.info.sample_count >= 2) {
        return false;
    }
    const bool texels = host.WriteBackImage(image, false);
    // The stencil plane a depth target lays out apart is a whole range of
    // its own: it lands even where the depth cannot.
    const bool plane = !HasSeparateStencilPlane(image.info) || host.WriteBackStencilPlane(image);
    if (!texels || !plane) {
        return false;
    }
    ++stats.overlap_write_backs;
    if (!order->Holds(image.uid)) {
        // Its next write marks it again, and the images over it stale.
        std::scoped_lock lock{image.mutex};
        image.flags &= ~GpuModified;
        InvalidateFastState(image);
    }
    return true;
}

Image* TextureCache::StencilPlaneOwner(const Image& record) {
    if (record.stencil_of_uid == 0 || !slot_images.IsValid(record.stencil_of)) {
        return nullptr;
    }
    Image& owner = slot_images[record.stencil_of];
    return owner.uid == record.stencil_of_uid && HasSeparateStencilPlane(owner.info) &&
                   owner.info.stencil_address == record.info.guest_address
               ? &owner
               : nullptr;
}

void TextureCache::RefreshStencilPlane(Image& depth, Common::SlotId record_id) {
    // Watched from here on: a store into the plane's bytes marks the record.
    TrackImage(record_id);
    Image& record = slot_images[record_id];
    {
        std::scoped_lock lock{record.mutex};
        bool written = (record.flags & kCpuDirtyBits) != 0;
        if ((record.flags & kCpuDirtyBits) == MaybeCpuDirty && record.content_hash != 0 &&
            host.HashGuestMemory(ResidentStart(record.info), ResidentSize(record.info)) ==
                record.content_hash) {
            // Only pages the plane shares were written, none of its bytes.
            written = false;
        }
        if (!written && !record.IsStale()) {
            return;
        }
        record.flags &= ~kCpuDirtyBits;
        record.content_hash = 0;
    }
    const u64 synced = order->Now();
    const ImageInfo plane = StencilPlaneOf(depth.info);
    // Bytes other images hold newer reach memory first; the plane takes in
    // all but those it holds newer itself.
    LandHoldersOver(ResidentStart(plane), ResidentSize(plane), plane.guest_address, &depth);
    TakeInStencilPlane(depth, plane, HeldPlane::Stencil);
    std::scoped_lock lock{record.mutex};
    record.synced_stamp = std::max(record.synced_stamp, synced);
}

void TextureCache::TakeInStencilPlane(Image& image, const ImageInfo& plane, HeldPlane held) {
    const u64 start = ResidentStart(plane);
    const u64 end = start + ResidentSize(plane);
    SmallVector<ByteRange, 8> from_memory;
    u64 at = start;
    for (const WriteOrder::Piece& piece : order->PiecesIn(start, end)) {
        if (piece.holder.uid == image.uid && piece.holder.plane == held) {
            if (piece.begin > at) {
                from_memory.push_back({at, piece.begin});
            }
            at = std::max(at, piece.end);
        }
    }
    if (at < end) {
        from_memory.push_back({at, end});
    }
    if (!from_memory.empty() &&
        host.UploadStencilPlane(image, plane, {from_memory.data(), from_memory.size()})) {
        ++stats.uploads;
    }
}

void TextureCache::CopyDrawnStencilPlane(Image& image) {
    const ImageInfo& info = image.info;
    if (info.is_depth || info.element_bits != 8 || info.first_mip != 0 || info.mip_count != 1) {
        return;
    }
    // The depth targets whose draws are the newest writers of some of the
    // image's bytes, each with those bytes; every other byte's newest
    // writer is in memory, which the upload read.
    const u64 start = ResidentStart(info);
    const WriteOrder::Pieces pieces =
        order->PiecesIn(start, start + std::max<u64>(ResidentSize(info), 1));
    SmallVector<WriteOrder::Holder, 2> holders;
    for (const WriteOrder::Piece& piece : pieces) {
        if (piece.holder.plane == HeldPlane::Stencil &&
            std::find(holders.begin(), holders.end(), piece.holder) == holders.end()) {
            holders.push_back(piece.holder);
        }
    }
    for (const WriteOrder::Holder& holder : holders) {
        const Common::SlotId id{holder.slot};
        if (!slot_images.IsValid(id) || slot_images[id].uid != holder.uid) {
            continue;
        }
        Image& depth = slot_images[id];
        const ImageInfo& plane = depth.info;
        // The copy maps texel to texel: the image must lay the plane out as
        // the target does (one byte a texel at its pitch, in its tile mode)
        // from the plane's first byte.
        const u64 plane_address = plane.stencil_only ? plane.guest_address : plane.stencil_address;
        if (!plane.has_stencil || plane_address != info.guest_address ||
            info.LevelPitch(0) != plane.LevelPitch(0) || !info.SameTiling(plane)) {
            LOG_WARNING_ONCE(Render_Vulkan,
                             "Image at {:#x} reads a stencil plane laid out otherwise than the "
                             "depth target that drew it (pitch {} in tile mode {} against {} in "
                             "{}): the guest's bytes are read",
                             info.guest_address, info.LevelPitch(0), info.tile_mode,
                             plane.LevelPitch(0), plane.tile_mode);
            continue;
        }
        SmallVector<ByteRange, 8> ranges;
        for (const WriteOrder::Piece& piece : pieces) {
            if (piece.holder == holder) {
                ranges.push_back({piece.begin, piece.end});
            }
        }
        if (host.CopyStencilPlane(image, depth, {ranges.data(), ranges.size()})) {
            ++stats.stencil_plane_copies;
        }
    }
}

} // namespace VideoCore
