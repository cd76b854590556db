/*
 * Records a layout barrier for a colour image, and ends a frame by flushing the scheduler and then
 * presenting. The submission waits on ImageAcquired and signals PresentReady, which ties it to the
 * swapchain on both sides.
 */
#include "vk_frames/vk_frames.h"

#include <mutex>

#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_swapchain.h"

namespace ks::test {

void Transition(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageLayout from,
                vk::ImageLayout to) {
    // Covers all stages on both sides, so callers need not name the passes around it. Ignored
    // queue families mean that no ownership transfer takes place.
    const vk::ImageMemoryBarrier2 barrier{
        .srcStageMask = vk::PipelineStageFlagBits2::eAllCommands,
        .srcAccessMask = vk::AccessFlagBits2::eMemoryWrite,
        .dstStageMask = vk::PipelineStageFlagBits2::eAllCommands,
        .dstAccessMask = vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
        .oldLayout = from,
        .newLayout = to,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = image,
        .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
    };
    cmdbuf.pipelineBarrier2(
        vk::DependencyInfo{.imageMemoryBarrierCount = 1, .pImageMemoryBarriers = &barrier},
        Vulkan::Dispatcher());
}

void SubmitAndPresent(Vulkan::Scheduler& scheduler, Vulkan::Swapchain& swapchain, u32 width,
                      u32 height) {
    Vulkan::SubmitInfo info;
    info.AddWait(swapchain.ImageAcquired());
    info.AddSignal(swapchain.PresentReady());
    // The flush comes first because presentation depends on the signal this submission carries.
    scheduler.Flush(info, Vulkan::Scheduler::FlushReason::PresentFrame);
    std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
    if (!swapchain.Present()) {
        swapchain.Recreate(width, height);
    }
}

} // namespace ks::test
