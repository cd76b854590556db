// Targets and storage images: the GPU-write mark, write-back queueing, the
// registry of CMASK, FMASK and HTILE addresses, and separate stencil planes.
#include <algorithm>

#include "gpu/shim/log.h"
#include "gpu/video_core/texture_cache/image_view.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/texture_cache/image_layout.h"

namespace VideoCore {

namespace {

// Takes two bit positions from 0 to 511 out of one multiplicative hash. For each, three hash bits
// pick one of eight 64-bit words and six pick the bit inside it: a word of 5 and a bit of 10 give
// 5 * 64 + 10 = 330, which the callers split again with / 64 and % 64.
std::pair<u32, u32> MetaFilterBits(u64 address) {
    const u64 h = address * 0x9E3779B97F4A7C15ull;
    const u32 first = static_cast<u32>(((h >> 38) & 7) * 64 + ((h >> 32) & 63));
    const u32 second = static_cast<u32>(((h >> 54) & 7) * 64 + ((h >> 48) & 63));
    return {first, second};
}


} // namespace

// An unknown tile mode counts as linear. The comparison relies on the linear array modes coming
// first in the enum, up to ArrayLinearAligned; TileManager::IsTiled gives the exact opposite
// answer and must change with it.
bool IsLinearLayout(const ImageInfo& info) {
    if (!IsKnownTileMode(info.tile_mode)) {
        return true;
    }
    const auto mode = AmdGpu::GetArrayMode(static_cast<AmdGpu::TileMode>(info.tile_mode));
    return static_cast<u32>(mode) <= static_cast<u32>(AmdGpu::ArrayMode::ArrayLinearAligned);
}

// The filter bits are set before anything else, because IsMeta trusts a clear bit to mean that the
// address was never registered.
void TextureCache::RegisterMeta(u64 address, const MetaDataInfo& info) {
    const auto [first, second] = MetaFilterBits(address);
    meta_filter[first / 64] |= u64{1} << (first % 64);
    meta_filter[second / 64] |= u64{1} << (second % 64);
    const auto it = meta.find(address);
    // The same owner binding the same surface again only refreshes the image id and sample count.
    // The stored htile_mask stays and no epoch moves, which matters because UpdateMetaAddress
    // registers on every target bind with a mask of all ones.
    if (it != meta.end() && it->second.type == info.type &&
        it->second.owner_uid == info.owner_uid) {
        it->second.image_id = info.image_id;
        it->second.samples = info.samples;
        return;
    }
    // Only a record that replaces another with a different mask counts as a change; a first
    // registration does not.
    if (it != meta.end() && it->second.htile_mask != info.htile_mask && framework != nullptr) {
        framework->metadata_change_counter.fetch_add(1, std::memory_order_relaxed);
    }
    meta[address] = info;
    if (address != 0) {
        BumpEpochs(address, 1);
    }
}

// The owner check keeps an image from erasing a record that another image has since taken over at
// the same address. The filter bits stay set, since other addresses may share them; IsMeta then
// merely falls through to the map.
void TextureCache::UnregisterMeta(u64 address, u64 owner_uid) {
    const auto it = meta.find(address);
    if (it != meta.end() && it->second.owner_uid == owner_uid) {
        meta.erase(it);
    }
}

// One clear filter bit is enough to answer without a map lookup. Two set bits prove nothing, as
// they may come from other addresses or from an erased record, so the map decides.
std::optional<TextureCache::MetaType> TextureCache::IsMeta(u64 address) const {
    const auto [first, second] = MetaFilterBits(address);
    if (!((meta_filter[first / 64] >> (first % 64)) & 1) ||
        !((meta_filter[second / 64] >> (second % 64)) & 1)) {
        return std::nullopt;
    }
    const auto it = meta.find(address);
    return it != meta.end() ? std::optional{it->second.type} : std::nullopt;
}

std::optional<TextureCache::MetaDataInfo> TextureCache::MetaAt(u64 address) const {
    const auto it = meta.find(address);
    return it != meta.end() ? std::optional{it->second} : std::nullopt;
}

// One stamp serves the whole write: the image, the order's records for the texels and the stencil
// plane, and the marking of other images over the same ranges. The id must be valid here;
// NoteGpuWrite is the entry that checks it.
void TextureCache::MarkGpuWriteTarget(Common::SlotId id) {
    Image& image = slot_images[id];
    const ImageInfo& info = image.info;
    const u64 stamp = order->Advance();
    bool bump = false;
    {
        std::scoped_lock lock{image.mutex};
        // Read before GpuModified is set below. An image that is already GPU-modified or has a
        // CPU-dirty bit does not bump the epochs, so a run of draws into one target bumps them
        // once until the flags are cleared.
        bump = !(image.flags & (GpuModified | kCpuDirtyBits));
        image.flags |= GpuModified;
        image.write_stamp = stamp;
        // The maximum keeps the synced stamp from moving backwards if it is already past this
        // write's stamp.
        image.synced_stamp = std::max(image.synced_stamp, stamp);
    }
    const u64 start = ResidentStart(info);
    const u64 size = ResidentSize(info);
    // A stencil-only target's texels are its stencil plane, in memory's
    // layout: held and written back as any image's.
    order->RecordImageWrite(start, start + size, stamp, {id.index, image.uid, HeldPlane::Texels});
    MarkOthersStale(&image, start, size, stamp);
    // The stencil plane has an address range of its own, so it needs a second record under the
    // same stamp. A plane that would end past kAddressLimit is left out.
    if (HasSeparateStencilPlane(info) && info.stencil_address + info.stencil_size <= kAddressLimit) {
        order->RecordImageWrite(info.stencil_address, info.stencil_address + info.stencil_size,
                                stamp, {id.index, image.uid, HeldPlane::Stencil});
        MarkOthersStale(&image, info.stencil_address, info.stencil_size, stamp);
    }
    if (bump) {
        BumpEpochs(start, size);
    }
}

void TextureCache::NoteGpuWrite(Common::SlotId id) {
    if (slot_images.IsValid(id)) {
        MarkGpuWriteTarget(id);
    }
}

// Write-back applies only with the readback setting on and a guest address to write to. Apart from
// linear layouts it takes any image at most 8 wide: a tiled one of width 8 passes, one of width 9
// does not.
bool TextureCache::IsLinearForWriteBack(const ImageInfo& info) const {
    return settings.readback_linear && info.guest_address != 0 &&
           (IsLinearLayout(info) || info.width <= 8);
}

// The callers pass a field of the image's own info as current, so assigning it updates the image.
// A new address of 0 only drops the old record.
void TextureCache::UpdateMetaAddress(Common::SlotId id, MetaType type, u64& current,
                                     u64 address) {
    Image& image = slot_images[id];
    if (current != address) {
        if (current != 0) {
            // Must run while current still holds the old address; after the assignment the old
            // record could no longer be found.
            UnregisterMeta(current, image.uid);
        }
        current = address;
    }
    if (address != 0) {
        // Runs even when the address has not changed, so that the record follows the image's
        // present slot and sample count.
        RegisterMeta(address, {type, id, image.uid, image.info.sample_count, 0xFFFFFFFF});
    }
}

// Storage bindings go through FindTextureStorage, which also marks the image as written by the
// GPU; other bindings only refresh it. An image without a backing yields a null view.
vk::ImageView TextureCache::FindTexture(Common::SlotId id, const ImageDesc& desc) {
    if (desc.binding == BindingType::Storage) {
        FindTextureStorage(id);
    } else {
        UpdateImage(id, RefreshSite::Texture);
    }
    Image& image = slot_images[id];
    if (image.backing == nullptr) {
        return {};
    }
    // The remembered view is valid only for the backing it was made from. Once the image has
    // another backing the identities differ and the slow path looks the view up again.
    if (desc.memo_view && desc.memo_backing == BackingIdentity(image)) {
        ++memo_stats.view_hits;
        return desc.memo_view;
    }
    return FindTextureSlow(image, id, desc);
}

Common::SlotId TextureCache::FindTextureStorage(Common::SlotId id) {
    Image& image = slot_images[id];
    // Bring the guest bytes in before the image counts as GPU-written.
    UpdateImage(id, RefreshSite::Storage);
    MarkGpuWriteTarget(id);
    if (IsLinearForWriteBack(image.info)) {
        QueueDownload(id);
    }
    return id;
}

ImageView* TextureCache::FindRenderTarget(Common::SlotId id, const ImageDesc& desc) {
    Image& image = slot_images[id];
    // Set before the refresh, because RecordUpload reads this bit to class an upload as a colour
    // target's.
    image.target_flags |= 0x4;
    UpdateImage(id, RefreshSite::RenderTarget);
    MarkGpuWriteTarget(id);
    if (IsLinearForWriteBack(image.info)) {
        QueueDownload(id);
    }
    // The image found may carry the metadata addresses of an earlier bind, so those of the present
    // request replace them in the image and in the registry.
    UpdateMetaAddress(id, MetaType::CMask, image.info.cmask_address, desc.info.cmask_address);
    UpdateMetaAddress(id, MetaType::FMask, image.info.fmask_address, desc.info.fmask_address);
    return image.backing != nullptr ? &image.FindView(desc.view_info) : nullptr;
}

ImageView* TextureCache::FindDepthTarget(Common::SlotId id, const ImageDesc& desc,
                                         bool writes) {
    Image& image = slot_images[id];
    image.target_flags |= 0x8;
    UpdateImage(id, RefreshSite::DepthTarget);
    UpdateMetaAddress(id, MetaType::HTile, image.info.htile_address, desc.info.htile_address);
    // The stencil record is associated, and a separate plane refreshed, before the write mark
    // below stamps both planes.
    if (const Common::SlotId record = AssociateStencil(id, desc.info);
        record && HasSeparateStencilPlane(image.info)) {
        RefreshStencilPlane(image, record);
    }
    if (writes) {
        MarkGpuWriteTarget(id);
    }
    return image.backing != nullptr ? &image.FindView(desc.view_info) : nullptr;
}

// Finds or creates the image record that stands for the stencil plane's memory and ties it to the
// depth image. A zero address, a plane past kAddressLimit or an address not aligned to 256 bytes
// gives an empty id.
Common::SlotId TextureCache::AssociateStencil(Common::SlotId depth_id,
                                              const ImageInfo& depth_info) {
    if (depth_info.stencil_address == 0 ||
        depth_info.stencil_address + depth_info.stencil_size > kAddressLimit ||
        depth_info.stencil_address % 256 != 0) {
        return {};
    }
    Common::SlotId found{};
    // A plane of size 0 is still looked up, as one byte. If several records match, the last one
    // visited is taken.
    ForEachImageInRange(depth_info.stencil_address, std::max<u64>(depth_info.stencil_size, 1),
                        [&](Common::SlotId id) {
                            const ImageInfo& info = slot_images[id].info;
                            // The plane's own record: no texture's image,
                            // whose state is its own texels'.
                            if (info.guest_address == depth_info.stencil_address &&
                                info.format == vk::Format::eUndefined) {
                                found = id;
                            }
                        });
    if (!found) {
        // The undefined format is what the search above recognises, so it must stay undefined or
        // each bind would create another record.
        ImageInfo info{};
        info.guest_address = depth_info.stencil_address;
        info.guest_size = depth_info.stencil_size;
        info.width = depth_info.width;
        info.height = depth_info.height;
        info.depth = depth_info.depth;
        info.format = vk::Format::eUndefined;
        found = CreateImage(info);
    }
    Image& stencil = slot_images[found];
    TouchImage(stencil);
    if (stencil.stencil_of_uid != slot_images[depth_id].uid) {
        // Another image's plane until now: this one took none of its bytes.
        std::scoped_lock lock{stencil.mutex};
        stencil.flags |= CpuDirty;
    }
    stencil.stencil_of = depth_id;
    stencil.stencil_of_uid = slot_images[depth_id].uid;
    return found;
}

} // namespace VideoCore
