// Vulkan::Swapchain: the surface of the runtime window and the swapchain on
// it, with one view per image and two rings of binary semaphores.
//
// A frame, on the present thread:
//
//   if (!swapchain.AcquireNextImage()) { lock submit_mutex; Recreate(w, h); ... }
//   record into swapchain.Image() / ImageView();
//   submit waiting ImageAcquired(), signalling PresentReady();
//   { std::scoped_lock lock{Scheduler::submit_mutex};
//     if (!swapchain.Present()) swapchain.Recreate(w, h); }
//
// Locking: the swapchain has no lock of its own. Present and Recreate must
// be called with Scheduler::submit_mutex held (the queue is shared with the
// schedulers, and a re-creation waits for the whole device to go idle);
// SetHDR takes the mutex itself when it switches. The constructor and
// destructor run while nothing else submits.
//
// Acquire semaphores rotate with frame_index, whatever image comes back;
// present semaphores belong to the image (image_index).
#pragma once

#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/swapchain_choice.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/renderer_vulkan/window_system.h"

namespace Vulkan {

class Instance;

class Swapchain {
public:
    /// Creates the surface of the window, chooses format (through
    /// `choose_format`) and present mode (fixed for the life of the object)
    /// and creates the swapchain at the window's pixel size.
    Swapchain(const Instance& instance, const Frontend::WindowSystemInfo& window, u32 width,
              u32 height, const SurfaceFormatChooser& choose_format = ChooseSurfaceFormat);
    ~Swapchain();

    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;

    /// (Re)builds the swapchain for the window size.
    void Create(u32 width, u32 height);
    /// Logs one debug line, then Create. Hold Scheduler::submit_mutex.
    void Recreate(u32 width, u32 height);
    /// Switches between the SDR format and HDR10; nothing when unchanged.
    /// Takes Scheduler::submit_mutex itself for the switch.
    void SetHDR(bool hdr);

    /// True when an image was acquired and the swapchain still fits; false
    /// when the caller must re-create.
    bool AcquireNextImage();
    /// Presents the image at image_index; false when the caller must
    /// re-create. Hold Scheduler::submit_mutex.
    bool Present();

    vk::Image Image() const {
        return images[image_index];
    }
    vk::ImageView ImageView() const {
        return image_views[image_index];
    }
    vk::Semaphore ImageAcquired() const {
        return image_acquired[frame_index];
    }
    vk::Semaphore PresentReady() const {
        return present_ready[image_index];
    }
    vk::Extent2D GetExtent() const {
        return extent;
    }
    u32 GetWidth() const {
        return width;
    }
    u32 GetHeight() const {
        return height;
    }
    u32 GetImageCount() const {
        return image_count;
    }
    u32 GetImageIndex() const {
        return image_index;
    }
    u32 GetFrameIndex() const {
        return frame_index;
    }
    /// The SDR format, also while HDR is on.
    vk::SurfaceFormatKHR GetSurfaceFormat() const {
        return surface_format;
    }
    /// The format the images have now (the HDR10 format while HDR is on).
    vk::Format GetImageFormat() const;
    vk::PresentModeKHR GetPresentMode() const {
        return present_mode;
    }
    vk::CompositeAlphaFlagBitsKHR GetCompositeAlpha() const {
        return composite_alpha;
    }
    bool GetHDR() const {
        return hdr;
    }
    bool HasHDRSupport() const {
        return hdr_supported;
    }
    bool NeedsRecreation() const {
        return needs_recreation;
    }

private:
    void FindPresentFormat(const SurfaceFormatChooser& choose_format);
    void FindPresentMode();
    void SetSurfaceProperties();
    void SetupImages();
    void RefreshSemaphores();
    void Destroy();

    const Instance& instance;
    vk::SwapchainKHR swapchain{};
    vk::SurfaceKHR surface{};
    vk::SurfaceFormatKHR surface_format{};
    vk::SurfaceFormatKHR hdr_format = kHdrSurfaceFormat;
    vk::PresentModeKHR present_mode = vk::PresentModeKHR::eFifo;
    vk::Extent2D extent{};
    vk::SurfaceTransformFlagBitsKHR transform = vk::SurfaceTransformFlagBitsKHR::eIdentity;
    vk::CompositeAlphaFlagBitsKHR composite_alpha = vk::CompositeAlphaFlagBitsKHR::eOpaque;
    u32 requested_image_count = 0;
    std::vector<vk::Image> images;
    std::vector<vk::ImageView> image_views;
    std::vector<vk::Semaphore> image_acquired;
    std::vector<vk::Semaphore> present_ready;
    u32 width = 0;
    u32 height = 0;
    u32 image_count = 0;
    u32 image_index = 0;
    u32 frame_index = 0;
    bool needs_recreation = true;
    bool hdr = false;
    bool hdr_supported = false;
};

} // namespace Vulkan
