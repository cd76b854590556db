// The per-frame upload profile: each upload of a profiled frame counted by
// cause, use and site, distinct uploads merged with their repeat count, the
// largest six kept when the frame closes.
#include <algorithm>

#include "gpu/video_core/texture_cache/texture_cache.h"

namespace VideoCore {

// The flag goes up last, after the previous frame's profile, tags, items and counters have been
// cleared.
void TextureCache::BeginUpimgProfile() {
    profile = {};
    inv_tags.clear();
    top_items.clear();
    profile_counters.registered = 0;
    profile_counters.freed = 0;
    profile_counters.gpu_invalidations = 0;
    profile_counters.cpu_invalidations = 0;
    upload_profiling.store(true, std::memory_order_relaxed);
}

void TextureCache::EndUpimgProfile(UpimgFrameProfile& out) {
    upload_profiling.store(false, std::memory_order_relaxed);
    profile.registered = profile_counters.registered.load();
    profile.freed = profile_counters.freed.load();
    profile.gpu_invalidations = profile_counters.gpu_invalidations.load();
    profile.cpu_invalidations = profile_counters.cpu_invalidations.load();
    // Ranks by total bytes, not by single size: four uploads of 1 MiB come before one of 3 MiB.
    // The product is taken in 64 bits so that it cannot wrap, and equal totals keep the order in
    // which they were recorded.
    std::stable_sort(top_items.begin(), top_items.end(), [](const auto& a, const auto& b) {
        return u64{a.size} * a.count > u64{b.size} * b.count;
    });
    // With fewer items than places, the remaining entries keep the zeros from BeginUpimgProfile,
    // and top_count tells how many are real.
    profile.top_count = static_cast<u32>(std::min<size_t>(top_items.size(), profile.top.size()));
    std::copy_n(top_items.begin(), profile.top_count, profile.top.begin());
    profile.valid = 1;
    out = profile;
}

void TextureCache::RecordUpload(const Image& image, u32 dirty, bool stale, RefreshSite site,
                                bool arena_source) {
    using Profile = UpimgFrameProfile;
    const ImageInfo& info = image.info;
    // The order of the tests matters. A new image has all CPU-dirty bits set and would also pass
    // the CpuDirty test, so it is recognised first; a stale image counts as GPU-dirty even if
    // CpuDirty is set.
    const u8 cause = (dirty & kCpuDirtyBits) == kCpuDirtyBits ? Profile::NewImage
                     : stale                                  ? Profile::GpuDirty
                     : (dirty & CpuDirty)                     ? Profile::CpuDirty
                                                              : Profile::MaybeDirty;
    const u8 use = (image.target_flags & 0x4)   ? Profile::ColorTarget
                   : (image.target_flags & 0x8) ? Profile::DepthTarget
                                                : Profile::Texture;
    // Levels before the first resident one are not counted: a guest size of 0x5000 with a first
    // offset of 0x1000 gives 0x4000 bytes. The comparison keeps the unsigned subtraction from
    // wrapping.
    const u64 bytes = info.guest_size > info.first_mip_offset
                          ? info.guest_size - info.first_mip_offset
                          : 0;
    // Only the item's size is clamped to 32 bits; the frame totals below add the full count.
    const u32 size = static_cast<u32>(std::min<u64>(bytes, 0xFFFFFFFF));
    const bool tiled = !IsLinearLayout(info);
    const bool gpu_modified = (dirty & GpuModified) != 0;
    ++profile.uploads;
    profile.upload_bytes += bytes;
    ++profile.cause_counts[cause];
    profile.cause_bytes[cause] += bytes;
    ++profile.use_counts[use];
    // The remainder keeps an unexpected site value inside the array, while the item below stores
    // the site as given.
    ++profile.site_counts[static_cast<u8>(site) % profile.site_counts.size()];
    profile.gpu_modified += gpu_modified;
    profile.tiled += tiled;
    profile.arena_source += arena_source;

    Profile::TopItem item{
        .address = info.guest_address,
        .size = size,
        .count = 1,
        .width = static_cast<u16>(std::min<u32>(info.width, 0xFFFF)),
        .height = static_cast<u16>(std::min<u32>(info.height, 0xFFFF)),
        .cause = cause,
        .site = static_cast<u8>(site),
        .tiled = tiled,
        .gpu_modified = gpu_modified,
        .arena_source = arena_source,
    };
    // Only GPU-dirty uploads look for the invalidation recorded for their image; the rest keep a
    // zero tag.
    if (cause == Profile::GpuDirty) {
        const auto tag = std::find_if(inv_tags.begin(), inv_tags.end(),
                                      [&](const auto& t) { return t.image_uid == image.uid; });
        if (tag != inv_tags.end()) {
            item.tag = tag->tag;
            item.tag_size = tag->size;
            item.tag_kind = tag->kind;
        }
    }
    // Width, height and the flags are not compared, so a merged item keeps those of its first
    // upload.
    const auto same = std::find_if(top_items.begin(), top_items.end(), [&](const auto& t) {
        return t.address == item.address && t.size == item.size && t.cause == item.cause &&
               t.site == item.site && t.tag_kind == item.tag_kind && t.tag == item.tag;
    });
    if (same != top_items.end()) {
        ++same->count;
    } else {
        top_items.push_back(item);
    }
}

} // namespace VideoCore
