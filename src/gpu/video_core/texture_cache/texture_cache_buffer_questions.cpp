// The texture cache's answers to the buffer cache: whether images lie in a
// range (page bitmap), the image epochs its lookup memo is keyed with, and
// whether a texel-buffer range may be memoised (no live metadata record and
// no GPU-current image starting at its address).
#include "gpu/video_core/texture_cache/texture_cache.h"

#include <algorithm>

namespace VideoCore {

bool TextureCache::HasImageInRange(u64 address, u64 size) const {
    if (size == 0 || address >= kAddressLimit) {
        return false;
    }
    const u64 last = std::min(address + (size - 1), kAddressLimit - 1);
    const u64 first_page = address >> kBitmapPageBits;
    const u64 last_page = last >> kBitmapPageBits;
    for (u64 word = first_page / 64; word <= last_page / 64; ++word) {
        u64 bits = page_bitmap[word].load(std::memory_order_relaxed);
        if (word == first_page / 64) {
            bits &= ~u64{0} << (first_page % 64);
        }
        if (word == last_page / 64 && last_page % 64 != 63) {
            bits &= (u64{1} << (last_page % 64 + 1)) - 1;
        }
        if (bits != 0) {
            return true;
        }
    }
    return false;
}

u32 TextureCache::ImageSignature(u64 first, u64 count, bool coarse) const {
    u32 sum = 0;
    for (u64 i = 0; i < count; ++i) {
        sum += coarse ? region_epochs[(first + i) % kRegionEpochs].load(std::memory_order_acquire)
                      : page_epochs[(first + i) % kPageEpochs].load(std::memory_order_acquire);
    }
    return sum != 0 ? sum : 1;
}

std::optional<TextureCache::MetaDataInfo> TextureCache::LiveMetaAt(u64 address) {
    const auto it = meta.find(address);
    if (it == meta.end() || !slot_images.IsValid(it->second.image_id)) {
        return std::nullopt;
    }
    Image& image = slot_images[it->second.image_id];
    if (image.uid != it->second.owner_uid || !(FlagsOf(image) & Registered)) {
        return std::nullopt;
    }
    return it->second;
}

bool TextureCache::IsRangeClearOfImagesAndMeta(u64 address, u64 size) {
    if (size == 0) {
        return false;
    }
    if (address >= kAddressLimit) {
        return true;
    }
    if (LiveMetaAt(address)) {
        return false;
    }
    for (const Common::SlotId id : ImagesInRange(address, size)) {
        if (FlagsOf(slot_images[id]) & GpuModified) {
            return false;
        }
    }
    return true;
}

} // namespace VideoCore
