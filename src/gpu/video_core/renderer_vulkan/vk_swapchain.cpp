/*
 * Builds a Vulkan swapchain on a window surface and hands out its images one frame at a time. The
 * constructor makes the surface, settles format and present mode, and leaves the rest to Create,
 * which tears down the old chain, reads the surface properties afresh and builds images, views and
 * semaphores in that order. AcquireNextImage sets image_index, Present uses it and moves
 * frame_index on, and both raise needs_recreation when the chain no longer fits. Create clears
 * that flag, so the caller's Recreate closes the loop.
 */
#include "gpu/video_core/renderer_vulkan/vk_swapchain.h"

#include <limits>
#include <mutex>

#include "gpu/common/settings.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/swapchain_choice.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_loss_stop.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {
namespace {

const char* PresentModeName(vk::PresentModeKHR mode) {
    switch (mode) {
    case vk::PresentModeKHR::eImmediate:
        return "Immediate";
    case vk::PresentModeKHR::eMailbox:
        return "Mailbox";
    case vk::PresentModeKHR::eFifo:
        return "Fifo";
    default:
        return "FifoRelaxed";
    }
}

// A surface call of the swapchain: success goes on; a lost surface or
// device stops the runtime (the X server or the window went away, and the
// present thread found out before the window thread did); anything else is
// the assertion with `what`.
void CheckSurfaceCall(vk::Result result, const char* what) {
    if (result == vk::Result::eSuccess) {
        return;
    }
    if (IsLossResult(result)) {
        StopOnLoss(what, result);
    }
    ASSERT_MSG(false, "{}: {}", what, ResultName(result));
}

// Returns the raw result of the C entry point, because both callers log a failed wait and carry
// on. Waiting for the device involves all its queues, so no other thread may submit meanwhile.
vk::Result WaitDeviceIdle(vk::Device device) {
    return static_cast<vk::Result>(Dispatcher().vkDeviceWaitIdle(static_cast<VkDevice>(device)));
}

// Runs a two-call enumeration until the driver stops answering INCOMPLETE.
template <typename T, typename Query>
vk::Result Enumerate(std::vector<T>& out, Query query) {
    // Starting at INCOMPLETE makes the loop run at least once. The list can grow between the two
    // calls: if the first reports 3 entries and a fourth appears, the second fills 3 and answers
    // INCOMPLETE, and the pair runs again with a new count.
    vk::Result result = vk::Result::eIncomplete;
    while (result == vk::Result::eIncomplete) {
        u32 count = 0;
        result = query(&count, static_cast<T*>(nullptr));
        if (result != vk::Result::eSuccess) {
            return result;
        }
        out.resize(count);
        result = query(&count, out.data());
        out.resize(count);
    }
    return result;
}

} // namespace

Swapchain::Swapchain(const Instance& instance_, const Frontend::WindowSystemInfo& window,
                     u32 width_, u32 height_, const SurfaceFormatChooser& choose_format)
    : instance{instance_} {
    surface = CreateSurface(instance.GetInstance(), window);
    FindPresentFormat(choose_format);
    FindPresentMode();
    Create(width_, height_);
}

Swapchain::~Swapchain() {
    // Vulkan requires a surface to outlive the swapchains made on it, so Destroy goes first.
    Destroy();
    instance.GetInstance().destroySurfaceKHR(surface, nullptr, Dispatcher());
}

void Swapchain::FindPresentFormat(const SurfaceFormatChooser& choose_format) {
    std::vector<vk::SurfaceFormatKHR> formats;
    const vk::Result result = Enumerate(formats, [&](u32* count, vk::SurfaceFormatKHR* data) {
        return instance.GetPhysicalDevice().getSurfaceFormatsKHR(surface, count, data,
                                                                 Dispatcher());
    });
    CheckSurfaceCall(result, "Failed to query surface formats");
    const SurfaceFormatChoice choice =
        choose_format(formats, EmulatorSettingsImpl::GetInstance().IsHdrAllowed());
    // Kept for a later SetHDR; the first chain is SDR because hdr starts false. A missing SDR
    // format is fatal even when an HDR one was found.
    hdr_supported = choice.hdr_supported;
    hdr_format = choice.hdr;
    if (!choice.sdr) {
        UNREACHABLE_MSG("Unable to find required swapchain format!");
    }
    surface_format = *choice.sdr;
}

void Swapchain::FindPresentMode() {
    std::vector<vk::PresentModeKHR> modes;
    const vk::Result result = Enumerate(modes, [&](u32* count, vk::PresentModeKHR* data) {
        return instance.GetPhysicalDevice().getSurfacePresentModesKHR(surface, count, data,
                                                                      Dispatcher());
    });
    // Unlike the format query, a failure here does not stop the program, and the setting is then
    // not looked at.
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render, "Failed to query available present modes, falling back to Fifo as "
                          "guaranteed supported option.");
        present_mode = vk::PresentModeKHR::eFifo;
        return;
    }
    const std::string setting = EmulatorSettingsImpl::GetInstance().GetPresentMode();
    const PresentModeChoice choice = ChoosePresentMode(setting, modes);
    if (choice.unknown_setting) {
        LOG_ERROR(Render_Vulkan, "Unknown present mode {}, defaulting to Mailbox.", setting);
    }
    if (choice.unsupported) {
        LOG_WARNING(Render, "Requested present mode {} is not supported, falling back to {}.",
                    PresentModeName(choice.requested), "Fifo");
    }
    present_mode = choice.mode;
}

vk::Format Swapchain::GetImageFormat() const {
    return hdr ? hdr_format.format : surface_format.format;
}

// On the first build Destroy finds empty lists and a null handle and only waits for the device. On
// later ones it must precede createSwapchainKHR, because a window can carry just one live
// swapchain; that is also why oldSwapchain is null.
void Swapchain::Create(u32 width_, u32 height_) {
    width = width_;
    height = height_;
    needs_recreation = false;
    Destroy();
    SetSurfaceProperties();

    // The same flag picks the view format through GetImageFormat, so hdr must not change between
    // here and SetupImages.
    const vk::SurfaceFormatKHR format = hdr ? hdr_format : surface_format;
    const u32 queue_family = instance.GetPresentQueueFamilyIndex();
    const vk::SwapchainCreateInfoKHR info{
        .surface = surface,
        .minImageCount = requested_image_count,
        .imageFormat = format.format,
        .imageColorSpace = format.colorSpace,
        .imageExtent = extent,
        .imageArrayLayers = 1,
        .imageUsage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                      vk::ImageUsageFlagBits::eColorAttachment,
        .imageSharingMode = vk::SharingMode::eExclusive,
        .queueFamilyIndexCount = 1,
        .pQueueFamilyIndices = &queue_family,
        .preTransform = transform,
        .compositeAlpha = composite_alpha,
        .presentMode = present_mode,
        .clipped = vk::True,
        .oldSwapchain = nullptr,
    };
    const vk::Result result =
        instance.GetDevice().createSwapchainKHR(&info, nullptr, &swapchain, Dispatcher());
    CheckSurfaceCall(result, "Failed to create swapchain");
    SetupImages();
    RefreshSemaphores();
}

void Swapchain::Recreate(u32 width_, u32 height_) {
    LOG_DEBUG(Render_Vulkan, "Recreate the swapchain: width={} height={} HDR={}", width_, height_,
              hdr);
    Create(width_, height_);
}

void Swapchain::SetHDR(bool hdr_) {
    if (hdr == hdr_) {
        return;
    }
    {
        // The lock spans the idle wait, the flag and the rebuild, so no submission made under this
        // mutex can use images that are about to be destroyed.
        std::scoped_lock lock{Scheduler::submit_mutex};
        const vk::Result result = WaitDeviceIdle(instance.GetDevice());
        if (result != vk::Result::eSuccess) {
            LOG_WARNING(ImGui, "Failed to wait for Vulkan device idle on mode change: {}",
                        ResultName(result));
        }
        // Set before Recreate, since Create reads it to choose the format; the stored width and
        // height keep the requested size.
        hdr = hdr_;
        Recreate(width, height);
    }
}

// Asked again on each rebuild, since what a surface reports can change with its window. width and
// height are only the wish handed to ChooseExtent; extent is the size the images really get, so
// the two may differ.
void Swapchain::SetSurfaceProperties() {
    vk::SurfaceCapabilitiesKHR capabilities;
    const vk::Result result = instance.GetPhysicalDevice().getSurfaceCapabilitiesKHR(
        surface, &capabilities, Dispatcher());
    CheckSurfaceCall(result, "Failed to query surface capabilities");
    extent = ChooseExtent(capabilities, width, height);
    requested_image_count = ChooseImageCount(capabilities);
    transform = ChooseTransform(capabilities);
    composite_alpha = ChooseCompositeAlpha(capabilities);
}

// requested_image_count is only a minimum for the driver: a request for 3 can yield 4 images, and
// then image_count, the views and both semaphore rings follow the 4.
void Swapchain::SetupImages() {
    const vk::Device device = instance.GetDevice();
    const vk::Result result = Enumerate(images, [&](u32* count, vk::Image* data) {
        return device.getSwapchainImagesKHR(swapchain, count, data, Dispatcher());
    });
    CheckSurfaceCall(result, "Failed to create swapchain images");
    image_count = static_cast<u32>(images.size());
    image_views.resize(image_count);
    for (u32 i = 0; i < image_count; ++i) {
        if (image_views[i]) {
            device.destroyImageView(image_views[i], nullptr, Dispatcher());
        }
        const vk::ImageViewCreateInfo view_info{
            .image = images[i],
            .viewType = vk::ImageViewType::e2D,
            .format = GetImageFormat(),
            .subresourceRange{
                .aspectMask = vk::ImageAspectFlagBits::eColor,
                .baseMipLevel = 0,
                .levelCount = 1,
                .baseArrayLayer = 0,
                .layerCount = 1,
            },
        };
        const vk::Result view_result =
            device.createImageView(&view_info, nullptr, &image_views[i], Dispatcher());
        CheckSurfaceCall(view_result, "Failed to create image view");
        SetObjectName(device, images[i], "Swapchain Image {}", i);
        SetObjectName(device, image_views[i], "Swapchain ImageView {}", i);
    }
}

// Relies on Destroy having emptied both lists, because creation overwrites the handles without
// destroying old ones. It sizes the rings by image_count, so it has to come after SetupImages.
void Swapchain::RefreshSemaphores() {
    const vk::Device device = instance.GetDevice();
    const vk::SemaphoreCreateInfo info{};
    image_acquired.resize(image_count);
    present_ready.resize(image_count);
    for (u32 i = 0; i < image_count; ++i) {
        const vk::Result result =
            device.createSemaphore(&info, nullptr, &image_acquired[i], Dispatcher());
        CheckSurfaceCall(result, "Failed to create image acquired semaphore");
        SetObjectName(device, image_acquired[i], "Swapchain Semaphore: image_acquired {}", i);
    }
    for (u32 i = 0; i < image_count; ++i) {
        const vk::Result result =
            device.createSemaphore(&info, nullptr, &present_ready[i], Dispatcher());
        CheckSurfaceCall(result, "Failed to create present ready semaphore");
        SetObjectName(device, present_ready[i], "Swapchain Semaphore: present_ready {}", i);
    }
}

// The idle wait comes first because queued work may still use the views, images and semaphores.
// Views go before the swapchain whose images they refer to; the swapchain owns the images, so
// their handles are just dropped. Everything ends empty or null, so a second call finds nothing to
// destroy.
void Swapchain::Destroy() {
    const vk::Device device = instance.GetDevice();
    const vk::Result result = WaitDeviceIdle(device);
    if (result != vk::Result::eSuccess) {
        LOG_WARNING(Render_Vulkan, "Failed to wait for device to become idle: {}",
                    ResultName(result));
    }
    for (const vk::ImageView view : image_views) {
        device.destroyImageView(view, nullptr, Dispatcher());
    }
    image_views.clear();
    if (swapchain) {
        device.destroySwapchainKHR(swapchain, nullptr, Dispatcher());
        swapchain = nullptr;
    }
    images.clear();
    for (const vk::Semaphore semaphore : image_acquired) {
        device.destroySemaphore(semaphore, nullptr, Dispatcher());
    }
    for (const vk::Semaphore semaphore : present_ready) {
        device.destroySemaphore(semaphore, nullptr, Dispatcher());
    }
    image_acquired.clear();
    present_ready.clear();
}

bool Swapchain::AcquireNextImage() {
    // frame_index survives a rebuild while image_count may shrink, so it is wrapped again before
    // it picks a semaphore. With frame_index 3, a rebuild from 4 images to 3 would otherwise read
    // past the ring.
    frame_index = WrapFrameIndex(frame_index, image_count);
    const vk::Result result = instance.GetDevice().acquireNextImageKHR(
        swapchain, std::numeric_limits<u64>::max(), image_acquired[frame_index], nullptr,
        &image_index, Dispatcher());
    switch (result) {
    case vk::Result::eSuccess:
        // An image was acquired, but a rebuild requested earlier and not yet done still makes the
        // answer false.
        return !needs_recreation;
    case vk::Result::eSuboptimalKHR:
    case vk::Result::eErrorOutOfDateKHR:
    case vk::Result::eErrorSurfaceLostKHR:
    case vk::Result::eErrorUnknown:
        // Suboptimal does deliver an image and signals the semaphore; returning false gives both
        // up, and the rebuild replaces them.
        needs_recreation = true;
        return false;
    case vk::Result::eErrorDeviceLost:
        StopOnLostDevice("acquiring a swapchain image");
    default:
        LOG_CRITICAL(Render_Vulkan, "Swapchain acquire returned unknown result {}",
                     ResultName(result));
        UNREACHABLE();
    }
}

bool Swapchain::Present() {
    // Waits on the semaphore of the image, not of the frame: core presentation gives no signal
    // when it has finished with a semaphore, but acquiring the same image again shows that its
    // earlier present has let go. The caller's submission must signal PresentReady() beforehand.
    const vk::PresentInfoKHR info{
        .waitSemaphoreCount = 1,
        .pWaitSemaphores = &present_ready[image_index],
        .swapchainCount = 1,
        .pSwapchains = &swapchain,
        .pImageIndices = &image_index,
    };
    const vk::Result result = instance.GetPresentQueue().presentKHR(&info, Dispatcher());
    switch (result) {
    case vk::Result::eSuccess:
        break;
    case vk::Result::eErrorOutOfDateKHR:
    case vk::Result::eSuboptimalKHR:
        needs_recreation = true;
        break;
    default:
        CheckSurfaceCall(result, "Swapchain presentation failed");
    }
    // Moves on even when a rebuild is due, so the next acquire starts from the following
    // semaphore.
    frame_index = WrapFrameIndex(frame_index + 1, image_count);
    return !needs_recreation;
}

} // namespace Vulkan
