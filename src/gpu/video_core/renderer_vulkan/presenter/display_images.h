// The presenter's way to the texture cache: display buffers become images of
// the cache when video out registers them, and a flip gets the image of its
// buffer, up to date with guest memory, viewed as a frame reads it.
#pragma once

#include <memory>
#include <optional>

#include "gpu/shim/types.h"
#include "gpu/video_core/texture_cache/vulkan_texture_host.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Libraries::VideoOut {
struct BufferAttribute;
}

namespace VideoCore {
class Image;
class TextureCache;
} // namespace VideoCore

namespace Vulkan {

struct DisplayImage {
    VideoCore::Image* image = nullptr;
    vk::ImageView view{}; ///< 2D colour view, alpha read as one
    u32 width = 0;
    u32 height = 0;
};

class DisplayImages {
public:
    virtual ~DisplayImages() = default;
    /// Finds or makes the buffer's image; false when the cache refuses the
    /// buffer (bad description or address).
    virtual bool Register(const Libraries::VideoOut::BufferAttribute& attribute, u64 address) = 0;
    /// The buffer's image refreshed from guest memory and its view in
    /// `view_format`; nothing when the cache refuses the buffer.
    virtual std::optional<DisplayImage> Acquire(const Libraries::VideoOut::BufferAttribute& attribute,
                                                u64 address, vk::Format view_format) = 0;
};

/// Display images kept by `cache`. With `pages_watched` false nobody tells
/// the cache about CPU writes, so every acquire hashes the buffer's bytes
/// (read through `memory`) and marks them as written when they changed.
std::unique_ptr<DisplayImages> MakeTextureCacheDisplayImages(VideoCore::TextureCache& cache,
                                                             bool pages_watched,
                                                             VideoCore::GuestMemoryAccess memory);

} // namespace Vulkan
