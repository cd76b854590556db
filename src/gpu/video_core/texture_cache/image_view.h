// VideoCore::ImageView: the Vulkan view one use of an image sees, made on the
// image's current backing from an ImageViewInfo. The view usage is the
// image's without STORAGE unless the use writes; a depth image read through
// a colour format of its depth (or stencil) size gets the image's own format
// with only that aspect.
#pragma once

#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/texture_cache/image_view_info.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

class Image;

class ImageView {
public:
    ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info, const Image& image);
    ~ImageView();
    ImageView(const ImageView&) = delete;
    ImageView& operator=(const ImageView&) = delete;

    ImageViewInfo info;
    vk::ImageView image_view;
    /// The aspect and format the view was made with.
    vk::ImageAspectFlags aspect;
    vk::Format format = vk::Format::eUndefined;

private:
    vk::Device device;
};

/// The Vulkan component swizzle of a guest selector; other values than 0, 1
/// and 4..7 stop ("Invalid component swizzle {}").
vk::ComponentMapping ToComponentMapping(const AmdGpu::CompMapping& mapping);

} // namespace VideoCore
