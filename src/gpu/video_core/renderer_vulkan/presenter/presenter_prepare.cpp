// Frames from display buffers, blank frames and the last frame once more.
#include <cstdio>

#include "gpu/core/libraries/videoout/video_out_records.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/presenter/frame_barrier.h"
#include "gpu/video_core/renderer_vulkan/presenter/frame_format.h"
#include "gpu/video_core/renderer_vulkan/presenter/phase_ticks.h"
#include "gpu/video_core/renderer_vulkan/presenter/presenter.h"
#include "gpu/video_core/texture_cache/image.h"

namespace Vulkan {

// Turns a display buffer, a blank request or the last shown frame into a frame that Present can
// put on screen. Each path records commands on one scheduler, then stores in the frame the layout
// its image ends in and the semaphore and tick of that submission, and flushes. Present uses the
// layout as the old layout of its first barrier and waits on the tick, so both must match what was
// recorded. A buffer that cannot be shown becomes a blank frame, so PrepareFrame does not report
// failure to its caller.
Frame* Presenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                               u64 address) {
    const PhaseTicks timed{VideoCore::g_perf_stats.present_prepare_ticks};
    const Libraries::VideoOut::BufferAttribute& attribute = group.attrib;
    const u32 pixel_format = static_cast<u32>(attribute.pixel_format);
    const auto view_format = GetFrameViewFormat(pixel_format);
    if (!view_format) {
        NoteRefusedBuffer(address, "pixel format a frame cannot show", pixel_format);
        return PrepareBlankFrame(false);
    }
    if (attribute.width == 0 || attribute.height == 0) {
        NoteRefusedBuffer(address, "empty buffer", attribute.width);
        return PrepareBlankFrame(false);
    }
    const auto game = display_images->Acquire(attribute, address, view_format->format);
    if (!game) {
        NoteRefusedBuffer(address, "the texture cache refused it", pixel_format);
        return PrepareBlankFrame(false);
    }

    Frame* frame = GetRenderFrame();
    // For example, 1920x1080 gives 1.778. The frame above has already been picked, so a changed
    // aspect cannot alter its size; it can only matter for later frames.
    const f32 aspect = static_cast<f32>(game->width) / static_cast<f32>(game->height);
    game_aspect.store(aspect, std::memory_order_relaxed);
    if (game->width != last_w || game->height != last_h) {
        last_w = game->width;
        last_h = game->height;
        std::printf("[VK Presenter] Game swapchain image resolution: %ux%u (aspect: %.3f)\n",
                    game->width, game->height, static_cast<double>(aspect));
        std::fflush(stdout);
    }

    // Barriers and copies like those below are not allowed inside a rendering instance, so any
    // open one is ended before the command buffer is used.
    draw_scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = draw_scheduler.CommandBuffer();
    const vk::Extent2D game_size{game->width, game->height};
    const vk::Extent2D frame_size{frame->width, frame->height};
    // Stored before GetPostProcessingSettings is called, because the settings it returns carry
    // this word; the other order would give this frame the previous buffer's sRGB state.
    pp_srgb_input.store(view_format->srgb_input ? 1u : 0u, std::memory_order_relaxed);
    const HostPasses::PostProcessingPass::Settings settings = GetPostProcessingSettings();
    if (CanCopyIntoFrame(*game, view_format->format, settings, *frame)) {
        // The game image's transition and the frame's go in one barrier.
        runtime.Transit(game->image, vk::ImageLayout::eTransferSrcOptimal,
                        vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead,
                        std::nullopt);
        runtime.QueueImageBarrier(
            MakeFrameBarrier(frame->image, FrameBarriers::UndefinedToCopyTarget));
        // Both queued transitions must be in the command buffer before the copy that relies on
        // them.
        runtime.FlushBarriers();
        // Nothing to upscale at the same size: the pass only notes that.
        (void)fsr_pass.Render(cmdbuf, game->view, game_size, frame_size, fsr_settings,
                              frame->hdr);
        const vk::ImageCopy region{
            .srcSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
            .dstSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
            .extent = {frame->width, frame->height, 1},
        };
        // The copy reads the backing image, not the view, and moves raw texels without conversion.
        // That is why CanCopyIntoFrame checks the backing's format as well as the view's.
        cmdbuf.copyImage(game->image->backing->image.image, vk::ImageLayout::eTransferSrcOptimal,
                         frame->image, vk::ImageLayout::eTransferDstOptimal, 1, &region,
                         Dispatcher());
        // The present takes the frame from the copy's layout.
        frame->layout = vk::ImageLayout::eTransferDstOptimal;
        copied_frames.fetch_add(1, std::memory_order_relaxed);
    } else {
        RecordFrameBarrier(cmdbuf, frame->image, FrameBarriers::UndefinedToAttachment);
        // The barrier covers fragment and compute reads, so the game image may be read by either
        // kind of shader in the passes below.
        runtime.Transit(game->image, vk::ImageLayout::eShaderReadOnlyOptimal,
                        vk::PipelineStageFlagBits2::eFragmentShader |
                            vk::PipelineStageFlagBits2::eComputeShader,
                        vk::AccessFlagBits2::eShaderRead, std::nullopt);
        runtime.FlushBarriers();
        // The post-processing pass reads whichever view this returns, so the upscaling commands
        // have to be recorded first.
        const vk::ImageView input = fsr_pass.Render(cmdbuf, game->view, game_size, frame_size,
                                                    fsr_settings, frame->hdr);
        pp_pass.Render(cmdbuf, input, game_size, *frame, settings);
        frame->layout = vk::ImageLayout::eGeneral;
    }

    frame->ready_semaphore = draw_scheduler.MasterSemaphore()->Handle();
    // The tick is read before the flush, while it still names the submission being recorded.
    // Present makes the GPU wait for this tick, so the frame is not read before it is rendered.
    frame->ready_tick = draw_scheduler.CurrentTick();
    draw_scheduler.Flush(Scheduler::FlushReason::PresentFrame);
    return frame;
}

// Checks the swapchain's alpha mode, then how the image is stored, and leaves the question of
// settings, formats and sizes to PostProcessingKeepsBytes. A false result only means that
// PrepareFrame takes the slower path through the passes.
bool Presenter::CanCopyIntoFrame(const DisplayImage& game, vk::Format view_format,
                                 const HostPasses::PostProcessingPass::Settings& settings,
                                 const Frame& frame) const {
    // The copy carries the buffer's alpha where the pass writes one: only
    // where the swapchain ignores alpha.
    if (swapchain.GetCompositeAlpha() != vk::CompositeAlphaFlagBitsKHR::eOpaque) {
        return false;
    }
    // A copy moves the bytes the view reads: the image must hold 32-bit
    // texels of one sample (its own format may differ from the view's).
    const VideoCore::Image::BackingImage* backing = game.image->backing;
    if (backing == nullptr || backing->image.create_info.samples != vk::SampleCountFlagBits::e1) {
        return false;
    }
    // Only these four 8-bit RGBA and BGRA layouts qualify. A 10-bit image, for example, falls to
    // the default and goes through the passes, although its texels are also 32 bits wide.
    switch (backing->image.create_info.format) {
    case vk::Format::eR8G8B8A8Unorm:
    case vk::Format::eR8G8B8A8Srgb:
    case vk::Format::eB8G8R8A8Unorm:
    case vk::Format::eB8G8R8A8Srgb:
        break;
    default:
        return false;
    }
    const vk::Format frame_format = swapchain.GetSurfaceFormat().format;
    return PostProcessingKeepsBytes(view_format, frame_format, settings,
                                    {game.width, game.height}, {frame.width, frame.height});
}

// The flag must name the calling thread: it selects the scheduler whose command buffer is
// recorded, and the present thread and the command processor each record on their own.
// PrepareFrame passes false for its fallbacks.
Frame* Presenter::PrepareBlankFrame(bool on_present_thread) {
    Frame* frame = GetRenderFrame();
    Scheduler& scheduler = on_present_thread ? present_scheduler : draw_scheduler;
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    RecordFrameBarrier(cmdbuf, frame->image, FrameBarriers::UndefinedToAttachment);
    // The load operation does the clearing, so no draw or pipeline is needed. The store operation
    // keeps the result after rendering ends.
    const vk::RenderingAttachmentInfo attachment{
        .imageView = frame->image_view,
        .imageLayout = vk::ImageLayout::eColorAttachmentOptimal,
        .loadOp = vk::AttachmentLoadOp::eClear,
        .storeOp = vk::AttachmentStoreOp::eStore,
        .clearValue = vk::ClearValue{vk::ClearColorValue{std::array<f32, 4>{0, 0, 0, 0}}},
    };
    const vk::RenderingInfo rendering{
        .renderArea = {{0, 0}, {frame->width, frame->height}},
        .layerCount = 1,
        .colorAttachmentCount = 1,
        .pColorAttachments = &attachment,
    };
    cmdbuf.beginRendering(&rendering, Dispatcher());
    cmdbuf.endRendering(Dispatcher());
    RecordFrameBarrier(cmdbuf, frame->image, FrameBarriers::AttachmentToGeneral);
    frame->layout = vk::ImageLayout::eGeneral;
    // Taken from the scheduler chosen above, since a tick only has meaning on its own scheduler's
    // semaphore.
    frame->ready_semaphore = scheduler.MasterSemaphore()->Handle();
    frame->ready_tick = scheduler.CurrentTick();
    scheduler.Flush(Scheduler::FlushReason::PresentIdle);
    return frame;
}

// Returns null when the ring has no last frame to give, so the caller must check before
// presenting.
Frame* Presenter::PrepareLastFrame() {
    Frame* frame = ring.TakeLast();
    if (frame == nullptr) {
        return nullptr;
    }
    // The earlier presentation may still be reading the image, and Present will reset the same
    // fence, which Vulkan forbids while a submission using it is pending.
    WaitPresentDone(frame);
    last_frame_scheduler.EndRendering();
    // A frame handed back unpresented may still be in the copy's layout.
    RecordFrameBarrier(last_frame_scheduler.CommandBuffer(), frame->image,
                       frame->layout == vk::ImageLayout::eTransferDstOptimal
                           ? FrameBarriers::CopyTargetToGeneral
                           : FrameBarriers::GeneralToGeneral);
    frame->layout = vk::ImageLayout::eGeneral;
    // Replaces the tick of the original rendering, so the next Present waits for the barrier just
    // recorded.
    frame->ready_semaphore = last_frame_scheduler.MasterSemaphore()->Handle();
    frame->ready_tick = last_frame_scheduler.CurrentTick();
    last_frame_scheduler.Flush(Scheduler::FlushReason::PresentIdle);
    return frame;
}

} // namespace Vulkan
