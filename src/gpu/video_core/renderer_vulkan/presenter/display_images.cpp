/*
 * Serves display buffers out of the texture cache, under one lock for registration and flips. A
 * flip turns the buffer's attributes into an image request, finds the image, refreshes it from
 * guest memory and returns it with a view. Where guest pages are not watched, the flip first
 * compares a hash of the buffer with the one from the previous flip and invalidates the range if
 * it moved.
 */
#include "gpu/video_core/renderer_vulkan/presenter/display_images.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include <xxhash.h>

#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

/// Larger buffers are uploaded on every flip rather than copied for hashing.
constexpr u64 kMaxHashedBytes = 64ull << 20;

class TextureCacheDisplayImages final : public DisplayImages {
public:
    TextureCacheDisplayImages(VideoCore::TextureCache& cache, bool pages_watched,
                              VideoCore::GuestMemoryAccess memory)
        : cache{cache}, pages_watched{pages_watched}, memory{std::move(memory)} {}

    bool Register(const Libraries::VideoOut::BufferAttribute& attribute, u64 address) override {
        std::scoped_lock lock{mutex};
        return static_cast<bool>(cache.RegisterVideoOutBuffer(attribute, address));
    }

    std::optional<DisplayImage> Acquire(const Libraries::VideoOut::BufferAttribute& attribute,
                                        u64 address, vk::Format view_format) override {
        std::scoped_lock lock{mutex};
        // The description is built anew for each flip, so the view format can differ between flips
        // of one buffer.
        auto desc = Describe(attribute, address, view_format);
        if (!desc) {
            return std::nullopt;
        }
        const Common::SlotId id = cache.FindImage(*desc, false);
        if (!id) {
            return std::nullopt;
        }
        if (!pages_watched) {
            // Has to come before UpdateImage, which would otherwise not learn of the CPU's writes
            // in time for this flip.
            NoteCpuWrites(desc->info.guest_address, desc->info.guest_size);
        }
        cache.UpdateImage(id, VideoCore::RefreshSite::Other);
        VideoCore::Image& image = cache.GetImage(id);
        cache.TouchImage(image);
        const vk::ImageView view = image.FindViewHandle(desc->view_info);
        if (!view) {
            return std::nullopt;
        }
        // The image pointer refers to the cache's own object; the caller does not own it.
        return DisplayImage{&image, view, image.info.width, image.info.height};
    }

private:
    /// Marks the buffer's bytes as written when their hash moved since the
    /// last flip of this address (command-processor thread).
    void NoteCpuWrites(u64 address, u64 size) {
        // A 1920x1080 buffer at four bytes a pixel is 8,294,400 bytes and is hashed; above
        // 67,108,864 bytes the range counts as written on each flip.
        if (size > kMaxHashedBytes) {
            cache.InvalidateMemory(address, size);
            return;
        }
        scratch.resize(size);
        memory.read(address, scratch.data(), size);
        const u64 hash = XXH3_64bits(scratch.data(), size);
        const auto [entry, added] = hashes.try_emplace(address, hash);
        // The first flip of an address has nothing to compare with, so it counts as a change
        // although the stored hash equals the new one.
        if (added || entry->second != hash) {
            entry->second = hash;
            cache.InvalidateMemory(address, size);
        }
    }

    static std::optional<VideoCore::TextureCache::ImageDesc> Describe(
        const Libraries::VideoOut::BufferAttribute& attribute, u64 address, vk::Format view_format) {
        auto desc = VideoCore::TextureCache::VideoOutRequest(attribute, address);
        if (desc) {
            desc->view_info.format = view_format;
            // Alpha is forced to one, so whatever the game left in that channel does not reach the
            // frame.
            desc->view_info.mapping = {AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Green,
                                       AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::One};
        }
        return desc;
    }

    /// Registration (game thread) and flips (command-processor thread) take
    /// the cache in turn.
    std::mutex mutex;
    VideoCore::TextureCache& cache;
    bool pages_watched;
    VideoCore::GuestMemoryAccess memory;
    // Kept between flips to reuse its storage; touched only with the mutex held.
    std::vector<u8> scratch;
    std::unordered_map<u64, u64> hashes;
};

} // namespace

std::unique_ptr<DisplayImages> MakeTextureCacheDisplayImages(VideoCore::TextureCache& cache,
                                                             bool pages_watched,
                                                             VideoCore::GuestMemoryAccess memory) {
    return std::make_unique<TextureCacheDisplayImages>(cache, pages_watched, std::move(memory));
}

} // namespace Vulkan
