// Presentation surfaces: an Xlib surface for an X11 window; every other
// window system ends with the critical message.
#include <map>
#include <mutex>
#include <string>

#include <vulkan/vulkan_core.h>
#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>
// Xlib defines names that clash with ordinary identifiers.
#undef None
#undef Bool
#undef Status
#undef Success

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

namespace {

/// The connection the swapchain talks to the X server on: one of its own per
/// server, kept for the process's life, so that the replies to its requests
/// (every present and acquire has some) never wake the window thread, which
/// sleeps until its own connection has something to read. The window's
/// connection when a second one cannot be opened.
Display* PresentationDisplay(Display* window_display) {
    static std::mutex mutex;
    static std::map<std::string, Display*> opened;
    const char* name = DisplayString(window_display);
    if (name == nullptr) {
        return window_display;
    }
    std::scoped_lock lock{mutex};
    auto [it, inserted] = opened.try_emplace(name, nullptr);
    if (inserted) {
        it->second = XOpenDisplay(name);
        if (it->second == nullptr) {
            LOG_WARNING(Render_Vulkan, "A second connection to {} cannot be opened; presenting "
                                       "on the window's", name);
        }
    }
    return it->second != nullptr ? it->second : window_display;
}

} // namespace

vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSystemInfo& window) {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (window.type == Frontend::WindowSystemType::X11) {
        auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
            Dispatcher().vkGetInstanceProcAddr(static_cast<VkInstance>(instance),
                                               "vkCreateXlibSurfaceKHR"));
        const VkXlibSurfaceCreateInfoKHR info{
            .sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR,
            .pNext = nullptr,
            .flags = 0,
            .dpy = PresentationDisplay(static_cast<Display*>(window.display_connection)),
            .window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(window.render_surface)),
        };
        if (!create || create(static_cast<VkInstance>(instance), &info, nullptr, &surface) !=
                           VK_SUCCESS) {
            LOG_CRITICAL(Render_Vulkan, "Failed to initialize Xlib surface");
            UNREACHABLE();
        }
    }
    if (surface == VK_NULL_HANDLE) {
        LOG_CRITICAL(Render_Vulkan, "Presentation not supported on this platform");
        UNREACHABLE();
    }
    return vk::SurfaceKHR{surface};
}

} // namespace Vulkan
