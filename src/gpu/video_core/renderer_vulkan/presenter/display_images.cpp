#include "gpu/video_core/renderer_vulkan/presenter/display_images.h"

#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu/video_core/texture_cache/video_out_description.h"

namespace Vulkan {

namespace {

class TextureCacheDisplayImages final : public DisplayImages {
public:
    TextureCacheDisplayImages(VideoCore::TextureCache& cache, bool pages_watched)
        : cache{cache}, pages_watched{pages_watched} {}

    bool Register(const Libraries::VideoOut::BufferAttribute& attribute, u64 address) override {
        auto desc = Describe(attribute, address, vk::Format::eUndefined);
        if (!desc) {
            return false;
        }
        const Common::SlotId id = cache.FindImage(*desc, false);
        if (!id) {
            return false;
        }
        cache.TouchImage(cache.GetImage(id));
        return true;
    }

    std::optional<DisplayImage> Acquire(const Libraries::VideoOut::BufferAttribute& attribute,
                                        u64 address, vk::Format view_format) override {
        auto desc = Describe(attribute, address, view_format);
        if (!desc) {
            return std::nullopt;
        }
        const Common::SlotId id = cache.FindImage(*desc, false);
        if (!id) {
            return std::nullopt;
        }
        if (!pages_watched) {
            cache.InvalidateMemory(desc->info.guest_address, desc->info.guest_size);
        }
        cache.UpdateImage(id, VideoCore::RefreshSite::Other);
        VideoCore::Image& image = cache.GetImage(id);
        cache.TouchImage(image);
        const vk::ImageView view = image.FindViewHandle(desc->view_info);
        if (!view) {
            return std::nullopt;
        }
        return DisplayImage{&image, view, image.info.width, image.info.height};
    }

private:
    static std::optional<VideoCore::TextureCache::ImageDesc> Describe(
        const Libraries::VideoOut::BufferAttribute& attribute, u64 address, vk::Format view_format) {
        const auto info = VideoCore::ImageInfoFromVideoOut(attribute, address);
        if (!info) {
            return std::nullopt;
        }
        VideoCore::TextureCache::ImageDesc desc{};
        desc.info = *info;
        desc.info_ready = true;
        desc.binding = VideoCore::TextureCache::BindingType::VideoOut;
        desc.view_info.format = view_format == vk::Format::eUndefined ? info->format : view_format;
        desc.view_info.mapping = {AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Green,
                                  AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::One};
        desc.view_ready = true;
        return desc;
    }

    VideoCore::TextureCache& cache;
    bool pages_watched;
};

} // namespace

std::unique_ptr<DisplayImages> MakeTextureCacheDisplayImages(VideoCore::TextureCache& cache,
                                                             bool pages_watched) {
    return std::make_unique<TextureCacheDisplayImages>(cache, pages_watched);
}

} // namespace Vulkan
