/*
 * Finds or makes the host image for a guest texture request and keeps the registry that answers
 * which images lie over a span of guest memory. FindImage tries an exact match in the first page's
 * bucket, then an overlap walk, and leaves merging or creation to FindImageSlow. Registration ties
 * together the buckets, the page bitmap, the filters, the LRU list and the memory count, and
 * unregistration undoes that before an image is deleted. Destruction itself waits until the GPU is
 * done, so a slot outlives its registration. Epochs and the texture generation tell holders of
 * earlier lookups that these may be stale. The garbage collector frees long unused images through
 * the same path once memory passes a budget.
 */
#include "gpu/video_core/texture_cache/texture_cache.h"

#include <cstdlib>

#include <algorithm>

#include "common/env_setting.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/texture_cache/format_compatibility.h"
#include "gpu/video_core/texture_cache/image_create_info.h"
#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/image_view.h"

namespace VideoCore {

namespace {

// A 1x1x1 request may match a cached image of another type, since its single texel is the same in
// either.
bool IsUnitExtent(const ImageInfo& info) {
    return info.width == 1 && info.height == 1 && info.depth == 1;
}

/// (mip count, layer count) of a at least b's, mips compared first. A
/// volume holds as many layers of a 2D image as it has depth slices.
bool HasLevelsAndLayersOf(const ImageInfo& a, const ImageInfo& b) {
    // The layer test counts for equal mip counts alone: an image of 5 levels and 1 layer passes
    // for a request of 4 levels and 6 layers.
    if (a.mip_count != b.mip_count) {
        return a.mip_count > b.mip_count;
    }
    const bool slices = a.type == vk::ImageType::e3D && b.type != vk::ImageType::e3D;
    return (slices ? a.depth : a.layer_count) >= b.layer_count;
}

} // namespace

// Reads the switches once into a plain struct. An unset or empty variable gives the default,
// otherwise the first character decides: "1", "true" and "yes" turn a switch on, anything else,
// "True" included, turns it off.
TextureCache::Settings TextureCache::Settings::FromEnvironment() {
    const auto flag = [](const char* name, bool fallback) {
        const char* value = ks::env_setting(name);
        if (value == nullptr || *value == '\0') {
            return fallback;
        }
        return *value == '1' || *value == 't' || *value == 'y';
    };
    Settings settings;
    settings.readback_linear = flag("KS_READBACK_LINEAR", true);
    // Asynchronous readback is a mode of readback, so it stays off when readback itself is off,
    // whatever its own variable says.
    settings.readback_linear_async =
        settings.readback_linear && flag("KS_READBACK_LINEAR_ASYNC", true);
    settings.findimg_trust_gen = flag("KS_FINDIMG_TRUST_GEN", true);
    const char* view_memo = std::getenv("KS_TEXTURE_VIEW_MEMO");
    settings.texture_view_memo = view_memo == nullptr || *view_memo == '\0' ||
                                 *view_memo == '1' || *view_memo == 't' || *view_memo == 'y';
    return settings;
}

// Sizes the tables for a fixed number of images. The instance may be null, in which case images
// are made without a device and device limits are not checked.
TextureCache::TextureCache(TextureCacheHost& host_, PageManager* page_manager_,
                           const Vulkan::Instance* instance_, u32 max_images, Settings settings_)
    : settings{settings_}, memo(kMemoEntries), memo_ranges(kMemoEntries),
      command_thread{std::this_thread::get_id()}, host{host_}, page_manager{page_manager_},
      instance{instance_} {
    slot_images.Create(max_images);
    slot_image_views.Create(max_images * 2);
    // Filters, LRU places and LRU ticks are indexed by slot index, so they need an entry for each
    // possible image. A place equal to lru.end() means the image is not in the list.
    filters.resize(max_images);
    lru_place.resize(max_images, lru.end());
    lru_tick.resize(max_images, 0);
    // Without a device query the budget has a start of 0, so under it the collector does not
    // return early.
    budget = ImageBudget(0, false);
    if (instance != nullptr && instance->IsMemoryBudgetSupported()) {
        device_usage = [instance = instance] { return instance->GetDeviceMemoryUsage(); };
    }
    // One bit per bitmap page, 64 to a word, over the whole address limit; make_unique starts the
    // words at zero, so no page is marked yet.
    page_bitmap = std::make_unique<std::atomic<u64>[]>((kAddressLimit >> kBitmapPageBits) / 64);
    for (auto& epoch : page_epochs) {
        epoch.store(2, std::memory_order_relaxed);
    }
    for (auto& epoch : region_epochs) {
        epoch.store(2, std::memory_order_relaxed);
    }
    host.UseWriteOrder(order);
}

TextureCache::~TextureCache() {
    // The owner finished the GPU's work first: deleted images waiting for
    // it go now, and their deferred destruction, should the scheduler run
    // it later, does nothing.
    lifetime.reset();
    // DestroyDeletedImage leaves deleted_images alone, which lets this loop walk it. The deferred
    // callback takes its id out of the list itself.
    for (const Common::SlotId id : deleted_images) {
        DestroyDeletedImage(id);
    }
    // Images go before their views' table is destroyed with them.
    slot_images.ForEach([&](Common::SlotId id, Image&) { slot_images.Erase(id); });
}

// Checks the raw descriptor before it is parsed into an image request. Returns false for one that
// cannot name a usable texture, and logs the fields of a malformed one.
bool TextureCache::GateTsharp(const AmdGpu::Image& tsharp) {
    ++stats.gate_calls;
    const u32 data = static_cast<u32>(tsharp.GetDataFmt());
    // Data format 0 is turned away quietly: it counts as a call but not as a reject, and logs
    // nothing.
    if (data == 0) {
        return false;
    }
    const u64 base = (u64{tsharp.words[0]} | (u64{tsharp.words[1] & 0x3F} << 32)) << 8;
    // A texture over registered metadata is reported but still goes through the checks below.
    if (IsMeta(base)) {
        LOG_WARNING(Render_Vulkan, "Unexpected metadata read by a shader (texture)");
    }
    const u32 number = static_cast<u32>(tsharp.GetNumberFmt());
    // The descriptor holds the address in units of 256 bytes. With the upper six bits zero, 32
    // bits remain, so the base lies under 2^40 bytes, the 1 TiB the bucket table covers.
    const bool address_ok = (tsharp.words[1] & 0x3F) == 0;
    // The ranges are tested first, and the short circuit below keeps an out-of-range data or
    // number format from reaching GuestSurfaceFormat.
    const bool fields_ok = data < AmdGpu::NUM_DATA_FORMATS && number <= 13 && number != 8;
    const bool format_ok =
        fields_ok && GuestSurfaceFormat(tsharp.GetDataFmt(), tsharp.GetNumberFmt()) !=
                         vk::Format::eUndefined;
    if (address_ok && format_ok) {
        return true;
    }
    LOG_WARNING(Render_Vulkan,
                "Rejecting invalid T# address={:#x}, pitch={}, width={}, data_format={}, "
                "num_format={} (valid_vk_fmt={})",
                (u64{tsharp.words[0]} | (u64{tsharp.words[1] & 0x3F} << 32)) << 8, (tsharp.words[4] >> 13) & 0x3FFF, tsharp.words[2] & 0x3FFF,
                data, number, format_ok);
    ++stats.gate_rejects;
    return false;
}

// Marks the image as used for the collector. The LRU list is not reordered here; the collector
// moves the image when it next comes across it, which keeps this cheap on each lookup.
void TextureCache::TouchImage(Image& image) {
    {
        std::scoped_lock lock{image.mutex};
        image.flags &= ~MaybeGpuDirty;
    }
    image.last_collector_tick = collector_tick;
}

// Also records the host's current tick as the last use, which TouchImage alone leaves as it was.
void TextureCache::StampImage(Image& image) {
    image.last_use_tick = host.CurrentTick();
    TouchImage(image);
}

// Returns the image that serves the request, or an empty id when the descriptor does not parse or
// the request is refused. On success desc.view_info may be changed to point at the level and layer
// where the request lies inside a larger image. With strict_format a merely compatible format is
// not enough.
Common::SlotId TextureCache::FindImage(ImageDesc& desc, bool strict_format) {
    // The parsed view and info stay in desc, so a second call with the same desc does not parse
    // again, and a caller may fill them in beforehand.
    if (!desc.view_ready) {
        const auto view = ViewInfoFromTexture(desc.tsharp, desc.binding == BindingType::Storage,
                                              desc.is_depth, desc.is_array);
        if (!view) {
            return {};
        }
        desc.view_info = *view;
        desc.view_ready = true;
    }
    if (!desc.info_ready) {
        const auto info = ImageInfoFromTexture(desc.tsharp, desc.is_depth);
        if (!info) {
            return {};
        }
        desc.info = *info;
        desc.info_ready = true;
    }
    const ImageInfo& info = desc.info;
    const u64 start = ResidentStart(info);
    const u64 size = ResidentSize(info);
    // The second comparison catches a sum that wraps around 64 bits. A range ending exactly at the
    // limit is accepted.
    if (info.guest_address == 0 || start + size > kAddressLimit || start + size < start) {
        LOG_WARNING_ONCE(Render_Vulkan, "Image request at {:#x} (+{:#x}) refused", info.guest_address,
                    info.guest_size);
        return {};
    }

    // Same bytes, extent and format are the same image only in one tiling:
    // another tile mode reads other texels out of them.
    const auto fits = [&](const ImageInfo& cached, bool same_start) {
        return same_start && cached.guest_size == info.guest_size && cached.SameTiling(info) &&
               cached.first_mip <= info.first_mip && cached.width == info.width &&
               cached.height == info.height && cached.depth == info.depth &&
               IsVulkanFormatCompatible(cached.format, info.format) &&
               (cached.type == info.type || IsUnitExtent(info)) &&
               (!strict_format || cached.format == info.format);
    };

    // Exact scan of the first page's bucket through the filters.
    Common::SlotId image_id{};
    if (size > 0) {
        u32 candidates = 0;
        if (const Bucket* bucket = FindBucket(start >> kBucketPageBits)) {
            for (const BucketEntry& entry : *bucket) {
                // A bucket also lists images that began in an earlier page or elsewhere in this
                // one; the exact scan takes those with the same start.
                if ((u64{entry.start_256} << 8) != start) {
                    continue;
                }
                ++candidates;
                // The filter is a compact copy of the fields to compare, which spares a visit to
                // each candidate's Image.
                const AddrFilter& f = filters[entry.slot];
                if (f.size_bytes == info.guest_size && f.first_mip_offset == info.first_mip_offset &&
                    f.first_mip <= info.first_mip && f.width == info.width &&
                    f.height == info.height && f.depth == info.depth &&
                    ImageInfo::SameTileModes(f.tile_mode, info.tile_mode) &&
                    IsVulkanFormatCompatible(f.format, info.format) &&
                    (f.image_type == info.type || IsUnitExtent(info)) &&
                    (!strict_format || f.format == info.format)) {
                    // The scan goes on after a match, so among several the last in the bucket
                    // wins, which is the one registered latest.
                    image_id = Common::SlotId{entry.slot};
                }
            }
        }
        if (candidates > 0) {
            ++stats.exact_scans;
            stats.exact_candidates += candidates;
        }
        // A match on bytes and extent may still hold too few levels or layers. Such an image is no
        // exact hit and falls through to the overlap walk, which can replace it.
        if (image_id && HasLevelsAndLayersOf(slot_images[image_id].info, info)) {
            ++stats.exact_hits;
            StampImage(slot_images[image_id]);
            return image_id;
        }
        if (candidates > 0) {
            ++stats.exact_fallthroughs;
        }
        // The overlap walk starts afresh, so a match found short of levels or layers must not
        // carry over.
        image_id = {};
    }

    // Past the exact hits a new image may be made: one the device cannot
    // create is refused here, with the limit it passes.
    if (instance != nullptr && info.format != vk::Format::eUndefined) {
        // This runs before the overlap walk, so a request beyond the device's limits is refused
        // even where a cached image overlaps it.
        const vk::ImageUsageFlags usage =
            ImageUseFor(info, ImageDeviceSupport::Of(*instance)).usage;
        const std::string why = ImageBeyondLimits(info, usage, ImageLimits::Of(*instance, info));
        if (!why.empty()) {
            LOG_WARNING_ONCE(Render_Vulkan, "Image request at {:#x} ({}x{}x{}, {} layers) refused: {}",
                        info.guest_address, info.width, info.height, info.depth,
                        info.layer_count, why);
            return {};
        }
    }

    // Overlap walk: every image whose range meets the request's, once.
    Candidates candidates;
    // A size of 0 is widened to one byte, so the walk still asks for images covering the start.
    // The ids are gathered first because resolving overlaps can free and register images, which
    // changes the buckets being walked.
    ForEachImageInRange(start, std::max<u64>(size, 1), [&](Common::SlotId id) {
        candidates.push_back(id);
    });
    for (const Common::SlotId id : candidates) {
        const ImageInfo& cached = slot_images[id].info;
        if (fits(cached, cached.guest_address == info.guest_address)) {
            image_id = id;
        }
    }

    // Zero or less means the request starts at the image's own first level and layer, and the view
    // is left as parsed. FindImageSlow sets -1 for an image made for the request alone.
    s32 base_mip = 0;
    s32 base_layer = 0;
    if (!image_id || !HasLevelsAndLayersOf(slot_images[image_id].info, info)) {
        image_id = FindImageSlow(desc, strict_format, image_id, candidates, base_mip, base_layer);
    }
    StampImage(slot_images[image_id]);
    // For example, a request placed at level 2, layer 0 of a larger image gets base_level 2 and
    // keeps the base_layer it was parsed with.
    if (base_mip > 0) {
        desc.view_info.range.base_level = static_cast<u16>(base_mip);
    }
    if (base_layer > 0) {
        desc.view_info.range.base_layer = static_cast<u16>(base_layer);
    }
    return image_id;
}

// Folds the overlapping candidates into one image with ResolveOverlap, then checks that the result
// can hold the request and creates a new image if not. base_mip and base_layer return the place of
// the request in the image. A non-empty image_id skips the folding.
Common::SlotId TextureCache::FindImageSlow(ImageDesc& desc, bool strict_format,
                                           Common::SlotId image_id, const Candidates& candidates,
                                           s32& base_mip, s32& base_layer) {
    if (!image_id) {
        Common::SlotId merged{};
        for (const Common::SlotId candidate : candidates) {
            // Candidates were gathered before this loop and may have been freed since. A deleted
            // image keeps a valid slot until the GPU is done with it, so the Registered flag has
            // to be tested as well as the slot.
            if (!candidate || candidate == merged || !slot_images.IsValid(candidate) ||
                !(FlagsOf(slot_images[candidate]) & Registered)) {
                continue;
            }
            // Once something is merged, later candidates are resolved against the merged image's
            // description instead of the original request.
            const ImageInfo request = merged ? slot_images[merged].info : desc.info;
            const OverlapResult result = ResolveOverlap(request, desc.binding, candidate, merged);
            // A later candidate given up on leaves the request where an
            // earlier one placed it inside the merged image.
            if (result.image && (result.image != merged || result.mip >= 0)) {
                base_mip = result.mip;
                base_layer = result.layer;
            }
            if (result.image) {
                merged = result.image;
            } else {
                base_mip = -1;
                base_layer = -1;
            }
        }
        image_id = merged;
    }
    if (image_id) {
        const ImageInfo& cached = slot_images[image_id].info;
        // When strict_format finds another format, the image is left registered and a second one
        // is created over the same bytes.
        if (!(strict_format && cached.format != desc.info.format)) {
            // A request placed at a level of the image needs that level
            // resident; otherwise its own first level.
            const u32 first_needed =
                base_mip >= 0 ? static_cast<u32>(base_mip) : desc.info.first_mip;
            // With base_mip 2 and first_mip 0 the level is resident, as 0 <= 2. An image that
            // fails here is freed, so that the new one takes its place.
            if (HasLevelsAndLayersOf(cached, desc.info) && cached.first_mip <= first_needed) {
                return image_id;
            }
            FreeImage(image_id);
            LOG_WARNING(Render_Vulkan, "Image overlap resolve failed");
        }
    }
    // A new image of the request's own: no level or layer of another.
    base_mip = -1;
    base_layer = -1;
    return CreateImage(desc.info);
}

// Makes an image and lists it. The flags are assigned, not or-ed, so this must come before
// RegisterImage, which adds Registered to them; an assignment afterwards would wipe that bit.
Common::SlotId TextureCache::CreateImage(const ImageInfo& info) {
    const Common::SlotId id =
        instance ? slot_images.Insert(*instance, info) : slot_images.Insert(info);
    Image& image = slot_images[id];
    image.view_slots = &slot_image_views;
    image.flags = kCpuDirtyBits;
    RegisterImage(id);
    return id;
}

// Looks up an image by where its memory starts, for copies that know an address and a size but no
// description. The registry lock covers just the bucket scan, and the chosen image is touched
// after it is released.
Common::SlotId TextureCache::FindImageFromRange(u64 address, u64 size, bool gpu_modified_only) {
    if (address == 0 || address >= kAddressLimit) {
        return {};
    }
    SmallVector<Common::SlotId, 4> found;
    {
        std::scoped_lock lock{registry_mutex};
        if (const Bucket* bucket = FindBucket(address >> kBucketPageBits)) {
            for (const BucketEntry& entry : *bucket) {
                // The low 8 bits of the address do not count: 0x12345 finds an image starting at
                // 0x12300, since both give 0x123.
                if (entry.start_256 != static_cast<u32>(address >> 8)) {
                    continue;
                }
                const Common::SlotId id{entry.slot};
                // All four low flag bits are compared, so an image that is GPU modified but also
                // has another of these bits set is passed over.
                if (gpu_modified_only && (FlagsOf(slot_images[id]) & 0xF) != GpuModified) {
                    continue;
                }
                found.push_back(id);
            }
        }
    }
    if (found.empty()) {
        return {};
    }
    // A lone image is returned whatever its size; the size serves to choose among several that
    // share a start.
    if (found.size() == 1) {
        TouchImage(slot_images[found[0]]);
        return found[0];
    }
    for (const Common::SlotId id : found) {
        if (ResidentSize(slot_images[id].info) == size) {
            TouchImage(slot_images[id]);
            return id;
        }
    }
    LOG_WARNING(Render_Vulkan, "Failed to find exact image match for copy addr={:#x}, size={:#x}",
                address, size);
    return {};
}

// Registry.

TextureCache::Bucket* TextureCache::FindBucket(u64 page) const {
    // The table has two levels: page 0x5003 is entry 3 of top block 5. A block no image has needed
    // yet is null, and so is the result for a page past the table.
    const u64 top = page >> 12;
    if (top >= bucket_pages.size() || !bucket_pages[top]) {
        return nullptr;
    }
    return &(*bucket_pages[top])[page & 0xFFF];
}

// Has no bounds check, unlike FindBucket, so the caller must keep the page inside the table;
// RegisterImage does so by refusing to list images past the limit. Pointers to buckets stay good
// as blocks are added, since each block is its own allocation.
TextureCache::Bucket& TextureCache::GetOrCreateBucket(u64 page) {
    auto& top = bucket_pages[page >> 12];
    if (!top) {
        top = std::make_unique<BucketPage>();
    }
    return (*top)[page & 0xFFF];
}

// Takes the registry lock itself; a caller that already holds it must use ImagesInRangeLocked.
SmallVector<Common::SlotId, 16> TextureCache::ImagesInRange(u64 address, u64 size) const {
    std::scoped_lock lock{registry_mutex};
    return ImagesInRangeLocked(address, size);
}

// Both ranges are half open, so an image ending exactly at the address is not found. The end is
// cut to the address limit, and an empty range gives an empty result.
SmallVector<Common::SlotId, 16> TextureCache::ImagesInRangeLocked(u64 address, u64 size) const {
    SmallVector<Common::SlotId, 16> found;
    if (size == 0 || address >= kAddressLimit) {
        return found;
    }
    const u64 end = std::min(address + size, kAddressLimit);
    const u64 first_page = address >> kBucketPageBits;
    for (u64 page = first_page; page <= (end - 1) >> kBucketPageBits; ++page) {
        const Bucket* bucket = FindBucket(page);
        if (!bucket) {
            continue;
        }
        for (const BucketEntry& entry : *bucket) {
            const u64 start = u64{entry.start_256} << 8;
            // An image listed in several pages is taken in the first one the
            // range and the image share.
            if (std::max(start >> kBucketPageBits, first_page) != page) {
                continue;
            }
            if (start < end && address < start + entry.size) {
                found.push_back(Common::SlotId{entry.slot});
            }
        }
    }
    return found;
}

std::vector<u32> TextureCache::BucketSlots(u64 address) const {
    std::scoped_lock lock{registry_mutex};
    std::vector<u32> slots;
    if (const Bucket* bucket = FindBucket(address >> kBucketPageBits)) {
        for (const BucketEntry& entry : *bucket) {
            slots.push_back(entry.slot);
        }
    }
    return slots;
}

// Tells whether a registered image lies in the bitmap page, without taking the registry lock. The
// relaxed load orders no other memory, so a set bit does not make the buckets readable without
// that lock.
bool TextureCache::IsPageMarked(u64 address) const {
    if (address >= kAddressLimit) {
        return false;
    }
    const u64 page = address >> kBitmapPageBits;
    return (page_bitmap[page / 64].load(std::memory_order_relaxed) >> (page % 64)) & 1;
}

u64 TextureCache::PageBitmapWord(u64 address) const {
    return address >= kAddressLimit
               ? 0
               : page_bitmap[(address >> kBitmapPageBits) / 64].load(std::memory_order_relaxed);
}

// Pages that are kPageEpochs apart share a counter. A caller comparing epochs may thus see a
// change that came from another page, which costs a needless lookup but hides no bump of its own
// page.
u32 TextureCache::PageEpoch(u64 address) const {
    return page_epochs[(address >> kBucketPageBits) % kPageEpochs].load(std::memory_order_acquire);
}

// The same for regions of 32 MiB (1 << 25 bytes), so that a large range can be checked with few
// loads.
u32 TextureCache::RegionEpoch(u64 address) const {
    return region_epochs[(address >> 25) % kRegionEpochs].load(std::memory_order_acquire);
}

// Advances the counters of the pages and regions the range touches. Two bytes at 0x1FFFFFF, for
// example, touch regions 0 and 1.
void TextureCache::BumpEpochs(u64 address, u64 size) {
    if (address == 0 || size == 0) {
        return;
    }
    const u64 first = address >> kBucketPageBits;
    const u64 last = (address + size - 1) >> kBucketPageBits;
    // After kPageEpochs pages every counter has been advanced once, so a longer range needs no
    // more steps. The region loop stops by the same rule.
    for (u64 page = first; page <= last && page - first < kPageEpochs; ++page) {
        page_epochs[page % kPageEpochs].fetch_add(1, std::memory_order_release);
    }
    const u64 first_region = address >> 25;
    const u64 last_region = (address + size - 1) >> 25;
    for (u64 region = first_region; region <= last_region && region - first_region < kRegionEpochs;
         ++region) {
        region_epochs[region % kRegionEpochs].fetch_add(1, std::memory_order_release);
    }
}

namespace {

// Registering and unregistering both take the size from here and must get the same answer, or the
// bucket entries would not be found again. tracked_size must therefore not change while the image
// is listed.
u64 RegisteredSize(const Image& image) {
    return image.tracked_size != 0 ? image.tracked_size : ResidentSize(image.info);
}

} // namespace

// Enters an image into each structure that lookups and the collector read. It must not be
// registered already, and its start must be a multiple of 256, as bucket entries keep the start
// divided by 256 in 32 bits.
void TextureCache::RegisterImage(Common::SlotId id) {
    Image& image = slot_images[id];
    ASSERT_MSG(!(FlagsOf(image) & Registered), "Trying to register an already registered image");
    CountProfile(&UpimgCounters::registered);
    const u64 start = ResidentStart(image.info);
    const u64 size = RegisteredSize(image);
    ASSERT_MSG(start % 256 == 0, "Trying to register an unaligned image");
    {
        std::scoped_lock lock{image.mutex};
        image.flags |= Registered;
    }
    image.last_collector_tick = collector_tick;
    image.memory_counter = &memory_usage;
    memory_usage += ImageMemorySize(image);
    // New images go to the end with the current tick, which keeps the list sorted by lru_tick; the
    // collector relies on that to stop early.
    lru_place[id.index] = lru.insert(lru.end(), id);
    lru_tick[id.index] = collector_tick;

    const ImageInfo& info = image.info;
    // The exact scan in FindImage compares this copy, not image.info. Changing one of these fields
    // on a registered image without rewriting the filter would make the scan match old values.
    filters[id.index] = AddrFilter{
        .size_bytes = info.guest_size,
        .format = info.format,
        .image_type = info.type,
        .first_mip = static_cast<u16>(info.first_mip),
        .mip_count = info.mip_count,
        .layer_count = info.layer_count,
        .width = info.width,
        .height = info.height,
        .depth = info.depth,
        .first_mip_offset = info.first_mip_offset,
        .tile_mode = info.tile_mode,
    };
    if (size > 0 && (start + size > kAddressLimit || start + size < start)) {
        // The bucket table covers 1 TiB; such an image is kept but not listed.
        LOG_WARNING(Render_Vulkan, "Image at {:#x} (+{:#x}) reaches past the page table; not listed",
                    start, size);
    } else if (size > 0) {
        std::scoped_lock lock{registry_mutex};
        const u64 last_bit = std::min((start + size - 1) >> kBitmapPageBits,
                                      (kAddressLimit >> kBitmapPageBits) - 1);
        for (u64 page = start >> kBitmapPageBits; page <= last_bit; ++page) {
            page_bitmap[page / 64].fetch_or(u64{1} << (page % 64), std::memory_order_relaxed);
        }
        // The entry has a 32-bit size, so 4 GiB or more is capped at 0xFFFFFFFF; a plain cast
        // would turn exactly 4 GiB into 0.
        const u32 entry_size = static_cast<u32>(std::min<u64>(size, 0xFFFFFFFFu));
        for (u64 page = start >> kBucketPageBits; page <= (start + size - 1) >> kBucketPageBits;
             ++page) {
            GetOrCreateBucket(page).push_back({static_cast<u32>(start >> 8), entry_size, id.index});
        }
    }
    // Done after the image is listed, so that a lookup repeated because of the new epoch or
    // generation finds it.
    InvalidateMemoForRange(start, ResidentSize(info));
    BumpEpochs(start, ResidentSize(info));
    RaiseTextureGeneration();
}

// Takes the image out of what RegisterImage filled. A second call logs an error and changes
// nothing, so the memory count is not lowered twice.
void TextureCache::UnregisterImage(Common::SlotId id) {
    Image& image = slot_images[id];
    {
        std::scoped_lock lock{image.mutex};
        if (!(image.flags & Registered)) {
            LOG_ERROR(Render_Vulkan,
                      "Trying to unregister already unregistered image_id={} (flags={:#x})",
                      id.index, image.flags);
            return;
        }
        image.flags &= ~Registered;
    }
    image.memory_counter = nullptr;
    // The collector may have replaced memory_usage with the device's figure, which need not
    // contain this image's share; the min keeps the subtraction from wrapping below zero.
    memory_usage -= std::min(memory_usage, ImageMemorySize(image));
    if (lru_place[id.index] != lru.end()) {
        lru.erase(lru_place[id.index]);
        lru_place[id.index] = lru.end();
    }
    const u64 start = ResidentStart(image.info);
    const u64 size = RegisteredSize(image);
    InvalidateMemoForRange(start, ResidentSize(image.info));
    RaiseTextureGeneration();
    // The same condition under which RegisterImage did not list the image, so there are no bucket
    // entries to remove.
    if (size == 0 || start + size > kAddressLimit || start + size < start) {
        return;
    }
    std::scoped_lock lock{registry_mutex};
    const u64 end = start + size;
    for (u64 page = start >> kBucketPageBits; page <= (end - 1) >> kBucketPageBits; ++page) {
        Bucket* bucket = FindBucket(page);
        ASSERT_MSG(bucket != nullptr, "Unregistering unregistered page={:#x}",
                   page << kBucketPageBits);
        const auto it = std::find_if(bucket->begin(), bucket->end(), [&](const BucketEntry& e) {
            return e.slot == id.index;
        });
        ASSERT_MSG(it != bucket->end(), "Unregistering unregistered image in page={:#x}",
                   page << kBucketPageBits);
        // Closes the gap by shifting instead of swapping in the last entry, which keeps the bucket
        // in order of registration; FindImage's choice among equal matches depends on that order.
        std::move(it + 1, bucket->end(), it);
        bucket->pop_back();
    }
    const u64 last_bit =
        std::min((end - 1) >> kBitmapPageBits, (kAddressLimit >> kBitmapPageBits) - 1);
    // Several images can share a bitmap page, so a bit is cleared once no remaining entry reaches
    // into that page. This image's own entries must be gone from the buckets by now, or it would
    // keep its own bits set.
    for (u64 bit_page = start >> kBitmapPageBits; bit_page <= last_bit; ++bit_page) {
        const u64 page_start = bit_page << kBitmapPageBits;
        const u64 page_end = page_start + (u64{1} << kBitmapPageBits);
        const Bucket* bucket = FindBucket(bit_page >> (kBucketPageBits - kBitmapPageBits));
        const bool still_used =
            bucket && std::any_of(bucket->begin(), bucket->end(), [&](const BucketEntry& e) {
                const u64 s = u64{e.start_256} << 8;
                return s < page_end && page_start < s + e.size;
            });
        if (!still_used) {
            page_bitmap[bit_page / 64].fetch_and(~(u64{1} << (bit_page % 64)),
                                                 std::memory_order_relaxed);
        }
    }
}

// The way to drop a live image: untrack, unregister, delete, in this order, as DeleteImage asserts
// the first two. An empty id or an image already unregistered is left alone.
void TextureCache::FreeImage(Common::SlotId id) {
    if (!id) {
        return;
    }
    CountProfile(&UpimgCounters::freed);
    Image& image = slot_images[id];
    if (const u32 flags = FlagsOf(image); !(flags & Registered)) {
        LOG_ERROR(Render_Vulkan, "FreeImage: image_id={} is already unregistered (flags={:#x}), skipping",
                  id.index, flags);
        return;
    }
    UntrackImage(id);
    UnregisterImage(id);
    DeleteImage(id);
}

// Cuts the image off from later work at once but leaves its slot and views in place until the GPU
// is done. The image must be untracked and unregistered first.
void TextureCache::DeleteImage(Common::SlotId id) {
    Image& image = slot_images[id];
    {
        std::scoped_lock lock{image.mutex};
        ASSERT_MSG(image.tracked_start == 0 && image.tracked_end == 0, "Image was not untracked");
        ASSERT_MSG(!(image.flags & Registered), "Image was not unregistered");
    }
    // What it held newer than memory is lost with it.
    order->Forget(image.uid);
    for (const u64 address : {image.info.cmask_address, image.info.fmask_address,
                              image.info.htile_address}) {
        if (address != 0) {
            UnregisterMeta(address, image.uid);
        }
    }
    {
        std::scoped_lock lock{download_mutex};
        // Without this ProcessDownloadImages would later write back an image whose slot is gone or
        // has passed to another image.
        std::erase(pending_downloads, id);
    }
    RaiseTextureGeneration();
    // Commands already recorded may still use the image and its views.
    deleted_images.push_back(id);
    // The callback holds a bare pointer to the cache, so it first looks at the weak reference:
    // once the destructor has reset lifetime, it returns without touching the cache.
    host.DeferUntilGpuDone([this, id, alive = std::weak_ptr<const bool>{lifetime}] {
        if (alive.expired()) {
            return;
        }
        std::erase(deleted_images, id);
        DestroyDeletedImage(id);
    });
}

// The host is told while the image is still whole, and the views go before the image because their
// ids are stored in its backings. After the last Erase the slot can be used for another image.
void TextureCache::DestroyDeletedImage(Common::SlotId id) {
    // Guest threads invalidating memory hold the registry mutex while they
    // look at images.
    std::scoped_lock lock{registry_mutex};
    Image& dead = slot_images[id];
    host.ImageDeleted(dead);
    for (auto& backing : dead.backing_images) {
        for (const Common::SlotId view : backing.view_ids) {
            slot_image_views.Erase(view);
        }
    }
    slot_images.Erase(id);
}

} // namespace VideoCore

namespace VideoCore {

// Asks for the image to be written back to guest memory later; does nothing with linear readback
// off or for a dead slot. An image already queued is not added twice, but its buffer writes are
// superseded on each call.
void TextureCache::QueueDownload(Common::SlotId id) {
    if (!settings.readback_linear || !slot_images.IsValid(id)) {
        return;
    }
    host.SupersedeBufferWrites(slot_images[id]);
    std::scoped_lock lock{download_mutex};
    if (std::find(pending_downloads.begin(), pending_downloads.end(), id) ==
        pending_downloads.end()) {
        pending_downloads.push_back(id);
    }
}

void TextureCache::ProcessDownloadImages() {
    std::vector<Common::SlotId> slots;
    {
        // Swapping the list out keeps the lock short and lets WriteBackImage run without it. An
        // image queued during the write-backs waits for the next call.
        std::scoped_lock lock{download_mutex};
        slots.swap(pending_downloads);
    }
    for (const Common::SlotId id : slots) {
        host.WriteBackImage(slot_images[id], settings.readback_linear_async);
    }
}

} // namespace VideoCore

namespace VideoCore {

// Sums the allocations of all backings and rounds up to a whole KiB: 1025 bytes count as 2048, and
// an image with no allocation counts as 0.
u64 TextureCache::ImageMemorySize(const Image& image) {
    u64 bytes = 0;
    for (const auto& backing : image.backing_images) {
        bytes += backing.image.allocation_size;
    }
    return (bytes + 1023) / 1024 * 1024;
}

// Works out from the device's local memory where collecting starts, where it presses harder and
// where it turns aggressive. For 16 GiB, w8 is 8 GiB and the result is 4, about 11.2 and about
// 14.4 GiB. For 512 MiB the floors a and b decide, giving 0, 256 MiB and 512 MiB.
TextureCache::Budget TextureCache::ImageBudget(u64 device_local, bool has_budget_query) {
    constexpr u64 MiB = 1ull << 20;
    constexpr u64 GiB = 1ull << 30;
    if (!has_budget_query) {
        return {0, 3 * GiB / 2, 3 * GiB};
    }
    const u64 w = device_local;
    const u64 w8 = std::min(w, 8 * GiB);
    const u64 a = w < GiB ? 256 * MiB : std::min(w / 4, 3 * GiB / 2);
    const u64 b = w < GiB ? 512 * MiB : std::min(w / 2, 3 * GiB);
    // Stops at 0 where the device has less memory than the reserve to be subtracted; unsigned
    // arithmetic would wrap to a huge threshold.
    const auto minus = [](u64 x, u64 y) { return x > y ? x - y : 0; };
    return {
        .start = (w - w8) / 2,
        .trigger = std::max(a, std::min(minus(w, GiB), w - 6 * w8 / 10)),
        .critical = std::max(b, std::min(minus(w, 512 * MiB), w - w8 / 5)),
    };
}

// The tick advances even when nothing was collected, since image ages are counted in these calls.
void TextureCache::RunGarbageCollector() {
    GarbageCollectImages();
    ++collector_tick;
}

// Frees images from the old end of the LRU list, in a first pass fitted to the pressure and a
// second, aggressive one if usage is still critical.
void TextureCache::GarbageCollectImages() {
    // The images' own count misses what the driver keeps beside them; every
    // 64th tick the device's own figure replaces it, where it has one.
    if (collector_tick % kDeviceUsageInterval == 0 && device_usage) {
        // Between two such readings, registering and unregistering images go on adjusting the
        // device's figure.
        memory_usage = device_usage();
    }
    if (memory_usage < budget.start) {
        return;
    }
    ++collector_stats.runs;
    const auto pass = [&](bool pressured, bool aggressive, u64 age, u32 count) {
        // Keeps the subtraction from wrapping in the first ticks: at tick 5 an age of 16 becomes
        // 5, and the limit is 0.
        age = std::min(age, collector_tick);
        const u64 limit = collector_tick - age;
        auto it = lru.begin();
        // lru_tick is when the image was queued, not when it was last used. The list is sorted by
        // it, so the first entry past the limit ends the walk.
        while (it != lru.end() && lru_tick[it->index] <= limit) {
            const Common::SlotId id = *it;
            ++it; // the next image is read before this one may go
            ++collector_stats.visited;
            Image& image = slot_images[id];
            // At tick 100 with age 16, an image queued at 50 but used at 90 is only 10 ticks old,
            // so it is requeued with tick 100 instead of freed. This does not use up the count.
            if (collector_tick - image.last_collector_tick < age) {
                // Used since it was queued: move it to the newest end.
                lru_tick[id.index] = collector_tick;
                lru.splice(lru.end(), lru, lru_place[id.index]);
                ++collector_stats.relinks;
                continue;
            }
            if (count == 0) {
                break;
            }
            --count;
            FreeImage(id);
            ++collector_stats.freed;
            // FreeImage lowers memory_usage at once, though the memory returns only when the GPU
            // is done. Below critical an aggressive pass cuts its remaining count to a quarter, 39
            // to 9 after one image; a pressured pass halves it once usage is under the trigger.
            // Clearing the flag makes each cut happen once.
            if (memory_usage < budget.critical) {
                if (aggressive) {
                    count /= 4;
                    aggressive = false;
                } else if (pressured && memory_usage < budget.trigger) {
                    count /= 2;
                    pressured = false;
                }
            }
        }
    };
    const bool pressured = memory_usage >= budget.trigger;
    // Under pressure up to 20 images unused for 80 ticks may go, otherwise up to 10 unused for 16
    // ticks.
    pass(pressured, false, pressured ? 80 : 16, pressured ? 20 : 10);
    // Usage is read again here, so the second pass runs only if the first did not bring it below
    // critical.
    if (memory_usage >= budget.critical) {
        ++collector_stats.aggressive;
        pass(memory_usage >= budget.trigger, true, 160, 40);
    }
}

} // namespace VideoCore
