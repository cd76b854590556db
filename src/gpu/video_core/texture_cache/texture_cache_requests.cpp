// The requests the rasterizer and the presenter hand the texture cache for
// colour targets, depth targets and video-out buffers: both descriptions
// built from the guest registers or the registered buffer group, refused
// (with the description's warning) when the guest data describes nothing.
#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu/video_core/texture_cache/video_out_description.h"

namespace VideoCore {

// ImageInfoFromVideoOut decides whether the attribute describes an image at this address. Its
// empty result is passed on, so a returned request has both its image and its view half filled and
// flagged ready.
std::optional<TextureCache::ImageDesc> TextureCache::VideoOutRequest(
    const Libraries::VideoOut::BufferAttribute& attrib, u64 address) {
    const std::optional<ImageInfo> info = ImageInfoFromVideoOut(attrib, address);
    if (!info) {
        return std::nullopt;
    }
    ImageDesc desc{};
    desc.info = *info;
    desc.info_ready = true;
    // This view is set by hand, with the image's own format, while the colour and depth requests
    // derive theirs from the registers.
    desc.view_info.type = AmdGpu::ImageType::Color2D;
    desc.view_info.format = info->format;
    desc.view_ready = true;
    desc.binding = BindingType::VideoOut;
    return desc;
}

std::optional<TextureCache::ImageDesc> TextureCache::ColorTargetRequest(
    const AmdGpu::ColorBuffer& buffer, CbDbExtent extent, bool neo_mode) {
    const std::optional<ImageInfo> info = ImageInfoFromColorBuffer(buffer, extent, neo_mode);
    if (!info) {
        return std::nullopt;
    }
    ImageDesc desc{};
    desc.info = *info;
    desc.info_ready = true;
    desc.view_info = ViewInfoFromColorBuffer(buffer);
    desc.view_ready = true;
    desc.binding = BindingType::RenderTarget;
    return desc;
}

// The depth format, slice count, HTILE address and extent go into the image half; the depth view
// and write state shape only the view half.
std::optional<TextureCache::ImageDesc> TextureCache::DepthTargetRequest(
    const AmdGpu::DepthBuffer& buffer, const DepthTargetRegisters& registers) {
    const std::optional<ImageInfo> info =
        ImageInfoFromDepthBuffer(buffer, registers.num_slices, registers.htile_address,
                                 registers.extent, registers.write_buffer);
    if (!info) {
        return std::nullopt;
    }
    ImageDesc desc{};
    desc.info = *info;
    desc.info_ready = true;
    desc.view_info = ViewInfoFromDepthBuffer(buffer, registers.depth_view, registers.depth_write);
    desc.view_ready = true;
    desc.binding = BindingType::DepthTarget;
    desc.is_depth = true;
    return desc;
}

// Returns an empty id when the attribute is refused or FindImage gives none, so the caller must
// test the id before using it as a slot.
Common::SlotId TextureCache::RegisterVideoOutBuffer(
    const Libraries::VideoOut::BufferAttribute& attrib, u64 address) {
    std::optional<ImageDesc> desc = VideoOutRequest(attrib, address);
    if (!desc) {
        return {};
    }
    const Common::SlotId id = FindImage(*desc);
    if (id) {
        Image& image = slot_images[id];
        // ORed in, so the 0x4 and 0x8 marks that FindRenderTarget and FindDepthTarget set on the
        // same image survive.
        image.target_flags |= 0x10;
        TouchImage(image);
    }
    return id;
}

} // namespace VideoCore
