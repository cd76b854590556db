// Host-pass tests on the shared test instance: images with their views,
// uploads and read-backs, and one-shot command buffers submitted and waited
// for. Validation errors fail the test (VulkanInstanceTest).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <span>
#include <vector>

#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/texture_cache/image.h"
#include "vk_frames/vk_frames.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace ks::test {

struct PassImage {
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
    vk::Extent2D extent;
    vk::Format format;
};

/// A 2D image with one level and layer, in the UNDEFINED layout; transfer
/// source and destination besides `usage`.
std::unique_ptr<PassImage> MakePassImage(Vulkan::Instance& instance, vk::Format format,
                                         vk::Extent2D extent, vk::ImageUsageFlags usage);

/// One-shot command buffers on the instance's queue: recorded, submitted and
/// waited for.
class OneShotCommands {
public:
    explicit OneShotCommands(Vulkan::Instance& instance);
    ~OneShotCommands();
    OneShotCommands(const OneShotCommands&) = delete;
    OneShotCommands& operator=(const OneShotCommands&) = delete;

    template <typename Record>
    void Submit(Record&& record) {
        const vk::CommandBuffer cmdbuf = Begin();
        record(cmdbuf);
        EndAndWait(cmdbuf);
    }

private:
    vk::CommandBuffer Begin();
    void EndAndWait(vk::CommandBuffer cmdbuf);

    Vulkan::Instance& instance;
    vk::CommandPool pool;
};


class HostPassTest : public VulkanInstanceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    vk::Device Device();
    VmaAllocator Allocator();

    /// A 2D image with one level and layer, in the UNDEFINED layout.
    std::unique_ptr<PassImage> MakeImage(vk::Format format, vk::Extent2D extent,
                                         vk::ImageUsageFlags usage);
    /// Fills the image with the bytes (rows packed) and leaves it in `layout`.
    void Upload(PassImage& image, std::span<const std::byte> texels, vk::ImageLayout layout);
    /// The image's bytes, read from `layout` (where it is left).
    std::vector<std::byte> Readback(PassImage& image, vk::ImageLayout layout);

    /// Records one command buffer with `record`, submits it and waits.
    template <typename Record>
    void Submit(Record&& record) {
        commands->Submit(std::forward<Record>(record));
    }

private:
    std::unique_ptr<OneShotCommands> commands;
};

/// Bytes of a vector of trivially copyable values.
template <typename T>
std::span<const std::byte> Bytes(const std::vector<T>& values) {
    return std::as_bytes(std::span{values});
}

} // namespace ks::test
