#pragma once

// An off-screen colour image standing in for a swapchain image, for drawing
// the overlay on a test device and reading the result back.
//
//   ks::test::OverlayTarget target{instance, 256, 128};
//   target.RecordClear(cmd, {1, 0, 0, 1});   // left in the colour-attachment layout
//   ImGui::Core::Render(cmd, target.View(), target.Extent());
//   target.RecordReadback(cmd);
//   scheduler.Finish();
//   target.Pixel(10, 10);                    // {r, g, b, a}

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace ks::test {

class OverlayTarget {
public:
    OverlayTarget(const Vulkan::Instance& instance, std::uint32_t width, std::uint32_t height);
    ~OverlayTarget();
    OverlayTarget(const OverlayTarget&) = delete;
    OverlayTarget& operator=(const OverlayTarget&) = delete;

    vk::ImageView View() const {
        return view_;
    }
    vk::Extent2D Extent() const {
        return {width_, height_};
    }
    static constexpr vk::Format kFormat = vk::Format::eR8G8B8A8Unorm;

    /// Clears the image and leaves it in the colour-attachment layout.
    void RecordClear(vk::CommandBuffer cmd, std::array<float, 4> colour) const;
    /// Copies the image (colour-attachment layout) into the read-back buffer.
    void RecordReadback(vk::CommandBuffer cmd) const;
    /// One pixel of the last read back, after the GPU finished.
    std::array<std::uint8_t, 4> Pixel(std::uint32_t x, std::uint32_t y) const;

private:
    vk::Device device_;
    std::uint32_t width_;
    std::uint32_t height_;
    vk::Image image_;
    vk::DeviceMemory image_memory_;
    vk::ImageView view_;
    vk::Buffer buffer_;
    vk::DeviceMemory buffer_memory_;
    const std::uint8_t* mapped_ = nullptr;
};

} // namespace ks::test
