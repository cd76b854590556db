// Vulkan::Presenter: the root of the Vulkan back end. It owns the instance,
// the draw, present and last-frame schedulers, the transfer runtime, the
// rasterizer (through its slot), the swapchain, the FSR and post-processing
// passes and the ring of frames, and it turns display buffers into frames
// and frames into presented swapchain images.
//
//   command processor:  PrepareFrame / PrepareBlankFrame(false)  (draw scheduler)
//   present thread:     PrepareBlankFrame(true), PrepareLastFrame, Present, SetHdr
//   game thread:        RegisterVideoOutSurface
//
// Values crossing threads without a lock are relaxed atomics (expected frame
// size, game aspect, the HDR word). The destructor runs only once the
// present thread has stopped and the command processor is idle.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "gpu/shim/front/presenter_interface.h"
#include "gpu/video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "gpu/video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "gpu/video_core/renderer_vulkan/presenter/display_images.h"
#include "gpu/video_core/renderer_vulkan/presenter/frame_fit.h"
#include "gpu/video_core/renderer_vulkan/presenter/frame_ring.h"
#include "gpu/video_core/renderer_vulkan/presenter/rasterizer_slot.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/swapchain_choice.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_swapchain.h"

namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

class Presenter final : public PresenterInterface {
public:
    /// Guest memory for the caches; the memory front when not given. Tests
    /// may also stand in for the window's pixel size (read on every present)
    /// and for the swapchain's choice of surface formats.
    struct Options {
        std::optional<VideoCore::GuestMemoryAccess> memory;
        std::function<FrameSize()> window_size;
        SurfaceFormatChooser choose_surface_format;
    };

    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool);
    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool, Options options);
    ~Presenter() override;

    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // What video out and the present thread call.
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                        u64 address) override;
    Frame* PrepareBlankFrame(bool on_present_thread) override;
    Frame* PrepareLastFrame() override;
    void Present(Frame* frame, bool reusing, bool counted) override;
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                 u64 address) override;
    bool IsHdrSupported() const override;
    void UnbindCommandProcessor() override;
    /// Present thread: switches the swapchain (when supported) and the pass's HDR word.
    void SetHdr(bool enable) override;
    void AcquireNextImageAhead() override;
    void SetGamma(f32 gamma) override;
    bool MustKeepDrawing() const override;

    // The ring.
    /// A free frame, waited for and re-made when its size or HDR state is stale.
    Frame* GetRenderFrame();
    void RecreateFrame(Frame* frame, u32 width, u32 height);
    /// Waits until the frame's rendering is done on the GPU.
    void WaitRendered(Frame* frame);
    /// Frames are made at the largest size of the game's aspect inside width x height.
    void SetExpectedGameSize(s32 width, s32 height);
    FrameSize ExpectedFrameSize() const {
        return {expected_width.load(std::memory_order_relaxed),
                expected_height.load(std::memory_order_relaxed)};
    }
    /// Frames prepared by copying the game image, the pass being an identity.
    u64 CopiedFrameCount() const {
        return copied_frames.load(std::memory_order_relaxed);
    }
    /// Whether a colour target at `address` is a registered display buffer.
    bool IsVideoOutSurface(u64 address) const;

    // Accessors.
    const Instance& GetInstance() const {
        return instance;
    }
    Scheduler& GetDrawScheduler() {
        return draw_scheduler;
    }
    VideoCore::TextureCache& GetTextureCache() {
        return *texture_cache;
    }
    RasterizerSlot& GetRasterizer() {
        return *rasterizer;
    }
    FrameRing& Ring() {
        return ring;
    }
    const Swapchain& GetSwapchain() const {
        return swapchain;
    }
    HostPasses::FsrPass::Settings GetFsrSettings() const {
        return fsr_settings;
    }
    /// The post-processing settings the next frame is prepared with (the
    /// sRGB word is the last prepared frame's).
    HostPasses::PostProcessingPass::Settings GetPostProcessingSettings() const;

private:
    /// The window's pixel size as a present sees it.
    FrameSize WindowPixels() const;
    /// Acquires a swapchain image, re-creating the swapchain and trying once
    /// more when the first attempt fails.
    bool AcquireSwapchainImage(u32 width, u32 height);
    /// Gives up an image acquired ahead before the swapchain is made again:
    /// its acquire semaphore is waited on by an empty submission.
    void ReleaseHeldImage();
    /// Waits for the frame's last presentation without a time limit.
    void WaitPresentDone(Frame* frame);
    /// Hands the frame back after a present (or after skipping one).
    void HandBack(Frame* frame, bool reusing);
    /// Whether the post-processing pass would store the game image's own
    /// bytes into the frame, so that a copy does the same for less.
    bool CanCopyIntoFrame(const DisplayImage& game, vk::Format view_format,
                          const HostPasses::PostProcessingPass::Settings& settings,
                          const Frame& frame) const;
    /// Logs a refused display buffer once per address.
    void NoteRefusedBuffer(u64 address, const char* why, u32 value);
    void DestroyFrameImage(Frame& frame);

    std::atomic<f32> game_aspect{16.0f / 9.0f};
    std::atomic<s32> expected_width{1920};
    std::atomic<s32> expected_height{1080};
    Frontend::WindowSDL& window;
    std::function<FrameSize()> window_size;
    Instance instance;
    HostPasses::FsrPass fsr_pass;
    HostPasses::FsrPass::Settings fsr_settings{};
    std::atomic<f32> pp_gamma{1.0f};
    std::atomic<u32> pp_hdr{0};
    std::atomic<u32> pp_srgb_input{0};
    HostPasses::PostProcessingPass pp_pass;
    Scheduler draw_scheduler;
    Scheduler present_scheduler;
    Scheduler last_frame_scheduler;
    Swapchain swapchain;
    /// The swapchain's HDR state, for the frame preparation thread.
    std::atomic<bool> swapchain_hdr{false};
    /// A swapchain image acquired ahead and not yet presented (present thread).
    bool image_held = false;
    Runtime runtime;
    std::unique_ptr<RasterizerSlot> rasterizer;
    /// Where texture-cache work from other threads runs (null: the caller's thread).
    AmdGpu::Liverpool* command_processor = nullptr;
    VideoCore::TextureCache* texture_cache = nullptr;
    std::unique_ptr<DisplayImages> display_images;
    FrameRing ring;
    mutable std::mutex vo_mutex;
    std::vector<u64> vo_buffer_addresses;
    // Command-processor thread only.
    u32 last_w = 0;
    u32 last_h = 0;
    std::unordered_set<u64> refused_buffers;
    std::atomic<u64> copied_frames{0};
};

} // namespace Vulkan
