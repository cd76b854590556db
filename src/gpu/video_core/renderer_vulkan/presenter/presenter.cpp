// Construction and teardown, the ring's waits and re-creation, display-buffer
// registration and the size bookkeeping of frames.
#include "gpu/video_core/renderer_vulkan/presenter/presenter.h"

#include <algorithm>
#include <limits>

#include <vk_mem_alloc.h>

#include "gpu/common/settings.h"
#include "gpu/core/libraries/videoout/video_out_records.h"
#include "gpu/imgui/renderer/imgui_core.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/shim/window/window_sdl.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/renderer_vulkan/presenter/phase_ticks.h"
#include "gpu/video_core/renderer_vulkan/vk_check.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_loss_stop.h"

namespace Vulkan {

namespace {

/// Adds the overlay's hook to a scheduler, keeping those the rasterizer set.
void AddOverlayHook(Scheduler& scheduler) {
    // The hooks are read, changed and written back as a whole, since setting a fresh struct would
    // drop the others.
    SubmitHooks hooks = scheduler.GetSubmitHooks();
    hooks.overlay_texture_submit = ImGui::Core::TextureSubmitHook();
    scheduler.SetSubmitHooks(hooks);
}

} // namespace

Presenter::Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool)
    : Presenter(window, liverpool, Options{}) {}

// Later members are built from earlier ones: the instance serves the schedulers and the swapchain,
// the rasterizer supplies the texture cache that display_images wraps, and the swapchain's image
// count sizes the ring. C++ initialises members in the order the class declares them, so that
// order must keep to these dependencies. A window side of 0 is raised to 1 for the swapchain.
Presenter::Presenter(Frontend::WindowSDL& window_, AmdGpu::Liverpool* liverpool, Options options)
    : window{window_}, window_size{std::move(options.window_size)},
      instance{window_.GetWindowInfo(), EmulatorSettingsImpl::GetInstance().GetGpuId(),
               EmulatorSettingsImpl::GetInstance().IsVkValidationEnabled(), false},
      draw_scheduler{instance}, present_scheduler{instance}, last_frame_scheduler{instance},
      swapchain{instance, window_.GetWindowInfo(),
                static_cast<u32>(std::max(window_.GetWidth(), 1)),
                static_cast<u32>(std::max(window_.GetHeight(), 1)),
                options.choose_surface_format ? options.choose_surface_format
                                              : SurfaceFormatChooser{ChooseSurfaceFormat}},
      swapchain_hdr{swapchain.GetHDR()}, runtime{instance, draw_scheduler},
      rasterizer{CreateRasterizer(instance, draw_scheduler, runtime, liverpool, options.memory)},
      texture_cache{&rasterizer->GetTextureCache()},
      display_images{MakeTextureCacheDisplayImages(
          *texture_cache, rasterizer->WatchesGuestPages(),
          options.memory ? *options.memory : VideoCore::GuestMemoryAccess::MemoryFront())},
      ring{swapchain.GetImageCount()} {
    ImGui::Core::Initialize(instance,
                            {window.GetSdlWindow(), window.GetWidth(), window.GetHeight()},
                            swapchain.GetImageCount(), swapchain.GetSurfaceFormat().format);
    // Runs after the initialiser list has created the rasterizer, so its hooks are already there
    // to be kept.
    for (Scheduler* scheduler : {&draw_scheduler, &present_scheduler, &last_frame_scheduler}) {
        AddOverlayHook(*scheduler);
    }
    command_processor = liverpool;

    const vk::Device device = instance.GetDevice();
    for (Frame& frame : ring.Frames()) {
        // Created signalled, because GetRenderFrame waits on the fence even for a frame that has
        // never been presented.
        const vk::FenceCreateInfo info{.flags = vk::FenceCreateFlagBits::eSignaled};
        vk::Fence fence{};
        Check(device.createFence(&info, nullptr, &fence, Dispatcher()),
              "create present done fence");
        frame.present_done = fence;
    }
    fsr_settings = HostPasses::FsrPass::SettingsFromEnvironment();
    fsr_pass.Create(device, instance.GetAllocator(), swapchain.GetImageCount());
    pp_pass.Create(device, swapchain.GetSurfaceFormat().format);
}

// Waits for the schedulers first, then destroys the frames' images and fences, which submitted
// work may still use until then. A scheduler that does not finish is logged and teardown goes on.
Presenter::~Presenter() {
    ReleaseHeldImage();
    ImGui::Core::Shutdown(instance.GetDevice());
    for (Scheduler* scheduler : {&draw_scheduler, &present_scheduler, &last_frame_scheduler}) {
        if (!scheduler->Finish()) {
            LOG_ERROR(Render_Vulkan, "A scheduler did not finish before the presenter's teardown");
        }
    }
    // Each scheduler's open command buffer is ended and freed by the
    // scheduler itself (resetting it here would leave it unrecorded).
    const vk::Device device = instance.GetDevice();
    for (Frame& frame : ring.Frames()) {
        DestroyFrameImage(frame);
        device.destroyFence(frame.present_done, nullptr, Dispatcher());
        frame.present_done = vk::Fence{};
    }
    // display_images holds a reference to the texture cache, which belongs to the rasterizer, so
    // it goes before the rasterizer does.
    display_images.reset();
    texture_cache = nullptr;
    rasterizer.reset();
}

FrameSize Presenter::WindowPixels() const {
    // A size function passed in the options takes precedence over the window's own size.
    if (window_size) {
        return window_size();
    }
    return {window.GetWidth(), window.GetHeight()};
}

bool Presenter::IsHdrSupported() const {
    return swapchain.HasHDRSupport();
}

// Existing frames are not touched here. Each keeps the HDR state it was made with, and
// GetRenderFrame re-creates it when that no longer equals swapchain_hdr.
void Presenter::SetHdr(bool enable) {
    if (swapchain.HasHDRSupport() && swapchain.GetHDR() != enable) {
        ReleaseHeldImage();
        swapchain.SetHDR(enable);
        // Stores what the swapchain reports after the change rather than the requested value.
        swapchain_hdr.store(swapchain.GetHDR(), std::memory_order_relaxed);
        ImGui::Core::OnSurfaceFormatChange(swapchain.GetImageFormat());
    }
    pp_hdr.store(enable ? 1u : 0u, std::memory_order_relaxed);
}

void Presenter::SetGamma(f32 gamma) {
    pp_gamma.store(gamma, std::memory_order_relaxed);
}

bool Presenter::MustKeepDrawing() const {
    return ImGui::Core::MustKeepDrawing();
}

HostPasses::PostProcessingPass::Settings Presenter::GetPostProcessingSettings() const {
    // Three separate relaxed loads: a setter running meanwhile may show in one value and not yet
    // in another.
    return {pp_gamma.load(std::memory_order_relaxed), pp_hdr.load(std::memory_order_relaxed),
            pp_srgb_input.load(std::memory_order_relaxed)};
}

void Presenter::RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                        u64 address) {
    {
        std::scoped_lock lock{vo_mutex};
        // The address is noted before the image is made and stays noted if that fails, so
        // IsVideoOutSurface answers true for it either way.
        vo_buffer_addresses.push_back(address);
    }
    // The texture cache belongs to the command-processor thread once the
    // rasterizer draws there: the image is made on that thread.
    bool registered = false;
    const auto register_image = [&] {
        registered = display_images->Register(attribute.attrib, address);
    };
    if (command_processor != nullptr) {
        // The lambda writes to a local variable by reference, so this relies on the command having
        // run before the call returns.
        command_processor->SendCommand<true>(register_image);
    } else {
        register_image();
    }
    if (!registered) {
        LOG_ERROR(Render_Vulkan, "Display buffer at {:#x} ({}x{}, format {:#x}) has no image",
                  address, attribute.attrib.width, attribute.attrib.height,
                  static_cast<u32>(attribute.attrib.pixel_format));
    }
}

// From here on RegisterVideoOutSurface makes images on the calling thread.
void Presenter::UnbindCommandProcessor() {
    rasterizer->UnbindCommandProcessor();
    command_processor = nullptr;
}

bool Presenter::IsVideoOutSurface(u64 address) const {
    // Only the exact start address matches; an address inside a buffer does not.
    std::scoped_lock lock{vo_mutex};
    return std::find(vo_buffer_addresses.begin(), vo_buffer_addresses.end(), address) !=
           vo_buffer_addresses.end();
}

void Presenter::SetExpectedGameSize(s32 width, s32 height) {
    // Frames are colour attachments: the framebuffer limit bounds both sides.
    const u32 device_limit =
        std::min(instance.GetMaxFramebufferWidth(), instance.GetMaxFramebufferHeight());
    // The device limit is unsigned and is capped at the largest s32 before the conversion, which
    // could otherwise turn negative.
    const s32 limit = static_cast<s32>(
        std::min<u32>(device_limit, static_cast<u32>(std::numeric_limits<s32>::max())));
    const auto size =
        FitToAspect(width, height, game_aspect.load(std::memory_order_relaxed), limit);
    // A size or aspect that cannot be fitted leaves the previous expected size in place. With
    // aspect 1.5, 1280x720 is stored as 1080x720.
    if (size) {
        expected_width.store(size->width, std::memory_order_relaxed);
        expected_height.store(size->height, std::memory_order_relaxed);
    }
}

// Blocks without a time limit until the frame's last presentation is over. A lost device goes to
// StopOnLostDevice; other results lead to another wait. The fence is left signalled, as waiting
// does not reset it.
void Presenter::WaitPresentDone(Frame* frame) {
    const vk::Device device = instance.GetDevice();
    for (;;) {
        const vk::Result result = device.waitForFences(1, &frame->present_done, VK_FALSE,
                                                       std::numeric_limits<u64>::max(),
                                                       Dispatcher());
        if (result == vk::Result::eSuccess) {
            return;
        }
        if (result == vk::Result::eErrorDeviceLost) {
            StopOnLostDevice("waiting for a frame");
        }
    }
}

Frame* Presenter::GetRenderFrame() {
    Frame* frame = nullptr;
    {
        // The scope limits the timing to the two waits; re-creating the image is not counted.
        const PhaseTicks timed{VideoCore::g_perf_stats.present_getframe_ticks};
        frame = ring.Take();
        // A frame can be back in the ring while its presentation is still running, so being free
        // is not enough to draw into it or destroy its image.
        WaitPresentDone(frame);
    }
    const FrameSize expected = ExpectedFrameSize();
    // A new frame has width and height 0 and so gets its first image here. Later a changed game
    // size or HDR state replaces the image, one frame at a time as each is taken.
    if (frame->width != static_cast<u32>(expected.width) ||
        frame->height != static_cast<u32>(expected.height) ||
        frame->hdr != swapchain_hdr.load(std::memory_order_relaxed)) {
        RecreateFrame(frame, static_cast<u32>(expected.width), static_cast<u32>(expected.height));
    }
    return frame;
}

// The caller must make sure the GPU is done with the image. Null handles are skipped and destroyed
// ones cleared, so this also works on a frame without an image and when called twice.
void Presenter::DestroyFrameImage(Frame& frame) {
    const vk::Device device = instance.GetDevice();
    if (frame.image_view) {
        // The view goes before the image it was made from.
        device.destroyImageView(frame.image_view, nullptr, Dispatcher());
        frame.image_view = vk::ImageView{};
    }
    if (frame.image) {
        vmaDestroyImage(instance.GetAllocator(), static_cast<VkImage>(frame.image),
                        frame.allocation);
        frame.image = vk::Image{};
        frame.allocation = nullptr;
    }
}

void Presenter::RecreateFrame(Frame* frame, u32 width, u32 height) {
    DestroyFrameImage(*frame);
    const vk::Format format = swapchain.GetSurfaceFormat().format;
    // The usage flags cover the ways a frame is used: drawn into, copied into, sampled, and read
    // as a transfer source. The mutable flag allows views in another compatible format.
    const vk::ImageCreateInfo image_info{
        .flags = vk::ImageCreateFlagBits::eMutableFormat,
        .imageType = vk::ImageType::e2D,
        .format = format,
        .extent = {width, height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = vk::SampleCountFlagBits::e1,
        .tiling = vk::ImageTiling::eOptimal,
        .usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                 vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eColorAttachment,
        .sharingMode = vk::SharingMode::eExclusive,
        .initialLayout = vk::ImageLayout::eUndefined,
    };
    VmaAllocationCreateInfo alloc{};
    // Makes the allocation fail rather than go over the memory budget; such a failure ends in the
    // critical branch below.
    alloc.flags = VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
    alloc.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
    VkImage raw = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    const VkResult result =
        vmaCreateImage(instance.GetAllocator(), &static_cast<const VkImageCreateInfo&>(image_info),
                       &alloc, &raw, &allocation, nullptr);
    if (result != VK_SUCCESS) {
        LOG_CRITICAL(Render_Vulkan, "Failed allocating texture with error {}",
                     ResultName(static_cast<vk::Result>(result)));
        UNREACHABLE();
    }
    frame->image = vk::Image{raw};
    frame->allocation = allocation;
    SetObjectName(instance.GetDevice(), frame->image, "Frame image #{}", frame->index);
    const vk::ImageViewCreateInfo view_info{
        .image = frame->image,
        .viewType = vk::ImageViewType::e2D,
        .format = format,
        .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
    };
    vk::ImageView view{};
    Check(instance.GetDevice().createImageView(&view_info, nullptr, &view, Dispatcher()),
          "create frame image view");
    frame->image_view = view;
    // GetRenderFrame compares these with the expected values, so they are recorded once the image
    // and view exist.
    frame->width = width;
    frame->height = height;
    frame->format = format;
    frame->hdr = swapchain_hdr.load(std::memory_order_relaxed);
}

// Blocks until the scheduler's timeline semaphore has reached ready_tick, the value that marks the
// frame as rendered. A null frame, or one without a semaphore, has nothing to wait for.
void Presenter::WaitRendered(Frame* frame) {
    if (frame == nullptr || !frame->ready_semaphore) {
        return;
    }
    const vk::SemaphoreWaitInfo info{
        .semaphoreCount = 1,
        .pSemaphores = &frame->ready_semaphore,
        .pValues = &frame->ready_tick,
    };
    // Each wait lasts up to 1,000,000,000 ns, one second, and is repeated on timeout. Any other
    // result, an error included, ends the loop.
    while (instance.GetDevice().waitSemaphores(&info, 1'000'000'000, Dispatcher()) ==
           vk::Result::eTimeout) {
    }
}

void Presenter::HandBack(Frame* frame, bool reusing) {
    // The flag is inverted: a newly shown frame becomes the ring's last presented one, while a
    // frame shown again is only put back in the queue.
    ring.Return(frame, !reusing);
}

void Presenter::NoteRefusedBuffer(u64 address, const char* why, u32 value) {
    // insert reports true only for a new address, so a buffer refused on every flip is logged
    // once. A later refusal of the same address for another reason is not logged.
    if (refused_buffers.insert(address).second) {
        LOG_ERROR(Render_Vulkan, "Display buffer at {:#x}: {} ({:#x}); a blank frame is shown",
                  address, why, value);
    }
}

} // namespace Vulkan
