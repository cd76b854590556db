// Putting a frame on screen: the frame blitted aspect-fitted over black into
// the next swapchain image, the overlay drawn on top, the image presented.
#include "gpu/common/settings.h"
#include "gpu/imgui/renderer/imgui_core.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/log.h"
#include "gpu/shim/window/window_sdl.h"
#include "gpu/video_core/renderer_vulkan/host_passes/host_marker.h"
#include "gpu/video_core/renderer_vulkan/presenter/phase_ticks.h"
#include "gpu/video_core/renderer_vulkan/presenter/presenter.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

// Shows a prepared frame in the window: it gets a swapchain image, records the transfer and the
// overlay, submits, and queues the image for presentation. An image may be acquired ahead of time,
// and image_held carries it to the next Present or to ReleaseHeldImage, which must use it up
// before the swapchain is made again. The frame's fence is reset only once an image is in hand,
// and its layout field tells the first barrier where the image stands. On every path Present hands
// the frame back, shown or not. This range covers the first mip level and all layers of an image.
constexpr vk::ImageSubresourceRange kColour{vk::ImageAspectFlagBits::eColor, 0, 1, 0,
                                            VK_REMAINING_ARRAY_LAYERS};

// The queue family fields keep their equal defaults, so these barriers change layout and order
// access without transferring ownership between queues.
vk::ImageMemoryBarrier2 Transition(vk::Image image, Stage src_stage, vk::AccessFlags2 src_access,
                                   Stage dst_stage, Access dst_access, vk::ImageLayout from,
                                   vk::ImageLayout to) {
    return vk::ImageMemoryBarrier2{
        .srcStageMask = src_stage,
        .srcAccessMask = src_access,
        .dstStageMask = dst_stage,
        .dstAccessMask = dst_access,
        .oldLayout = from,
        .newLayout = to,
        .image = image,
        .subresourceRange = kColour,
    };
}

/// Whether the fitted blit moves the frame unscaled onto the whole
/// swapchain image in the frame's own format.
bool IsOneToOne(const vk::ImageBlit& region, const Frame& frame, vk::Extent2D extent,
                vk::Format target_format) {
    // Covering the extent is not enough: a 1280x720 frame covers a 1920x1080 image once scaled,
    // but a copy cannot scale. The formats must match too, because a copy does not convert texels
    // as a blit does.
    return CoversExtent(region, extent) && frame.width == extent.width &&
           frame.height == extent.height && frame.format == target_format;
}

// The list's storage lasts until the end of the calling expression, which is enough because the
// barriers are read during this call.
void Record(vk::CommandBuffer cmdbuf, std::initializer_list<vk::ImageMemoryBarrier2> barriers) {
    const vk::DependencyInfo dependency{
        .dependencyFlags = vk::DependencyFlagBits::eByRegion,
        .imageMemoryBarrierCount = static_cast<u32>(barriers.size()),
        .pImageMemoryBarriers = barriers.begin(),
    };
    cmdbuf.pipelineBarrier2(&dependency, Dispatcher());
}

} // namespace

// An image acquired ahead is used first, and clearing the flag ensures it is used only once.
// Otherwise a failed acquire leads to one re-creation at the given size and a second try, whose
// failure makes Present skip the frame.
bool Presenter::AcquireSwapchainImage(u32 width, u32 height) {
    if (image_held) {
        image_held = false;
        return true;
    }
    const PhaseTicks timed{VideoCore::g_perf_stats.present_acquire_ticks};
    if (swapchain.AcquireNextImage()) {
        return true;
    }
    {
        // Re-creation runs under the submission lock, so nothing that takes this lock can submit
        // or present while the swapchain is being replaced. The block ends before the second
        // acquire.
        std::scoped_lock lock{Scheduler::submit_mutex};
        swapchain.Recreate(width, height);
    }
    return swapchain.AcquireNextImage();
}

void Presenter::AcquireNextImageAhead() {
    if (image_held) {
        return;
    }
    const FrameSize window_size = WindowPixels();
    // Acquiring ahead makes sense only while the window and the swapchain agree in size; after a
    // resize the next Present would have to release the image again.
    if (window_size.width <= 0 || window_size.height <= 0 ||
        static_cast<u32>(window_size.width) != swapchain.GetWidth() ||
        static_cast<u32>(window_size.height) != swapchain.GetHeight()) {
        return;
    }
    image_held = AcquireSwapchainImage(swapchain.GetWidth(), swapchain.GetHeight());
}

// The wait uses up the signal of the acquire semaphore, which would otherwise stay pending when
// the swapchain is replaced. It does nothing when no image is held.
void Presenter::ReleaseHeldImage() {
    if (!image_held) {
        return;
    }
    image_held = false;
    SubmitInfo info;
    info.AddWait(swapchain.ImageAcquired());
    present_scheduler.Flush(info, Scheduler::FlushReason::PresentIdle);
}

void Presenter::Present(Frame* frame, bool reusing, bool counted) {
    const FrameSize window_size = WindowPixels();
    // A window without area, such as a minimised one, has nothing to present to. The frame still
    // goes back, or the ring would lose it.
    if (window_size.width <= 0 || window_size.height <= 0) {
        HandBack(frame, reusing);
        return;
    }
    const u32 width = static_cast<u32>(window_size.width);
    const u32 height = static_cast<u32>(window_size.height);
    if (width != swapchain.GetWidth() || height != swapchain.GetHeight()) {
        // The held image belongs to the old swapchain, so its semaphore is dealt with before
        // Recreate. The lock taken next is released at the end of this block, before
        // AcquireSwapchainImage, which may lock the same mutex itself.
        ReleaseHeldImage();
        std::scoped_lock lock{Scheduler::submit_mutex};
        swapchain.Recreate(width, height);
    }
    if (!AcquireSwapchainImage(width, height)) {
        LOG_WARNING(Render_Vulkan, "Skipping frame!");
        HandBack(frame, reusing);
        return;
    }
    const vk::Device device = instance.GetDevice();
    // Reset only after the early returns above. WaitPresentDone has no time limit, so a fence
    // reset without a submission to signal it would block the next wait on this frame for good.
    const vk::Result reset = device.resetFences(1, &frame->present_done, Dispatcher());
    ASSERT_MSG(reset == vk::Result::eSuccess, "Unexpected error resetting present done fence: {}",
               ResultName(reset));

    const vk::CommandBuffer cmdbuf = present_scheduler.CommandBuffer();
    {
        const HostPasses::HostMarker marker{cmdbuf, "Present"};
        const vk::Extent2D extent = swapchain.GetExtent();
        if (extent.width > 0 && extent.height > 0) {
            // Sets the size later frames are made at. With a 4:3 game and a 1920x1080 swapchain
            // they become 1440x1080.
            SetExpectedGameSize(static_cast<s32>(extent.width), static_cast<s32>(extent.height));
        }
        const vk::Image target = swapchain.Image();
        // The target's old contents may be dropped, since the transfer, with the clear where
        // needed, writes the whole image. The frame's source access names both attachment and
        // transfer writes because PrepareFrame may have filled it by a pass or by a copy.
        Record(cmdbuf,
               {Transition(target, Stage::eAllCommands, Access::eNone, Stage::eAllTransfer,
                           Access::eTransferWrite, vk::ImageLayout::eUndefined,
                           vk::ImageLayout::eTransferDstOptimal),
                Transition(frame->image, Stage::eAllCommands,
                           Access::eColorAttachmentWrite | Access::eTransferWrite,
                           Stage::eAllTransfer, Access::eTransferRead, frame->layout,
                           vk::ImageLayout::eTransferSrcOptimal)});
        frame->layout = vk::ImageLayout::eGeneral; // the frame_back barrier below
        const vk::ImageBlit region =
            MakeImageBlitFit(static_cast<s32>(frame->width), static_cast<s32>(frame->height),
                             static_cast<s32>(extent.width), static_cast<s32>(extent.height));
        // Black bars only where the frame leaves room for them.
        if (!CoversExtent(region, extent)) {
            const vk::ClearColorValue black{std::array<f32, 4>{0, 0, 0, 1}};
            cmdbuf.clearColorImage(target, vk::ImageLayout::eTransferDstOptimal, &black, 1,
                                   &kColour, Dispatcher());
            // The clear and the transfer of the frame both write the target. Without this barrier
            // their order is not guaranteed, and black could end up over the picture.
            const vk::MemoryBarrier2 after_clear{
                .srcStageMask = Stage::eAllTransfer,
                .srcAccessMask = Access::eTransferWrite,
                .dstStageMask = Stage::eAllTransfer,
                .dstAccessMask = Access::eTransferWrite,
            };
            const vk::DependencyInfo clear_dependency{
                .dependencyFlags = vk::DependencyFlagBits::eByRegion,
                .memoryBarrierCount = 1,
                .pMemoryBarriers = &after_clear,
            };
            cmdbuf.pipelineBarrier2(&clear_dependency, Dispatcher());
        }
        if (IsOneToOne(region, *frame, extent, swapchain.GetImageFormat())) {
            // The same texels either way; a copy is cheaper than a blit.
            const vk::ImageCopy copy{
                .srcSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                .dstSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                .extent = {extent.width, extent.height, 1},
            };
            cmdbuf.copyImage(frame->image, vk::ImageLayout::eTransferSrcOptimal, target,
                             vk::ImageLayout::eTransferDstOptimal, 1, &copy, Dispatcher());
        } else {
            // Handles the remaining cases, where the frame must be scaled, placed between bars or
            // converted to the swapchain's format.
            cmdbuf.blitImage(frame->image, vk::ImageLayout::eTransferSrcOptimal, target,
                             vk::ImageLayout::eTransferDstOptimal, 1, &region,
                             vk::Filter::eLinear, Dispatcher());
        }
        // Built once here and recorded in both branches below, so the frame leaves in eGeneral
        // whether or not there is an overlay. This is the layout already noted in the frame above.
        const vk::ImageMemoryBarrier2 frame_back =
            Transition(frame->image, Stage::eAllTransfer, Access::eTransferRead,
                       Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite,
                       vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::eGeneral);
        ImGui::Core::NewFrame(reusing, extent);
        // The answer decides the target's next layout, so it is needed before the barrier is
        // recorded and before the overlay's rendering starts.
        if (ImGui::Core::PrepareRender(cmdbuf, &present_scheduler)) {
            Record(cmdbuf, {Transition(target, Stage::eAllTransfer, Access::eTransferWrite,
                                       Stage::eColorAttachmentOutput,
                                       Access::eColorAttachmentWrite,
                                       vk::ImageLayout::eTransferDstOptimal,
                                       vk::ImageLayout::eColorAttachmentOptimal),
                            frame_back});
            ImGui::Core::RenderPrepared(cmdbuf, swapchain.ImageView(), extent);
            // The overlay's writes must finish before the image takes the layout that presentation
            // requires.
            Record(cmdbuf, {Transition(target, Stage::eColorAttachmentOutput,
                                       Access::eColorAttachmentWrite, Stage::eBottomOfPipe,
                                       Access::eNone, vk::ImageLayout::eColorAttachmentOptimal,
                                       vk::ImageLayout::ePresentSrcKHR)});
        } else {
            // Nothing of the overlay to draw: the image goes from the copy
            // straight to the present, in the barrier that hands the frame back.
            Record(cmdbuf, {Transition(target, Stage::eAllTransfer, Access::eTransferWrite,
                                       Stage::eBottomOfPipe, Access::eNone,
                                       vk::ImageLayout::eTransferDstOptimal,
                                       vk::ImageLayout::ePresentSrcKHR),
                            frame_back});
        }
    }

    // The GPU starts this work only when the swapchain image is available and the frame's own
    // rendering has reached its tick. The signal lets the presentation follow the work, and the
    // fence tells the CPU when the frame is no longer in use.
    SubmitInfo info;
    info.AddWait(swapchain.ImageAcquired());
    info.AddWait(frame->ready_semaphore, frame->ready_tick);
    info.AddSignal(swapchain.PresentReady());
    info.fence = frame->present_done;
    {
        const PhaseTicks timed{VideoCore::g_perf_stats.present_submit_ticks};
        present_scheduler.Flush(info, Scheduler::FlushReason::PresentFrame);
    }
    if (instance.IsCpuDevice()) {
        // A CPU device's present waits for the rendering under the queue's
        // lock, holding off the command processor's submissions meanwhile:
        // waiting here first leaves the lock free while the frame renders.
        WaitPresentDone(frame);
    }
    {
        // The lock is deferred so that the time spent waiting for it is counted apart from the
        // time spent in the present call itself.
        std::unique_lock lock{Scheduler::submit_mutex, std::defer_lock};
        {
            const PhaseTicks timed{VideoCore::g_perf_stats.present_lock_ticks};
            lock.lock();
        }
        bool presented = false;
        {
            const PhaseTicks timed{VideoCore::g_perf_stats.present_khr_ticks};
            presented = swapchain.Present();
        }
        // The swapchain is made again under the same lock for the next frame; this one is not
        // tried a second time.
        if (!presented) {
            swapchain.Recreate(width, height);
        }
    }
    HandBack(frame, reusing);
    // Showing the last frame again, or a frame the caller does not want counted, leaves the frame
    // counter alone. A failed presentation still counts.
    if (!reusing && counted) {
        VideoCore::DebugStateInstance().IncFrame();
    }
}

} // namespace Vulkan
