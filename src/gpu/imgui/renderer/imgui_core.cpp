/*
 * Takes one Dear ImGui context from creation through its frames to destruction. Initialize sets up
 * the platform layer, the renderer and the texture worker in that order, and Shutdown takes them
 * down in reverse. NewFrame returns with frame_lock held when it has opened a frame; PrepareRender
 * and RenderPrepared take that held lock as the sign that there is a frame to finish, and
 * whichever ends it unlocks. ProcessEvent takes the same mutex for its own duration, so events
 * fall between frames. The forced-capture count is an atomic outside that lock.
 */
#include "gpu/imgui/renderer/imgui_core.h"

#include <atomic>
#include <mutex>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "common/fonts/embedded_fonts.h"
#include "gpu/common/settings.h"
#include "gpu/imgui/renderer/imgui_impl_sdl3.h"
#include "gpu/imgui/renderer/imgui_impl_vulkan.h"
#include "gpu/imgui/renderer/layer_queue.h"
#include "gpu/imgui/renderer/overlay_rules.h"
#include "gpu/imgui/renderer/texture_manager.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"

namespace ImGui::Core {
namespace {

constexpr float kFontSize = 28.0f;

/// Serialises the context between the window thread and the present thread.
std::mutex overlay_mutex;
/// Held by the present thread from NewFrame to the end of Render.
std::unique_lock<std::mutex> frame_lock{overlay_mutex, std::defer_lock};
// Read and written under overlay_mutex. Null before Initialize and again after Shutdown, which is
// how the other functions tell that there is no overlay.
ImGuiContext* context = nullptr;
// Set in Initialize. Focus resting on the window with this ID does not count as focus on the
// overlay.
ImGuiID dock_id = 0;
// While non-zero, ClaimsEvent claims no keyboard or gamepad event. Atomic because acquire and
// release do not take overlay_mutex.
std::atomic<s32> force_gamepad_input_capture_count{0};

void AddOverlayFont(ImGuiIO& io) {
    const auto ttf = ks::RobotoMediumTtf();
    ImFontConfig config;
    // The bytes come from RobotoMediumTtf, not from ImGui's allocator, so the atlas must not free
    // them when it is destroyed.
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 2;
    config.OversampleV = 1;
    io.Fonts->AddFontFromMemoryTTF(const_cast<std::byte*>(ttf.data()), static_cast<int>(ttf.size()),
                                   kFontSize, &config, io.Fonts->GetGlyphRangesCyrillic());
}

// Either flag alone is enough to refuse: the mask test passes only when both are clear.
bool NavigationTakesMouse(const ImGuiContext& g) {
    const ImGuiWindow* nav = g.NavWindow;
    return nav != nullptr &&
           (nav->Flags & (ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus)) == 0;
}

bool FocusOnOverlayWindow(const ImGuiContext& g) {
    return g.NavWindow != nullptr && g.NavWindow->ID != dock_id;
}

// The caller holds overlay_mutex and has checked context. The capture flags date from the last
// ImGui frame, since the event just fed is only queued. Mouse claims ignore the forced capture;
// key and mouse button releases reach the default case and are not claimed, while gamepad releases
// can be.
bool ClaimsEvent(const SDL_Event& event) {
    const ImGuiContext& g = *context;
    const ImGuiIO& io = g.IO;
    const bool not_forced = force_gamepad_input_capture_count.load() == 0;
    switch (event.type) {
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_WHEEL:
        return io.WantCaptureMouse && NavigationTakesMouse(g);
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_TEXT_INPUT:
        return not_forced && io.WantCaptureKeyboard && FocusOnOverlayWindow(g);
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
    case SDL_EVENT_GAMEPAD_TOUCHPAD_DOWN:
    case SDL_EVENT_GAMEPAD_TOUCHPAD_MOTION:
    case SDL_EVENT_GAMEPAD_TOUCHPAD_UP:
    case SDL_EVENT_GAMEPAD_SENSOR_UPDATE:
        return not_forced && io.NavActive && FocusOnOverlayWindow(g);
    default:
        return false;
    }
}

/// Whether a Dear ImGui frame now would draw nothing and change nothing a
/// user or the game can tell: no layer listed, no item active or hovered, no
/// window focused or hovered, no text input, no input event waiting, no
/// texture work, the arrow cursor, and the last frame drew nothing. Such a
/// frame is skipped; the next input event, layer or texture request makes
/// frames run again. A key or button held through a rest does not add the
/// rest to its held time.
bool OverlayAtRest(const ImGuiContext& g) {
    const ImGuiIO& io = g.IO;
    // A queued event is consumed only by ImGui::NewFrame, so resting with one waiting would leave
    // the input unseen.
    if (g.FrameCount == 0 || !g.InputEventsQueue.empty() || !Overlay::Layers().Layers().empty()) {
        return false;
    }
    if (io.WantCaptureMouse || io.WantCaptureKeyboard || io.WantTextInput || io.WantSetMousePos ||
        io.NavActive || g.NavWindow != nullptr || g.ActiveId != 0 || g.HoveredId != 0 ||
        g.HoveredWindow != nullptr || g.MouseCursor != ImGuiMouseCursor_Arrow ||
        g.PlatformImeData.WantVisible) {
        return false;
    }
    const ImDrawData* draw_data = ImGui::GetDrawData();
    // What the last frame drew has to be replaced by an empty frame before resting. Missing draw
    // data counts as nothing drawn.
    if (draw_data != nullptr && draw_data->CmdListsCount > 0) {
        return false;
    }
    // Textures waiting to be created, updated or destroyed are served by UpdateTextures, which
    // runs only for an open frame.
    for (const ImTextureData* texture : g.PlatformIO.Textures) {
        if ((texture->Status != ImTextureStatus_OK &&
             texture->Status != ImTextureStatus_Destroyed) ||
            texture->WantDestroyNextFrame) {
            return false;
        }
    }
    return true;
}

} // namespace

void Initialize(const ::Vulkan::Instance& instance, const OverlayWindow& window, u32 image_count,
                vk::Format surface_format, const vk::AllocationCallbacks* allocator) {
    std::scoped_lock lock{overlay_mutex};
    // A repeated call keeps the first window, device and format.
    if (context != nullptr) {
        return;
    }
    IMGUI_CHECKVERSION();
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.DisplaySize = {static_cast<float>(window.width), static_cast<float>(window.height)};
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    // Null names stop ImGui from reading or writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    AddOverlayFont(io);

    vk::PhysicalDeviceProperties properties;
    instance.GetPhysicalDevice().getProperties(&properties, ::Vulkan::Dispatcher());
    const int atlas_limit = Overlay::AtlasTextureLimit(properties.limits.maxImageDimension2D);
    io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    io.Fonts->TexMaxWidth = atlas_limit;
    io.Fonts->TexMaxHeight = atlas_limit;
    ImGui::StyleColorsDark();

    // Needs the context created above, because the platform layer keeps its state in that
    // context's IO.
    Sdl::Init(window.sdl_window);
    const Vulkan::InitInfo info{
        .instance = instance.GetInstance(),
        .physical_device = instance.GetPhysicalDevice(),
        .device = instance.GetDevice(),
        .queue_family = instance.GetGraphicsQueueFamilyIndex(),
        .queue = instance.GetGraphicsQueue(),
        .image_count = image_count,
        .min_allocation_size = 1024 * 1024,
        .pipeline_cache = {},
        .subpass = 0,
        .color_format = surface_format,
        .allocator = allocator,
        .check_vk_result_fn = &CheckVkResult,
    };
    Vulkan::Init(info);
    TextureManager::SetImageLimit(properties.limits.maxImageDimension2D);
    TextureManager::StartWorker();

    // Rebuilds the name ImGui gives the host window of a dockspace over the main viewport, and
    // hashes it as ImGui hashes window names. A viewport ID of 0x1A2B gives
    // "WindowOverViewport_00001A2B"; a changed format would make FocusOnOverlayWindow miss the
    // host window.
    dock_id = ImHashStr(
        fmt::format("WindowOverViewport_{:08X}", ImGui::GetMainViewport()->ID).c_str(), 0, 0);
    // Without a window the scale passed is 0, the value SDL also returns on failure.
    ImGui::GetStyle().FontScaleMain =
        Overlay::FontScale(window.sdl_window ? SDL_GetWindowDisplayScale(window.sdl_window) : 0.0f);
    ::Vulkan::Hooks().overlay_shutdown = &Shutdown;
}

bool ProcessEvent(const SDL_Event* event) {
    std::scoped_lock lock{overlay_mutex};
    if (context == nullptr || event == nullptr) {
        return false;
    }
    Sdl::ProcessEvent(event);
    return ClaimsEvent(*event);
}

void NewFrame(bool is_reusing_frame, vk::Extent2D extent) {
    if (frame_lock.owns_lock()) {
        // A frame that was never rendered: close it and start again.
        if (context != nullptr) {
            // ImGui expects each NewFrame to be closed before the next. EndFrame returns at once
            // if Render already ran, so this also covers a PrepareRender whose RenderPrepared
            // never came.
            ImGui::EndFrame();
        }
    } else {
        frame_lock.lock();
    }
    // Tested after locking, since Shutdown may have run while this thread waited.
    if (context == nullptr) {
        frame_lock.unlock();
        return;
    }
    // Applied before the rest test: removing the last layer still gets one frame, which clears it
    // from the draw data.
    const bool layers_changed = Overlay::Layers().ApplyPendingChanges();
    ImGuiIO& io = ImGui::GetIO();
    if (extent.width != 0 && extent.height != 0) {
        io.DisplaySize = {static_cast<float>(extent.width), static_cast<float>(extent.height)};
        // DisplaySize is already in image pixels here, so one ImGui unit is one pixel.
        io.DisplayFramebufferScale = {1.0f, 1.0f};
    }
    // The mouse, cursor and gamepads are read every present: what changed
    // arrives as input events, which make the frame run.
    Sdl::NewFrame(is_reusing_frame);
    if (!layers_changed && OverlayAtRest(*context)) {
        // The overlay's clock keeps the pace of the presents it skips.
        context->Time += io.DeltaTime;
        // With the lock given up, PrepareRender returns false for this present.
        frame_lock.unlock();
        return;
    }
    ImGui::NewFrame();
    // Gives the button to an ID hashed from a fixed string, so code asking for the key under
    // another owner does not get it. Repeated every frame because ownership lapses once the key is
    // up.
    ImGui::SetKeyOwner(ImGuiKey_GamepadFaceUp, ImHashStr("mirrowen/pad", 0, 0), 0);
    Overlay::Layers().DrawAll();
}

bool PrepareRender(vk::CommandBuffer command_buffer, ::Vulkan::Scheduler* scheduler) {
    if (!frame_lock.owns_lock()) {
        return false;
    }
    ImGui::Render();
    ImDrawData* draw_data = ImGui::GetDrawData();
    Vulkan::BeginFrame(scheduler);
    // Runs even when nothing will be drawn, or pending textures would keep the overlay from
    // resting. It also has to precede beginRendering, as transfers are not allowed inside a
    // rendering pass.
    Vulkan::UpdateTextures(draw_data, command_buffer);
    if (draw_data->CmdListsCount > 0) {
        return true;
    }
    frame_lock.unlock();
    return false;
}

void RenderPrepared(vk::CommandBuffer command_buffer, vk::ImageView image_view,
                    vk::Extent2D extent) {
    if (!frame_lock.owns_lock()) {
        return;
    }
    ImDrawData* draw_data = ImGui::GetDrawData();
    if (draw_data != nullptr && draw_data->CmdListsCount > 0) {
        // Read once, so the label's begin and end stay paired if the setting changes meanwhile.
        const bool markers = EmulatorSettingsImpl::GetInstance().IsVkHostMarkersEnabled();
        if (markers) {
            const vk::DebugUtilsLabelEXT label{.pLabelName = "ImGui Render",
                                               .color = std::array{0.0f, 0.0f, 0.0f, 0.0f}};
            command_buffer.beginDebugUtilsLabelEXT(&label, ::Vulkan::Dispatcher());
        }
        // Loading keeps the presented image under the overlay; clearing would erase it.
        const vk::RenderingAttachmentInfo attachment{
            .imageView = image_view,
            .imageLayout = vk::ImageLayout::eColorAttachmentOptimal,
            .loadOp = vk::AttachmentLoadOp::eLoad,
            .storeOp = vk::AttachmentStoreOp::eStore,
        };
        const vk::RenderingInfo rendering{
            .renderArea = {.offset = {0, 0}, .extent = extent},
            .layerCount = 1,
            .viewMask = 0,
            .colorAttachmentCount = 1,
            .pColorAttachments = &attachment,
        };
        command_buffer.beginRendering(&rendering, ::Vulkan::Dispatcher());
        Vulkan::RenderDrawData(draw_data, command_buffer);
        command_buffer.endRendering(::Vulkan::Dispatcher());
        if (markers) {
            command_buffer.endDebugUtilsLabelEXT(::Vulkan::Dispatcher());
        }
    }
    frame_lock.unlock();
}

void Render(vk::CommandBuffer command_buffer, vk::ImageView image_view, vk::Extent2D extent,
            ::Vulkan::Scheduler* scheduler) {
    if (PrepareRender(command_buffer, scheduler)) {
        RenderPrepared(command_buffer, image_view, extent);
    }
}

bool MustKeepDrawing() {
    return Overlay::Layers().MustKeepDrawing();
}

void OnResize() {
    std::scoped_lock lock{overlay_mutex};
    if (context != nullptr) {
        // The size set here lasts until a NewFrame with a non-zero extent replaces it.
        Sdl::OnResize();
    }
}

void OnSurfaceFormatChange(vk::Format surface_format) {
    std::scoped_lock lock{overlay_mutex};
    if (context != nullptr) {
        Vulkan::OnSurfaceFormatChange(surface_format);
    }
}

void Shutdown(vk::Device device) {
    // The mutex is not recursive: the present thread must not call this between NewFrame and the
    // end of Render.
    std::scoped_lock lock{overlay_mutex};
    if (context == nullptr) {
        return;
    }
    // Submitted work may still use the renderer's resources. A failed wait is logged and the
    // teardown goes on.
    const auto result = static_cast<vk::Result>(
        ::Vulkan::Dispatcher().vkDeviceWaitIdle(static_cast<VkDevice>(device)));
    if (result != vk::Result::eSuccess) {
        LOG_WARNING(ImGui, "Failed to wait for Vulkan device idle on shutdown: {}",
                    ::Vulkan::ResultName(result));
    }
    TextureManager::StopWorker();
    Vulkan::Shutdown();
    // Finds its state through the current context, so it must come before DestroyContext.
    Sdl::Shutdown();
    ImGui::DestroyContext(context);
    context = nullptr;
}

void AcquireGamepadInputCapture() {
    force_gamepad_input_capture_count.fetch_add(1);
}

void ReleaseGamepadInputCapture() {
    s32 count = force_gamepad_input_capture_count.load();
    // A failed exchange reloads count, so zero is tested again on the fresh value. With a count of
    // 1 and two racing releases, one reaches 0 and the other warns; a plain decrement would reach
    // -1, which reads as captured.
    do {
        if (count == 0) {
            LOG_WARNING(ImGui, "ReleaseGamepadInputCapture called with no active capture");
            return;
        }
    } while (!force_gamepad_input_capture_count.compare_exchange_weak(count, count - 1));
}

bool IsGamepadInputCaptured() {
    return force_gamepad_input_capture_count.load() != 0;
}

// Logs an error for whatever it is given, success included, so callers should pass only failures.
void CheckVkResult(vk::Result result) {
    LOG_ERROR(ImGui, "Vulkan error {}", ::Vulkan::ResultName(result));
}

::Vulkan::SubmitHook TextureSubmitHook() {
    return {[](void*) { TextureManager::Submit(); }, nullptr};
}

bool IsInitialized() {
    // Blocks while a frame is open, and must not be called by the thread that holds that frame.
    std::scoped_lock lock{overlay_mutex};
    return context != nullptr;
}

} // namespace ImGui::Core
