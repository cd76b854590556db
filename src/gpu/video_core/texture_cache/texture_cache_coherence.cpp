// Keeping images and guest memory consistent: write watching of image pages,
// CPU and GPU write invalidation, unmapping, and the up-to-date test before
// a use with its upload.
#include <algorithm>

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

void TextureCache::StopWatchingUnchanged(Image& image) {
    if (image.content_hash == 0) {
        image.content_hash = host.HashGuestMemory(ResidentStart(image.info), TrackedSize(image));
    }
    image.flags |= MaybeCpuDirty;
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
    const u64 page_begin = address / kGuestPage * kGuestPage;
    const u64 page_end = (address + size + kGuestPage - 1) / kGuestPage * kGuestPage;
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
}

void TextureCache::InvalidateMemoryFromGPU(u64 address, u64 size, u64 tag, u8 kind) {
    bool marked = false;
    ForEachImageInRange(address, size, [&](Common::SlotId id) {
        Image& image = slot_images[id];
        if (ResidentStart(image.info) != address) {
            return;
        }
        {
            std::scoped_lock lock{image.mutex};
            image.flags |= GpuDirty;
            InvalidateFastState(image);
        }
        marked = true;
        if (IsUpimgProfiling()) {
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
    });
    if (marked) {
        CountProfile(&UpimgCounters::gpu_invalidations);
        if (framework != nullptr) {
            framework->gpu_write_counter.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void TextureCache::MarkAsMaybeGpuDirty(u64 address, u64 size) {
    if (size == 0 || address >= kAddressLimit || !IsPageMarked(address)) {
        return;
    }
    // Held throughout, as for a CPU write: guest threads come here, and an
    // image the command thread frees after the lookup would otherwise be
    // touched while its slot is reused.
    std::scoped_lock registry_lock{registry_mutex};
    for (const Common::SlotId id : ImagesInRangeLocked(address, size)) {
        Image& image = slot_images[id];
        std::scoped_lock lock{image.mutex};
        image.flags |= MaybeGpuDirty;
    }
}

void TextureCache::UnmapMemory(u64 address, u64 size) {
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
        if (!(image.flags & kCpuDirtyBits) && image.tracked_start == begin &&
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
    if (!(image.flags & kCpuDirtyBits) && image.tracked_start == begin &&
        image.tracked_end == end) {
        image.fast_state.store((tick << 2) | 2, std::memory_order_release);
    }
}

void TextureCache::RefreshImage(Image& image, RefreshSite site) {
    {
        std::scoped_lock lock{image.mutex};
        if (!(image.flags & kCpuDirtyBits) || image.info.sample_count >= 2) {
            return;
        }
        if ((image.flags & (MaybeCpuDirty | CpuDirty)) == MaybeCpuDirty) {
            // Only pages the image shares were written: the content decides.
            const u64 hash = host.HashGuestMemory(ResidentStart(image.info), TrackedSize(image));
            if (image.content_hash != 0 && hash == image.content_hash) {
                image.flags &= ~(MaybeCpuDirty | CpuDirty);
                ++stats.hash_clears;
                if (!(image.flags & GpuDirty)) {
                    return;
                }
            }
        }
        // The hash described the bytes before this upload.
        image.content_hash = 0;
    }
    // A stencil-only target's memory is its stencil plane, which no upload
    // carries (the stencil of every depth target lives on the GPU).
    if (image.info.first_mip < image.info.mip_count && !image.info.stencil_only) {
        if (site == RefreshSite::Texture || site == RefreshSite::Storage) {
            WriteBackOverlappingDraws(image);
        }
        ++stats.uploads;
        const u32 dirty = FlagsOf(image);
        const bool arena_source = host.UploadImage(image, site);
        if (site == RefreshSite::Texture || site == RefreshSite::Storage) {
            CopyDrawnStencilPlane(image);
        }
        if (IsUpimgProfiling()) {
            RecordUpload(image, dirty, site, arena_source);
        }
    }
    std::scoped_lock lock{image.mutex};
    image.flags &= ~kCpuDirtyBits;
}

void TextureCache::MarkOverlapsStale(const Image& target) {
    const u64 start = ResidentStart(target.info);
    const u64 size = ResidentSize(target.info);
    for (const Common::SlotId id : ImagesInRange(start, std::max<u64>(size, 1))) {
        Image& other = slot_images[id];
        // Images holding texels of their own (another target, an image that
        // took a target's texels in) are left to the overlap rules; the
        // placeholder of a stencil plane holds nothing.
        if (&other == &target || other.info.format == vk::Format::eUndefined) {
            continue;
        }
        std::scoped_lock lock{other.mutex};
        if (other.flags & GpuModified) {
            continue;
        }
        other.flags |= CpuDirty;
        InvalidateFastState(other);
    }
}

void TextureCache::WriteBackOverlappingDraws(const Image& image) {
    const u64 start = ResidentStart(image.info);
    const u64 size = ResidentSize(image.info);
    for (const Common::SlotId id : ImagesInRange(start, std::max<u64>(size, 1))) {
        Image& target = slot_images[id];
        bool current = false;
        {
            std::scoped_lock lock{target.mutex};
            current = target.IsGpuCurrent();
        }
        if (&target == &image || !current) {
            continue;
        }
        if (!host.WriteBackImage(target, false)) {
            LOG_WARNING_ONCE(Render_Vulkan,
                             "Image at {:#x} read over texels a draw left at {:#x} in another "
                             "layout, which could not be written back: the guest's bytes are "
                             "read",
                             image.info.guest_address, target.info.guest_address);
            continue;
        }
        ++stats.overlap_write_backs;
        std::scoped_lock lock{target.mutex};
        if (target.IsGpuCurrent()) {
            // Its next draw marks it again, and the images over it stale.
            target.flags &= ~GpuModified;
            InvalidateFastState(target);
        }
    }
}

void TextureCache::CopyDrawnStencilPlane(Image& image) {
    if (image.info.is_depth || image.info.element_bits != 8 || image.info.first_mip != 0) {
        return;
    }
    for (const Common::SlotId id : ImagesInRange(image.info.guest_address, 1)) {
        const Image& plane = slot_images[id];
        // The plane's record: a placeholder at its address, or this image
        // when it was there first.
        if (plane.info.guest_address != image.info.guest_address || !plane.stencil_of ||
            !slot_images.IsValid(plane.stencil_of)) {
            continue;
        }
        Image& depth = slot_images[plane.stencil_of];
        if (depth.uid != plane.stencil_of_uid || !depth.info.has_stencil ||
            !(FlagsOf(depth) & GpuModified)) {
            continue;
        }
        if (host.CopyStencilPlane(image, depth)) {
            ++stats.stencil_plane_copies;
        }
        return;
    }
}

} // namespace VideoCore
