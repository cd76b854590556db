// Overlap resolution: whether a request is a level or layer of a cached
// image, a cached image a level or layer of the request, or the same memory
// read another way (reused, grown, converted between colour and depth,
// expanded into a new image); otherwise the cached image is given up.
#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <vulkan/vulkan_format_traits.hpp>

#include "gpu/shim/log.h"
#include "gpu/video_core/texture_cache/format_compatibility.h"
#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/stand_in_texels.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

using BindingType = TextureCache::BindingType;

u32 BlockShift(const ImageInfo& info) {
    return info.is_block_compressed ? 2 : 0;
}

/// +1 when a has more (levels, layers) than b, 0 when equal, -1 when fewer.
int CompareLevelsAndLayers(const ImageInfo& a, const ImageInfo& b) {
    if (a.mip_count != b.mip_count) {
        return a.mip_count > b.mip_count ? 1 : -1;
    }
    if (a.layer_count != b.layer_count) {
        return a.layer_count > b.layer_count ? 1 : -1;
    }
    return 0;
}

/// Whether two descriptions are one chain at one address, laid out alike at
/// every level both keep: they differ only in the first level they keep
/// resident (a texture descriptor's base level) and in how many they have.
bool OneChain(const ImageInfo& a, const ImageInfo& b) {
    if (a.guest_address != b.guest_address || a.is_depth || b.is_depth || !a.IsCompatible(b) ||
        a.type != b.type || a.width != b.width || a.height != b.height || a.depth != b.depth ||
        a.layer_count != b.layer_count || a.is_block_compressed != b.is_block_compressed) {
        return false;
    }
    const u32 first = std::max(a.first_mip, b.first_mip);
    const u32 end = std::min<u32>({a.mip_count, b.mip_count, kMaxMipLevels});
    if (first >= end) {
        return false;
    }
    for (u32 level = first; level < end; ++level) {
        if (a.mip_layout[level] != b.mip_layout[level] ||
            a.LevelTileMode(level) != b.LevelTileMode(level)) {
            return false;
        }
    }
    return true;
}

bool AllowsSubresource(BindingType binding) {
    return binding == BindingType::Storage || binding == BindingType::RenderTarget ||
           binding == BindingType::VideoOut;
}

} // namespace

TextureCache::OverlapResult TextureCache::ResolveOverlap(const ImageInfo& request,
                                                         BindingType binding,
                                                         Common::SlotId cached,
                                                         Common::SlotId merged) {
    Image& cached_image = slot_images[cached];
    const ImageInfo& k = cached_image.info;
    const u64 rq = ResidentStart(request);
    const u64 rc = ResidentStart(k);
    const auto give_up = [&]() -> OverlapResult {
        if (IsOld(cached_image)) {
            FreeImage(cached);
        }
        return {-1, -1, merged};
    };
    const bool subresource_ok = AllowsSubresource(binding) && !request.is_depth && !k.is_depth;

    // Texels a draw or a dispatch left in the cached image are not in guest
    // memory: a request that holds the cached image as one of its levels
    // takes them, and a texture that is one of the cached image's levels
    // reads them there (a chain's level sampled after a target drew it).
    const bool cached_gpu_texels = (FlagsOf(cached_image) & 0xF) == GpuModified;
    const bool texture_of_gpu_texels = binding == BindingType::Texture && cached_gpu_texels &&
                                       !request.is_depth && !k.is_depth;
    // A depth image and a colour description of its texels (a shadow map
    // read as R32 float) relate as the depth image would describe them: the
    // request as its depth twin (`as_k`). A depth target is a level or layer
    // of a depth image of its format, and so is a texture of texels a draw
    // left there.
    const std::optional<ImageInfo> request_twin =
        k.is_depth && !request.is_depth ? DepthTwinOf(request) : std::nullopt;
    const ImageInfo& as_k = request_twin ? *request_twin : request;
    const bool depth_of_depth = k.is_depth && as_k.is_depth && as_k.format == k.format &&
                                ((binding == BindingType::DepthTarget && request.is_depth) ||
                                 (binding == BindingType::Texture && cached_gpu_texels &&
                                  !request.is_depth));
    // The request is a level and layer of the cached image, or the cached
    // chain from a later level: a view of it.
    const auto request_in_cached = [&]() -> std::optional<OverlapResult> {
        if (!subresource_ok && !texture_of_gpu_texels && !depth_of_depth) {
            return std::nullopt;
        }
        if (request.first_mip > k.first_mip && request.mip_count <= k.mip_count &&
            OneChain(request, k)) {
            return OverlapResult{0, static_cast<s32>(request.first_mip), cached};
        }
        const s32 mip = as_k.MipOf(k);
        if (mip < 0 || static_cast<u32>(mip) < k.first_mip) {
            return std::nullopt;
        }
        const s32 layer = as_k.SliceOf(k, mip);
        if (layer < 0) {
            return std::nullopt;
        }
        return OverlapResult{layer, mip, cached};
    };
    // The cached image goes: it holds no texel guest memory lacks, which the
    // request's image reads (or already holds). Kept, it would be found
    // again by its own address and miss what the request's image is written
    // with.
    const auto release = [&]() -> OverlapResult {
        if (cached_image.bind_flags & 0x3) {
            cached_image.bind_flags |= 0x4;
        }
        FreeImage(cached);
        return {-1, -1, merged};
    };
    // A depth target over a level or layer of a colour image of its texels
    // (a shadow map sampled as R32 float before a pass draws one layer of
    // it), or holding one: that image, when it holds nothing newer than
    // guest memory, is released, so that its texels are looked up through
    // the depth image from then on.
    const auto clean_colour_of_depth_target = [&](bool request_inside) {
        if (binding != BindingType::DepthTarget || !request.is_depth || k.is_depth ||
            cached_gpu_texels) {
            return false;
        }
        const std::optional<ImageInfo> twin = DepthTwinOf(k);
        if (!twin || twin->format != request.format) {
            return false;
        }
        const ImageInfo& inner = request_inside ? request : *twin;
        const ImageInfo& outer = request_inside ? *twin : request;
        const s32 mip = inner.MipOf(outer);
        return mip >= 0 && static_cast<u32>(mip) >= outer.first_mip &&
               inner.SliceOf(outer, mip) >= 0;
    };
    if (rq > rc) {
        // The request starts inside the cached image.
        if (const auto inside = request_in_cached()) {
            return *inside;
        }
        if (clean_colour_of_depth_target(true)) {
            return release();
        }
        return give_up();
    }
    const auto level_of_request = [&]() -> std::optional<std::pair<u32, u32>> {
        if (as_k.is_depth != k.is_depth || (k.is_depth && as_k.format != k.format) ||
            (k.is_depth && merged && !slot_images[merged].info.is_depth)) {
            return std::nullopt;
        }
        const s32 mip = k.MipOf(as_k);
        if (mip < 0 || static_cast<u32>(mip) < request.first_mip) {
            return std::nullopt;
        }
        const s32 layer = k.SliceOf(as_k, mip);
        if (layer < 0) {
            return std::nullopt;
        }
        return std::pair{static_cast<u32>(mip), static_cast<u32>(layer)};
    };
    if (rq < rc) {
        // The cached image starts inside the request.
        if (cached_gpu_texels) {
            // A colour request over a depth image the GPU wrote is made a
            // depth image too (its twin), which takes the texels.
            if (const auto level = level_of_request()) {
                return {-1, -1, TakeInLevel(as_k, cached, merged, level->first, level->second)};
            }
            // The request's chain kept from a later level (a view based at
            // a level a draw wrote, sampled before the whole chain).
            if (k.first_mip > request.first_mip && k.mip_count <= request.mip_count &&
                OneChain(request, k)) {
                return {-1, -1, TakeInLevels(request, cached, merged, k.first_mip)};
            }
        }
        if (subresource_ok) {
            const s32 mip = k.MipOf(request);
            if (mip >= 0 && static_cast<u32>(mip) >= request.first_mip) {
                const s32 layer = k.SliceOf(request, mip);
                if (layer >= 0) {
                    if (cached_image.bind_flags & 0x2) {
                        cached_image.bind_flags |= 0x4;
                        if (merged) {
                            TouchImage(slot_images[merged]);
                            slot_images[merged].bind_flags |= 0x2;
                        }
                        FreeImage(cached);
                        return {-1, -1, merged};
                    }
                    if (merged) {
                        host.CopyMip(slot_images[merged], cached_image, static_cast<u32>(mip),
                                     static_cast<u32>(layer));
                        TakeOverHeldBytes(merged, cached_image);
                        FreeImage(cached);
                        return {-1, -1, merged};
                    }
                    if (!cached_gpu_texels) {
                        // A layer sampled alone, then drawn through a target
                        // that selects it among the array's slices.
                        return release();
                    }
                }
            }
        }
        if (clean_colour_of_depth_target(false)) {
            return release();
        }
        return give_up();
    }

    // Same resident start. Pitches as the layout pads them: a texture
    // descriptor that gives its width and a target that gives the padded
    // pitch describe the same rows.
    const auto pitch_of = [](const ImageInfo& info) {
        return info.PaddedPitch(0) >> BlockShift(info);
    };
    const auto height_of = [](const ImageInfo& info) { return info.height >> BlockShift(info); };
    if ((request.type == vk::ImageType::e3D) != (k.type == vk::ImageType::e3D)) {
        // Slices of a volume from its base: a target whose view selects
        // them is a view of the volume, and the volume takes in the slices
        // a target drew before it was sampled.
        if (const auto inside = request_in_cached()) {
            return *inside;
        }
        if (cached_gpu_texels) {
            if (const auto level = level_of_request()) {
                return {-1, -1, TakeInLevel(as_k, cached, merged, level->first, level->second)};
            }
        }
    }
    if (request.guest_address != k.guest_address) {
        // One starts at the other's first resident level: the request is
        // that level of a cached chain whose levels above it are not
        // resident, or the cached image is the request's first resident level.
        if (const auto inside = request_in_cached()) {
            return *inside;
        }
        if (cached_gpu_texels) {
            if (const auto level = level_of_request()) {
                return {-1, -1, TakeInLevel(as_k, cached, merged, level->first, level->second)};
            }
        }
    }
    // The same bytes read in another tile mode are other texels: neither
    // image is the other, nor grows or expands into it. Texels the GPU left
    // in the cached image are those bytes, which the request reads in its
    // own tiling (a raw copy of a target's memory, a transient target's
    // memory sampled as something else).
    if (request.guest_address == k.guest_address && !request.SameTiling(k)) {
        if (cached_gpu_texels && !request.is_depth && !k.is_depth && request.first_mip == 0 &&
            k.first_mip == 0 && request.sample_count == 1 && k.sample_count == 1) {
            return {-1, -1, TakeInRetiled(request, cached, merged)};
        }
        return give_up();
    }
    if (request.guest_address != k.guest_address || k.first_mip > request.first_mip ||
        pitch_of(request) != pitch_of(k) || height_of(request) != height_of(k) ||
        request.element_bits * request.sample_count != k.element_bits * k.sample_count) {
        return give_up();
    }
    if (const Common::SlotId depth = ResolveDepthOverlap(request, binding, cached)) {
        return {-1, -1, depth};
    }
    // The same bytes in a format of another family and the element's size
    // (a 32-bit target's bits read as R16G16 or R8G8B8A8: packed data, a
    // bit cast), laid out alike: the texels the GPU left in the cached image
    // are the request's bytes, copied as they are; a target or storage image
    // over a cached image that holds nothing newer than guest memory
    // replaces it, so that it is not found again with the old bytes.
    if (!merged && !IsVulkanFormatCompatible(k.format, request.format) &&
        !request.is_block_compressed && !k.is_block_compressed && request.LaidOutAs(k) &&
        request.width == k.width && request.height == k.height && request.depth == k.depth) {
        if (cached_gpu_texels) {
            return {-1, -1, TakeInTexels(request, cached, merged, [&](Image& dst, Image& src) {
                        host.CopyImage(dst, src, 0);
                        return true;
                    })};
        }
        if (binding != BindingType::Texture) {
            return release();
        }
    }
    const auto expand = [&]() -> OverlapResult {
        if (binding == BindingType::Texture) {
            // A chain sampled over its first level the GPU drew takes the
            // texels in; otherwise it reads guest memory.
            if (cached_gpu_texels) {
                if (const auto level = level_of_request()) {
                    return {-1, -1,
                            TakeInLevel(as_k, cached, merged, level->first, level->second)};
                }
            }
            return give_up();
        }
        return {-1, -1, ExpandImage(request, cached)};
    };
    if (request.is_block_compressed && !k.is_block_compressed) {
        return expand();
    }
    if (request.guest_size == k.guest_size &&
        (request.type == vk::ImageType::e3D || k.type == vk::ImageType::e3D)) {
        return expand();
    }
    if (request.width != k.width || request.height != k.height || request.depth != k.depth) {
        return give_up();
    }
    const bool pow2_only = request.pow2_padded != k.pow2_padded &&
                           request.SameTiling(k) && pitch_of(request) == pitch_of(k) &&
                           request.mip_count == 1 && k.mip_count == 1 &&
                           request.layer_count == 1 && k.layer_count == 1;
    const int order = CompareLevelsAndLayers(request, k);
    if (order <= 0 &&
        (request.format != k.format || pow2_only || request.guest_size <= k.guest_size)) {
        const Common::SlotId chosen = merged ? merged : cached;
        if (IsVulkanFormatCompatible(slot_images[chosen].info.format, request.format)) {
            return {-1, -1, chosen};
        }
        return give_up();
    }
    if (request.type == k.type) {
        if (request.SameTiling(k) && pitch_of(request) == pitch_of(k) &&
            request.format == k.format && request.mip_count == k.mip_count &&
            request.layer_count == k.layer_count) {
            // Same layout over more bytes: grow the registration with it, so
            // that the grown tail is listed, watched and invalidated too.
            if (request.guest_size > k.guest_size) {
                std::scoped_lock lock{cached_image.mutex};
                UntrackLocked(cached_image);
            }
            if (request.guest_size > k.guest_size) {
                UnregisterImage(cached);
                cached_image.info.guest_size = request.guest_size;
                cached_image.tracked_size = 0;
                RegisterImage(cached);
            }
            TrackImage(cached);
            return {-1, -1, merged ? merged : cached};
        }
        if (request.guest_size > k.guest_size || order > 0) {
            return expand();
        }
    }
    if (request.tile_mode != k.tile_mode) {
        return give_up();
    }
    LOG_ERROR(Render_Vulkan,
              "Unresolvable image overlap with equal memory address:\n"
              "=== OLD IMAGE (cached) ===\n  address={:#x} size={:#x} format={} {}x{}x{} "
              "pitch={} mips={} layers={} tile_mode={}\n"
              "=== NEW IMAGE (requested) ===\n  address={:#x} size={:#x} format={} {}x{}x{} "
              "pitch={} mips={} layers={} tile_mode={}\n"
              "=== COMPARISON ===\n  merged={} binding={} tick={} age={}",
              k.guest_address, k.guest_size, static_cast<u32>(k.format), k.width, k.height,
              k.depth, k.pitch, k.mip_count, k.layer_count, k.tile_mode, request.guest_address,
              request.guest_size, static_cast<u32>(request.format), request.width,
              request.height, request.depth, request.pitch, request.mip_count,
              request.layer_count, request.tile_mode, merged.index, static_cast<u32>(binding),
              collector_tick, collector_tick - cached_image.last_collector_tick);
    LOG_WARNING(Render_Vulkan, "Encountered unresolvable image overlap with equal memory address, "
                               "attempting fallback ExpandImage.");
    return expand();
}

namespace {

/// Whether a shader reads the format's texels as integers.
bool ReadsAsIntegers(vk::Format format) {
    const std::string_view numeric = vk::componentNumericFormat(format, 0);
    return numeric == "UINT" || numeric == "SINT";
}

} // namespace

Common::SlotId TextureCache::ResolveDepthOverlap(const ImageInfo& request, BindingType binding,
                                                 Common::SlotId cached) {
    Image& cached_image = slot_images[cached];
    const ImageInfo& k = cached_image.info;
    if (!request.is_depth && !k.is_depth) {
        return {};
    }
    const bool smaller = CompareLevelsAndLayers(k, request) < 0;
    bool reuse = false;
    switch (binding) {
    case BindingType::Texture:
        // A stencil-only target is read as its plane's bytes only by a
        // texture that lays them out as it does, within its extent. A shader
        // reads a depth view as float: a description it reads as integers
        // (R32 uint) is a colour image of its own, the texels copied over.
        reuse = !smaller && !(request.is_depth && !k.is_depth) &&
                (!k.stencil_only || (request.LaidOutAs(k) && request.width <= k.width &&
                                     request.height <= k.height)) &&
                (k.stencil_only || request.is_depth || !ReadsAsIntegers(request.format));
        break;
    case BindingType::Storage:
    case BindingType::RenderTarget:
        reuse = !smaller && !k.is_depth;
        break;
    case BindingType::DepthTarget:
        reuse = !smaller && k.is_depth && request.has_stencil == k.has_stencil &&
                request.element_bits == k.element_bits;
        break;
    case BindingType::VideoOut:
        reuse = !smaller;
        break;
    }
    if (reuse) {
        return cached;
    }
    if (HasSeparateStencilPlane(k)) {
        // The image that takes its place holds no stencil plane taken from
        // it: the plane's drawn bytes reach memory, where the next depth
        // target over the plane takes them in.
        host.WriteBackStencilPlane(cached_image);
    }
    ImageInfo info = request;
    if (CompareLevelsAndLayers(k, request) > 0) {
        info.mip_count = k.mip_count;
        info.layer_count = k.layer_count;
    }
    if (!UpdateSize(info)) {
        info = request;
    }
    const Common::SlotId id = CreateImage(info);
    Image& image = slot_images[id];
    image.target_flags = cached_image.target_flags;
    if ((k.stencil_only && !info.is_depth) || (info.stencil_only && !k.is_depth) ||
        PlaneStandIn(k, cached_image.host_format).kind != StandInKind::Same ||
        PlaneStandIn(info, image.host_format).kind != StandInKind::Same) {
        // A stencil-only target's texels are its stencil plane, in memory's
        // layout, which no depth aspect holds; texels held in a stand-in
        // format are other bytes than the other image's (a 16-bit depth in
        // a 24-bit one): they pass between the two through memory,
        // converted there, filled at the new image's first use.
        LandImage(slot_images[cached]);
        FreeImage(cached);
        return id;
    }
    if (info.sample_count == 1 &&
        (info.layer_count > k.layer_count || info.mip_count > k.mip_count)) {
        RefreshImage(image, RefreshSite::Other, &cached_image);
    }
    {
        std::scoped_lock lock{image.mutex};
        image.flags &= ~kCpuDirtyBits;
    }
    // The texels copied over are the newest: writes into the cached
    // image's bytes since its last fill come in first.
    RefreshImage(cached_image, RefreshSite::Other);
    host.CopyColorAndDepth(image, cached_image);
    TakeOverHeldBytes(id, cached_image);
    FreeImage(cached);
    return id;
}

Common::SlotId TextureCache::ExpandImage(const ImageInfo& request, Common::SlotId cached) {
    const u32 cached_flags = FlagsOf(slot_images[cached]);
    const Common::SlotId id = CreateImage(request);
    Image& image = slot_images[id];
    RefreshImage(image, RefreshSite::Other, &slot_images[cached]);
    Image& cached_image = slot_images[cached];
    if (cached_image.bind_flags & 0x3) {
        cached_image.bind_flags |= 0x4;
    }
    TrackImage(id);
    {
        std::scoped_lock lock{image.mutex};
        image.flags &= ~kCpuDirtyBits;
    }
    if ((cached_flags & 0xF) == GpuModified) {
        host.CopyImage(image, cached_image, 0);
        {
            std::scoped_lock lock{image.mutex};
            image.flags |= GpuModified;
        }
        TakeOverHeldBytes(id, cached_image);
    }
    FreeImage(cached);
    return id;
}

Common::SlotId TextureCache::TakeInLevel(const ImageInfo& request, Common::SlotId cached,
                                         Common::SlotId merged, u32 mip, u32 layer) {
    return TakeInTexels(request, cached, merged, [&](Image& dst, Image& src) {
        host.CopyMip(dst, src, mip, layer);
        return true;
    });
}

Common::SlotId TextureCache::TakeInLevels(const ImageInfo& request, Common::SlotId cached,
                                          Common::SlotId merged, u32 first_level) {
    return TakeInTexels(request, cached, merged, [&](Image& dst, Image& src) {
        host.CopyImage(dst, src, first_level);
        return true;
    });
}

Common::SlotId TextureCache::TakeInRetiled(const ImageInfo& request, Common::SlotId cached,
                                           Common::SlotId merged) {
    return TakeInTexels(request, cached, merged, [&](Image& dst, Image& src) {
        // Bytes src holds newest pass through memory: its write-back keeps
        // the guest's bytes around its texels (a tile mode's padding) and
        // every byte it holds lands, also those past dst's end; dst reads
        // them there. When memory holds every byte newest already, src's
        // texels add nothing, and their tiling would write over the bytes
        // around them (a smaller src's padding, a larger dst's tail).
        if (!order->Holds(src.uid) || LandImage(src)) {
            LandHoldersOver(ResidentStart(dst.info), ResidentSize(dst.info),
                            dst.info.guest_address, nullptr);
            host.UploadImage(dst, RefreshSite::Other);
            return true;
        }
        if (host.CopyThroughGuestLayout(dst, src)) {
            return true;
        }
        LOG_WARNING_ONCE(Render_Vulkan,
                         "Image at {:#x} read in tile mode {} over texels the GPU wrote in tile "
                         "mode {}: the tiling shaders cannot convert them; the guest's bytes "
                         "are read",
                         dst.info.guest_address, dst.info.tile_mode, src.info.tile_mode);
        return false;
    });
}

Common::SlotId TextureCache::TakeInTexels(const ImageInfo& request, Common::SlotId cached,
                                          Common::SlotId merged,
                                          const std::function<bool(Image&, Image&)>& copy) {
    // The texels taken in are the newest: writes into the cached image's
    // bytes since its last fill (a draw into another image over them, a
    // store) come in first.
    if (slot_images[cached].IsStale()) {
        RefreshImage(slot_images[cached], RefreshSite::Other);
    }
    Common::SlotId id = merged;
    if (!id) {
        id = CreateImage(request);
        RefreshImage(slot_images[id], RefreshSite::Other, &slot_images[cached]);
        TrackImage(id);
        Image& image = slot_images[id];
        std::scoped_lock lock{image.mutex};
        image.flags &= ~kCpuDirtyBits;
    }
    Image& image = slot_images[id];
    Image& cached_image = slot_images[cached];
    if (!copy(image, cached_image)) {
        return id;
    }
    if (cached_image.bind_flags & 0x3) {
        // A memo of the rasterizer holds it: the next use looks it up again.
        cached_image.bind_flags |= 0x4;
    }
    if (cached_image.bind_flags & 0x2) {
        TouchImage(image);
        image.bind_flags |= 0x2;
    }
    {
        std::scoped_lock lock{image.mutex};
        image.flags |= GpuModified;
    }
    TakeOverHeldBytes(id, cached_image);
    bool write_back = false;
    {
        std::scoped_lock lock{download_mutex};
        write_back = std::find(pending_downloads.begin(), pending_downloads.end(), cached) !=
                     pending_downloads.end();
    }
    FreeImage(cached);
    if (write_back) {
        // The texels were to reach guest memory: they do from their new image.
        QueueDownload(id);
    }
    return id;
}

void TextureCache::TakeOverHeldBytes(Common::SlotId id, const Image& from) {
    Image& image = slot_images[id];
    const u64 start = ResidentStart(image.info);
    order->Transfer(from.uid, {id.index, image.uid, HeldPlane::Texels}, start,
                    start + ResidentSize(image.info));
    std::scoped_lock lock{image.mutex};
    image.write_stamp = std::max(image.write_stamp, from.write_stamp);
    image.synced_stamp = std::max(image.synced_stamp, from.synced_stamp);
}

} // namespace VideoCore
