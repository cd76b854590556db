// The overlay core: the runtime's one Dear ImGui context, drawn over every
// presented image.
//
//   start-up:        Initialize (after the swapchain exists)
//   window thread:   ProcessEvent for every SDL event
//   present thread:  NewFrame, then Render into the swapchain image's
//                    command buffer; MustKeepDrawing when the game is idle
//   any thread:      ImGui::Layer::AddLayer / RemoveLayer
//   tear-down:       Shutdown (a second call does nothing)
//
// One overlay lock serialises the context: ProcessEvent holds it for one
// event, a frame holds it from NewFrame to the end of Render. Frame, event,
// resize, format and shutdown calls do nothing while no context exists.
#pragma once

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/backend_hooks.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

struct SDL_Window;
union SDL_Event;

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace ImGui::Core {

/// The window the overlay covers, as the window thread published it.
struct OverlayWindow {
    SDL_Window* sdl_window = nullptr;
    s32 width = 0;  ///< pixels
    s32 height = 0; ///< pixels
};

void Initialize(const ::Vulkan::Instance& instance, const OverlayWindow& window, u32 image_count,
                vk::Format surface_format, const vk::AllocationCallbacks* allocator = nullptr);

/// Window thread: feeds the event to Dear ImGui; true when the overlay
/// claims it (the game gets every event whatever the answer).
bool ProcessEvent(const SDL_Event* event);

/// Present thread: starts a frame and draws the layers. With an extent (the
/// swapchain image the frame goes over), the display follows it, so the
/// layers keep their place at the image's edges after a resize; 0 x 0 keeps
/// the display size. While the overlay is at rest (nothing listed, shown,
/// active or waiting as input) no frame starts: the mouse, cursor and gamepads
/// are still read and the clock stepped, and Render draws nothing.
void NewFrame(bool is_reusing_frame = false, vk::Extent2D extent = {});
/// Present thread: records the frame into `command_buffer`, over the image
/// behind `image_view` (already in the colour-attachment layout). With the
/// scheduler that will submit the command buffer, the renderer's frame slots
/// wait for their previous submission before reuse.
void Render(vk::CommandBuffer command_buffer, vk::ImageView image_view, vk::Extent2D extent,
            ::Vulkan::Scheduler* scheduler = nullptr);
/// Render in two steps, for a caller that records the image's layout change
/// only when the overlay draws: PrepareRender ends the frame and records its
/// texture uploads; true when it has something to draw, and RenderPrepared
/// must then follow (the image in the colour-attachment layout). False ends
/// the frame.
bool PrepareRender(vk::CommandBuffer command_buffer, ::Vulkan::Scheduler* scheduler = nullptr);
void RenderPrepared(vk::CommandBuffer command_buffer, vk::ImageView image_view,
                    vk::Extent2D extent);

/// Present thread: whether to keep presenting while the game does not flip.
bool MustKeepDrawing();

void OnResize();
void OnSurfaceFormatChange(vk::Format surface_format);
void Shutdown(vk::Device device);

void AcquireGamepadInputCapture();
void ReleaseGamepadInputCapture();
bool IsGamepadInputCaptured();

/// Logs a failed Vulkan result of the renderer.
void CheckVkResult(vk::Result result);

/// The texture worker's submission, for the presenter's schedulers.
::Vulkan::SubmitHook TextureSubmitHook();

/// Whether a context exists (for tests and the window).
bool IsInitialized();

} // namespace ImGui::Core
